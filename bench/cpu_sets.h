// The sets of processors the benchmark's writers run on: the standard sweep (2, 4 and all of
// the processors the bench was given) or sets named on the command line.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct CpuSet {
  std::string label;      // "2 CPUs (0,1)", "all 8 CPUs (0-7)"
  std::vector<int> cpus;  // ascending; the writers are confined to these (as `taskset -c` does)
  bool all = false;       // every processor the bench was given: the writers are left as they are
};

// The processors this process may run on (its affinity mask), ascending.
std::vector<int> AllowedCpus();

// Reads a list in `taskset -c` form ("0,1", "0-3", "0-3,6") into ascending processor numbers
// without repeats; false on anything else (an empty list, a reversed range, a stray character).
bool ParseCpuList(const std::string& text, std::vector<int>* cpus);

// The short form of ascending processor numbers: runs of three or more as ranges ("0-3,6").
std::string CpuListText(const std::vector<int>& cpus);

// The standard sweep over `allowed`: its first 2, its first 4, and all of it, smallest first.
// A set as large as `allowed` or larger is left out (it would repeat "all", or not exist here);
// `left_out` gets one line naming each.
std::vector<CpuSet> StandardSweep(const std::vector<int>& allowed, std::string* left_out);

// Sets named as lists separated by ':' ("0,1:0-3:all"), each within `allowed`; "all" is
// `allowed` itself. False, with `error` set, when a list does not parse or leaves `allowed`.
bool ParseCpuSets(const std::string& text, const std::vector<int>& allowed,
                  std::vector<CpuSet>* sets, std::string* error);

// The set of every processor in `allowed`.
CpuSet AllCpus(const std::vector<int>& allowed);

// Confines the calling process (and what it starts later) to `cpus`; false when the system
// refuses (a processor offline or outside the process's cgroup).
bool ConfineTo(const std::vector<int>& cpus);

}  // namespace bench
