// Many processes writing one log file at once, through the full stack and through the target
// with the hourly size check running, while the 10 MiB limit empties the file: every line whole,
// none doubled, each writer's lines in order, and every line written after the last emptying
// present.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ivra/log_target_default.h"
#include "log_check.h"
#include "platform/clock.h"
#include "stress_writer.h"
#include "test_support.h"

namespace {

// Lines the writers started with `go` handed to the owner of the mutex: each was appended by
// another writer, once. Where writers hand lines over (POSIX), writers this busy always do.
void CheckHandOver(const std::string& go) {
  const reliability::HandOverTotals t = reliability::ReadHandOverCounts(go);
  std::printf("[ figures  ] %lld lines handed to the mutex's owner, %lld appended for others "
              "(%d writers)\n",
              static_cast<long long>(t.handedOver), static_cast<long long>(t.appendedForOthers),
              t.writers);
  EXPECT_EQ(t.handedOver, t.appendedForOthers);
#ifndef _WIN32
  EXPECT_GT(t.appendedForOthers, 0);
#endif
}

using reliability::LogReport;

constexpr int kPrefillId = 99;
constexpr int kLateIdBase = 50;

std::int64_t FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

class StressTest : public testsupport::TempDirTest {
 protected:
  // Checks the file against the writers' counts; returns the lines found.
  // `path` is the log in `folder`, which holds nothing else but the writers' go and done files.
  LogReport Verify(const std::string& folder, const std::string& path, int encoding,
                   const std::map<int, std::int64_t>& counts, const std::map<int, bool>& complete) {
    std::string text;
    EXPECT_TRUE(reliability::DecodeLog(testsupport::ReadFile(path), encoding, text));
    LogReport report = reliability::CheckLog(text);
    for (const std::string& e : report.errors) ADD_FAILURE() << e;
    for (const std::string& p : reliability::CheckWritersComplete(report, counts, complete)) {
      ADD_FAILURE() << p;
    }
    EXPECT_EQ(report.foreignLines, 0);
    // Every writer's last line was written when nothing could empty the file any more.
    for (const auto& [id, n] : counts) {
      if (id != kPrefillId) {
        EXPECT_EQ(report.writers.count(id), 1u) << "writer " << id << " is missing";
      }
    }
    // No line may land anywhere but in the log (a file moved aside must hold none).
    const std::string logName = path.substr(path.find_last_of(testsupport::Sep()) + 1);
    for (const std::string& other : testsupport::ListDir(folder)) {
      if (other == logName || other.rfind("go", 0) == 0) continue;
      const std::string bytes = testsupport::ReadFile(folder + testsupport::Sep() + other);
      std::string otherText;
      reliability::DecodeLog(bytes, bytes.compare(0, 2, "\xFF\xFE") == 0 ? 1 : 0, otherText);
      // The file found over the limit may have been moved aside whole, before anyone wrote.
      const LogReport stray = reliability::CheckLog(otherText);
      std::int64_t strayLines = 0;
      for (const auto& [id, w] : stray.writers) strayLines += id == kPrefillId ? 0 : w.count;
      EXPECT_EQ(strayLines, 0) << strayLines << " lines went to " << other;
    }
    std::int64_t written = 0;
    for (const auto& [id, n] : counts) written += id == kPrefillId ? 0 : n;
    std::printf("[ figures  ] %lld lines written, %lld verified in the file, %lld emptied by the "
                "size limit\n",
                static_cast<long long>(written), static_cast<long long>(report.lines),
                static_cast<long long>(written - report.lines));
    return report;
  }
};

// The full stack. The file starts over the limit (the first Open empties it); once it has grown
// past the limit again (nothing checks the size while writing within the hour), two more
// processes start, and their Open empties it while the others write.
TEST_F(StressTest, ManyProcessesThroughTheFullStack) {
  const int processes = reliability::StressProcesses();
  const std::int64_t lines = reliability::StressLines();
  const std::string name = reliability::UniqueLogName("stress-zem");
  const std::string path = PathOf(name);
  const std::string go = PathOf("go");
  std::map<int, std::int64_t> counts;
  counts[kPrefillId] = reliability::PrefillLog(path, kPrefillId, ivra::LogTargetDefault::kSizeLimit + 100);

  const auto start = std::chrono::steady_clock::now();
  std::vector<testsupport::ChildProcess> writers;
  const int all = processes + 2;
  for (int id = 0; id < processes; ++id) {
    counts[id] = lines + 1;
    writers.push_back(reliability::StartWriter("zem", dir(), name, id, lines, go, all));
  }
  testsupport::WriteFile(go, "");

  // Late starters, once every other writer has opened the log (a slow starter's Open, which
  // empties a log over the limit, would otherwise come after theirs) and the file is over the
  // limit, or once the others are done (a small run never reaches it), or at the latest after
  // 60 s.
  bool overLimit = false;
  for (int i = 0; i < 60000; ++i) {
    overLimit = FileBytes(path) > ivra::LogTargetDefault::kSizeLimit + 4096;
    int done = 0, opened = 0;
    for (const std::string& f : testsupport::ListDir(dir())) {
      done += f.rfind("go.done", 0) == 0;
      opened += f.rfind("go.opened", 0) == 0;
    }
    if (opened >= processes && (overLimit || done >= processes)) break;
    platform::SleepMs(1);
  }
  std::map<int, bool> complete;
  const std::int64_t lateLines = lines / 4;
  for (int k = 0; k < 2; ++k) {
    counts[kLateIdBase + k] = lateLines + 1;
    complete[kLateIdBase + k] = true;  // nothing empties the file after they opened it
    writers.push_back(
        reliability::StartWriter("zem", dir(), name, kLateIdBase + k, lateLines, go, all));
  }
  for (auto& w : writers) EXPECT_EQ(w.Wait(), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures  ] full stack: %d + 2 processes x %lld (+ %lld) lines in %.1f s\n",
              processes, static_cast<long long>(lines), static_cast<long long>(lateLines),
              seconds);

  CheckHandOver(go);

  const LogReport report = Verify(dir(), path, 0, counts, complete);
  EXPECT_EQ(report.writers.count(kPrefillId), 0u) << "the file over the limit was not emptied";
  // Every line is stamped under the mutex by the process that appends it: never back in time.
  std::string text;
  reliability::DecodeLog(testsupport::ReadFile(path), 0, text);
  const reliability::StampOrder order = reliability::CheckStampOrder(text);
  std::printf("[ figures  ] %lld lines, %lld stamped earlier than a line above them (worst %lld "
              "ms back)\n",
              static_cast<long long>(order.lines), static_cast<long long>(order.backwards),
              static_cast<long long>(order.worstMs));
  EXPECT_EQ(order.backwards, 0);
  if (overLimit) {
    // A late starter emptied the file: the first lines of the first writers are gone.
    EXPECT_LT(report.lines, static_cast<std::int64_t>(processes) * lines + 2 * lateLines);
  }
}

// The target alone, each entry stamped 36 s after the one before, so that every writer checks the
// size once per 100 lines: the file is emptied again and again while the others write.
TEST_F(StressTest, ManyProcessesWithTheHourlySizeCheck) {
  struct Case {
    int encoding;
    int processes;
    std::int64_t lines;
    std::int64_t prefill;  // bytes in the file before the writers start
  };
  const std::int64_t limit = ivra::LogTargetDefault::kSizeLimit;
  const Case cases[] = {
      // Over the limit: the first Open empties it.
      {0, reliability::StressProcesses(), reliability::StressLines(), limit},
      // UTF-16, just under the limit: the first emptying comes while all write, and the emptied
      // file, found without its mark, must not be moved away from under the other writers.
      {1, reliability::StressProcesses(), reliability::StressLines() / 4, limit - 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "encoding " << c.encoding);
    const std::string folder = PathOf("encoding" + std::to_string(c.encoding));
    ASSERT_TRUE(testsupport::MakeDir(folder));
    const std::string name = reliability::UniqueLogName("stress-target");
    const std::string path = folder + testsupport::Sep() + name;
    const std::string go = folder + testsupport::Sep() + "go";
    std::map<int, std::int64_t> counts;
    counts[kPrefillId] = reliability::PrefillLog(path, kPrefillId, c.prefill, c.encoding);

    const auto start = std::chrono::steady_clock::now();
    std::vector<testsupport::ChildProcess> writers;
    const int all = c.processes + 2;
    for (int id = 0; id < c.processes; ++id) {
      counts[id] = c.lines + 1;
      writers.push_back(reliability::StartWriter("target", folder, name, id, c.lines, go, all,
                                                 c.encoding, 36000));
    }
    testsupport::WriteFile(go, "");
    // Two more start while the others write.
    platform::SleepMs(200);
    for (int k = 0; k < 2; ++k) {
      counts[kLateIdBase + k] = c.lines / 4 + 1;
      writers.push_back(reliability::StartWriter("target", folder, name, kLateIdBase + k,
                                                 c.lines / 4, go, all, c.encoding, 36000));
    }
    for (auto& w : writers) EXPECT_EQ(w.Wait(), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures  ] target, hourly check: %d + 2 processes x %lld lines in %.1f s\n",
                c.processes, static_cast<long long>(c.lines), seconds);
    CheckHandOver(go);

    const LogReport report = Verify(folder, path, c.encoding, counts, {});
    EXPECT_EQ(report.writers.count(kPrefillId), 0u) << "the file over the limit was not emptied";
    EXPECT_LT(FileBytes(path), ivra::LogTargetDefault::kSizeLimit + 200 * 100 * (c.processes + 2));
  }
}

}  // namespace
