// _ZEMLoggingService, a named logging service, and the process-wide registry of services.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/printf_format.h"
#include "zem_service.h"

namespace ivra {
class LogTargetDefault;
class LogTargetJournal;
class Logger;
}  // namespace ivra

class _ZEMLogger;
class _ZEMFileLogger;
class _ZEMJournalLogger;

class _ZEMLoggingService : public _ZEMService {
 public:
  _ZEMLoggingService();
  // Releases the attached loggers, leaves the registry (found by value) and, as the last living
  // logging service, tears down the file targets and Loggers of the services destroyed so far.
  ~_ZEMLoggingService() override;

  std::uint32_t TypeTag() const override;
  // Gives up a reference; the last one is given up under the framework's lock (FrameworkState),
  // so that no ZEMLoggingServiceGet can hand out the service while it is being destroyed.
  void Release() override;

  // The service registered under `name` (null: the default name), made and registered on the
  // first request; a new reference.
  static _ZEMLoggingService* Get(const char* name);

  // Holds a reference on `fileLogger` (not null) and points the service's file target at its path
  // (a registered target is taken out of the registry for that, and put back).
  void AddLogger(_ZEMFileLogger* fileLogger);
  // Holds a reference on `journalLogger` (not null) and sends the service's messages to the
  // system's log from then on, through a journal target under the service's logger name. The
  // first journal logger's identifier stays for the life of the service.
  void AddLogger(_ZEMJournalLogger* journalLogger);
  // Formats one message and hands it to the service's Logger under the component name; dropped
  // while there is none. Any number of threads may log through one service at once: each line
  // carries its own caller's component.
  OL_PRINTF_FORMAT(5, 0)
  void LogMessage(const char* component, int level, std::int32_t reserved,
                  OL_FORMAT_STRING const char* format, va_list values);
  // Sets the lowest ZEMLogMessage() level the service writes (zem_level.h), now and for every
  // file logger attached later; any thread, any time. An unknown number changes nothing.
  void SetLevel(int level);
  // Fills a message buffer of kMessageBufferSize bytes for the formats that need no formatter;
  // false, with the buffer untouched, for the others.
  OL_PRINTF_FORMAT(2, 0)
  static bool FormatPlainMessage(char* buffer, OL_FORMAT_STRING const char* format,
                                 va_list values);
  // The message buffer: at most 2047 bytes of text and a terminator.
  static constexpr std::size_t kMessageBufferSize = 2048;

 private:
  friend struct ZEMLoggingServiceAccess;
  ivra::LogTargetDefault* target;
  ivra::LogTargetJournal* journal;
  ivra::Logger* logger;
  std::string name;
  std::vector<_ZEMLogger*> loggers;
  // The target threshold set by SetLevel(); -1 until then (the process default applies).
  std::atomic<int> levelThreshold{-1};
  // Held around setting the Logger's source name (its state, shared by every caller of the
  // service) and writing the line under it; also around setting the Logger up.
  platform::CriticalSection loggingLock;
};

namespace zem_internal {

// The name of the default logging service.
inline constexpr char kDefaultServiceName[] = "Rk4mW9sQ";

// Keys compare as unsigned bytes (std::char_traits<char> compares like memcmp). Holds no
// references.
using ServiceRegistry = std::map<std::string, _ZEMLoggingService*>;

// A destroyed service's file target and Logger, kept (the target still registered) until no
// logging service is left, so that the Loggers of the others still reach every target of their
// name.
struct RetiredLogging {
  ivra::LogTargetDefault* target;
  ivra::LogTargetJournal* journal;
  ivra::Logger* logger;
};

// Process-wide state of the framework. Threads: every entry point may be called from any thread
// at any time. Everything here is read and changed under `lock` only: getting a service (which
// takes a reference under it), the last release of a service and its destruction, finalising;
// the loader's pointer (ServiceLoader) too. The lock admits its holder again: making the first
// service announces the loader through the default service, which gets and releases a service.
// Order of locks: `lock`, then a service's own (reference count), then its loggingLock, then the
// target registry's; a file logger's count is taken under any of them and takes none itself.
// Logging takes none of them but the service's loggingLock (and, called without a service, the
// default service's count and `lock` while getting and giving it back).
// A service's target stays registered until no service is left (its file still gets the lines of
// the services of its name); it is destroyed only after the registry's Unregister has returned,
// when no thread can still be writing through it.
struct FrameworkState {
  platform::CriticalSection lock;
  ServiceRegistry* serviceRegistry = nullptr;  // made once, never destroyed
  bool initialised = false;      // cleared whenever a destruction empties the registry
  bool unloadRequested = false;  // set by ZEMLoggingServiceFinalize, never cleared
  int liveServices = 0;
  std::vector<RetiredLogging> retired;
};

FrameworkState& State();

}  // namespace zem_internal
