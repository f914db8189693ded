// Tests of attaching file loggers and dispatching messages: what reaches the Logger's targets and
// what lands in the log file, up to the invoker's whole calling order.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "ivra/log_target_base.h"
#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "platform/text.h"
#include "test_support.h"
#include "zem_inspect.h"

namespace {

struct Entry {
  int level;
  std::string sourceName;
  std::string tag1;
  std::string tag2;
  std::string format;
  std::string message;
  bool wide;
};

// A target that records every entry it is given, registered beside the service's own target.
class CaptureTarget : public ivra::LogTargetBase {
 public:
  // Its threshold admits every level: an entry below a target's threshold does not reach it.
  explicit CaptureTarget(const char16_t* targetName) {
    name_ = targetName;
    threshold_ = INT_MIN;
  }

  bool OpenLogFile(platform::File&) override { return true; }
  bool Open() override { return true; }
  bool Close() override { return true; }
  bool WriteEntry(int level, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t* sourceName, const char* tag1, const char* tag2,
                  const char* format, std::va_list* args, std::uint64_t) override {
    std::string message(8192, '\0');
    if (args != nullptr) {
      platform::FormatNarrowV(message.data(), message.size(), format, *args);
      message.resize(std::char_traits<char>::length(message.c_str()));
    } else {
      message = format;
    }
    entries.push_back({level, Narrow(sourceName), tag1 ? tag1 : "", tag2 ? tag2 : "", format,
                       message, false});
    return true;
  }
  bool WriteEntry(int level, const char16_t*, const char16_t*, const char16_t*,
                  const char16_t* sourceName, const char16_t*, const char16_t*,
                  const char16_t* format, std::va_list*, std::uint64_t) override {
    entries.push_back({level, Narrow(sourceName), "", "", Narrow(format), "", true});
    return true;
  }

  std::vector<Entry> entries;

 private:
  static std::string Narrow(const char16_t* text) {
    return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
  }
};

// Each test gets its own temporary folder, capture targets under both logger names, and must
// leave no logging service, no service target and no critical section behind.
class ZEMDispatchTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::TempDirTest::SetUp();
    zem_inspect::ResetFlags();
    locksBefore_ = zem_inspect::Locks();
    ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(&zem_));
    ASSERT_TRUE(ivra::LogTargetRegistry::Instance()->Register(&ivralib_));
  }
  void TearDown() override {
    EXPECT_TRUE(zem_inspect::Registry().empty());
    EXPECT_EQ(zem_inspect::LiveServices(), 0);
    ivra::LogTargetRegistry* registry = ivra::LogTargetRegistry::Instance();
    registry->Unregister(&zem_);
    registry->Unregister(&ivralib_);
    EXPECT_EQ(registry->TargetCount(u"ZEM"), 0u);  // the service targets were unregistered
    EXPECT_EQ(registry->TargetCount(u"IVRALIB"), 0u);
    EXPECT_EQ(zem_inspect::Locks().allocated, locksBefore_.allocated);
    EXPECT_EQ(zem_inspect::Locks().held, locksBefore_.held);
    zem_inspect::ResetFlags();
    testsupport::TempDirTest::TearDown();
  }

  // A service of its own name with a file logger attached for `relative` in the test folder.
  _ZEMLoggingService* ServiceWithFile(const std::string& relative) {
    _ZEMLogger* logger = ZEMFileLoggerNew(PathOf(relative).c_str(), 102400000);
    _ZEMLoggingService* service = ZEMLoggingServiceGet("dispatch");
    ZEMLoggingServiceAddLogger(service, logger);
    ZEMRelease(logger);
    return service;
  }

  CaptureTarget zem_{u"ZEM"};
  CaptureTarget ivralib_{u"IVRALIB"};

 private:
  zem_internal::LockCounts locksBefore_{};
};

// The log file's lines after its UTF-8 byte order mark, without their CR LF.
std::vector<std::string> FileLines(const std::string& path) {
  std::string bytes = testsupport::ReadFile(path);
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  if (start != bytes.size()) lines.push_back(bytes.substr(start));  // an unterminated rest
  return lines;
}

TEST_F(ZEMDispatchTest, LevelNumbersMapOntoLoggerOperations) {
  struct Case {
    int level;
    int want;
  };
  const Case cases[] = {{1, 50}, {2, 50}, {3, 40}, {4, 30}, {5, 20},
                        {0, 30}, {6, 30}, {-1, 30}, {INT_MIN, 30}, {INT_MAX, 30}};
  _ZEMLoggingService* service = ServiceWithFile("levels.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    zem_.entries.clear();
    ZEMLogMessage(service, "Component", c.level, -1, "level %d", c.level);
    ASSERT_EQ(zem_.entries.size(), 1u);
    const Entry& e = zem_.entries[0];
    EXPECT_EQ(e.level, c.want);
    EXPECT_EQ(e.format, "%s");  // the text travels as a value, never as the format
    EXPECT_EQ(e.message, "level " + std::to_string(c.level));
    EXPECT_EQ(e.sourceName, "Component");
    EXPECT_EQ(e.tag1, "");  // the component never travels as a tag
    EXPECT_EQ(e.tag2, "");
    EXPECT_FALSE(e.wide);
  }
  EXPECT_TRUE(ivralib_.entries.empty());
  ZEMRelease(service);
}

TEST_F(ZEMDispatchTest, MessageTextIsCutAt2047BytesAndKeepsFormatCharacters) {
  _ZEMLoggingService* service = ServiceWithFile("text.log");
  const std::string longText(3000, 'x');
  ZEMLogMessage(service, "C", 4, 0, "%s", longText.c_str());
  ZEMLogMessage(service, "C", 2, 0, "%s", "100%d of %s done%n");
  ZEMLogMessage(service, "C", 4, 0, "%d%%", 5);
  ASSERT_EQ(zem_.entries.size(), 3u);
  EXPECT_EQ(zem_.entries[0].message, longText.substr(0, 2047));
  EXPECT_EQ(zem_.entries[1].message, "100%d of %s done%n");
  EXPECT_EQ(zem_.entries[2].message, "5%");
  ZEMRelease(service);

  const std::vector<std::string> lines = FileLines(PathOf("text.log"));
  ASSERT_EQ(lines.size(), 3u);
  const std::size_t cut = lines[0].find(longText.substr(0, 2047));
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(lines[0].find('x', cut + 2047), std::string::npos);
  EXPECT_NE(lines[1].find("100%d of %s done%n"), std::string::npos);
  EXPECT_NE(lines[2].find("5%"), std::string::npos);
}

TEST_F(ZEMDispatchTest, WriteBackConversionsAreNeverFormatted) {
  // The format text itself is logged; nothing is written through the arguments.
  _ZEMLoggingService* service = ServiceWithFile("writeback.log");
  int sink = 7;
// Format mistakes on purpose: the compiler warns about them, the library must survive them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  ZEMLogMessage(service, "x", 4, -1, "A%1$nB", &sink);
  ZEMLogMessage(service, "x", 4, -1, "%2$hn");
#pragma GCC diagnostic pop
  EXPECT_EQ(sink, 7);
  ZEMRelease(service);
  const std::vector<std::string> lines = FileLines(PathOf("writeback.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " | A%1$nB");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " | %2$hn");
}

bool PlainMessage(char* buffer, const char* format, ...) {
  va_list values;
  va_start(values, format);
  const bool plain = _ZEMLoggingService::FormatPlainMessage(buffer, format, values);
  va_end(values);
  return plain;
}

// What the formatter makes of the message in the service's buffer.
std::string FormattedMessage(const char* format, ...) {
  char buffer[_ZEMLoggingService::kMessageBufferSize] = {};
  va_list values;
  va_start(values, format);
  platform::FormatNarrowV(buffer, sizeof buffer, format, values);
  va_end(values);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

// The formats the service copies without the formatter must come out byte for byte as the
// formatter gives them, cut included; every other format, and a null "%s" value, are left to it.
TEST(ZEMMessageTextTest, FormatFreeMessagesMatchTheFormatter) {
  std::string percents;
  while (percents.size() < 5000) percents += "50%d %s%n ";
  const std::string acrossTheCut = std::string(2046, 'x') + "\xC3\xA9 after";
  struct Case {
    std::string format;
    const char* value;  // the one value of a "%s" format
    bool plain;
  };
  std::vector<Case> cases;
  const std::size_t sizes[] = {0, 1, 2046, 2047, 2048, 5000};
  for (std::size_t size : sizes) {
    cases.push_back({"%s", nullptr, true});
    cases.back().value = percents.c_str() + (percents.size() - size);
    cases.push_back({std::string(size, 'f'), nullptr, true});
  }
  cases.push_back({"%s", acrossTheCut.c_str(), true});
  cases.push_back({acrossTheCut, nullptr, true});
  cases.push_back({"%s", nullptr, false});  // the formatter's own text for a null value
  for (const char* other : {"%", "%%", "%s ", " %s", "%s%s", "%S", "%d", "text %s", "100%"}) {
    cases.push_back({other, "v", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.substr(0, 8) + " size " + std::to_string(c.format.size()) + " value " +
                 (c.value != nullptr ? std::to_string(std::strlen(c.value)) : "null"));
    char buffer[_ZEMLoggingService::kMessageBufferSize];
    std::memset(buffer, 0x55, sizeof buffer);
    const bool plain = PlainMessage(buffer, c.format.c_str(), c.value);
    ASSERT_EQ(plain, c.plain);
    if (!plain) continue;
    EXPECT_EQ(std::string(buffer), FormattedMessage(c.format.c_str(), c.value));
  }
}

TEST_F(ZEMDispatchTest, ComponentBecomesTheSourceNameUntilTheNextMessage) {
  _ZEMLoggingService* service = ServiceWithFile("source.log");
  ZEMLogMessage(service, "First", 4, 0, "a");
  ZEMLogMessage(service, nullptr, 4, 0, "b");
  ZEMLogMessage(service, "Third", 4, 0, "c");
  ASSERT_EQ(zem_.entries.size(), 3u);
  EXPECT_EQ(zem_.entries[0].sourceName, "First");
  EXPECT_EQ(zem_.entries[1].sourceName, "");
  EXPECT_EQ(zem_.entries[2].sourceName, "Third");
  ZEMRelease(service);
}

TEST_F(ZEMDispatchTest, NothingIsLoggedBeforeTheFirstLogger) {
  _ZEMLoggingService* service = ZEMLoggingServiceGet("bare");
  ZEMLogMessage(service, "C", 2, 0, "dropped");
  EXPECT_EQ(ZEMLoggingServiceAccess::Logger(service), nullptr);
  EXPECT_TRUE(zem_.entries.empty());
  EXPECT_TRUE(testsupport::ListDir(dir()).empty());
  ZEMRelease(service);
}

TEST_F(ZEMDispatchTest, LoggerNameIsIvralibOnlyForThatExactFileName) {
  struct Case {
    const char* fileName;
    bool ivralib;
  };
  const Case cases[] = {{"ivralib.log", true},      {"IVRALIB.log", false},
                        {"ivralib.log.bak", false}, {"orvanelumo.log", false},
                        {"ivralib.lo", false}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    zem_.entries.clear();
    ivralib_.entries.clear();
    // A folder per case: on Windows "IVRALIB.log" and "ivralib.log" are one file.
    const std::string folder = "case" + std::to_string(index++);
    ASSERT_TRUE(testsupport::MakeDir(PathOf(folder)));
    const std::string relative = folder + testsupport::Sep() + c.fileName;
    _ZEMLoggingService* service = ServiceWithFile(relative);
    ZEMLogMessage(service, "C", 4, 0, "named");
    EXPECT_EQ(ivralib_.entries.size(), c.ivralib ? 1u : 0u);
    EXPECT_EQ(zem_.entries.size(), c.ivralib ? 0u : 1u);
    ASSERT_NE(ZEMLoggingServiceAccess::Target(service), nullptr);
    EXPECT_EQ(ZEMLoggingServiceAccess::Target(service)->Name(), c.ivralib ? u"IVRALIB" : u"ZEM");
    ZEMRelease(service);
    const std::vector<std::string> lines = FileLines(PathOf(relative));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("named"), std::string::npos);
  }
}

// The file name is what follows the last separator, the folder what precedes it; without a
// separator, or with nothing after it, the target keeps its default file name "IVRA.log" (and,
// without a folder, the temporary folder, which the fixture points at the test folder).
TEST_F(ZEMDispatchTest, LoggerPathSplitsAtTheLastSeparator) {
  const std::string sep(1, testsupport::Sep());
  ASSERT_TRUE(testsupport::MakeDir(PathOf("sub")));
  struct Case {
    std::string path;
    std::string wantFile;
  };
  const Case cases[] = {
      {PathOf("app.log"), PathOf("app.log")},
      {PathOf("sub") + sep + "deep.log", PathOf("sub") + sep + "deep.log"},
      {"bare.log", PathOf("IVRA.log")},
      {"", PathOf("IVRA.log")},
      {PathOf("sub") + sep, PathOf("sub") + sep + "IVRA.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    _ZEMLogger* logger = ZEMFileLoggerNew(c.path.c_str(), 0);
    _ZEMLoggingService* service = ZEMLoggingServiceGet("split");
    ZEMLoggingServiceAddLogger(service, logger);
    ZEMRelease(logger);
    ZEMLogMessage(service, "C", 4, 0, "to %s", c.wantFile.c_str());
    ZEMRelease(service);
    const std::vector<std::string> lines = FileLines(c.wantFile);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("to " + c.wantFile), std::string::npos);
    EXPECT_FALSE(testsupport::Exists(PathOf("bare.log")));
  }
}

TEST_F(ZEMDispatchTest, SecondLoggerMovesTheOneTargetAndBothLoggersAreHeld) {
  _ZEMLogger* first = ZEMFileLoggerNew(PathOf("ivralib.log").c_str(), 0);
  _ZEMLogger* second = ZEMFileLoggerNew(PathOf("second.log").c_str(), 0);
  _ZEMLoggingService* service = ZEMLoggingServiceGet("two");
  ZEMLoggingServiceAddLogger(service, first);
  ivra::Logger* logger = ZEMLoggingServiceAccess::Logger(service);
  ZEMLogMessage(service, "C", 4, 0, "one");
  ZEMLoggingServiceAddLogger(service, second);
  ZEMLogMessage(service, "C", 4, 0, "two");

  EXPECT_EQ(ZEMLoggingServiceAccess::Logger(service), logger);
  // The moved service has one target (a new one in place of the old), listed once.
  EXPECT_EQ(ivra::LogTargetRegistry::Instance()->TargetCount(u"IVRALIB"), 2u);
  EXPECT_EQ(ivralib_.entries.size(), 2u);  // the first name stays
  EXPECT_EQ(ZEMLoggingServiceAccess::Loggers(service),
            (std::vector<_ZEMLogger*>{first, second}));
  EXPECT_EQ(zem_inspect::RefCount(first), 2);
  EXPECT_EQ(zem_inspect::RefCount(second), 2);
  ZEMRelease(first);
  ZEMRelease(second);
  ZEMRelease(service);  // releases both file loggers, which ends them

  const std::vector<std::string> firstLines = FileLines(PathOf("ivralib.log"));
  const std::vector<std::string> secondLines = FileLines(PathOf("second.log"));
  ASSERT_EQ(firstLines.size(), 1u);
  ASSERT_EQ(secondLines.size(), 1u);
  EXPECT_NE(firstLines[0].find("one"), std::string::npos);
  EXPECT_NE(secondLines[0].find("two"), std::string::npos);
}

// A service with a journal logger alone: its level decides what it hands to the targets of its
// name (the journal's among them, where the system has a journal), as for a file.
TEST_F(ZEMDispatchTest, JournalOnlyServiceHandsOnWhatItsLevelWrites) {
  _ZEMLoggingService* service = ZEMLoggingServiceGet("journal-only");
  _ZEMLogger* journal = ZEMJournalLoggerNew("ol-zem-level-test");
  ZEMLoggingServiceAddLogger(service, journal);
  ZEMRelease(journal);
  ZEMLoggingServiceSetLevel(service, ZEM_LEVEL_ERROR);
  for (int level = 1; level <= 5; ++level) ZEMLogMessage(service, "C", level, 0, "L%d", level);
  ZEMLoggingServiceSetLevel(service, ZEM_LEVEL_DEBUG);
  ZEMLogMessage(service, "C", ZEM_LEVEL_DEBUG, 0, "again");
  ZEMRelease(service);
  std::vector<std::string> messages;
  for (const Entry& e : zem_.entries) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"L1", "L2", "again"}));
}

// A service's file gets lines while the service lives: given back, its target is taken out and
// destroyed (the file closed), however long other services of its name live on. Their lines go
// on to every live service's file; nothing piles up over cycles.
TEST_F(ZEMDispatchTest, GivenBackServicesFileIsClosedAndNothingPilesUp) {
  _ZEMLoggingService* held = ServiceWithFile("held.log");
  ivra::LogTargetRegistry* registry = ivra::LogTargetRegistry::Instance();
  const int cycles = testsupport::Repetitions(200, 20);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const std::string path =
        PathOf(cycle % 2 == 0 ? "same.log" : "cycle" + std::to_string(cycle) + ".log");
    _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 0);
    _ZEMLoggingService* service = ZEMLoggingServiceGet("cycle");
    ZEMLoggingServiceAddLogger(service, logger);
    ZEMRelease(logger);
    ZEMLogMessage(held, "Held", ZEM_LEVEL_INFO, 0, "held during %d", cycle);
    ZEMLogMessage(service, "Cycle", ZEM_LEVEL_INFO, 0, "cycle %d", cycle);
    ZEMRelease(service);
    ASSERT_EQ(registry->TargetCount(u"ZEM"), 2u);  // the held service's and the capture
    ZEMLogMessage(held, "Held", ZEM_LEVEL_INFO, 0, "held after %d", cycle);
    // Closed: no later line of the held service lands in it, and it may be removed at once
    // (Windows refuses while a handle is open).
    if (cycle % 2 == 1) {
      const std::string text = testsupport::ReadFile(path);
      EXPECT_NE(text.find("held during " + std::to_string(cycle) + "\r\n"), std::string::npos);
      EXPECT_NE(text.find("cycle " + std::to_string(cycle) + "\r\n"), std::string::npos);
      EXPECT_EQ(text.find("held after"), std::string::npos);
      EXPECT_EQ(std::remove(path.c_str()), 0);
    }
  }
  ZEMRelease(held);
  const std::string heldText = testsupport::ReadFile(PathOf("held.log"));
  for (int cycle = 0; cycle < cycles; ++cycle) {
    EXPECT_NE(heldText.find("cycle " + std::to_string(cycle) + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(std::remove(PathOf("same.log").c_str()), 0);
}

TEST_F(ZEMDispatchTest, AttachingToTheDefaultServiceWithoutHolderEndsItAgain) {
  _ZEMLogger* logger = ZEMFileLoggerNew(PathOf("transient.log").c_str(), 0);
  ZEMLoggingServiceAddLogger(nullptr, logger);  // made, attached, destroyed again
  EXPECT_EQ(zem_inspect::RefCount(logger), 1);
  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(ivra::LogTargetRegistry::Instance()->TargetCount(u"ZEM"), 1u);  // the capture only
  ZEMRelease(logger);
}

TEST_F(ZEMDispatchTest, NewLoaderAnnouncesItselfThroughTheDefaultService) {
  _ZEMLoggingService* defaultService = ZEMLoggingServiceGet(nullptr);
  _ZEMLogger* logger = ZEMFileLoggerNew(PathOf("announce.log").c_str(), 0);
  ZEMLoggingServiceAddLogger(defaultService, logger);
  ZEMRelease(logger);
  ServiceLoader::DestroyInstance();

  _ZEMLoggingService* first = ZEMLoggingServiceGet("first");  // makes a new loader
  _ZEMLoggingService* second = ZEMLoggingServiceGet("second");  // finds it
  ASSERT_EQ(zem_.entries.size(), 1u);
  EXPECT_EQ(zem_.entries[0].level, 20);
  EXPECT_EQ(zem_.entries[0].sourceName, "ServiceLoader");
  EXPECT_EQ(zem_.entries[0].message, "using logging service now");
  for (_ZEMLoggingService* s : {second, first, defaultService}) ZEMRelease(s);
  EXPECT_EQ(FileLines(PathOf("announce.log")).size(), 1u);
}

// The invoker's calling order from set-up to teardown.
TEST_F(ZEMDispatchTest, InvokerSequenceEndsWithEverythingDestroyedAndEveryMessageALine) {
  const std::string path = PathOf("orvanelumo.log");
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 102400000);
  _ZEMLoggingService* service = ZEMLoggingServiceGet(nullptr);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  EXPECT_EQ(zem_inspect::RefCount(logger), 1);  // held by the service alone

  const std::vector<std::pair<int, std::string>> messages = {
      {4, "OrvaneLumoInvokerUtility : starting."},
      {5, "OrvaneLumoInvokerUtility : code 0x1 100%d"},
      {3, "OrvaneLumoInvokerUtility : warning"},
      {1, "OrvaneLumoInvokerUtility : critical"},
      {2, "OrvaneLumoInvokerUtility : inside finalize."},
  };
  for (const auto& m : messages) {
    ZEMLogMessage(service, "OrvaneLumoInvokerUtilityHelper", m.first, -1, "%s",
                  m.second.c_str());
  }
  ZEMLoggingServiceFinalize(service);
  ZEMRelease(service);

  EXPECT_TRUE(zem_inspect::Registry().empty());
  EXPECT_EQ(zem_inspect::LiveServices(), 0);
  const std::string bytes = testsupport::ReadFile(path);
  EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
  const std::vector<std::string> lines = FileLines(path);
  ASSERT_EQ(lines.size(), messages.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(messages[i].second), std::string::npos);
    EXPECT_NE(lines[i].find("OrvaneLumoInvokerUtilityHelper"), std::string::npos);
  }
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // Nothing holds the file any more: it can be removed (Windows refuses while a handle is open).
  EXPECT_EQ(std::remove(path.c_str()), 0);
}

}  // namespace
