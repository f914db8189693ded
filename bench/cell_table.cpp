// The per-line tables: cost per line and what the writers did, per-line latency and fairness,
// for each set of processors and number of writers; side by side when several sets ran.
#include "cell_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cell_runner.h"
#include "line_latency.h"
#include "stats.h"

namespace bench {
namespace {

// What the runs of one cell gave.
struct Runs {
  std::vector<double> ns_per_line;
  std::vector<double> by_rep;  // ns/line of each repetition, 0 where it failed
  std::string error;
  std::uint64_t bytes = 0;
  std::vector<double> waits, preempts;  // context switches per line, of each good run
  std::vector<double> cpu;              // processor ns per line, of each good run
  std::vector<double> handoffs;         // changes of writer per line, of each good run
  std::vector<double> p50, p99, p999, max, share;  // latency of each good run
  bool whole_runs = false;
};

// The median over the runs of a row's ns/line over another's in the same repetition, so that
// a change of machine load between repetitions cancels out; 0 when no repetition has both.
double PairedRatio(const Runs& row, const Runs& base) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < row.by_rep.size() && i < base.by_rep.size(); ++i) {
    if (row.by_rep[i] > 0 && base.by_rep[i] > 0) ratios.push_back(row.by_rep[i] / base.by_rep[i]);
  }
  return ratios.empty() ? 0 : Median(ratios);
}

CellFigures Summarise(const Runs& runs, const Runs* floor, const Runs* lock) {
  CellFigures f;
  if (runs.ns_per_line.empty()) return f;
  f.measured = true;
  f.ns = Median(runs.ns_per_line);
  if (floor) f.ratio = PairedRatio(runs, *floor);
  if (lock) f.vs_lock = PairedRatio(runs, *lock);
  if (!runs.p99.empty()) {
    f.latency = true;
    f.p50 = Median(runs.p50);
    f.p99 = Median(runs.p99);
    f.p999 = Median(runs.p999);
    f.max = Median(runs.max);
    f.p99_spread = SpreadPercent(runs.p99);
    f.share = Median(runs.share);
    f.least_share = *std::min_element(runs.share.begin(), runs.share.end());
    f.whole_runs = runs.whole_runs;
    if (lock && !lock->p99.empty()) f.p99_vs_lock = f.p99 / Median(lock->p99);
  }
  return f;
}

// The part of a row's title before its colon: "ours, target".
std::string ShortTitle(const RowInfo& row) {
  const std::string title = row.title;
  return title.substr(0, title.find(':'));
}

std::string ShortSet(const CpuSet& set) {
  return std::to_string(set.cpus.size()) + (set.all ? " (all)" : "");
}

bool Counts(const RowInfo& row, int procs) { return row.multi_process_safe || procs == 1; }

void PrintThroughput(const TableSetup& setup, std::size_t set, const std::vector<RowInfo>& rows,
                     const std::map<CellKey, Runs>& runs, const TableResult& result) {
  std::printf(
      "| row | procs | ns/line | lines/s | x floor | spread | cpu ns/line | hand-offs/line | "
      "sleeps/line | preempted/line | bytes/line | check |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (int procs : setup.procs) {
    for (const RowInfo& row : rows) {
      const Runs& cell = runs.at({set, row.id, procs});
      const CellFigures& f = result.cells.at({set, row.id, procs});
      std::string check = "ok";
      if (!cell.error.empty()) {
        check = (Counts(row, procs) ? "FAIL: " : "lines mixed (no claim): ") + cell.error;
      }
      if (!f.measured) {
        std::printf("| %s | %d | - | - | - | - | - | - | - | - | - | %s |\n", row.title, procs,
                    check.c_str());
        continue;
      }
      const double lines_total = static_cast<double>(setup.lines) * procs;
      std::printf("| %s | %d | %s | %s | %s | %s%% | %s | %s | %s | %s | %s | %s |\n",
                  row.title, procs, Grouped(f.ns).c_str(), Grouped(1e9 / f.ns).c_str(),
                  f.ratio > 0 ? Fixed(f.ratio, 2).c_str() : "-",
                  Fixed(SpreadPercent(cell.ns_per_line), 0).c_str(),
                  Grouped(Median(cell.cpu)).c_str(), Fixed(Median(cell.handoffs), 3).c_str(),
                  Fixed(Median(cell.waits), 2).c_str(), Fixed(Median(cell.preempts), 2).c_str(),
                  Fixed(static_cast<double>(cell.bytes) / lines_total, 0).c_str(), check.c_str());
    }
  }
}

void PrintLatency(const TableSetup& setup, std::size_t set, const std::vector<RowInfo>& rows,
                  const std::map<CellKey, Runs>& runs, const TableResult& result) {
  std::printf(
      "\n| row | procs | p50 ns | p99 ns | p99.9 ns | max ns | p99 spread | p99 x lock per line | "
      "slowest writer / mean | lowest run | check |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (int procs : setup.procs) {
    for (const RowInfo& row : rows) {
      const Runs& cell = runs.at({set, row.id, procs});
      const CellFigures& f = result.cells.at({set, row.id, procs});
      const std::string check = cell.error.empty() ? "ok"
                                : Counts(row, procs) ? "FAIL: " + cell.error
                                                     : "lines mixed (no claim)";
      if (!f.latency) {
        std::printf("| %s | %d | - | - | - | - | - | - | - | - | %s |\n", row.title, procs,
                    check.c_str());
        continue;
      }
      const char* whole = f.whole_runs ? " (w)" : "";
      std::printf("| %s | %d | %s | %s | %s | %s | %s%% | %s | %s%s | %s | %s |\n", row.title,
                  procs, Grouped(f.p50).c_str(), Grouped(f.p99).c_str(), Grouped(f.p999).c_str(),
                  Grouped(f.max).c_str(), Fixed(f.p99_spread, 0).c_str(),
                  f.p99_vs_lock > 0 ? Fixed(f.p99_vs_lock, 2).c_str() : "-",
                  Fixed(f.share, 2).c_str(), whole, Fixed(f.least_share, 2).c_str(),
                  check.c_str());
    }
  }
}

// One figure of every row side by side, a line per set and number of writers ("-" where
// `figure` gives NaN: not known); with `floor_ns`, the floor's column holds its ns/line instead.
void PrintSideBySide(const char* what, const TableSetup& setup, const std::vector<RowInfo>& rows,
                     const TableResult& result, double (*figure)(const CellFigures&),
                     int decimals, bool floor_ns) {
  std::printf("\n%s\n\n| CPUs | procs |", what);
  for (const RowInfo& row : rows) std::printf(" %s |", ShortTitle(row).c_str());
  std::printf("\n|---:|---:|");
  for (std::size_t i = 0; i < rows.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (int procs : setup.procs) {
    for (std::size_t set = 0; set < setup.sets.size(); ++set) {
      std::printf("| %s | %d |", ShortSet(setup.sets[set]).c_str(), procs);
      for (const RowInfo& row : rows) {
        const CellFigures& f = result.cells.at({set, row.id, procs});
        const bool ns = floor_ns && row.id == std::string(kFloorRow);
        const double value = !f.measured ? NAN : ns ? f.ns : figure(f);
        std::printf(" %s |", std::isnan(value)        ? "-"
                             : ns || decimals == 0    ? Grouped(value).c_str()
                                                      : Fixed(value, decimals).c_str());
      }
      std::printf("\n");
    }
  }
}

}  // namespace

TableResult RunTables(const TableSetup& setup, const std::vector<RowInfo>& rows,
                      const std::string& machine) {
  const std::string self = SelfPath();
  std::map<CellKey, Runs> runs;
  for (int rep = 0; rep < setup.reps; ++rep) {
    for (std::size_t set = 0; set < setup.sets.size(); ++set) {
      CellSetup cell_setup;
      cell_setup.stamps = setup.stamps;
      if (!setup.sets[set].all) cell_setup.cpus = setup.sets[set].cpus;
      for (int procs : setup.procs) {
        for (const RowInfo& row : rows) {
          const std::string path = setup.dir + "/" + row.id + ".log";
          const CellResult r = RunCell(self, row, procs, setup.lines, path, cell_setup);
          Runs& cell = runs[{set, row.id, procs}];
          cell.by_rep.push_back(r.ok ? r.elapsed_ns / static_cast<double>(r.lines) : 0);
          if (!r.ok) {
            if (cell.error.empty()) cell.error = r.error;
            continue;
          }
          cell.ns_per_line.push_back(r.elapsed_ns / static_cast<double>(r.lines));
          cell.bytes = r.bytes;
          cell.waits.push_back(r.waits_per_line);
          cell.preempts.push_back(r.preempts_per_line);
          cell.cpu.push_back(r.cpu_ns_per_line);
          cell.handoffs.push_back(r.handoffs_per_line);
          if (r.has_latency) {
            cell.p50.push_back(r.latency.p50);
            cell.p99.push_back(r.latency.p99);
            cell.p999.push_back(r.latency.p999);
            cell.max.push_back(r.latency.max);
            cell.share.push_back(r.latency.slowest_share);
            cell.whole_runs = cell.whole_runs || r.latency.whole_runs;
          }
        }
      }
    }
    std::fprintf(stderr, "ol_log_bench: repetition %d of %d done\n", rep + 1, setup.reps);
  }

  TableResult result;
  for (std::size_t set = 0; set < setup.sets.size(); ++set) {
    for (int procs : setup.procs) {
      const auto base = [&](const char* id) -> const Runs* {
        const auto it = runs.find({set, id, procs});
        return it == runs.end() ? nullptr : &it->second;
      };
      for (const RowInfo& row : rows) {
        const Runs& cell = runs.at({set, row.id, procs});
        result.cells[{set, row.id, procs}] = Summarise(cell, base(kFloorRow), base(kLockRow));
        if (!cell.error.empty() && Counts(row, procs)) ++result.failures;
      }
    }
  }

  const double stamp_ns = setup.stamps ? StampCostNs() : 0;
  double load[1] = {0};
  const std::string load_text =
      ::getloadavg(load, 1) == 1 ? "; load average " + Fixed(load[0], 1) + " at the end" : "";
  std::printf("%s; %llu lines per process, median of %d run%s%s.\n", machine.c_str(),
              static_cast<unsigned long long>(setup.lines), setup.reps,
              setup.reps == 1 ? "" : "s", load_text.c_str());
  for (std::size_t set = 0; set < setup.sets.size(); ++set) {
    std::printf("\nWriters on %s%s:\n\n", setup.sets[set].label.c_str(),
                setup.sets[set].all ? "" : ", confined as taskset -c does");
    PrintThroughput(setup, set, rows, runs, result);
    if (setup.stamps) PrintLatency(setup, set, rows, runs, result);
  }
  std::printf(
      "\nns/line: wall time from the first writer's first line to the last writer's last line,\n"
      "divided by all lines of all writers (median of the runs); lines/s = all writers together;\n"
      "x floor = median over the runs of ns/line over the floor's of the same run and process\n"
      "count (lower is better); spread = interquartile range / median of ns/line over the runs;\n"
      "cpu ns/line = processor time of all writers during their lines over all lines (against\n"
      "ns/line: how many processors were busy); hand-offs/line = lines whose writer differs\n"
      "from the line's before (with a lock: how often it changed hands);\n"
      "sleeps/line = voluntary context switches of all writers during their lines over all lines\n"
      "(a writer that sleeps waits for a lock: the named mutex, or the kernel's lock of the file),\n"
      "preempted/line = involuntary ones (a writer put off its CPU); medians of the runs.\n");
  if (setup.stamps) {
    std::printf(
        "\nLatency: every writer stamps the monotonic clock before its first line and after each\n"
        "line into memory prepared before the start (no I/O, no allocation, no system call in\n"
        "the loop); a line's time runs from the stamp before its call to the stamp after its\n"
        "return. A stamp costs %s ns here (clock_gettime through the vDSO and a store, the least\n"
        "of 5 x 100,000 in a row), in every figure of both tables. p50 to max: of all lines of all\n"
        "writers of a run, medians of the runs; p99 spread = interquartile range / median of the\n"
        "runs' p99; p99 x lock per line = p99 over the \"floor + named mutex\" row's of the same\n"
        "processors and writers; slowest writer / mean = the lines/s of the writer that wrote\n"
        "fewest lines while every writer was writing (the last one's first line to the first\n"
        "one's last) over the mean of all writers', median of the runs (1.00: all alike; 0: one\n"
        "starved); lowest run = the least of the runs; (w): in some run the writers hardly\n"
        "overlapped and each one's whole run counted instead.\n",
        Fixed(stamp_ns, 1).c_str());
  }
  if (setup.sets.size() > 1) {
    std::printf("\nSide by side, on each set of processors (from the tables above):\n");
    PrintSideBySide("x floor (ns/line over the floor's, paired by run; the floor's column: its "
                    "ns/line; lower is better)",
                    setup, rows, result,
                    [](const CellFigures& f) { return f.ratio > 0 ? f.ratio : NAN; }, 2, true);
    if (setup.stamps) {
      PrintSideBySide("p99 latency, ns", setup, rows, result,
                      [](const CellFigures& f) { return f.latency ? f.p99 : NAN; }, 0, false);
      PrintSideBySide("slowest writer's lines/s over the mean", setup, rows, result,
                      [](const CellFigures& f) { return f.latency ? f.share : NAN; }, 2, false);
    }
  }
  return result;
}

void PrintSetGoals(const TableResult& result, const std::vector<CpuSet>& sets) {
  std::printf(
      "\nAt 4 and 8 writers on each set of processors: ns/line x lock per line (never slower:\n"
      "at most 1.00); p99 x lock per line (at most 1.00); slowest writer / mean (at least 0.80,\n"
      "no starvation); and at 8 writers, lines/s over the floor's (at least 0.60 on 2 CPUs,\n"
      "0.80 on 4)\n\n");
  const auto goal = [](bool known, double value, double limit, bool at_most) {
    if (!known) return std::string("not measured");
    value = std::round(value * 100) / 100;  // judged as shown
    const bool met = at_most ? value <= limit : value >= limit;
    return Fixed(value, 2) + (met ? " met" : " missed");
  };
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (int procs : {4, 8}) {
      for (const char* row : {"ours-target", "ours-stack"}) {
        const auto it = result.cells.find({set, row, procs});
        if (it == result.cells.end() || !it->second.measured) continue;
        const CellFigures& f = it->second;
        std::string line = "- " + sets[set].label + ", " + std::to_string(procs) + " writers, " +
                           row + ": x lock " + goal(f.vs_lock > 0, f.vs_lock, 1.0, true) +
                           "; p99 x lock " + goal(f.p99_vs_lock > 0, f.p99_vs_lock, 1.0, true) +
                           "; slowest / mean " + goal(f.latency, f.share, 0.8, false);
        const std::size_t cpus = sets[set].cpus.size();
        if (procs == 8 && (cpus == 2 || cpus == 4) && f.ratio > 0) {
          line += "; lines/s over the floor's " + goal(true, 1 / f.ratio, cpus == 2 ? 0.6 : 0.8, false);
        }
        std::printf("%s\n", line.c_str());
      }
    }
  }
}

}  // namespace bench
