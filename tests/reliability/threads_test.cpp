// Several threads logging at once through Loggers of one name, the target registry and one shared
// target (as the updater's callback thread and the main thread may): every line whole, none lost,
// each thread's lines in order. Under ThreadSanitizer this also shows the path free of races.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "ivra/log_target_registry.h"
#include "ivra/logger.h"
#include "log_check.h"
#include "stress_writer.h"
#include "test_support.h"

namespace {

class ThreadsTest : public testsupport::TempDirTest {};

TEST_F(ThreadsTest, ThreadsLoggingThroughOneTarget) {
  constexpr int kThreads = 8;
  const int lines = testsupport::Repetitions(3000);
  const std::string name = reliability::UniqueLogName("threads");
  ivra::LogTargetDefault target("ol-threads");
  target.SetEncoding(0);
  ASSERT_TRUE(target.SetLocation(testsupport::Utf16(name).c_str(),
                                 testsupport::Utf16(dir()).c_str()));
  target.SetThreshold(0);
  ivra::LogTargetRegistry* registry = ivra::LogTargetRegistry::Instance();
  ASSERT_TRUE(registry->Register(&target));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, lines] {
      // A Logger per thread (a Logger's source name is its own state), all of the target's name.
      ivra::Logger logger("ol-threads");
      logger.SetSourceName(reliability::kStressComponent);
      for (int i = 0; i < lines; ++i) {
        if (i % 2 == 0) {
          logger.Error("", "%s", reliability::StressMessage(t, i).c_str());
        } else {
          logger.Log(50, u"", nullptr, u"%hs", reliability::StressMessage(t, i).c_str());
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(registry->Unregister(&target));

  std::string text;
  ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(PathOf(name)), 0, text));
  const reliability::LogReport report = reliability::CheckLog(text);
  for (const std::string& e : report.errors) ADD_FAILURE() << e;
  std::map<int, std::int64_t> counts;
  std::map<int, bool> complete;
  for (int t = 0; t < kThreads; ++t) {
    counts[t] = lines;
    complete[t] = true;
  }
  for (const std::string& p : reliability::CheckWritersComplete(report, counts, complete)) {
    ADD_FAILURE() << p;
  }
  EXPECT_EQ(report.lines, kThreads * lines);
}

}  // namespace
