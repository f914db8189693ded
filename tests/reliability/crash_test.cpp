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

#include "ivra/log_target_default.h"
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

// A writer killed inside its write call. Linux stops a write to a file between two pages when a
// fatal signal is pending, so SIGKILL can leave the first part of a line that crosses a page
// boundary (here every line does: about 4 KB each). The next writer, finding the mutex abandoned,
// must cut that part off, so that its own line is not glued to it.
TEST_F(CrashTest, AWriterKilledInsideItsWriteLeavesNoPartOfALine) {
  Watchdog watchdog(240);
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

// The repair itself, on files made to end as a killed writer leaves them: the next writer finds the
// mutex abandoned and cuts what follows the last line end (a UTF-16 line end counts only at an
// even offset), keeping the mark; a file that ends whole is left as it is.
TEST_F(CrashTest, AnAbandonedMutexMakesTheNextWriterCutAPartLine) {
  struct Case {
    const char* name;
    int encoding;
    std::string content;
    std::string kept;
  };
  const std::string u8 = "\xEF\xBB\xBF";
  const std::string u16 = "\xFF\xFE";
  const std::string wideLine("l\0\r\0\n\0", 6);
  const Case cases[] = {
      {"UTF-8, part after a line", 0, u8 + "line\r\npart", u8 + "line\r\n"},
      {"UTF-8, part only", 0, u8 + "part", u8},
      {"UTF-8, part ending in CR", 0, u8 + "line\r\npart\r", u8 + "line\r\n"},
      {"UTF-8, whole", 0, u8 + "line\r\n", u8 + "line\r\n"},
      {"UTF-8 without mark, part only", 0, "part", ""},
      {"UTF-16, part after a line", 1, u16 + wideLine + std::string("p\0a", 3), u16 + wideLine},
      {"UTF-16, line end at an odd offset", 1, u16 + std::string("A\r\0\n\0", 5), u16},
      {"UTF-16, whole", 1, u16 + wideLine, u16 + wideLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = reliability::UniqueLogName("cut");
    const std::string path = PathOf(name);
    testsupport::WriteFile(path, c.content);
    // An owner that ends holding the mutex, while another process (this one) has it open, as the
    // other writers of a shared log have.
    platform::NamedMutexHandle keep =
        platform::NamedMutexHandle::CreateOrOpen(testsupport::Utf16(name));
    const std::string flag = PathOf("held-" + name);
    testsupport::ChildProcess holder = testsupport::StartChild("crash_mutex_holder", {name, flag});
    ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
    holder.Kill();

    ivra::LogTargetDefault target("T");
    target.SetEncoding(c.encoding);
    ASSERT_TRUE(target.SetLocation(testsupport::Utf16(name).c_str(),
                                   testsupport::Utf16(dir()).c_str()));
    target.SetThreshold(0);
    ASSERT_TRUE(target.Open());
    reliability::WriteTarget(target, 0, "%s", "after");
    target.Close();

    const std::string bytes = testsupport::ReadFile(path);
    std::string hex;
    for (std::size_t i = 0; i < bytes.size() && i < 24; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(bytes[i]));
      hex += b;
    }
    SCOPED_TRACE("file begins " + hex + "(" + std::to_string(bytes.size()) + " bytes)");
    ASSERT_GE(bytes.size(), c.kept.size());
    EXPECT_EQ(bytes.substr(0, c.kept.size()), c.kept);
    std::string text;
    ASSERT_TRUE(reliability::DecodeLog(bytes.substr(c.kept.size()), c.encoding, text));
    std::vector<std::vector<std::string>> lines;
    ASSERT_TRUE(reliability::SplitLogLines(text, lines)) << text;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0].size(), 21u) << "glued to what was left: " << lines[0][0];
    EXPECT_EQ(lines[0][9], "after");
  }
}

}  // namespace
