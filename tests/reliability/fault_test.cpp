// Writers of both encodings in two folders under one mutex name, killed at random moments (SIGKILL /
// TerminateProcess): every whole line of everyone stays, once, and no killed writer's stump is left
// for the next line to stick to, in either file.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "log_check.h"
#include "platform/clock.h"
#include "stress_writer.h"
#include "test_support.h"
#include "watchdog.h"

namespace {

#ifdef _WIN32
constexpr int kKills = 12;  // a Wine process takes far longer to start (about 0.3 s)
constexpr int kSteadyLines = 3000;
constexpr int kMaxDelayMs = 1500;
#else
constexpr int kKills = 48;
constexpr int kSteadyLines = 6000;
constexpr int kMaxDelayMs = 40;
#endif
constexpr int kVictimIdBase = 200;

struct Writer {
  const char* mode;  // "zem" (the C entry points: UTF-8) or "target"
  int encoding;      // for "target": 0 UTF-8, 1 UTF-16
  int folder;        // 0 or 1
};

class FaultTest : public testsupport::TempDirTest {};

TEST_F(FaultTest, KillsAmongMixedEncodingsInTwoFoldersLoseNoWholeLine) {
  reliability::Watchdog watchdog(300);
  const std::string name = reliability::UniqueLogName("mixed");
  const std::string folders[2] = {PathOf("a"), PathOf("b")};
  std::string paths[2];
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(testsupport::MakeDir(folders[f]));
    paths[f] = folders[f] + testsupport::Sep() + name;
    // UTF-16 files, so that the UTF-16 writers keep them and the UTF-8 ones append to them.
    testsupport::WriteFile(paths[f], "\xFF\xFE");
  }
  const std::string go = PathOf("go");
  const std::string victimsGo = PathOf("go-victims");
  testsupport::WriteFile(victimsGo, "");

  const Writer steadyWriters[] = {
      {"target", 1, 0}, {"zem", 0, 0}, {"target", 0, 0}, {"target", 1, 1}, {"zem", 0, 1}};
  const int steadyCount = static_cast<int>(sizeof steadyWriters / sizeof steadyWriters[0]);
  std::vector<testsupport::ChildProcess> steady;
  std::map<int, std::int64_t> counts[2];
  std::map<int, bool> complete[2];
  for (int id = 0; id < steadyCount; ++id) {
    const Writer& w = steadyWriters[id];
    counts[w.folder][id] = kSteadyLines + 1;
    complete[w.folder][id] = true;
    steady.push_back(reliability::StartWriter(w.mode, folders[w.folder], name, id, kSteadyLines,
                                              go, steadyCount, w.encoding, 0, 4));
  }
  testsupport::WriteFile(go, "");

  // Victims of every kind in both folders; on POSIX some write lines of about 4 KB,
  // which a kill can cut between two pages, so that the next owner has a stump to take back.
  const Writer victimKinds[] = {{"target", 1, 0}, {"zem", 0, 1}, {"target", 0, 0},
                                {"target", 1, 1}, {"zem", 0, 0}, {"target", 0, 1}};
  std::mt19937 random(static_cast<unsigned>(platform::NowMs()));
  int holders = 0;
  for (int k = 0; k < kKills; ++k) {
    if (k % 6 == 5) {
      const std::string flag = PathOf("held" + std::to_string(k));
      testsupport::ChildProcess holder =
          testsupport::StartChild("crash_mutex_holder", {name, flag});
      ASSERT_TRUE(reliability::WaitForFile(flag, 60000));
      holder.Kill();
      ++holders;
      continue;
    }
    const Writer& w = victimKinds[k % 6];
#ifdef _WIN32
    const bool longLines = false;
#else
    // (The C entry points cut a message at 2047 bytes: long lines go through a target.)
    const bool longLines = std::string(w.mode) == "target" && k % 2 == 0;
#endif
    const int id = (longLines ? reliability::kLongLineIdBase : kVictimIdBase) + k;
    // Few enough lines that the files stay below the size limit (whose emptying would rightly
    // take everyone's lines): at most 60 of 4 KB and 400 of 150 bytes per victim.
    testsupport::ChildProcess victim =
        reliability::StartWriter(w.mode, folders[w.folder], name, id, longLines ? 60 : 400,
                                 victimsGo, 1000000, w.encoding, 0, 15);
    platform::SleepMs(static_cast<std::uint32_t>(random() % kMaxDelayMs));
    victim.Kill();
  }
  int crashes = 0;
  for (auto& w : steady) crashes += w.Wait() != 0 ? 1 : 0;
  EXPECT_EQ(crashes, 0);
  // The steady writers' counts (the killed ones leave none).
  const reliability::HandOverTotals handOver = reliability::ReadHandOverCounts(go);

  std::int64_t found = 0, victimLines = 0, wideLines = 0, narrowLines = 0, problems = 0;
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE("folder " + std::to_string(f));
    std::string text;
    std::int64_t wide = 0, narrow = 0;
    const std::string bytes = testsupport::ReadFile(paths[f]);
    ASSERT_LT(bytes.size(), 10485760u) << "the run reached the size limit";
    ASSERT_TRUE(reliability::DecodeMixedLog(bytes, text, &wide, &narrow)) << "the mark is gone";
    wideLines += wide;
    narrowLines += narrow;
    const reliability::LogReport report = reliability::CheckLog(text);
    for (const std::string& e : report.errors) ADD_FAILURE() << e;
    problems += static_cast<std::int64_t>(report.errors.size());
    EXPECT_EQ(report.foreignLines, 0);
    reliability::LogReport steadyOnly = report;
    for (auto it = steadyOnly.writers.begin(); it != steadyOnly.writers.end();) {
      if (it->first >= kVictimIdBase) {
        // A killed writer's lines: from its first, unbroken (CheckLog saw to that).
        EXPECT_EQ(it->second.first, 0) << "victim " << it->first;
        victimLines += it->second.count;
        it = steadyOnly.writers.erase(it);
      } else {
        ++it;
      }
    }
    for (const std::string& p :
         reliability::CheckWritersComplete(steadyOnly, counts[f], complete[f])) {
      ADD_FAILURE() << p;
      ++problems;
    }
    found += report.lines;
  }
  std::printf("[ figures  ] %d steady writers x %d lines and %d killed writers (%d holding the "
              "mutex), 2 folders: %lld lines found (%lld UTF-16, %lld UTF-8), %lld of them from "
              "killed writers; torn, doubled or lost: %lld; crashes: %d; hangs: 0; steady "
              "writers' lines handed over %lld, others' appended %lld\n",
              steadyCount, kSteadyLines + 1, kKills, holders, static_cast<long long>(found),
              static_cast<long long>(wideLines), static_cast<long long>(narrowLines),
              static_cast<long long>(victimLines), static_cast<long long>(problems), crashes,
              static_cast<long long>(handOver.handedOver),
              static_cast<long long>(handOver.appendedForOthers));
}

}  // namespace
