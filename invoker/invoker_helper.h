// InvokerHelper: the invoker's one working object. It sets up logging, binds the updater library,
// runs the workflow (get latest, wait for the callback, invoke, release) and tears it all down.
#pragma once

#include <atomic>
#include <cstdint>

#include "ol_version.h"
#include "platform/printf_format.h"
#include "updater_api.h"
#include "zem/zem.h"

namespace invoker {

// Component name of every invoker message.
constexpr const char* kComponentName = "OrvaneLumoInvokerUtilityHelper";
// Log file name, in the user's temporary folder.
constexpr const char* kLogFileName = "orvanelumo.log";
// Size argument given when the file logger is created.
constexpr std::uint32_t kLogMaxSize = 102400000;
// Initial callback code: no callback seen yet.
constexpr std::int32_t kNoCallbackCode = 0xFFFF;
// Poll interval while waiting for the callback.
constexpr std::uint32_t kCallbackPollMs = 1000;
// The `reserved` argument of every log call.
constexpr std::int32_t kLogReserved = -1;
// Framework level numbers used by the invoker.
constexpr int kLevelError = 2;
constexpr int kLevelInfo = 4;
// Base name of the updater library file; the platform adds its extension.
constexpr const char* kUpdaterLibraryBaseName = "OrvaneLumoUpdater";
constexpr const char* kMakerFolderName = "Orvane";
constexpr const char* kClientFolderName = "OrvaneLumoClient";
// What the invoker puts in the request records.
constexpr std::int32_t kRequestKind = 9;
constexpr const char* kCallerId = "LumoInvokerUtility";
// The product's version (one place in the build), which the program's version resource shows too.
constexpr const char* kCallerVersion = OL_VERSION_TEXT;

class InvokerHelper {
 public:
  // The process's InvokerHelper, made (with its logging set up) on first use.
  static InvokerHelper* getInstance();
  // The process's InvokerHelper if one has been made and not yet destroyed, else null.
  static InvokerHelper* currentInstance();
  // Tears the process's InvokerHelper down (if any) and clears the process-wide pointer.
  static void destroyInstance();

  // Runs the workflow once: bind, get latest, wait for the callback, invoke, release, unload.
  void runWorkFlow();
  // Waits (polling once a second, without limit) until the callback has come; returns its code.
  std::int32_t waitForCFUCallBack();
  // Calls the invoke and then the release-reference entry points.
  void invokeLumoApplication();

  // Locates, loads and resolves the updater library; true when all three entry points are there.
  bool initialize();
  // Loads the library at the UTF-8 path (unless loaded) and looks up the missing entry points.
  bool bindUpdaterLibrary(const char* path);
  // Looks `name` up once (only while `entry` is still null); logs `failure` at level 2 when the
  // library lacks it.
  template <typename Fn>
  bool resolveExport(Fn& entry, const char* name, const char* failure);
  // Unloads the updater library.
  void finalize();

  // Stores a callback code and marks the callback as done (release order). Touches process-wide
  // storage only, never a helper: the library may call back on any thread at any time, also while
  // the helper is being destroyed or after it is gone.
  static void onCallback(std::int32_t code);

  // Test-only: a function the callback calls once it has begun and before it stores anything, so
  // that a test can hold a callback there while the main thread tears the helper down. Null (and
  // never set) in the program.
  static void setCallbackHookForTesting(void (*hook)());

  InvokerHelper(const InvokerHelper&) = delete;
  InvokerHelper& operator=(const InvokerHelper&) = delete;
  // Teardown: finalizes and releases the logging service, frees a library still loaded.
  ~InvokerHelper();

 private:
  InvokerHelper() = default;
  void initLogging();
  OL_PRINTF_FORMAT(3, 4) void log(int level, OL_FORMAT_STRING const char* format, ...);
  void logLoadFailure();

  OrvaneLumoGetLatestFn getLatestEntry = nullptr;
  OrvaneLumoInvokeFn invokeEntry = nullptr;
  OrvaneLumoReleaseRefFn releaseRefEntry = nullptr;
  // The code and the done-flag the callback shares with the waiting main thread live in static
  // storage (one helper per process), so that a callback never writes into a freed helper.
  // Atomic so that a second callback from another thread cannot tear the value being read.
  static std::atomic<std::int32_t> callbackCode;
  static std::atomic<bool> callbackDone;
  void* updaterLibrary = nullptr;
  _ZEMLoggingService* loggingService = nullptr;
};

// Runs the invoker: makes the InvokerHelper, runs its workflow, destroys it. Always returns 0.
int runInvoker();

}  // namespace invoker

extern "C" {
// The callback handed to the updater library's get-latest entry point; any thread may call it.
void OrvaneLumo_CFUCallbackFn(std::int32_t code);
}
