// Writers killed (SIGKILL / TerminateProcess) at random moments, some while they hold the file's
// mutex, again and again while others write the same log: the others never hang and lose no line,
// and a killed writer's lines are whole and unbroken up to its last one, never glued to the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ivra/log_target_default.h"
#include "log_check.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "stress_writer.h"
#include "test_support.h"
#include "watchdog.h"

namespace {

// args: mutex name, flag file. Takes the log file's mutex, says so, and waits to be killed.
OL_CHILD(crash_mutex_holder) {
  platform::NamedMutexHandle mutex =
      platform::NamedMutexHandle::CreateOrOpen(testsupport::Utf16(args.at(0)));
  if (!mutex.valid() || mutex.Wait() == platform::MutexWait::kFailed) return 2;
  testsupport::WriteFile(args.at(1), "held");
  for (;;) platform::SleepMs(1000);
}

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
// Kills at most, until one leaves part of a line (natively it takes a few dozen).
#ifdef _WIN32
constexpr int kPartialKills = 20;
#else
constexpr int kPartialKills = 500;
#endif
// A victim writes this many (pausing 1 ms every 15), then waits to be killed.
constexpr int kVictimLines = 600;
constexpr int kVictimIdBase = 200;

class CrashTest : public testsupport::TempDirTest {};

TEST_F(CrashTest, WritersKilledAtRandomMomentsLoseNothingOfTheOthers) {
  reliability::Watchdog watchdog(240);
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
    // The others would wait for a writer that never started until the watchdog ends the run.
    ASSERT_TRUE(steady.back().valid()) << "writer " << id << " could not be started";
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

// A writer killed inside its write call. Linux stops a write to a file between two pages when a
// fatal signal is pending, so SIGKILL can leave the first part of a line that crosses a page
// boundary (here every line does: about 4 KB each). The next owner of the mutex finds the dead
// writer's append recorded and must cut that part off, so that its own line is not glued to it.
TEST_F(CrashTest, AWriterKilledInsideItsWriteLeavesNoPartOfALine) {
#ifdef _WIN32
  // Windows finishes a WriteFile in the kernel before it ends the thread; only Wine, which runs it
  // as a Linux write, can be stopped between pages, and nothing records the append there.
  GTEST_SKIP() << "a WriteFile is not torn by TerminateProcess on Windows";
#endif
  reliability::Watchdog watchdog(240);
  const std::string name = reliability::UniqueLogName("partial");
  const std::string path = PathOf(name);
  const std::string go = PathOf("go");
  testsupport::WriteFile(go, "");
  // Held open here as the other writers of a shared log hold it (on Windows the mutex would
  // otherwise vanish with its last holder, and nobody would be told of the death).
  platform::NamedMutexHandle keep =
      platform::NamedMutexHandle::CreateOrOpen(testsupport::Utf16(name));
  std::mt19937 random(static_cast<unsigned>(platform::NowMs()));
  int kills = 0;
  bool partial = false;
  for (; kills < kPartialKills && !partial; ++kills) {
    testsupport::ChildProcess victim = reliability::StartWriter(
        "target", dir(), name, reliability::kLongLineIdBase + kills, 1000000000, go, 1000000);
    platform::SleepMs(1 + static_cast<std::uint32_t>(random() % 6));
    victim.Kill();
    const std::string bytes = testsupport::ReadFile(path);
    partial = bytes.size() > 3 && bytes.compare(bytes.size() - 2, 2, "\r\n") != 0;
    // Keep it far below the size limit (no writer runs now): the next Open must not empty it.
    if (!partial && bytes.size() > 1000000) testsupport::WriteFile(path, "");
  }
  std::printf("[ figures  ] %d writers killed; the file %s\n", kills,
              partial ? "ended inside a line" : "always ended with a whole line");
  // The next writer's lines must stand on lines of their own.
  testsupport::ChildProcess next =
      reliability::StartWriter("target", dir(), name, 0, 10, PathOf("go-next"), 1);
  testsupport::WriteFile(PathOf("go-next"), "");
  EXPECT_EQ(next.Wait(), 0);
  std::string text;
  ASSERT_TRUE(reliability::DecodeLog(testsupport::ReadFile(path), 0, text));
  const reliability::LogReport report = reliability::CheckLog(text);
  for (const std::string& e : report.errors) ADD_FAILURE() << e;
  EXPECT_EQ(report.writers.count(0), 1u);
}

// What the repair relies on: the next owner is told that the holder died (SIGKILL /
// TerminateProcess).
TEST_F(CrashTest, AKilledHolderLeavesTheMutexAbandoned) {
  const std::string name = reliability::UniqueLogName("abandoned");
  const std::string flag = PathOf("held");
  testsupport::ChildProcess holder = testsupport::StartChild("crash_mutex_holder", {name, flag});
  ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
  // Opened before the kill: on Windows a named mutex that nobody holds open any more is gone, and
  // the next CreateOrOpen makes a new one (the POSIX mutex file stays).
  platform::NamedMutexHandle mutex =
      platform::NamedMutexHandle::CreateOrOpen(testsupport::Utf16(name));
  ASSERT_TRUE(mutex.valid());
  holder.Kill();
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAbandoned);
  mutex.Release();
  EXPECT_EQ(mutex.Wait(), platform::MutexWait::kAcquired);
  mutex.Release();
}

}  // namespace
