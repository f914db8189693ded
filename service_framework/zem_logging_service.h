// _ZEMLoggingService, a named logging service with a level of its own.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/critical_section.h"
#include "platform/printf_format.h"
#include "zem_framework.h"
#include "zem_service.h"

namespace ivra {
class LogTargetDefault;
class LogTargetJournal;
class Logger;
}  // namespace ivra

class _ZEMLogger;
class _ZEMFileLogger;
class _ZEMJournalLogger;

// A named logging service. Its level is its own: a message below the service's least level is
// dropped before it reaches anything shared (no lock, no registry, no formatting); a message
// that passes goes to every target of the service's logger name, which writes what it is handed.
//
// Threads: every operation may be called from any thread at any time (zem_framework.h gives the
// order of the locks and what a fork leaves of them). Fields and their guards:
//   name, loggers            the framework's lock (FrameworkState::lock)
//   target, journal          setupLock; each made and registered before the service points at
//                            it, unregistered after it stopped (a fork finds either whole)
//   loggerName               setupLock; decided by the first logger attached
//   logger                   set once under setupLock and loggingLock; used under loggingLock
//   levelSet, writtenFrom    atomic; written under setupLock, writtenFrom read once per message
class _ZEMLoggingService : public _ZEMService {
 public:
  _ZEMLoggingService();
  // Releases the attached loggers, leaves the registry (found by value), and unregisters and
  // destroys the service's targets and Logger: its files are closed.
  ~_ZEMLoggingService() override;

  std::uint32_t TypeTag() const override;
  // Gives up a reference; the last one is counted down under the framework's lock, which takes
  // the service out of the registry there, so that no ZEMLoggingServiceGet can hand out a
  // service being destroyed. The destruction itself runs with that lock left.
  void Release() override;

  // The service registered under `name` (null: the default name), made and registered on the
  // first request; a new reference.
  static _ZEMLoggingService* Get(const char* name);

  // Holds a reference on `fileLogger` (not null) and points the service at its file: a new file
  // target takes the place of the old one (registered first, so that no line of the name misses
  // both files; the old one is then unregistered and destroyed).
  void AddLogger(_ZEMFileLogger* fileLogger);
  // Holds a reference on `journalLogger` (not null) and sends the service's messages to the
  // system's log from then on, through a journal target under the service's logger name. The
  // first journal logger's identifier stays for the life of the service.
  void AddLogger(_ZEMJournalLogger* journalLogger);
  // Drops a message below the service's least level, else formats it and hands it to the
  // service's Logger under the component name; dropped while there is none. Any number of
  // threads may log through one service at once: each line carries its own caller's component.
  OL_PRINTF_FORMAT(5, 0)
  void LogMessage(const char* component, int level, std::int32_t reserved,
                  OL_FORMAT_STRING const char* format, va_list values);
  // Sets the lowest ZEMLogMessage() level the service writes (zem_level.h), now and for every
  // logger attached later; any thread, any time. An unknown number changes nothing.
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
  // Erases the registry's entry that holds this service (found by value), if any. Under the
  // framework's lock.
  void LeaveRegistry(zem_internal::FrameworkState& state);
  // The least level written (writtenFrom) for the level chosen and the marker files of the
  // service's file (of its journal target without one). Under setupLock.
  void UpdateWrittenFrom();

  ivra::LogTargetDefault* target;
  ivra::LogTargetJournal* journal;
  ivra::Logger* logger;
  std::string name;
  std::string loggerName;
  std::vector<_ZEMLogger*> loggers;
  // The target threshold set by SetLevel(); -1 until then (ZEM_LOG_LEVEL applies).
  std::atomic<int> levelSet{-1};
  // The least LogLevel of a message written; above every level while nothing is attached.
  std::atomic<int> writtenFrom;
  // Held while attaching and setting the level (targets made, registered and replaced).
  platform::CriticalSection setupLock;
  // Held around setting the Logger's source name (its state, shared by every caller of the
  // service) and writing the line under it.
  platform::CriticalSection loggingLock;
};
