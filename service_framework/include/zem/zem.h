/* The service framework's C entry points: named logging services, file loggers, message logging
 * and reference release. Usable from C and C++; every function has C linkage and the platform's
 * default C calling convention (cdecl on x86).
 *
 * Every function that returns an object returns a new reference; give it back with ZEMRelease.
 * A null service given to the attach and log functions stands for the default logging service,
 * which the function fetches and releases around the call. No function reports an error.
 *
 * Teardown: when the last logging service of the process is destroyed, the framework unregisters
 * the file targets of the destroyed services from the logging library's target registry and
 * destroys them together with their loggers (the log file is closed). A program that sets logging
 * up and takes it down again therefore leaves no logging object behind; a later
 * ZEMLoggingServiceAddLogger sets everything up afresh.
 *
 * The object types are incomplete here. From C, pass a service or a logger to ZEMRelease cast
 * to (ZEMRefObject*); from C++, pass it as it is (the overload at the end of this header). */
#ifndef ZEM_ZEM_H
#define ZEM_ZEM_H

#include <stdarg.h>
#include <stdint.h>

/* ZEM_API marks the entry points. It is empty unless the build defines it: the shared library is
 * built with it set to the export attribute (everything else in it stays hidden), and the CMake
 * package and the pkg-config file set it to the import attribute for users of zem.dll. */
#ifndef ZEM_API
#define ZEM_API
#endif

#ifdef __cplusplus
#include <type_traits>

class ZEMRefObject;
class _ZEMLogger;
class _ZEMLoggingService;
extern "C" {
#else
typedef struct ZEMRefObject ZEMRefObject;
typedef struct _ZEMLogger _ZEMLogger;
typedef struct _ZEMLoggingService _ZEMLoggingService;
#endif

/* Level numbers of ZEMLogMessage. Critical messages are logged as errors; any other number is
 * logged as informational. */
#define ZEM_LEVEL_CRITICAL 1
#define ZEM_LEVEL_ERROR 2
#define ZEM_LEVEL_WARNING 3
#define ZEM_LEVEL_INFO 4
#define ZEM_LEVEL_DEBUG 5

/* The logging service registered under `name`, created on the first request for it. A null name
 * means the default service; the empty name "" is an ordinary, different name. Names are
 * case-sensitive. Never null. */
ZEM_API _ZEMLoggingService* ZEMLoggingServiceGet(const char* name);

/* A new file logger for the log file `path` (UTF-8). `maxSize` is accepted and has no effect (the
 * log file's size is governed by the file target). A null path creates nothing and gives null. */
ZEM_API _ZEMLogger* ZEMFileLoggerNew(const char* path, uint32_t maxSize);

/* Attaches a file logger to `service` (null: the default service): the service keeps a reference
 * on it and writes its messages to the logger's file from then on. The first logger attached
 * decides the logger name ("IVRALIB" for a file named exactly "ivralib.log", else "ZEM"). A null
 * logger, or one that is not a file logger, is not attached. */
ZEM_API void ZEMLoggingServiceAddLogger(_ZEMLoggingService* service, _ZEMLogger* logger);

/* Formats a message (printf rules, at most 2047 bytes; longer text is cut) and logs it under the
 * component name `component` (null: empty) at `level` (ZEM_LEVEL_...). `reserved` is ignored.
 * Nothing is written while the service has no file logger. A null format does nothing. */
ZEM_API void ZEMLogMessage(_ZEMLoggingService* service, const char* component, int level,
                           int32_t reserved, const char* format, ...);

/* As ZEMLogMessage, with the format's values as one argument list. */
ZEM_API void ZEMLogMessageV(_ZEMLoggingService* service, const char* component, int level,
                            int32_t reserved, const char* format, va_list values);

/* Requests that the framework's base services be unloaded when a logging service is next
 * destroyed. Takes effect only while the framework is initialised (a ZEMLoggingServiceGet has run
 * since the service registry was last emptied); with a null service it does nothing. No reference
 * changes. */
ZEM_API void ZEMLoggingServiceFinalize(_ZEMLoggingService* service);

/* Gives back one reference on `object`; the last one destroys it. Null is accepted. */
ZEM_API void ZEMRelease(ZEMRefObject* object);

/* The type tag of file loggers: 0x464C6F67 ("FLog"). */
ZEM_API uint32_t ZEMFileLoggerTypeTag(void);

/* The type tag of logging services: 0x4C6F6720 ("Log "). */
ZEM_API uint32_t ZEMLoggingServiceTypeTag(void);

#ifdef __cplusplus
}

/* C++ only, in this header alone (the library gains no symbol): ZEMRelease takes a service or a
 * logger as it is. Each is its ZEMRefObject at the same address (single inheritance; the cast of
 * a C caller relies on it as well), so the pointer goes to the C entry point unchanged. Pointers
 * of other types are not taken, and ZEMRelease(nullptr) and ZEMRelease(NULL) still reach the C
 * entry point. */
template <typename Object,
          typename std::enable_if<std::is_same<Object, _ZEMLogger>::value ||
                                      std::is_same<Object, _ZEMLoggingService>::value,
                                  int>::type = 0>
inline void ZEMRelease(Object* object) {
  ZEMRelease(reinterpret_cast<ZEMRefObject*>(object));
}
#endif

#endif /* ZEM_ZEM_H */
