// One cell of the table: a number of processes writing one row's lines to one file at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_latency.h"
#include "row_writer.h"

namespace bench {

struct CellResult {
  bool ok = false;           // every writer ran and the file held every line whole
  std::string error;         // what went wrong first, when not ok
  double elapsed_ns = 0;     // from the first writer's first line to the last writer's last line
  std::uint64_t lines = 0;   // lines written by all writers together
  std::uint64_t bytes = 0;   // size of the file afterwards
  // Context switches of all writers during their lines, per line: voluntary ones are sleeps (a
  // wait for a lock another process holds: our named mutex, or the kernel's lock of the file),
  // involuntary ones are writers put off their CPU by the scheduler.
  double waits_per_line = 0;
  double preempts_per_line = 0;
  // Processor time of all writers during their lines, per line: against ns/line, how many
  // processors were busy (a writer that spins burns it, one that sleeps does not).
  double cpu_ns_per_line = 0;
  // Lines written by another writer than the line before, per line: how often the writers took
  // turns (with a lock, its hand-offs; 1 / this = lines a writer writes in a row).
  double handoffs_per_line = 0;
  // From the writers' stamps, when they took them (CellSetup::stamps).
  bool has_latency = false;
  LineLatency latency;
};

// How a cell runs its writers.
struct CellSetup {
  // The processors the writers may run on, as `taskset -c` would confine them; empty: those the
  // bench was given. Each writer checks that it runs confined so.
  std::vector<int> cpus;
  // Each writer stamps its lines into shared memory the cell made (line_latency.h) and checks
  // nothing else in its loop; false: the bare loop (to see what the stamps cost).
  bool stamps = true;
};

// Starts `procs` copies of the program `self` as writers of `row`, each writing `lines` lines to
// `path`. Every writer opens its row before the start barrier; the barrier opens for all at once.
// Afterwards the file is checked and removed (with any lock file the row left beside it), and
// the writers' stamps are checked whole and measured.
CellResult RunCell(const std::string& self, const RowInfo& row, int procs, std::uint64_t lines,
                   const std::string& path, const CellSetup& setup = {});

// The writer side, in the child started by RunCell (`solo` false: the barrier and result pipes
// are descriptors 3, 4 and 5, and with `stamp_slot` 0 or more the cell's stamps descriptor 6,
// its part `stamp_slot` for this writer) or alone for profiling (`solo` true: prints its time).
// Returns the exit code.
int RunWriter(const std::string& row_id, const std::string& path, std::uint64_t lines, bool solo,
              int stamp_slot = -1);

// Writes `lines` lines through `writer`: the timed loop, kept out of line so that profilers can
// count it alone (callgrind --toggle-collect=bench::WriteLines*).
void WriteLines(RowWriter& writer, std::uint64_t lines);

// The same loop with a stamp before the first line and after each (`lines` + 1 into `stamps`).
void WriteLinesStamped(RowWriter& writer, std::uint64_t lines, std::int64_t* stamps);

// Nanoseconds of the monotonic clock, comparable between processes.
std::int64_t MonotonicNs();

// The running program's own path.
std::string SelfPath();

}  // namespace bench
