// InvokerHelper: logging set-up, the workflow, the callback, the updater library binding and the
// teardown.
#include "invoker_helper.h"

#include <cstdarg>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "path_text_utils.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/path.h"

namespace invoker {

namespace {

// The process-wide pointer: set once the helper is made and its logging set up, cleared when the
// helper is destroyed. The updater library's callback never reads it (the helper may be freed
// under it); atomic all the same, as any thread may ask for the instance.
std::atomic<InvokerHelper*> g_instance{nullptr};

// Test-only (setCallbackHookForTesting); null in the program.
std::atomic<void (*)()> g_callbackHook{nullptr};

// Appends each part in turn; false as soon as one of them does not fit (the buffer then holds the
// cut text).
bool appendAll(char* buffer, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (appendBounded(buffer, kPathBufferSize, part) != kResultOk) return false;
  }
  return true;
}

}  // namespace

std::atomic<std::int32_t> InvokerHelper::callbackCode{kNoCallbackCode};
std::atomic<bool> InvokerHelper::callbackDone{false};

InvokerHelper* InvokerHelper::getInstance() {
  InvokerHelper* existing = g_instance.load(std::memory_order_acquire);
  if (existing != nullptr) return existing;
  std::unique_ptr<InvokerHelper> helper(new InvokerHelper());
  helper->initLogging();
  g_instance.store(helper.get(), std::memory_order_release);
  return helper.release();
}

InvokerHelper* InvokerHelper::currentInstance() {
  return g_instance.load(std::memory_order_acquire);
}

void InvokerHelper::destroyInstance() {
  InvokerHelper* helper = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  delete helper;
}

void InvokerHelper::initLogging() {
  char path[kPathBufferSize] = {};
  // Without a temporary folder, or when the log path would be cut, there is no proper place for
  // the log file: no file logger is made and the messages are written nowhere (rather than into
  // a file of a cut name, or at the root of the current drive).
  if (getTempFolder(path) == nullptr) return;
  const char separator[2] = {platform::PathSeparatorNarrow(), '\0'};
  if (!appendAll(path, {separator, kLogFileName})) return;

  _ZEMLogger* fileLogger = ZEMFileLoggerNew(path, kLogMaxSize);
  if (fileLogger == nullptr) return;
  loggingService = ZEMLoggingServiceGet(nullptr);
  if (loggingService != nullptr) ZEMLoggingServiceAddLogger(loggingService, fileLogger);
  ZEMRelease(fileLogger);
}

void InvokerHelper::log(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZEMLogMessageV(loggingService, kComponentName, level, kLogReserved, format, args);
  va_end(args);
}

void InvokerHelper::runWorkFlow() {
  if (!initialize()) {
    log(kLevelError, "OrvaneLumoInvokerUtility : Error encountered in Pellix WorkFlow ");
    return;
  }
  log(kLevelInfo, "OrvaneLumoInvokerUtility : inside getLatestLumoApplication");
  GetLatestRequest request{};
  request.kind = kRequestKind;
  request.callerId = kCallerId;
  request.callerVersion = kCallerVersion;
  const std::int32_t result = getLatestEntry(&request, &OrvaneLumo_CFUCallbackFn);
  if (result != ORVANE_LUMO_PENDING) {
    log(kLevelError,
        "OrvaneLumoInvokerUtility : OrvaneLumo_GetLatestLumoApplication returned error code%d",
        static_cast<int>(result));
    return;
  }
  const std::int32_t code = waitForCFUCallBack();
  if (code != ORVANE_LUMO_SUCCESS) {
    log(kLevelError, "OrvaneLumoInvokerUtility :OrvaneLumo_CFUCallbackFn returned error code %d",
        static_cast<int>(code));
    return;
  }
  invokeLumoApplication();
  finalize();
}

std::int32_t InvokerHelper::waitForCFUCallBack() {
  log(kLevelError, "OrvaneLumoInvokerUtility :inside waitForCFUCallBack.");
  while (!callbackDone.load(std::memory_order_acquire)) platform::SleepMs(kCallbackPollMs);
  log(kLevelError, "OrvaneLumoInvokerUtility :  OrvaneLumo_CFUCallbackFn is invoked");
  return callbackCode.load(std::memory_order_relaxed);
}

void InvokerHelper::invokeLumoApplication() {
  log(kLevelError, "OrvaneLumoInvokerUtility : inside invokeLumoApplication.");
  InvokeRequest request{};
  request.kind = kRequestKind;
  request.callerId = kCallerId;
  const std::int32_t result = invokeEntry(&request);
  if (result != ORVANE_LUMO_SUCCESS) {
    log(kLevelError,
        "OrvaneLumoInvokerUtility : OrvaneLumo_InvokeApplication returned error code %d",
        static_cast<int>(result));
  }
  log(kLevelError, "OrvaneLumoInvokerUtility : OrvaneLumo_ReleaseRef called.");
  releaseRefEntry();
}

void InvokerHelper::onCallback(std::int32_t code) {
  callbackCode.store(code, std::memory_order_relaxed);
  callbackDone.store(true, std::memory_order_release);
}

void InvokerHelper::logLoadFailure() {
  log(kLevelError, "OrvaneLumoInvokerUtility :Unable to load pellix library from path ");
}

bool InvokerHelper::initialize() {
  log(kLevelInfo, "Initializing ");
  char path[kPathBufferSize] = {};
  const char separator[2] = {platform::PathSeparatorNarrow(), '\0'};
  if (getCommonFilesFolder(path) == nullptr || !appendAll(path, {separator, kMakerFolderName})) {
    logLoadFailure();
    return false;
  }
  // The maker folder is made when missing (a failure is ignored); the client folder never is.
  if (!pathExists(path)) makeDirectory(path);
  const std::string fileName = platform::LibraryFileName(kUpdaterLibraryBaseName);
  // A path cut by the bounded appends names some other file (or, without its extension, one the
  // loader would complete): it is never handed to the loader.
  if (!appendAll(path, {separator, kClientFolderName, separator, fileName.c_str()})) {
    logLoadFailure();
    return false;
  }
  return bindUpdaterLibrary(path);
}

template <typename Fn>
bool InvokerHelper::resolveExport(Fn& entry, const char* name, const char* failure) {
  if (entry == nullptr) {
    entry = reinterpret_cast<Fn>(platform::FindExport(updaterLibrary, name));
    if (entry == nullptr) {
      log(kLevelError, "%s", failure);
      return false;
    }
  }
  return true;
}

bool InvokerHelper::bindUpdaterLibrary(const char* path) {
  if (updaterLibrary == nullptr) {
    char16_t* widePath = toWideFromUtf8(path);
    if (widePath != nullptr) {
      updaterLibrary = platform::LoadLibraryByPath(widePath);
      std::free(widePath);
    }
    if (updaterLibrary == nullptr) {
      logLoadFailure();
      return false;
    }
  }
  return resolveExport(getLatestEntry, ORVANE_LUMO_GET_LATEST_EXPORT,
                       "OrvaneLumoInvokerUtility :  Unable to find the handle to API "
                       "Orvane_Lumo_GetLatestLumoApplication.") &&
         resolveExport(invokeEntry, ORVANE_LUMO_INVOKE_EXPORT,
                       "OrvaneLumoInvokerUtility : Unable to find the handle to API "
                       "Orvane_Lumo_InvokeApplication.") &&
         resolveExport(releaseRefEntry, ORVANE_LUMO_RELEASE_REF_EXPORT,
                       "OrvaneLumoInvokerUtility :Unable to find the handle to API "
                       "Orvane_Lumo_ReleaseRef.");
}

void InvokerHelper::finalize() {
  log(kLevelError, "OrvaneLumoInvokerUtility : inside finalize.");
  if (updaterLibrary == nullptr) return;
  // A failed free keeps the handle, so that the teardown frees it once more.
  if (platform::FreeLibraryHandle(updaterLibrary)) updaterLibrary = nullptr;
  log(kLevelError, "OrvaneLumoInvokerUtility : unloaded pellix library");
}

InvokerHelper::~InvokerHelper() {
  if (loggingService != nullptr) {
    ZEMLoggingServiceFinalize(loggingService);
    ZEMRelease(loggingService);
    loggingService = nullptr;
  }
  if (updaterLibrary != nullptr) platform::FreeLibraryHandle(updaterLibrary);
  updaterLibrary = nullptr;
}

void InvokerHelper::setCallbackHookForTesting(void (*hook)()) {
  g_callbackHook.store(hook, std::memory_order_release);
}

int runInvoker() {
  // Exit code 0 on every path, also when memory runs out while setting up.
  try {
    InvokerHelper::getInstance()->runWorkFlow();
  } catch (...) {
  }
  InvokerHelper::destroyInstance();
  return 0;
}

}  // namespace invoker

extern "C" void OrvaneLumo_CFUCallbackFn(std::int32_t code) {
  // The helper is never reached from here (nor made, with logging, on the library's thread): the
  // teardown may free it at any moment. The code and the flag are process-wide.
  if (void (*hook)() = invoker::g_callbackHook.load(std::memory_order_acquire)) hook();
  invoker::InvokerHelper::onCallback(code);
}
