// Writers killed (SIGKILL / TerminateProcess) at random moments, some while they hold the file's
// mutex, again and again while others write the same log: the others never hang and lose no line,
// and a killed writer's lines are whole and unbroken up to its last one, never glued to the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log_check.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "stress_writer.h"
#include "test_support.h"

namespace {

// args: mutex name, flag file. Takes the log file's mutex, says so, and waits to be killed.
OL_CHILD(crash_mutex_holder) {
  platform::NamedMutexHandle mutex =
      platform::NamedMutexHandle::CreateOrOpen(testsupport::Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  testsupport::WriteFile(args.at(1), "held");
  for (;;) platform::SleepMs(1000);
}

// Ends the test program when the run has not finished in time: a writer waits for ever.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "hang: the run did not end within %d s\n", seconds);
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

#ifdef _WIN32
constexpr int kKills = 16;  // a Wine process takes far longer to start
constexpr int kSteadyLines = 3000;
constexpr int kSteadyPauseEvery = 2;  // so that the steady writers outlast the kills
constexpr int kMaxDelayMs = 300;
#else
constexpr int kKills = 60;
constexpr int kSteadyLines = 15000;
constexpr int kSteadyPauseEvery = 10;
constexpr int kMaxDelayMs = 40;
#endif
constexpr int kSteadyWriters = 4;
// A victim writes this many (pausing 1 ms every 15), then waits to be killed.
constexpr int kVictimLines = 600;
constexpr int kVictimIdBase = 200;

class CrashTest : public testsupport::TempDirTest {};

TEST_F(CrashTest, WritersKilledAtRandomMomentsLoseNothingOfTheOthers) {
  Watchdog watchdog(240);
  const std::string name = reliability::UniqueLogName("crash");
  const std::string path = PathOf(name);
  const std::string go = PathOf("go");
  const std::string victimsGo = PathOf("go-victims");
  testsupport::WriteFile(victimsGo, "");

  // Steady writers through the full stack, slowed down so that the kills happen while they write;
  // the file stays below the size limit, so nothing may be missing.
  std::vector<testsupport::ChildProcess> steady;
  std::map<int, std::int64_t> counts;
  std::map<int, bool> complete;
  for (int id = 0; id < kSteadyWriters; ++id) {
    counts[id] = kSteadyLines + 1;
    complete[id] = true;
    steady.push_back(reliability::StartWriter("zem", dir(), name, id, kSteadyLines, go,
                                              kSteadyWriters, 0, 0, kSteadyPauseEvery));
  }
  testsupport::WriteFile(go, "");

  std::mt19937 random(static_cast<unsigned>(platform::NowMs()));
  int killedWriting = 0, killedHolding = 0;
  for (int k = 0; k < kKills; ++k) {
    if (k % 4 == 3) {
      // One that holds the mutex when it dies: the others must get the mutex back.
      const std::string flag = PathOf("held" + std::to_string(k));
      testsupport::ChildProcess holder =
          testsupport::StartChild("crash_mutex_holder", {name, flag});
      ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
      platform::SleepMs(static_cast<std::uint32_t>(random() % 5));
      holder.Kill();
      ++killedHolding;
    } else {
      // One killed at a random moment: starting, opening, writing, or waiting for the mutex.
      const int id = kVictimIdBase + k;
      testsupport::ChildProcess victim = reliability::StartWriter(
          k % 2 == 0 ? "zem" : "target", dir(), name, id, kVictimLines, victimsGo, 1000000, 0, 0,
          15);
      platform::SleepMs(static_cast<std::uint32_t>(random() % kMaxDelayMs));
      victim.Kill();
      ++killedWriting;
    }
  }
  for (auto& w : steady) EXPECT_EQ(w.Wait(), 0);

  std::string text;
  ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(path), 0, text));
  const reliability::LogReport report = reliability::CheckLog(text);
  for (const std::string& e : report.errors) ADD_FAILURE() << e;
  EXPECT_EQ(report.foreignLines, 0);
  std::int64_t victimLines = 0;
  int victimsThatWrote = 0;
  for (const auto& [id, w] : report.writers) {
    if (id < kVictimIdBase) continue;
    // A killed writer's lines: from its first, unbroken (CheckLog saw to that), its last whole.
    EXPECT_EQ(w.first, 0) << "victim " << id;
    victimLines += w.count;
    ++victimsThatWrote;
  }
  std::map<int, std::int64_t> steadyCounts(counts);
  reliability::LogReport steadyOnly = report;
  for (auto it = steadyOnly.writers.begin(); it != steadyOnly.writers.end();) {
    it = it->first >= kVictimIdBase ? steadyOnly.writers.erase(it) : std::next(it);
  }
  for (const std::string& p : reliability::CheckWritersComplete(steadyOnly, steadyCounts, complete)) {
    ADD_FAILURE() << p;
  }
  std::printf("[ figures  ] %d crashes injected (%d while writing or starting, %d holding the "
              "mutex); %d killed writers left %lld lines, %lld lines verified, steady writers "
              "lost %lld\n",
              killedWriting + killedHolding, killedWriting, killedHolding, victimsThatWrote,
              static_cast<long long>(victimLines), static_cast<long long>(report.lines),
              static_cast<long long>(kSteadyWriters * (kSteadyLines + 1) -
                                     (report.lines - victimLines)));
}

}  // namespace
