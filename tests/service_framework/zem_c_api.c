/* A C caller of the framework: compiled as C against zem/zem.h, it runs the invoker's sequence. */
#include <stddef.h>

#include "zem/zem.h"

int ZemCApiRunSequence(const char* path);

/* 0 when every step behaved; otherwise the number of the first step that did not. */
int ZemCApiRunSequence(const char* path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path, 102400000u);
  _ZEMLoggingService* service;
  if (logger == NULL) return 1;
  service = ZEMLoggingServiceGet(NULL);
  if (service == NULL) return 2;
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease((ZEMRefObject*)logger);
  ZEMLogMessage(service, "CCaller", ZEM_LEVEL_INFO, -1, "from C %d %s", 42, "ok");
  ZEMLoggingServiceFinalize(service);
  ZEMRelease((ZEMRefObject*)service);
  ZEMRelease(NULL);
  if (ZEMFileLoggerTypeTag() != 0x464C6F67u) return 3;
  if (ZEMLoggingServiceTypeTag() != 0x4C6F6720u) return 4;
  return 0;
}
