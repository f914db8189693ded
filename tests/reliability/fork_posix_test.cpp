// POSIX: a thread forks again and again while three other threads log; each child logs one line
// and ends. No child may wait for ever on a lock of the logging path that a thread left behind in
// the parent held at the fork, and each child's line is in the file, whole, once, with the child's
// own thread id.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "log_check.h"
#include "platform/clock.h"
#include "stress_writer.h"
#include "test_support.h"
#include "watchdog.h"
#include "zem/zem.h"

namespace {

using testsupport::Utf16;

// How long a child may take for its one line before it counts as hung (it needs milliseconds;
// the sanitizer builds on a loaded machine need more, never seconds).
constexpr int kChildDeadlineMs = 5000;
constexpr int kLoggingThreads = 3;

// The way the threads and the children log.
enum class Path {
  kTarget,          // LogTargetDefault::WriteEntry: the target's entry lock
  kService,         // ZEMLogMessage on one service: its lock, the Logger, the target
  kDefaultService,  // ZEMLogMessage with no service: also the registry of services and the
                    // default service's own lock (a reference taken and given back per message)
};

constexpr int kHung = -1;
constexpr int kNotWaited = -2;

// The child's exit status (128 + the signal when one ended it); kHung when it had not ended
// within kChildDeadlineMs (it is killed then).
int WaitWithDeadline(pid_t child) {
  const std::uint64_t deadline = platform::NowMs() + kChildDeadlineMs;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r == -1 && errno != EINTR) return kNotWaited;
    if (platform::NowMs() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kHung;
    }
    platform::SleepMs(1);
  }
}

class ForkWhileLoggingTest : public testsupport::TempDirTest {};

TEST_F(ForkWhileLoggingTest, ChildrenForkedWhileOtherThreadsLogNeverHangAndLogTheirOwnLine) {
  reliability::Watchdog watchdog(600);
  struct Case {
    const char* what;
    Path path;
  };
  const Case cases[] = {
      {"threads and children write through the target", Path::kTarget},
      {"threads and children log through one service", Path::kService},
      {"threads and children log through the default service", Path::kDefaultService},
  };
  const int rounds = testsupport::Repetitions(16, 8);
  std::mt19937 random(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = reliability::UniqueLogName("fork");
    const std::string path = PathOf(name);

    ivra::LogTargetDefault target("ol-fork");
    _ZEMLogger* fileLogger = nullptr;
    _ZEMLoggingService* service = nullptr;
    if (c.path == Path::kTarget) {
      target.SetEncoding(0);
      ASSERT_TRUE(target.SetLocation(Utf16(name).c_str(), Utf16(dir()).c_str()));
      target.SetThreshold(0);
      ASSERT_TRUE(target.Open());
    } else {
      fileLogger = ZEMFileLoggerNew(path.c_str(), 0);
      service = ZEMLoggingServiceGet(c.path == Path::kService ? "ol-fork" : nullptr);
      ZEMLoggingServiceAddLogger(service, fileLogger);
    }
    _ZEMLoggingService* const used = c.path == Path::kService ? service : nullptr;

    // The threads log while `running` is set, flat out, and pause while a child is waited for
    // (a hung child would otherwise let them fill the disk).
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::vector<std::atomic<std::int64_t>> written(kLoggingThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggingThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::int64_t seq = 0; !stop.load();) {
          if (!running.load(std::memory_order_relaxed)) {
            platform::SleepMs(1);
            continue;
          }
          const std::string message = reliability::StressMessage(t, seq);
          if (c.path == Path::kTarget) {
            reliability::WriteTarget(target, 0, "%s", message.c_str());
          } else {
            ZEMLogMessage(used, reliability::kStressComponent, ZEM_LEVEL_ERROR, 0, "%s",
                          message.c_str());
          }
          written[t].store(++seq);
        }
      });
    }

    std::map<pid_t, int> roundOf;
    std::vector<std::string> hung;
    for (int round = 0; round < rounds; ++round) {
      // Forked once every thread is busy, at a different point of their lines each time.
      std::vector<std::int64_t> before(kLoggingThreads);
      for (int t = 0; t < kLoggingThreads; ++t) before[t] = written[t].load();
      running.store(true);
      for (int t = 0; t < kLoggingThreads; ++t) {
        while (written[t].load() < before[t] + 20) std::this_thread::yield();
      }
      platform::SleepMs(std::uniform_int_distribution<int>(0, 2)(random));
      const pid_t child = ::fork();
      if (child == 0) {
        const std::string line = "child " + std::to_string(round);
        if (c.path == Path::kTarget) {
          target.WriteEntry(30, nullptr, nullptr, nullptr, u"Forked", nullptr, nullptr,
                            line.c_str(), nullptr, 0);
        } else {
          ZEMLogMessage(used, "Forked", ZEM_LEVEL_INFO, 0, "%s", line.c_str());
        }
        ::_exit(0);
      }
      running.store(false);
      if (child == -1) {
        ADD_FAILURE() << "fork failed in round " << round;
        break;
      }
      const int status = WaitWithDeadline(child);
      if (status == kNotWaited) {
        ADD_FAILURE() << "waitpid failed in round " << round << ": " << std::strerror(errno);
        break;
      }
      if (status == kHung) {
        hung.push_back("round " + std::to_string(round));
      } else {
        EXPECT_EQ(status, 0) << "round " << round;
        roundOf[child] = round;
      }
    }
    stop.store(true);
    for (std::thread& th : threads) th.join();
    if (c.path == Path::kTarget) {
      target.Close();
    } else {
      ZEMRelease(fileLogger);
      ZEMRelease(service);
    }

    EXPECT_TRUE(hung.empty()) << hung.size() << " of " << rounds
                              << " children hung, the first in " << hung.front();
    std::string text;
    ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(path), 0, text));
    const reliability::LogReport report = reliability::CheckLog(text);
    for (const std::string& e : report.errors) ADD_FAILURE() << e;
    std::map<int, std::int64_t> counts;
    std::map<int, bool> complete;
    for (int t = 0; t < kLoggingThreads; ++t) {
      counts[t] = written[t].load();
      complete[t] = true;
    }
    for (const std::string& p : reliability::CheckWritersComplete(report, counts, complete)) {
      ADD_FAILURE() << p;
    }

    // Each child's line once, from the child's one thread, whose id is the child's process id.
    std::vector<std::vector<std::string>> lines;
    ASSERT_TRUE(reliability::SplitLogLines(text, lines));
    std::map<std::string, std::vector<std::string>> childLines;  // message -> thread ids
    for (const std::vector<std::string>& fields : lines) {
      if (fields[5] == "Forked") childLines[fields[9]].push_back(fields[8]);
    }
    for (const auto& [pid, round] : roundOf) {
      const std::vector<std::string> want = {std::to_string(pid)};
      EXPECT_EQ(childLines["child " + std::to_string(round)], want) << "round " << round;
    }
    EXPECT_EQ(report.foreignLines, static_cast<std::int64_t>(roundOf.size()));
  }
}

}  // namespace
