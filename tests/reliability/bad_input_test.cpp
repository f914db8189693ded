// A table of bad inputs at the entry points that take text and at the log file's surroundings:
// null and empty texts, very long names and messages, conversions in message text, extreme
// levels, a read-only log folder, a log path that is a folder, a marker that is a folder, a
// temporary folder that is missing or cannot be made, and a mutex name held by something else.
// Each case runs in a process of its own (the framework's state is process-wide): it must end
// normally, and the file must show exactly what could be written.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "log_check.h"
#include "platform/clock.h"
#include "test_support.h"
#include "zem/zem.h"
#include "zem_file_logger.h"
#include "zem_logging_service.h"

namespace {

using testsupport::Sep;
using testsupport::Utf16;
using Lines = std::vector<std::vector<std::string>>;

// One file name for every case; each case runs in its own folder, so cases cannot see each other's
// lines.
const std::string kLog = "ol-bad.log";

// The 102400000 argument is passed to the logger unchanged. The reference from ZEMFileLoggerNew is
// released once the logger has been added to the service.
_ZEMLoggingService* Attach(const std::string& path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000);
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  return service;
}

// Finalize comes before Release, so the service is finalized while this reference still keeps it.
void Detach(_ZEMLoggingService* service) {
  ZEMLoggingServiceFinalize(service);
  ZEMRelease(service);
}

// WriteEntry takes the address of the va_list. va_end follows the call, so the list stays valid
// for the whole write; the source is always "T".
void Write(ivra::LogTargetDefault& target, int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  target.WriteEntry(level, nullptr, nullptr, nullptr, u"T", nullptr, nullptr, format, &args, 0);
  va_end(args);
}

// A UTF-8 target on `folder`/`name`, opened.
bool OpenTarget(ivra::LogTargetDefault& target, const std::string& folder,
                const std::string& name) {
  target.SetEncoding(0);
  // The Utf16 temporaries live to the end of the full expression, so their c_str pointers stay
  // valid through SetLocation. With &&, Open is not tried when the location is refused.
  return target.SetLocation(Utf16(name).c_str(), Utf16(folder).c_str()) && target.Open();
}

Lines ReadLines(const std::string& path) {
  std::string text;
  // The 0 passed to DecodeLog is the same encoding value that OpenTarget passes to SetEncoding. On
  // a parse failure the first 300 characters are shown.
  reliability::DecodeLog(testsupport::ReadFile(path), 0, text);
  Lines lines;
  EXPECT_TRUE(reliability::SplitLogLines(text, lines)) << text.substr(0, 300);
  return lines;
}

// (source, level, message) of each line.
std::vector<std::vector<std::string>> Entries(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  // Fields 5, 1 and 9 are source, level and message, so each line must split into at least ten
  // fields. A line from ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "last") becomes {"C",
  // "[ERROR]", "last"}.
  for (const auto& f : ReadLines(path)) out.push_back({f[5], f[1], f[9]});
  return out;
}

using Entry = std::vector<std::string>;

#ifndef _WIN32
// Where the mutex of a log file name lives on POSIX (see platform/named_mutex_posix.cpp).
std::string PosixMutexFolder() {
  struct stat st;
  std::string base = "/dev/shm";
  // /dev/shm is used when it is a folder. Otherwise XDG_RUNTIME_DIR is used, but only if it is an
  // absolute path, and /tmp is the last choice.
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    base = (run != nullptr && *run == '/') ? run : "/tmp";
  }
  // For effective user 1000 with /dev/shm present this gives "/dev/shm/ivra-1000".
  return base + "/ivra-" + std::to_string(::geteuid());
}

// Permission modes do not stop root, so checks that rely on a mode being enforced branch on this.
bool RunningAsRoot() { return ::geteuid() == 0; }
#endif

// name is only shown in the trace. run executes in a child process and check executes in the
// parent, so the two share nothing but the folder.
struct Case {
  const char* name;
  // Runs in the child; returns its exit code (0 when every call returned as it should).
  int (*run)(const std::string& folder);
  // Runs in the test afterwards.
  void (*check)(const std::string& folder);
};

// The parent passes each case's index to the child, which looks it up in this same array, so both
// sides must see one order.
const Case kCases[] = {
    {"null and empty texts at the C entry points",
     [](const std::string& folder) {
       _ZEMLoggingService* s = Attach(folder + Sep() + kLog);
       // A null component gives an empty source in the file, the same as an empty one.
       ZEMLogMessage(s, nullptr, ZEM_LEVEL_ERROR, -1, "null component");
       ZEMLogMessage(s, "", ZEM_LEVEL_ERROR, -1, "empty component");
// Format mistakes on purpose: the compiler warns about them, the library must survive them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, nullptr);  // does nothing
       // An empty format still writes a line, with an empty message; the null format on the line
       // above writes nothing.
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "");
#pragma GCC diagnostic pop
       // The expected list holds this line, so the null service reaches the file logger added to
       // s.
       ZEMLogMessage(nullptr, "C", ZEM_LEVEL_INFO, -1, "through the null service");
       ZEMLoggingServiceAddLogger(s, nullptr);
       ZEMLoggingServiceAddLogger(nullptr, nullptr);
       ZEMRelease(nullptr);
       ZEMLoggingServiceFinalize(nullptr);
       // A file logger with a null path must not be created; exit code 10 marks this call.
       if (ZEMFileLoggerNew(nullptr, 0) != nullptr) return 10;
       _ZEMLoggingService* empty = ZEMLoggingServiceGet("");
       // The empty name must give a service of its own, different from the one for nullptr.
       if (empty == nullptr || empty == s) return 11;
       // No logger was added to this service, so the line is absent from the expected list.
       ZEMLogMessage(empty, "C", ZEM_LEVEL_ERROR, -1, "dropped: no logger on this service");
       ZEMRelease(empty);
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "last");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       // Lines appear in call order; the null-format call has no entry.
       const std::vector<Entry> want = {{"", "[ERROR]", "null component"},
                                        {"", "[ERROR]", "empty component"},
                                        {"C", "[ERROR]", ""},
                                        {"C", "[INFO]", "through the null service"},
                                        {"C", "[ERROR]", "last"}};
       EXPECT_EQ(Entries(folder + Sep() + kLog), want);
     }},
    {"empty path: the default file in the temporary folder",
     [](const std::string&) {
       // With an empty path the file is IVRA.log in the temporary folder, which the child points
       // at the case folder.
       _ZEMLoggingService* s = Attach("");
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "in the default file");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       EXPECT_EQ(Entries(folder + Sep() + "IVRA.log"),
                 (std::vector<Entry>{{"C", "[ERROR]", "in the default file"}}));
     }},
    {"missing temporary folder is created",
     [](const std::string& folder) {
       // The folder is two levels missing, so its parent must be created too. POSIX reads TMPDIR;
       // Windows gets both TMP and TEMP.
       testsupport::SetEnvVar(
#ifdef _WIN32
           "TMP",
#else
           "TMPDIR",
#endif
           folder + Sep() + "missing" + Sep() + "deeper");
#ifdef _WIN32
       testsupport::SetEnvVar("TEMP", folder + Sep() + "missing" + Sep() + "deeper");
#endif
       _ZEMLoggingService* s = Attach("");
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "in a new temporary folder");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       EXPECT_EQ(Entries(folder + Sep() + "missing" + Sep() + "deeper" + Sep() + "IVRA.log"),
                 (std::vector<Entry>{{"C", "[ERROR]", "in a new temporary folder"}}));
     }},
    {"temporary folder that cannot be made (under a file)",
     [](const std::string& folder) {
       // A regular file named "file" makes folder/file/sub impossible to create. All three
       // variables are set so that no platform falls back to another temporary folder.
       testsupport::WriteFile(folder + Sep() + "file", "x");
       const std::string tmp = folder + Sep() + "file" + Sep() + "sub";
       testsupport::SetEnvVar("TMPDIR", tmp);
       testsupport::SetEnvVar("TMP", tmp);
       testsupport::SetEnvVar("TEMP", tmp);
       _ZEMLoggingService* s = Attach("");
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "nowhere to go");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       // The file is unchanged and nothing else appeared in the case folder, so the line went
       // nowhere.
       EXPECT_EQ(testsupport::ReadFile(folder + Sep() + "file"), "x");
       EXPECT_EQ(testsupport::ListDir(folder), std::vector<std::string>{"file"});
     }},
    {"very long component names and messages",
     [](const std::string& folder) {
       _ZEMLoggingService* s = Attach(folder + Sep() + kLog);
       // A 10000-character component and a 5000-character message passed through "%s".
       const std::string component(10000, 'c');
       ZEMLogMessage(s, component.c_str(), ZEM_LEVEL_ERROR, -1, "%s",
                     std::string(5000, 'm').c_str());
// Format mistakes on purpose: the compiler warns about them, the library must survive them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, std::string(3000, 'f').c_str());
#pragma GCC diagnostic pop
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "after");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       // The component comes back whole, while each message is cut to 2047 characters, whether it
       // was an argument or the format itself.
       const std::vector<Entry> want = {{std::string(10000, 'c'), "[ERROR]", std::string(2047, 'm')},
                                        {"C", "[ERROR]", std::string(2047, 'f')},
                                        {"C", "[ERROR]", "after"}};
       EXPECT_EQ(Entries(folder + Sep() + kLog), want);
     }},
    {"conversions in message text, %n in a format, malformed UTF-8",
     [](const std::string& folder) {
       _ZEMLoggingService* s = Attach(folder + Sep() + kLog);
       // The text is passed as a %s argument, so its conversions come out as literal text.
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "%s", "100%n %s %d %x %p %% %ls %S");
// Format mistakes on purpose: the compiler warns about them, the library must survive them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "a%nb%n");  // never formatted: %n would write
#pragma GCC diagnostic pop
       // "\xC3" followed by "(" is a cut sequence, and "\xFF" is never valid; each becomes one
       // U+FFFD (EF BF BD) in the file.
       ZEMLogMessage(s, "\xC3(", ZEM_LEVEL_ERROR, -1, "a\xFF" "b");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       // The second line shows the %n format written as it stands.
       const std::vector<Entry> want = {{"C", "[ERROR]", "100%n %s %d %x %p %% %ls %S"},
                                        {"C", "[ERROR]", "a%nb%n"},
                                        {"\xEF\xBF\xBD(", "[ERROR]", "a\xEF\xBF\xBD" "b"}};
       EXPECT_EQ(Entries(folder + Sep() + kLog), want);
     }},
    {"levels INT_MIN and INT_MAX",
     [](const std::string& folder) {
       _ZEMLoggingService* s = Attach(folder + Sep() + kLog);
       // Every one of these levels comes out as [INFO] in the expected list.
       for (int level : {INT_MIN, INT_MAX, 0, -1, 6}) {
         ZEMLogMessage(s, "C", level, -1, "level %d", level);
       }
       Detach(s);
       // At the target: any threshold, any level; only 10..70 have names.
       ivra::LogTargetDefault target("T");
       if (!OpenTarget(target, folder, "ol-bad-levels.log")) return 12;
       // A threshold of INT_MIN admits even INT_MIN; both extreme levels are labelled [ALL].
       target.SetThreshold(INT_MIN);
       Write(target, INT_MIN, "min");
       Write(target, INT_MAX, "max");
       // With the threshold at INT_MAX, INT_MAX - 1 is dropped and INT_MAX is written, so the
       // comparison includes the threshold itself.
       target.SetThreshold(INT_MAX);
       Write(target, INT_MAX - 1, "below the threshold");
       Write(target, INT_MAX, "at the threshold");
       return 0;
     },
     [](const std::string& folder) {
       std::vector<Entry> want;
       for (int level : {INT_MIN, INT_MAX, 0, -1, 6}) {
         want.push_back({"C", "[INFO]", "level " + std::to_string(level)});
       }
       EXPECT_EQ(Entries(folder + Sep() + kLog), want);
       EXPECT_EQ(Entries(folder + Sep() + "ol-bad-levels.log"),
                 (std::vector<Entry>{{"T", "[ALL]", "min"},
                                     {"T", "[ALL]", "max"},
                                     {"T", "[ALL]", "at the threshold"}}));
     }},
    {"read-only log folder",
     [](const std::string& folder) {
#ifndef _WIN32
       // Mode 0500 gives the owner read and enter but no write, so for a non-root user the log
       // file cannot be created.
       const std::string ro = folder + Sep() + "ro";
       testsupport::MakeDir(ro);
       ::chmod(ro.c_str(), 0500);
       _ZEMLoggingService* s = Attach(ro + Sep() + kLog);
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "cannot be written");
       Detach(s);
#else
       (void)folder;
#endif
       return 0;
     },
     [](const std::string& folder) {
#ifndef _WIN32
       const std::string ro = folder + Sep() + "ro";
       if (RunningAsRoot()) {
         // The folder's mode does not stop root: the line could be written, so it must be there.
         EXPECT_EQ(Entries(ro + Sep() + kLog),
                   (std::vector<Entry>{{"C", "[ERROR]", "cannot be written"}}));
       } else {
         // The folder is still empty. Restoring 0700 afterwards lets the temporary folder be
         // removed.
         EXPECT_EQ(testsupport::ListDir(ro), std::vector<std::string>{});
       }
       ::chmod(ro.c_str(), 0700);
#else
       (void)folder;
#endif
     }},
    {"log path that is a folder",
     [](const std::string& folder) {
       // A folder takes the log path, so neither the service nor the target can make a file there.
       testsupport::MakeDir(folder + Sep() + kLog);
       _ZEMLoggingService* s = Attach(folder + Sep() + kLog);
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "cannot be written");
       Detach(s);
       // The target itself refuses to open.
       ivra::LogTargetDefault target("T");
       // Exit code 13 marks a target that opened a folder as its log.
       return OpenTarget(target, folder, kLog) ? 13 : 0;
     },
     [](const std::string& folder) {
       EXPECT_TRUE(testsupport::IsDir(folder + Sep() + kLog));
       // The folder is still a folder and nothing was written into it.
       EXPECT_EQ(testsupport::ListDir(folder + Sep() + kLog), std::vector<std::string>{});
     }},
    {"marker that is a folder",
     [](const std::string& folder) {
       // The marker has the log's stem with ".trace". Even as a folder its presence makes
       // Threshold() read 10 after SetThreshold(30), and level 10 is written as [TRACE].
       testsupport::MakeDir(folder + Sep() + "ol-bad.trace");
       ivra::LogTargetDefault target("T");
       if (!OpenTarget(target, folder, kLog)) return 14;
       target.SetThreshold(30);
       if (target.Threshold() != 10) return 15;
       Write(target, 10, "traced");
       return 0;
     },
     [](const std::string& folder) {
       EXPECT_EQ(Entries(folder + Sep() + kLog),
                 (std::vector<Entry>{{"T", "[TRACE]", "traced"}}));
     }},
    {"mutex name held by another kind of object",
     [](const std::string& folder) {
       // NowMs keeps the name new on each run; it is written to "name" at the end because the
       // parent cannot work it out.
       const std::string name = "ol-bad-mutex-" + std::to_string(platform::NowMs()) + ".log";
#ifdef _WIN32
       // An event created under the name occupies it, so no mutex of that name can be made.
       HANDLE event = CreateEventW(nullptr, TRUE, FALSE,
                                   reinterpret_cast<const wchar_t*>(Utf16(name).c_str()));
       if (event == nullptr) return 16;
#else
       const std::string shm = PosixMutexFolder();
       ::mkdir(shm.c_str(), 0700);
       const std::string squat = shm + "/m3." + name;
       if (!testsupport::MakeDir(squat)) return 16;
#endif
       ivra::LogTargetDefault target("T");
       // Registered (the file opens), but no line can be written without the mutex.
       const bool opened = OpenTarget(target, folder, name);
       // Without the mutex this line must not reach the file.
       Write(target, 50, "not written");
       target.Close();
#ifdef _WIN32
       CloseHandle(event);
#else
       ::rmdir(squat.c_str());
#endif
       testsupport::WriteFile(folder + Sep() + "name", name);
       return opened ? 0 : 17;
     },
     [](const std::string& folder) {
       const std::string name = testsupport::ReadFile(folder + Sep() + "name");
       // The file holds only the UTF-8 byte order mark: it was opened and begun, but no line was
       // added.
       EXPECT_EQ(testsupport::ReadFile(folder + Sep() + name), "\xEF\xBB\xBF");
     }},
    {"null texts in the logging library",
     [](const std::string& folder) {
       ivra::LogTargetDefault target(nullptr);
       if (!target.Name().empty()) return 18;
       target.SetEncoding(0);
       if (!target.SetLocation(nullptr, Utf16(folder).c_str())) return 19;  // "IVRA.log"
       ivra::LogTargetRegistry* registry = ivra::LogTargetRegistry::Instance();
       // Registering or unregistering nullptr must return false.
       if (registry->Register(nullptr) || registry->Unregister(nullptr)) return 20;
       if (!registry->Register(&target)) return 21;
       // Null narrow and wide formats go straight to the target, with no source and no arguments.
       target.WriteEntry(50, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         static_cast<const char*>(nullptr), nullptr, 0);
       target.WriteEntry(50, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         static_cast<const char16_t*>(nullptr), nullptr, 0);
       ivra::Logger logger(nullptr);  // the empty name: meets the target above
       // A null source name must be refused.
       if (logger.SetSourceName(nullptr)) return 22;
       logger.Info(static_cast<const char*>(nullptr));
       logger.Error(static_cast<const char*>(nullptr), "through the logger");
       logger.Log(50, static_cast<const char16_t*>(nullptr), nullptr, u"wide, %hs", "too");
       // A dispatch with a null format and "dropped" in another argument; it must not add a line
       // after the logger's lines.
       registry->Dispatch(nullptr, 50, nullptr, nullptr, nullptr, nullptr,
                          static_cast<const char*>(nullptr), nullptr, "dropped", nullptr, 0);
       // Unregistering before the target goes out of scope keeps the registry from holding its
       // address.
       registry->Unregister(&target);
       return 0;
     },
     [](const std::string& folder) {
       // Null formats at the target: an empty message or nothing; the logger's lines follow.
       std::vector<Entry> got = Entries(folder + Sep() + "IVRA.log");
       while (!got.empty() && got.front()[2].empty()) got.erase(got.begin());
       // Leading entries with empty messages, from the null formats, are stripped first; the
       // logger's two error lines must follow in order.
       EXPECT_EQ(got, (std::vector<Entry>{{"", "[ERROR]", "through the logger"},
                                          {"", "[ERROR]", "wide, too"}}));
     }},
    {"path too long for the path buffer",
     [](const std::string& folder) {
       // 300 characters of name are too long for the path buffer, so the log cannot be placed and
       // the folder must stay empty.
       _ZEMLoggingService* s = Attach(folder + Sep() + std::string(300, 'x') + ".log");
       ZEMLogMessage(s, "C", ZEM_LEVEL_ERROR, -1, "cannot be placed");
       Detach(s);
       return 0;
     },
     [](const std::string& folder) {
       EXPECT_EQ(testsupport::ListDir(folder), std::vector<std::string>{});
     }},
};

// args: case index, folder. The process's temporary folder is the case's folder.
OL_CHILD(bad_input) {
  // args[0] is the case index and args[1] its folder.
  const std::string& folder = args.at(1);
  // All three variables point at the case folder, so the default file lands there on every
  // platform.
  testsupport::SetEnvVar("TMPDIR", folder);
  testsupport::SetEnvVar("TMP", folder);
  testsupport::SetEnvVar("TEMP", folder);
  // The case's return value becomes the child's exit code.
  return kCases[std::stoi(args.at(0))].run(folder);
}

class BadInputTest : public testsupport::TempDirTest {};

TEST_F(BadInputTest, EachGetsItsResultWithoutCrashOrLoss) {
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each index gets its own folder, named after the index.
    const std::string folder = PathOf("case" + std::to_string(index));
    ASSERT_TRUE(testsupport::MakeDir(folder));
    testsupport::ChildProcess child =
        testsupport::StartChild("bad_input", {std::to_string(index), folder});
    // 0 means every call behaved; codes 10 to 22 name the call that did not, and a crash also
    // gives a non-zero code.
    EXPECT_EQ(child.Wait(), 0);
    // The check runs even when the child failed, so the file's contents are reported as well.
    c.check(folder);
    ++index;
  }
}

}  // namespace
