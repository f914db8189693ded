// The lowest level a service writes: ZEMLoggingServiceSetLevel, the ZEM_LOG_LEVEL variable, the
// marker files over both, and the level changed while threads log.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zem/zem.h"

namespace {

constexpr char kVariable[] = "ZEM_LOG_LEVEL";
constexpr int kNoCall = -100;  // no ZEMLoggingServiceSetLevel

class ZEMLevelTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    testsupport::UnsetEnvVar(kVariable);
  }
  void TearDown() override {
    testsupport::UnsetEnvVar(kVariable);
    TempDirTest::TearDown();
  }

  // A service of its own writing <dir>/app.log, after `level` is set on it (kNoCall: not set)
  // before or after the logger is attached.
  _ZEMLoggingService* Attach(int level, bool setFirst) {
    _ZEMLoggingService* service = ZEMLoggingServiceGet("levels");
    if (setFirst && level != kNoCall) ZEMLoggingServiceSetLevel(service, level);
    _ZEMLogger* logger = ZEMFileLoggerNew(PathOf("app.log").c_str(), 0);
    ZEMLoggingServiceAddLogger(service, logger);
    ZEMRelease(logger);
    if (!setFirst && level != kNoCall) ZEMLoggingServiceSetLevel(service, level);
    return service;
  }

  // Logs "L1" .. "L5" at levels 1 to 5 and gives back the service; returns the digits of the
  // levels found in the file, in order ("12345" for all).
  std::string LogEveryLevel(_ZEMLoggingService* service, const char* file = "app.log") {
    for (int level = 1; level <= 5; ++level) {
      ZEMLogMessage(service, "Levels", level, -1, "L%d", level);
    }
    ZEMRelease(service);
    return Written(file);
  }

  std::string Written(const char* file = "app.log") const {
    const std::string text = testsupport::ReadFile(PathOf(file));
    std::string digits;
    for (int level = 1; level <= 5; ++level) {
      if (text.find(" | L" + std::to_string(level) + "\r\n") != std::string::npos) {
        digits += static_cast<char>('0' + level);
      }
    }
    return digits;
  }
};

TEST_F(ZEMLevelTest, SetLevelWritesThatLevelAndTheMoreSevere) {
  struct Case {
    int level;
    const char* written;
  };
  const Case cases[] = {
      {kNoCall, "12345"}, {ZEM_LEVEL_ALL, "12345"}, {ZEM_LEVEL_CRITICAL, "12"},
      {ZEM_LEVEL_ERROR, "12"}, {ZEM_LEVEL_WARNING, "123"}, {ZEM_LEVEL_INFO, "1234"},
      {ZEM_LEVEL_DEBUG, "12345"},
      // Unknown numbers change nothing.
      {6, "12345"}, {-1, "12345"}, {30, "12345"},
  };
  for (bool setFirst : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.level) + (setFirst ? " before" : " after") + " attaching");
      EXPECT_EQ(LogEveryLevel(Attach(c.level, setFirst)), c.written);
      testsupport::RemoveTree(PathOf("app.log"));
    }
  }
}

TEST_F(ZEMLevelTest, VariableSetsTheDefaultOfEveryService) {
  struct Case {
    const char* value;  // null: unset
    const char* written;
  };
  const Case cases[] = {
      {nullptr, "12345"}, {"0", "12345"}, {"all", "12345"}, {"1", "12"}, {"critical", "12"},
      {"2", "12"}, {"ERROR", "12"}, {"3", "123"}, {"warning", "123"}, {"Warn", "123"},
      {"4", "1234"}, {"info", "1234"}, {"Informational", "1234"}, {"5", "12345"},
      {"debug", "12345"},
      // Invalid values are ignored: everything is written.
      {"", "12345"}, {"6", "12345"}, {"-1", "12345"}, {" 3", "12345"}, {"3 ", "12345"},
      {"03", "12345"}, {"3x", "12345"}, {"err", "12345"}, {"verbose", "12345"},
      // A name is matched whole, never as a prefix.
      {"errors", "12345"}, {"debugging", "12345"}, {"warnings", "12345"},
      {"\xC3\xA9rror", "12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
    if (c.value != nullptr) {
      testsupport::SetEnvVar(kVariable, c.value);
    } else {
      testsupport::UnsetEnvVar(kVariable);
    }
    EXPECT_EQ(LogEveryLevel(Attach(kNoCall, true)), c.written);
    testsupport::RemoveTree(PathOf("app.log"));
  }
}

// The entry point wins over the variable; marker files raise the detail over both.
TEST_F(ZEMLevelTest, EntryPointVariableAndMarkersTogether) {
  struct Case {
    const char* what;
    const char* variable;
    int level;
    const char* marker;  // made in the temporary folder (the fixture's folder)
    const char* written;
  };
  const Case cases[] = {
      {"the call wins over the variable", "error", ZEM_LEVEL_INFO, nullptr, "1234"},
      {"the call to write all wins too", "error", ZEM_LEVEL_ALL, nullptr, "12345"},
      {"an invalid call keeps the variable's", "warning", 9, nullptr, "123"},
      {"a debug marker of the file over the variable", "error", kNoCall, "app.debug", "12345"},
      {"a trace marker over the call", nullptr, ZEM_LEVEL_ERROR, "kel.trace", "12345"},
      {"a shared debug marker over both", "critical", ZEM_LEVEL_WARNING, "kel.debug", "12345"},
      {"another file's marker does not count", nullptr, ZEM_LEVEL_ERROR, "other.trace", "12"},
  };
  // The call counts the same made before the logger is attached (then the variable is read
  // after it) and after.
  for (bool setFirst : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (setFirst ? ", set before attaching" : ", set after"));
      if (c.variable != nullptr) {
        testsupport::SetEnvVar(kVariable, c.variable);
      } else {
        testsupport::UnsetEnvVar(kVariable);
      }
      if (c.marker != nullptr) testsupport::WriteFile(PathOf(c.marker), "");
      EXPECT_EQ(LogEveryLevel(Attach(c.level, setFirst)), c.written);
      for (const std::string& name : testsupport::ListDir(dir())) {
        testsupport::RemoveTree(PathOf(name));
      }
    }
  }
}

// A service's level decides its own messages wherever its logger name takes them, and no other
// service's: two services of the name "ZEM", one file or two, their levels set by the entry
// point, by the variable or lowered by a marker of a file, each logging from threads of its own.
// A line of either service reaches every file of the two (each once) when its service writes it.
TEST_F(ZEMLevelTest, EachServiceFiltersItsOwnMessagesWhereverTheyGo) {
  enum class Set { kEntryPoint, kEnvironment, kMarker };
  struct Case {
    const char* what;
    Set how;
    bool sharedFile;
    const char* oneWrites;  // the levels of service one's messages in every file
    const char* twoWrites;
  };
  const Case cases[] = {
      {"entry point, two files", Set::kEntryPoint, false, "12", "12345"},
      {"entry point, one file", Set::kEntryPoint, true, "12", "12345"},
      {"variable, two files", Set::kEnvironment, false, "12", "12345"},
      {"variable, one file", Set::kEnvironment, true, "12", "12345"},
      // Both at error; a debug marker of a.log lowers the services that write a.log.
      {"marker of one's file, two files", Set::kMarker, false, "12345", "12"},
      {"marker of the one file", Set::kMarker, true, "12345", "12345"},
  };
  constexpr int kThreadsPerService = 2;
  const int perThread = testsupport::Repetitions(40, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string aLog = PathOf("a.log");
    const std::string bLog = PathOf(c.sharedFile ? "a.log" : "b.log");
    if (c.how == Set::kMarker) testsupport::WriteFile(PathOf("a.debug"), "");
    // The variable is read when a logger is attached: error for one, unset for two.
    if (c.how == Set::kEnvironment) testsupport::SetEnvVar(kVariable, "error");
    _ZEMLoggingService* one = ZEMLoggingServiceGet("one");
    _ZEMLogger* logger = ZEMFileLoggerNew(aLog.c_str(), 0);
    ZEMLoggingServiceAddLogger(one, logger);
    ZEMRelease(logger);
    testsupport::UnsetEnvVar(kVariable);
    _ZEMLoggingService* two = ZEMLoggingServiceGet("two");
    logger = ZEMFileLoggerNew(bLog.c_str(), 0);
    ZEMLoggingServiceAddLogger(two, logger);
    ZEMRelease(logger);
    if (c.how == Set::kEntryPoint) ZEMLoggingServiceSetLevel(one, ZEM_LEVEL_ERROR);
    if (c.how == Set::kMarker) {
      ZEMLoggingServiceSetLevel(one, ZEM_LEVEL_ERROR);
      ZEMLoggingServiceSetLevel(two, ZEM_LEVEL_ERROR);
    }

    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kThreadsPerService; ++t) {
      _ZEMLoggingService* service = t % 2 == 0 ? one : two;
      const char* tag = t % 2 == 0 ? "one" : "two";
      threads.emplace_back([=] {
        for (int i = 0; i < perThread; ++i) {
          for (int level = 1; level <= 5; ++level) {
            ZEMLogMessage(service, "Levels", level, 0, "%s L%d t%d i%d", tag, level, t, i);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ZEMRelease(one);
    ZEMRelease(two);

    for (const std::string& file : {aLog, bLog}) {
      SCOPED_TRACE(file);
      const std::string text = testsupport::ReadFile(file);
      for (const char* tag : {"one", "two"}) {
        const std::string written = std::string(tag) == "one" ? c.oneWrites : c.twoWrites;
        for (int level = 1; level <= 5; ++level) {
          const std::string needle = std::string(" | ") + tag + " L" + std::to_string(level) + " ";
          std::size_t count = 0;
          for (std::size_t at = text.find(needle); at != std::string::npos;
               at = text.find(needle, at + 1)) {
            ++count;
          }
          const bool wanted = written.find(static_cast<char>('0' + level)) != std::string::npos;
          EXPECT_EQ(count, wanted ? static_cast<std::size_t>(kThreadsPerService * perThread) : 0u)
              << tag << " level " << level;
        }
      }
    }
    for (const std::string& name : testsupport::ListDir(dir())) {
      testsupport::RemoveTree(PathOf(name));
    }
  }
}

TEST_F(ZEMLevelTest, LevelHoldsForLaterLoggersAndTheNextMessage) {
  _ZEMLoggingService* service = Attach(kNoCall, true);
  ZEMLogMessage(service, "Levels", ZEM_LEVEL_INFO, -1, "L4");
  ZEMLoggingServiceSetLevel(service, ZEM_LEVEL_ERROR);
  ZEMLogMessage(service, "Levels", ZEM_LEVEL_INFO, -1, "L5");  // dropped: the level is in force
  EXPECT_EQ(Written(), "4");
  // A second logger attached (another file: Windows keeps an open one) keeps the service's level.
  _ZEMLogger* logger = ZEMFileLoggerNew(PathOf("second.log").c_str(), 0);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
  EXPECT_EQ(LogEveryLevel(service, "second.log"), "12");

  // A null service stands for the default one.
  _ZEMLoggingService* fallback = ZEMLoggingServiceGet(nullptr);
  logger = ZEMFileLoggerNew(PathOf("third.log").c_str(), 0);
  ZEMLoggingServiceAddLogger(nullptr, logger);
  ZEMRelease(logger);
  ZEMLoggingServiceSetLevel(nullptr, ZEM_LEVEL_WARNING);
  for (int level = 1; level <= 5; ++level) {
    ZEMLogMessage(nullptr, "Levels", level, -1, "L%d", level);
  }
  EXPECT_EQ(Written("third.log"), "123");
  ZEMRelease(fallback);
}

// Threads log through one service while another changes its level. Errors pass every level set
// here, so each is in the file once; a debug message goes either way, but at most once.
TEST_F(ZEMLevelTest, LevelChangesWhileThreadsLog) {
  _ZEMLoggingService* service = Attach(kNoCall, true);
  constexpr int kThreads = 3;
  const int perThread = testsupport::Repetitions(300, 30);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        ZEMLogMessage(service, "Levels", ZEM_LEVEL_ERROR, -1, "e%d.%d", t, i);
        ZEMLogMessage(service, "Levels", ZEM_LEVEL_DEBUG, -1, "d%d.%d", t, i);
      }
      running.fetch_sub(1);
    });
  }
  const int levels[] = {ZEM_LEVEL_ERROR, ZEM_LEVEL_ALL, ZEM_LEVEL_WARNING, ZEM_LEVEL_DEBUG};
  for (int k = 0; running.load() > 0; ++k) {
    ZEMLoggingServiceSetLevel(service, levels[k % 4]);
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  ZEMRelease(service);

  const std::string text = testsupport::ReadFile(PathOf("app.log"));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < perThread; ++i) {
      const std::string tail = std::to_string(t) + "." + std::to_string(i) + "\r\n";
      const std::size_t error = text.find(" | e" + tail);
      ASSERT_NE(error, std::string::npos) << "e" << tail;
      EXPECT_EQ(text.find(" | e" + tail, error + 1), std::string::npos) << "e" << tail;
      const std::size_t debug = text.find(" | d" + tail);
      if (debug != std::string::npos) {
        EXPECT_EQ(text.find(" | d" + tail, debug + 1), std::string::npos) << "d" << tail;
      }
    }
  }
}

}  // namespace
