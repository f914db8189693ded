/* ZEMLogMessage() called from C: each line marked "warns" must draw a format warning under
 * -Wall -Wformat-security, every other line none. */
#include <stddef.h>

#include "zem/zem.h"

void ServiceCalls(_ZEMLoggingService* service, const char* path, size_t size) {
  ZEMLogMessage(service, "Main", ZEM_LEVEL_INFO, 0, "bytes %s", 12345); /* warns */
  ZEMLogMessage(service, "Main", ZEM_LEVEL_INFO, 0, "bytes %d", 12345);
  ZEMLogMessage(service, "Main", ZEM_LEVEL_INFO, 0, "copied %zu bytes", size);
  ZEMLogMessage(service, "Main", ZEM_LEVEL_WARNING, 0, path); /* warns */
  ZEMLogMessage(service, "Main", ZEM_LEVEL_WARNING, 0, "cannot open %s", path);
  ZEMLogMessage(service, "Main", ZEM_LEVEL_ERROR, 0, "%s at %d", path); /* warns */
  ZEMLogMessage(service, "Main", ZEM_LEVEL_ERROR, 0, "%s at %d", path, 3);
}

void ForwardedCall(_ZEMLoggingService* service, const char* format, va_list values) {
  ZEMLogMessageV(service, "Main", ZEM_LEVEL_INFO, 0, format, values);
}
