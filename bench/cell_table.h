// The per-line tables: cost per line and what the writers did, per-line latency and fairness,
// for each set of processors and number of writers; side by side when several sets ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cpu_sets.h"
#include "row_writer.h"

namespace bench {

// The rows the others are measured against.
constexpr char kFloorRow[] = "floor";
constexpr char kLockRow[] = "floor-mutex";  // the floor inside a lock per line

struct TableSetup {
  std::uint64_t lines = 30000;  // per writer
  int reps = 9;
  std::vector<int> procs = {1, 4, 8};
  std::vector<CpuSet> sets;  // every cell runs on each
  std::string dir;           // where the log files go
  bool stamps = true;        // the writers stamp their lines (CellSetup::stamps)
};

// One cell's figures over its good runs: medians unless said otherwise.
struct CellFigures {
  bool measured = false;  // at least one good run
  double ns = 0;          // ns per line
  double ratio = 0;       // x the floor's ns/line, paired by run; 0: unknown
  double vs_lock = 0;     // x the lock-per-line row's ns/line, paired by run; 0: unknown
  bool latency = false;   // the figures below are known
  double p50 = 0, p99 = 0, p999 = 0, max = 0;  // ns
  double p99_spread = 0;     // interquartile range of the runs' p99 over its median, percent
  double p99_vs_lock = 0;    // p99 over the lock-per-line row's; 0: unknown
  double share = 0;          // the slowest writer's lines/s over the mean
  double least_share = 0;    // the same, in the run where it was lowest
  bool whole_runs = false;   // a run's share came from whole runs (line_latency.h)
};

// The set's index in TableSetup::sets, the row's id, the number of writers.
using CellKey = std::tuple<std::size_t, std::string, int>;

struct TableResult {
  std::map<CellKey, CellFigures> cells;
  int failures = 0;  // cells whose file or stamps failed their check where that counts
};

// Runs every cell `reps` times and prints the tables under the heading `machine`. Repetitions
// run outermost, then the sets, the numbers of writers and the rows, so that a change of
// machine load during the run spreads over all cells alike.
TableResult RunTables(const TableSetup& setup, const std::vector<RowInfo>& rows,
                      const std::string& machine);

// The goals of latency, fairness and processors against the run's figures, one line per set,
// number of writers and row of ours (informational).
void PrintSetGoals(const TableResult& result, const std::vector<CpuSet>& sets);

}  // namespace bench
