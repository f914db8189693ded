// POSIX: a thread forks while others get, attach, move (a second logger), release and finalise
// services and log; the child then does the same once and logs a line. No child may wait for
// ever on what a thread the fork left behind held (the framework's lock, a service's locks, the
// target registry's counts): a child that has not ended within 20 s counts as hung and is killed.
// Built twice: against the static library and against libzem.so.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zem/zem.h"

namespace {

enum class Churn { kGet, kAttach, kMove, kRelease, kFinalize };

struct ChurnCase {
  const char* name;
  Churn churn;
};

constexpr ChurnCase kCases[] = {
    {"get", Churn::kGet},       {"attach", Churn::kAttach},     {"move", Churn::kMove},
    {"release", Churn::kRelease}, {"finalize", Churn::kFinalize},
};

// Attaches a file logger for `path` to `service` (the first, or a move to another file).
void AttachFile(_ZEMLoggingService* service, const std::string& path) {
  _ZEMLogger* logger = ZEMFileLoggerNew(path.c_str(), 0);
  ZEMLoggingServiceAddLogger(service, logger);
  ZEMRelease(logger);
}

_ZEMLoggingService* ServiceWithFile(const char* name, const std::string& path) {
  _ZEMLoggingService* service = ZEMLoggingServiceGet(name);
  AttachFile(service, path);
  return service;
}

// One step of a churn: what the parent's threads repeat and the child does once. `moving` is a
// service shared by the threads (the move case attaches to it again and again).
void Step(Churn churn, const std::string& dir, int n, _ZEMLoggingService* moving) {
  const std::string path = dir + "/churn" + std::to_string(n % 3) + ".log";
  switch (churn) {
    case Churn::kGet: {
      _ZEMLoggingService* service = ZEMLoggingServiceGet(n % 2 == 0 ? "got" : nullptr);
      ZEMRelease(service);
      break;
    }
    case Churn::kAttach: {
      _ZEMLoggingService* service = ServiceWithFile("attached", path);
      ZEMRelease(service);
      break;
    }
    case Churn::kMove: {
      AttachFile(moving, path);
      ZEMLogMessage(moving, "Move", ZEM_LEVEL_INFO, 0, "moved %d", n);
      break;
    }
    case Churn::kRelease: {
      _ZEMLoggingService* service = ServiceWithFile(("released" + std::to_string(n)).c_str(), path);
      ZEMLogMessage(service, "Release", ZEM_LEVEL_INFO, 0, "before release %d", n);
      ZEMRelease(service);
      break;
    }
    case Churn::kFinalize: {
      _ZEMLoggingService* service = ZEMLoggingServiceGet("finalized");
      ZEMLoggingServiceFinalize(service);
      ZEMRelease(service);
      break;
    }
  }
}

// The child: the churn's step once, then a line through a service of its own; 0 when the line
// is in its file.
int ChildRun(Churn churn, const std::string& dir, _ZEMLoggingService* moving) {
  Step(churn, dir, 7, moving);
  const std::string path = dir + "/child-" + std::to_string(::getpid()) + ".log";
  _ZEMLoggingService* service = ServiceWithFile("child", path);
  ZEMLogMessage(service, "Child", ZEM_LEVEL_INFO, 0, "child line");
  ZEMRelease(service);
  return testsupport::ReadFile(path).find("child line\r\n") != std::string::npos ? 0 : 1;
}

// Waits for `child` for `seconds` at most; kills it then. -1 for a hang, else its exit code.
int WaitBounded(pid_t child, int seconds) {
  const timespec tick = {0, 2000000};
  for (long waited = 0; waited < seconds * 500L; ++waited) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::nanosleep(&tick, nullptr);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

class ZEMForkTest : public testsupport::TempDirTest {};

TEST_F(ZEMForkTest, ChildOfAForkWhileOthersChurnUsesEveryEntryPoint) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator (gcc 12) takes no lock around fork: a child forked "
                  "while another thread allocates may wait for ever on the allocator's lock";
#endif
  constexpr int kChurners = 3;
  const int runs = 20;
  std::mt19937 random(12345);
  for (const ChurnCase& c : kCases) {
    int hung = 0;
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
      _ZEMLoggingService* held = ServiceWithFile("held", PathOf("held.log"));
      _ZEMLoggingService* moving = ServiceWithFile("moving", PathOf("moving.log"));
      std::atomic<bool> stop{false};
      std::atomic<long> steps{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < kChurners; ++t) {
        threads.emplace_back([&, t] {
          for (int n = t; !stop.load(); n += kChurners) {
            Step(c.churn, dir(), n, moving);
            steps.fetch_add(1);
          }
        });
      }
      threads.emplace_back([&] {
        for (int n = 0; !stop.load(); ++n) {
          ZEMLogMessage(held, "Held", ZEM_LEVEL_INFO, 0, "held %d", n);
          ZEMLogMessage(nullptr, "Default", ZEM_LEVEL_INFO, 0, "default %d", n);
        }
      });
      // Forks at some moment of the churn: after a random number of its steps.
      const long at = std::uniform_int_distribution<long>(1, 40)(random);
      while (steps.load() < at) std::this_thread::yield();
      const pid_t child = ::fork();
      if (child == 0) ::_exit(ChildRun(c.churn, dir(), moving));
      ASSERT_GT(child, 0);
      const int result = WaitBounded(child, 20);
      stop = true;
      for (std::thread& thread : threads) thread.join();
      ZEMRelease(moving);
      ZEMRelease(held);
      hung += result == -1;
      failed += result > 0;
    }
    EXPECT_EQ(hung, 0) << c.name << ": children hung of " << runs;
    EXPECT_EQ(failed, 0) << c.name << ": children without their line of " << runs;
  }
}

}  // namespace
