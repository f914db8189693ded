// Calls of the printf-style entry points: each line marked "warns" must draw a format warning
// under -Wall -Wformat-security, every other line none (the right call beside each mistake).
#include <cstddef>

#include "ivra/logger.h"
#include "platform/text.h"
#include "zem/zem.h"

void LoggerCalls(ivra::Logger& log, const char* path, const char* message, std::size_t size) {
  log.Info("bytes %s", 12345);  // warns
  log.Info("bytes %d", 12345);
  log.Info("copied %zu bytes", size);
  log.Trace("%d entries", "many");  // warns
  log.Trace("%s entries", "many");
  log.Debug("open %s at %d");  // warns
  log.Debug("open %s at %d", path, 3);
  log.Warn("cannot open %s", path);  // warns
  log.Warn("Download", "cannot open %s", path);
  log.Error("cannot open %s", path);  // warns
  log.Error("Install", "exit code %d", 3);
  log.Fatal("Startup", message);  // warns
  log.Fatal("Startup", "%s", message);
  log.Log(40, "Download", "Retry", "attempt %d of %d", 2);  // warns
  log.Log(40, "Download", "Retry", "attempt %d of %d", 2, 5);
}

void InterfaceCalls(ivra::AbstractLogger& log, const char* path) {
  log.Info("bytes %s", 12345);  // warns
  log.Warn("cannot open %s", path);  // warns
  log.Warn("Download", "cannot open %s", path);
}

void ServiceCalls(_ZEMLoggingService* service, const char* path) {
  ZEMLogMessage(service, "Main", ZEM_LEVEL_INFO, 0, "bytes %s", 12345);  // warns
  ZEMLogMessage(service, "Main", ZEM_LEVEL_INFO, 0, "bytes %d", 12345);
  ZEMLogMessage(service, "Main", ZEM_LEVEL_WARNING, 0, path);  // warns
  ZEMLogMessage(service, "Main", ZEM_LEVEL_WARNING, 0, "cannot open %s", path);
}

void PlatformCalls(char* buffer, std::size_t size) {
  platform::FormatNarrow(buffer, size, "%s", 5);  // warns
  platform::FormatNarrow(buffer, size, "%d", 5);
}
