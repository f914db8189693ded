// Per-line latency and fairness of one cell, from the stamps its writers took.
//
// A writer that records takes one stamp of the monotonic clock before its first line and one
// after each line into an array made before the start barrier: stamps[0] before line 1,
// stamps[k] when line k returned. Line k took stamps[k] - stamps[k-1]: its call, plus the loop's
// step and the stamp itself (one clock read through the vDSO and a store; StampCostNs).
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct LineLatency {
  // Of all lines of all writers together, in ns (nearest rank: p99 is the shortest time that
  // 99% of the lines took at most).
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  // The slowest writer's lines/s over the mean of all writers', counted while every writer was
  // writing (from the last writer's first line to the first writer's last): 1 when all got the
  // same share, 0 when one wrote nothing while the others wrote. Where that stretch held fewer
  // than kMinSharedLines lines a writer on average (short runs, or writers that hardly
  // overlapped), each writer's whole run counts instead.
  double slowest_share = 0;
  bool whole_runs = false;  // the share came from the whole runs
};

constexpr std::uint64_t kMinSharedLines = 100;

// One stamp: nanoseconds of the monotonic clock, comparable between processes. Inline, so that
// a stamp in the writer's loop is the clock read and nothing else.
inline std::int64_t StampNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Checks one writer's `lines` + 1 stamps: all set (not 0) and none earlier than the one before.
// On failure `error` says which stamp first.
bool StampsWhole(const std::int64_t* stamps, std::uint64_t lines, std::string* error);

// The figures of one cell: `writers` holds each writer's lines + 1 stamps (checked whole).
LineLatency MeasureLatency(const std::vector<const std::int64_t*>& writers, std::uint64_t lines);

// What one stamp costs in this process, in ns: the least over a few runs of many stamps taken
// in a row into an array, as the writers take them.
double StampCostNs();

}  // namespace bench
