/* A C program of another project on the framework's C entry points: logs two lines to the file
 * given as its argument and checks that they are there. Exit 0 when they are. */
#include <stdio.h>
#include <string.h>

#include <zem/zem.h>

int main(int argc, char** argv) {
  _ZEMLogger* logger;
  _ZEMLoggingService* service;
  char text[4096];
  size_t size;
  FILE* file;

  if (argc != 2) return 100;
  remove(argv[1]);
  logger = ZEMFileLoggerNew(argv[1], 0);
  service = ZEMLoggingServiceGet("consumer");
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease((ZEMRefObject*)logger);
  ZEMLogMessage(service, "CConsumer", ZEM_LEVEL_INFO, -1, "hello from C, %d", 7);
  ZEMLogMessage(service, "CConsumer", ZEM_LEVEL_CRITICAL, -1, "%s", "critical from C");
  ZEMRelease((ZEMRefObject*)service);

  file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  size = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[size] = '\0';
  if (strstr(text, "| [INFO] |  |  |  | CConsumer |  |  | ") == NULL) return 2;
  if (strstr(text, " | hello from C, 7\r\n") == NULL) return 3;
  if (strstr(text, "| [ERROR] |  |  |  | CConsumer |  |  | ") == NULL) return 4;
  if (strstr(text, " | critical from C\r\n") == NULL) return 5;
  puts("c_consumer: ok");
  return 0;
}
