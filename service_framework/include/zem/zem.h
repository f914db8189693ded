/** @file zem/zem.h
 * @brief The service framework's C entry points: named logging services, file and journal loggers,
 * message logging and reference release.
 *
 * Usable from C and C++; every function has C linkage and the platform's default C calling
 * convention (cdecl on x86). Link the shared library (`libzem.so.1`, `zem.dll`) or the static
 * one (`libzem.a`); see the README.
 *
 * @par Ownership
 * Every function that returns an object returns a new reference; give it back with ZEMRelease().
 * ZEMLoggingServiceAddLogger() takes a reference of its own on the logger it attaches, so the
 * caller may release its reference at once. The object types are incomplete here: from C, pass
 * a service or a logger to ZEMRelease() cast to `(ZEMRefObject*)`; from C++, pass it as it is
 * (the overload at the end of this header).
 *
 * @par Bad input
 * No function reports an error. A null service given to the attach and log functions stands for
 * the default logging service, which the function fetches and releases around the call. What
 * each function does with a null or unusable argument is said at the function.
 *
 * @par Threads
 * Every entry point may be called from any thread at any time, on one service or on several:
 * getting, attaching, logging, finalising and releasing, also while other threads log through the
 * same service or give it back. Every line logged before a service's last release is in its file
 * when ZEMLogMessage() returns. A service sets its component name and writes the line under a lock
 * of its own, so each line carries its own caller's component. Logging through a service takes no
 * lock of the framework's (only the service's own and the file's); logging through the default
 * service (a null service) gets and releases it, which takes the lock of the registry of services
 * as well. A file target is destroyed only once no thread can still be writing through it. Lines
 * of several processes, and of several services writing one file, never mix: the file target
 * appends each line whole under a mutex named after the file name. A child made by fork() may call
 * every entry point, as any process does, whatever the parent's other threads were doing at the
 * fork (getting, attaching, logging, finalising, releasing): no lock or count of a thread that
 * the child does not have can stop it. A message that its service's level drops costs a few
 * nanoseconds and touches nothing that other threads share.
 *
 * @par Which files a service's lines go to
 * Each service writes through a file target of a logger name: "IVRALIB" when the file name of the
 * first logger attached to it is exactly "ivralib.log", else "ZEM". Every line a service writes
 * (see "Which levels are written") goes to the files of all services of its logger name alive at
 * the moment: its own file, and the files of the other services of that name. Each such file gets
 * each line once, however many services name it. A service given back (its last reference
 * released) closes its file at once: from then on that file gets no line, neither its own nor
 * another service's. Example (POSIX paths; on Windows, `C:\logs\a.log` and so on): two
 * services, two files, both of the name "ZEM":
 * @code
 * _ZEMLogger* a = ZEMFileLoggerNew("/var/tmp/app/a.log", 0);
 * _ZEMLogger* b = ZEMFileLoggerNew("/var/tmp/app/b.log", 0);
 * _ZEMLoggingService* one = ZEMLoggingServiceGet("one");
 * _ZEMLoggingService* two = ZEMLoggingServiceGet("two");
 * ZEMLoggingServiceAddLogger(one, a);  // one writes a.log
 * ZEMLoggingServiceAddLogger(two, b);  // two writes b.log
 * ZEMLogMessage(one, "Main", ZEM_LEVEL_INFO, 0, "hello");  // in a.log and in b.log, once each
 * ZEMLoggingServiceAddLogger(two, a);  // two moves to a.log
 * ZEMLogMessage(two, "Main", ZEM_LEVEL_INFO, 0, "again");  // in a.log once
 * @endcode
 * Services of the name "IVRALIB" share their lines among themselves only, never with those of
 * "ZEM", and the other way round.
 *
 * @par Where a file logger writes
 * The service to which a file logger is attached splits the logger's path at its last separator
 * (`\` on Windows, `/` on POSIX; on Windows a forward slash is an ordinary character): the folder
 * is the text before it, the file name the text after it.
 * - A path without a separator, such as `"app.log"` (or `"C:/logs/app.log"` on Windows), leaves
 *   both empty: the service then writes to `IVRA.log` in the temporary folder (Windows:
 *   `GetTempPathW`; POSIX: `$TMPDIR`, else `/tmp`), shared with every other program that does
 *   the same. A service that had a file logger before keeps that logger's file name, in the
 *   temporary folder. Give a full path to choose the file.
 * - A path that ends with the separator (`"/var/tmp/app/"`) writes `IVRA.log` in that folder.
 * - On POSIX, a path whose only separator is the first character (`"/app.log"`) writes `app.log`
 *   in the temporary folder (the folder before the separator is empty).
 * - A relative folder (`"logs/app.log"` on POSIX) is taken from the current folder.
 * - A missing temporary folder is created; a missing folder of the path is not.
 *
 * The file is created when the logger is attached (UTF-8 with its byte order mark; on POSIX mode
 * 0600, never through a symbolic link) and emptied once it has reached 10 MiB. A file that exists
 * already is written in the encoding its byte order mark says (UTF-16 for one that begins with
 * FF FE), so that no file holds lines of two encodings. Each message is
 * one line (time stamp, level, component, thread id and text, ending in CR LF), whatever its
 * level. When the file can be neither opened nor created (a missing folder, no right to write),
 * the service writes nothing, and says so nowhere.
 *
 * @par Which levels are written
 * A service's level is its own: it decides which of that service's messages are written, to
 * every file its lines go to, and nothing about the messages of other services, whatever files
 * or logger name they share. A message below it is dropped before it reaches any file. A service
 * writes messages of every level unless told otherwise. Three switches, the later in this list
 * winning where they meet:
 * - `ZEM_LOG_LEVEL`, an environment variable read each time a file or journal logger is attached:
 *   the lowest level every service of the process writes. Its value is a level number `0` to `5`
 *   (the ZEM_LEVEL_ numbers, `0` for everything) or a name in any letter case: `all`, `critical`,
 *   `error`, `warning` (or `warn`), `info` (or `informational`), `debug`. `error` writes critical
 *   and error messages, `warning` those and warnings, and so on. Any other value (empty, `7`, `-1`,
 *   ` 3`, `verbose`) is ignored: everything is written, as without it.
 * - ZEMLoggingServiceSetLevel(): one service's lowest level, in place of the variable's, from
 *   any thread at any time, before or after a logger is attached; the next message obeys it.
 * - Marker files in the temporary folder (the user's own; their contents are never read) raise
 *   the detail of the services that write a file, whatever was set: `<name>.trace` or
 *   `<name>.debug` (the service's log file's name with its extension replaced: `app.trace` for
 *   `app.log`), else `kel.trace` or `kel.debug` for every service. A service with a journal
 *   logger and no file logger counts as writing `IVRA.log`. A trace marker writes everything; a
 *   debug marker writes debug messages and up (so with either, every message of the service is
 *   written, as its levels go no lower). A marker of a file concerns the services that write
 *   that file, not the other services whose lines reach it too: with `a.debug`, the service
 *   writing `a.log` writes its debug messages (to `a.log` and to every other file of its logger
 *   name), and a service writing `b.log` at error level still writes only its errors, to
 *   `a.log` as well. Markers are looked for when a logger is attached and at each
 *   ZEMLoggingServiceSetLevel().
 *
 * @par Teardown
 * When a logging service is destroyed (its last reference given back), the framework unregisters
 * its file and journal targets from the logging library's target registry and destroys them
 * together with its logger: its log file is closed at once, whatever other services still live.
 * A program that gets, uses and gives back services for months therefore holds only the files of
 * the services it holds: descriptors, memory and the cost of a line stay as they were. A later
 * ZEMLoggingServiceAddLogger() sets everything up afresh.
 *
 * @par ZEM_API and ZEM_DLL
 * `ZEM_API` marks the entry points. Unless the build defines it, it is empty, or, on Windows with
 * `ZEM_DLL` defined, the import attribute `__declspec(dllimport)`. The shared library is built
 * with `ZEM_API` set to the export attribute (everything else in it stays hidden). Users of
 * `zem.dll` get `ZEM_DLL` from the CMake package (`OrvaneLumo::zem_shared`) and from the Windows
 * `zem.pc` (`pkg-config --cflags zem`); a static link (`OrvaneLumo::zem`,
 * `pkg-config --static`) does without.
 */
#ifndef ZEM_ZEM_H
#define ZEM_ZEM_H

#include <stdarg.h>
#include <stdint.h>

/* ZEM_API: see the head of this file. */
#ifndef ZEM_API
#if defined(ZEM_DLL) /* set by the Windows package files (zem.pc, the CMake package) only */
#define ZEM_API __declspec(dllimport)
#else
#define ZEM_API
#endif
#endif

/* ZEM_PRINTF_FORMAT(f, v): the format attribute of ZEMLogMessage() and ZEMLogMessageV(), so that
 * GCC and Clang check a call's values against its format (-Wformat, in -Wall) and warn about a
 * format that is not a literal and has no value after it (-Wformat-security). The library formats
 * with C99 rules on every platform, MinGW included (gnu_printf, whatever the caller's
 * __USE_MINGW_ANSI_STDIO). ZEM_FORMAT_STRING marks the format for MSVC's code analysis. */
#ifndef ZEM_PRINTF_FORMAT
#if defined(__MINGW32__) && !defined(__clang__)
#define ZEM_PRINTF_FORMAT(f, v) __attribute__((format(gnu_printf, f, v)))
#elif defined(__GNUC__) || defined(__clang__)
#define ZEM_PRINTF_FORMAT(f, v) __attribute__((format(printf, f, v)))
#else
#define ZEM_PRINTF_FORMAT(f, v)
#endif
#endif
#ifndef ZEM_FORMAT_STRING
#if defined(_MSC_VER)
#include <sal.h>
#define ZEM_FORMAT_STRING _Printf_format_string_
#else
#define ZEM_FORMAT_STRING
#endif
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

/** @name Level numbers of ZEMLogMessage()
 * The level shown in the line is in brackets. Critical messages are logged as errors; any other
 * number is logged as informational.
 * @{ */
#define ZEM_LEVEL_CRITICAL 1 /**< A critical message, shown as `[ERROR]`. */
#define ZEM_LEVEL_ERROR 2    /**< An error, `[ERROR]`. */
#define ZEM_LEVEL_WARNING 3  /**< A warning, `[WARN]`. */
#define ZEM_LEVEL_INFO 4     /**< Information, `[INFO]`; also every number not listed here. */
#define ZEM_LEVEL_DEBUG 5    /**< Detail, `[DEBUG]`. */
#define ZEM_LEVEL_ALL 0      /**< For ZEMLoggingServiceSetLevel() only: every level. */
/** @} */

/** The logging service registered under a name, created on the first request for it.
 * @param name UTF-8, case-sensitive. Null means the default service; the empty name `""` is an
 *             ordinary, different name.
 * @return A new reference on the service (give it back with ZEMRelease()); never null. The
 *         service lives while references on it are held: released, it leaves the registry, and a
 *         later request makes it afresh, without its loggers. */
ZEM_API _ZEMLoggingService* ZEMLoggingServiceGet(const char* name);

/** A new file logger: it names a log file, which a service writes once the logger is attached
 * (ZEMLoggingServiceAddLogger()). The logger itself opens nothing.
 * @param path UTF-8, kept as it is. Where the lines go is decided from it when the logger is
 *             attached: see "Where a file logger writes" at the head of this file (a bare file
 *             name writes `IVRA.log` in the temporary folder).
 * @param maxSize Accepted and without effect: the file is emptied at 10 MiB whatever it says.
 * @return A new reference on the logger, or null for a null path. */
ZEM_API _ZEMLogger* ZEMFileLoggerNew(const char* path, uint32_t maxSize);

/** A new journal logger: attached to a service (ZEMLoggingServiceAddLogger()), it sends the
 * service's messages to the system's log as well as to its file, if it has one. On Linux that is
 * systemd's journal, one entry per message with the fields `MESSAGE`, `PRIORITY` (critical and
 * error 3, warning 4, information 6, debug 7), `SYSLOG_IDENTIFIER`, `IVRA_COMPONENT` (the
 * component), `IVRA_THREAD`, `IVRA_TIME` (the file line's time stamp) and `IVRA_LEVEL`; read
 * them with `journalctl -t <identifier> -o verbose`. Without a journal the lines go to syslog's
 * /dev/log (the file's line, facility user); with neither, and on Windows, nothing is written. A
 * message that carries an access token is replaced as in the file. A stopped or stuck journald
 * never holds the caller for long: after 100 ms at most the message is dropped, and the next
 * entry delivered carries the number lost as `IVRA_DROPPED`.
 * @param identifier UTF-8 `SYSLOG_IDENTIFIER` (the name `journalctl -t` selects); null or empty
 *                   gives the program's name.
 * @return A new reference on the logger; never null. */
ZEM_API _ZEMLogger* ZEMJournalLoggerNew(const char* identifier);

/** Attaches a file logger to a service: the service takes a reference of its own on the logger
 * and writes its messages to the logger's file from then on (created now when missing). A service
 * writes one file: a second logger attached moves it to the second logger's file (while it moves,
 * a line of its logger name may reach both files). The first logger attached decides the internal
 * logger name ("IVRALIB" for a file named exactly "ivralib.log", else "ZEM"); services of the
 * same logger name write every line to each of their files, each file once (see "Which files a
 * service's lines go to" at the head of this file).
 *
 * A journal logger (ZEMJournalLoggerNew()) is attached beside the file, not in its place: the
 * service then sends each message to the system's log too (a service with a journal logger
 * alone writes no file). The first journal logger's identifier stays; attached first, it makes
 * the logger name "ZEM". As with files, every service of that logger name reaches the journal.
 * @param service The service; null stands for the default service.
 * @param logger A logger made by ZEMFileLoggerNew() or ZEMJournalLoggerNew(). A null logger, or
 *               one of another kind, is not attached, and nothing changes. */
ZEM_API void ZEMLoggingServiceAddLogger(_ZEMLoggingService* service, _ZEMLogger* logger);

/** Sets the lowest level a service writes: its messages of `level` and of the more severe levels
 * are written, the others dropped (the default is every level, or what `ZEM_LOG_LEVEL` says: see
 * "Which levels are written" at the head of this file). Takes effect from the next message, for
 * the loggers attached now and those attached later, and for the service's messages only,
 * wherever they go; marker files still raise the detail. May be called from any thread, also
 * while others log.
 * @param service The service; null stands for the default service (fetched and released around
 *                the call: the level is kept only while someone holds that service).
 * @param level One of the ZEM_LEVEL_ numbers, or ZEM_LEVEL_ALL for every level. ZEM_LEVEL_CRITICAL
 *              and ZEM_LEVEL_ERROR both write critical and error messages (critical messages are
 *              logged as errors). Any other number changes nothing. */
ZEM_API void ZEMLoggingServiceSetLevel(_ZEMLoggingService* service, int level);

/** Formats a message and logs it as one line. Returns once the line is in the file. Nothing is
 * written while the service has no logger, nor below the service's level (then nothing is
 * formatted either; see "Which levels are written" at the head of this file). A message that
 * carries an access token (text starting "eyJ" followed later by ".eyJ") is replaced by a warning
 * that says so.
 * @param service The service; null stands for the default service.
 * @param component UTF-8 component name shown in the line; null gives an empty one.
 * @param level One of the ZEM_LEVEL_ numbers; any other number logs as information.
 * @param reserved Ignored.
 * @param format printf format (UTF-8), at most 2047 bytes once formatted: longer text is cut. A
 *               null format does nothing. Text to show goes through "%s", never as the format:
 *               `ZEMLogMessage(s, "Main", ZEM_LEVEL_WARNING, 0, "cannot open %s", path)`. */
ZEM_PRINTF_FORMAT(5, 6)
ZEM_API void ZEMLogMessage(_ZEMLoggingService* service, const char* component, int level,
                           int32_t reserved, ZEM_FORMAT_STRING const char* format, ...);

/** As ZEMLogMessage(), with the format's values as one argument list, which is read once and
 * left for the caller to end (`va_end`). */
ZEM_PRINTF_FORMAT(5, 0)
ZEM_API void ZEMLogMessageV(_ZEMLoggingService* service, const char* component, int level,
                            int32_t reserved, ZEM_FORMAT_STRING const char* format,
                            va_list values);

/** Requests that the framework's base services be unloaded when a logging service is next
 * destroyed (call it before giving back the last service, at the end of the program). Takes
 * effect only while the framework is initialised (a ZEMLoggingServiceGet() has run since the
 * service registry was last emptied).
 * @param service Any service; with null it does nothing. No reference changes. */
ZEM_API void ZEMLoggingServiceFinalize(_ZEMLoggingService* service);

/** Gives back one reference; the last one destroys the object (a service releases its loggers,
 * and the last service of the process closes the log files).
 * @param object A service or a logger, cast to `ZEMRefObject*` from C; null does nothing. */
ZEM_API void ZEMRelease(ZEMRefObject* object);

/** The type tag of file loggers.
 * @return 0x464C6F67 ("FLog"). */
ZEM_API uint32_t ZEMFileLoggerTypeTag(void);

/** The type tag of logging services.
 * @return 0x4C6F6720 ("Log "). */
ZEM_API uint32_t ZEMLoggingServiceTypeTag(void);

#ifdef __cplusplus
}

/** C++ only, in this header alone (the library gains no symbol): ZEMRelease() takes a service or
 * a logger as it is. Each is its ZEMRefObject at the same address (single inheritance; the cast
 * of a C caller relies on it as well), so the pointer goes to the C entry point unchanged.
 * Pointers of other types are not taken, and `ZEMRelease(nullptr)` and `ZEMRelease(NULL)` still
 * reach the C entry point.
 * @tparam Object `_ZEMLogger` or `_ZEMLoggingService`.
 * @param object The reference to give back; null does nothing. */
template <typename Object,
          typename std::enable_if<std::is_same<Object, _ZEMLogger>::value ||
                                      std::is_same<Object, _ZEMLoggingService>::value,
                                  int>::type = 0>
inline void ZEMRelease(Object* object) {
  ZEMRelease(reinterpret_cast<ZEMRefObject*>(object));
}
#endif

#endif /* ZEM_ZEM_H */
