// The benchmark's figures: latency and fairness from the writers' stamps, and the processor
// sets of the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cpu_sets.h"
#include "line_latency.h"

namespace {

using bench::LineLatency;

// Stamps of a writer that starts at `start` and whose lines take `took[i]` ns each.
std::vector<std::int64_t> Stamps(std::int64_t start, const std::vector<std::int64_t>& took) {
  std::vector<std::int64_t> stamps = {start};
  for (std::int64_t t : took) stamps.push_back(stamps.back() + t);
  return stamps;
}

std::vector<std::int64_t> Steady(std::size_t lines, std::int64_t each) {
  return std::vector<std::int64_t>(lines, each);
}

LineLatency Measure(const std::vector<std::vector<std::int64_t>>& writers) {
  std::vector<const std::int64_t*> pointers;
  for (const auto& w : writers) pointers.push_back(w.data());
  return bench::MeasureLatency(pointers, writers.front().size() - 1);
}

TEST(LineLatency, QuantilesAreNearestRanksOfEveryWritersLinesTogether) {
  // Writer one's lines take 1..500 ns, writer two's 501..1000 (each from its own start, far
  // apart on the clock): together 1..1000, so the ranks fall on whole values.
  std::vector<std::int64_t> low, high;
  for (std::int64_t t = 1; t <= 500; ++t) low.push_back(t);
  for (std::int64_t t = 501; t <= 1000; ++t) high.push_back(t);
  const LineLatency l = Measure({Stamps(1'000'000'000'000, low), Stamps(1'000'000'000'100, high)});
  EXPECT_EQ(l.p50, 500);
  EXPECT_EQ(l.p99, 990);
  EXPECT_EQ(l.p999, 999);
  EXPECT_EQ(l.max, 1000);
}

TEST(LineLatency, FewLinesPutTheHighQuantilesOnTheLongestLine) {
  struct Case {
    std::size_t lines;
    double p50, p99, p999;
  } cases[] = {
      {1, 7, 7, 7},           // one line is every quantile
      {300, 150, 297, 300},   // 0.999 x 300 = 299.7: the 300th
      {2000, 1000, 1980, 1998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::int64_t> took;
    for (std::size_t i = 1; i <= c.lines; ++i) took.push_back(c.lines == 1 ? 7 : static_cast<std::int64_t>(i));
    const LineLatency l = Measure({Stamps(5, took)});
    EXPECT_EQ(l.p50, c.p50);
    EXPECT_EQ(l.p99, c.p99);
    EXPECT_EQ(l.p999, c.p999);
    EXPECT_DOUBLE_EQ(l.slowest_share, 1);
  }
}

TEST(LineLatency, SlowestShareCountsOnlyTheStretchInWhichAllWrote) {
  // Both write 400 lines from time 0. A writes one every ns (done at 400); B waits 300 ns for
  // its first line, then keeps A's pace (done at 699). While both wrote (0 to 400], A wrote 400
  // lines and B 101: B's share is 101 / 250.5. Over their whole runs B looks far better
  // (400 / 699 against 400 / 400, 0.73 of the mean): a writer kept waiting at the start, then
  // left alone, must not hide.
  std::vector<std::int64_t> b = Steady(400, 1);
  b[0] = 300;
  const LineLatency l = Measure({Stamps(0, Steady(400, 1)), Stamps(0, b)});
  EXPECT_FALSE(l.whole_runs);
  EXPECT_NEAR(l.slowest_share, 101 / 250.5, 1e-9);
  EXPECT_EQ(l.max, 300);
}

TEST(LineLatency, AWriterWithNoLineWhileOthersWroteHasNoShare) {
  // Three writers start together; the third's first line takes longer than the others' whole
  // runs of 1,000 lines, so it returns no line while they write.
  std::vector<std::int64_t> stuck = Steady(1000, 1);
  stuck[0] = 1001;
  const LineLatency l = Measure({Stamps(0, Steady(1000, 1)), Stamps(0, Steady(1000, 1)), Stamps(0, stuck)});
  EXPECT_FALSE(l.whole_runs);
  EXPECT_DOUBLE_EQ(l.slowest_share, 0);
}

TEST(LineLatency, WritersThatHardlyOverlapAreJudgedByTheirWholeRuns) {
  // 200 lines each: the second starts when the first is nearly done, so the shared stretch
  // holds a handful of lines; each one's own rate counts (1 / ns against 1 / 2 ns).
  const LineLatency l = Measure({Stamps(0, Steady(200, 1)), Stamps(195, Steady(200, 2))});
  EXPECT_TRUE(l.whole_runs);
  EXPECT_NEAR(l.slowest_share, 0.5 / 0.75, 1e-9);
}

TEST(LineLatency, StampsWholeRejectsAMissingOrBackwardStamp) {
  struct Case {
    const char* label;
    std::vector<std::int64_t> stamps;
    bool whole;
  } cases[] = {
      {"steady", {10, 20, 30, 40}, true},
      {"equal neighbours (a clock tick coarser than a line)", {10, 10, 10, 11}, true},
      {"the writer never ran: all zero", {0, 0, 0, 0}, false},
      {"stopped before its last line", {10, 20, 30, 0}, false},
      {"backwards", {10, 20, 19, 40}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    EXPECT_EQ(bench::StampsWhole(c.stamps.data(), c.stamps.size() - 1, &error), c.whole);
    EXPECT_EQ(error.empty(), c.whole);
  }
}

TEST(CpuSets, ListsReadAsTasksetReadsThem) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<int> want;
  } cases[] = {
      {"0,1", true, {0, 1}},
      {"0-3", true, {0, 1, 2, 3}},
      {"0-2,6", true, {0, 1, 2, 6}},
      {"5,1,1,3-3", true, {1, 3, 5}},
      {"", false, {}},
      {"0,", false, {}},
      {",0", false, {}},
      {"0,,1", false, {}},
      {"3-1", false, {}},
      {"1-", false, {}},
      {"-1", false, {}},
      {"0-1-2", false, {}},
      {"a", false, {}},
      {" 1", false, {}},
      {"99999", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    std::vector<int> cpus;
    EXPECT_EQ(bench::ParseCpuList(c.text, &cpus), c.ok);
    if (c.ok) {
      EXPECT_EQ(cpus, c.want);
      // and its short form reads back the same
      std::vector<int> again;
      EXPECT_TRUE(bench::ParseCpuList(bench::CpuListText(cpus), &again));
      EXPECT_EQ(again, cpus);
    }
  }
  EXPECT_EQ(bench::CpuListText({0, 1}), "0,1");
  EXPECT_EQ(bench::CpuListText({0, 1, 2, 5, 7, 8, 9}), "0-2,5,7-9");
}

TEST(CpuSets, StandardSweepTakesTheFirstProcessorsGivenAndNeverRepeatsAll) {
  struct Case {
    std::vector<int> allowed;
    std::vector<std::vector<int>> want;  // the last is all
    std::size_t left_out_lines;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7}, {{0, 1}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}}, 0},
      {{4, 5, 6, 7, 9}, {{4, 5}, {4, 5, 6, 7}, {4, 5, 6, 7, 9}}, 0},
      {{0, 1, 2, 3}, {{0, 1}, {0, 1, 2, 3}}, 1},
      {{0, 1}, {{0, 1}}, 2},
      {{3}, {{3}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bench::CpuListText(c.allowed));
    std::string left_out;
    const std::vector<bench::CpuSet> sets = bench::StandardSweep(c.allowed, &left_out);
    ASSERT_EQ(sets.size(), c.want.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].cpus, c.want[i]);
      EXPECT_EQ(sets[i].all, i + 1 == sets.size());
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count(left_out.begin(), left_out.end(), '\n')),
              c.left_out_lines);
  }
}

TEST(CpuSets, NamedSetsStayWithinTheProcessorsGiven) {
  const std::vector<int> allowed = {0, 1, 2, 3};
  std::vector<bench::CpuSet> sets;
  std::string error;
  ASSERT_TRUE(bench::ParseCpuSets("0,1:all:0-3", allowed, &sets, &error)) << error;
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].cpus, (std::vector<int>{0, 1}));
  EXPECT_FALSE(sets[0].all);
  EXPECT_EQ(sets[0].label, "2 CPUs (0,1)");
  EXPECT_TRUE(sets[1].all);
  EXPECT_TRUE(sets[2].all);  // every processor given, however it was written
  EXPECT_EQ(sets[2].label, "all 4 CPUs (0-3)");

  for (const char* bad : {"0,4", "x", "", "0,1::all"}) {
    SCOPED_TRACE(bad);
    error.clear();
    EXPECT_FALSE(bench::ParseCpuSets(bad, allowed, &sets, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
