// The sets of processors the benchmark's writers run on.
#include "cpu_sets.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace bench {
namespace {

// Builds a set's label from its processors, e.g. {0,1} and all=false gives "2 CPUs (0,1)", eight
// processors 0..7 with all=true give "all 8 CPUs (0-7)"; one processor takes the singular "CPU".
std::string Label(const std::vector<int>& cpus, bool all) {
  return std::string(all ? "all " : "") + std::to_string(cpus.size()) +
         (cpus.size() == 1 ? " CPU (" : " CPUs (") + CpuListText(cpus) + ")";
}

// A processor number of digits only, below CPU_SETSIZE.
bool Number(const std::string& text, int* value) {
  // At most five digits keeps atoi within int; the check against CPU_SETSIZE keeps a later CPU_SET
  // or binary search within the mask's range. A sign, space or second dash fails here as a
  // non-digit.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::atoi(text.c_str());
  return *value < CPU_SETSIZE;
}

}  // namespace

// Scans every bit of the calling thread's affinity mask in order, so the result is ascending; when
// sched_getaffinity fails the list comes back empty.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Each comma-separated part is one number or "first-last" with last >= first, e.g. "0-3,6" gives
// 0,1,2,3,6 and "3-1" fails. `cpus` is cleared first, so on failure it may hold a partial list.
bool ParseCpuList(const std::string& text, std::vector<int>* cpus) {
  cpus->clear();
  if (text.empty()) return false;
  std::stringstream in(text);
  std::string part;
  std::size_t parts = 0;
  while (std::getline(in, part, ',')) {
    ++parts;
    const std::size_t dash = part.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!Number(part, &first)) return false;
      last = first;
    } else if (!Number(part.substr(0, dash), &first) || !Number(part.substr(dash + 1), &last) ||
               last < first) {
      return false;
    }
    for (int cpu = first; cpu <= last; ++cpu) cpus->push_back(cpu);
  }
  // getline drops a trailing empty part: "0,1," has as many separators as parts
  if (parts != static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1) return false;
  // Sorting and dropping repeats makes overlapping parts harmless: "3,1-3" gives 1,2,3.
  std::sort(cpus->begin(), cpus->end());
  cpus->erase(std::unique(cpus->begin(), cpus->end()), cpus->end());
  return true;
}

// Expects ascending input; walks each run of consecutive numbers, e.g. {0,1,2,3,6} gives "0-3,6"
// while {0,1} stays "0,1" because a run of two is written as single numbers.
std::string CpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t end = i;
    while (end + 1 < cpus.size() && cpus[end + 1] == cpus[end] + 1) ++end;
    if (!text.empty()) text += ',';
    // end - i >= 2 means at least three consecutive numbers, the shortest run written as a range.
    if (end >= i + 2) {
      text += std::to_string(cpus[i]) + "-" + std::to_string(cpus[end]);
      i = end + 1;
    } else {
      text += std::to_string(cpus[i]);
      ++i;
    }
  }
  return text;
}

CpuSet AllCpus(const std::vector<int>& allowed) { return CpuSet{Label(allowed, true), allowed, true}; }

// Takes the first 2 and first 4 entries of `allowed`, not processors 0..n. With allowed = 0-3, the
// 2-set is kept and the 4-set is reported as "the same as all"; with one processor both are "too
// few". The all-set always comes last.
std::vector<CpuSet> StandardSweep(const std::vector<int>& allowed, std::string* left_out) {
  std::vector<CpuSet> sets;
  left_out->clear();
  for (std::size_t size : {2u, 4u}) {
    if (size < allowed.size()) {
      const std::vector<int> cpus(allowed.begin(), allowed.begin() + static_cast<long>(size));
      sets.push_back(CpuSet{Label(cpus, false), cpus, false});
    } else {
      *left_out += std::to_string(size) + " CPUs: left out, " + std::to_string(allowed.size()) +
                   " given (" + (size == allowed.size() ? "the same as all" : "too few") + ")\n";
    }
  }
  sets.push_back(AllCpus(allowed));
  return sets;
}

// Empty text yields no parts and ends in the "no processor set given" error; an empty part between
// colons fails as an unparsable list. The binary search relies on `allowed` being ascending, as
// AllowedCpus returns it.
bool ParseCpuSets(const std::string& text, const std::vector<int>& allowed,
                  std::vector<CpuSet>* sets, std::string* error) {
  sets->clear();
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    if (part == "all") {
      sets->push_back(AllCpus(allowed));
      continue;
    }
    std::vector<int> cpus;
    if (!ParseCpuList(part, &cpus)) {
      *error = "not a processor list: \"" + part + "\"";
      return false;
    }
    for (int cpu : cpus) {
      if (!std::binary_search(allowed.begin(), allowed.end(), cpu)) {
        *error = "processor " + std::to_string(cpu) + " is not among those given (" +
                 CpuListText(allowed) + ")";
        return false;
      }
    }
    // A list naming exactly the allowed processors counts as the all-set, so it is labelled "all"
    // like the literal word.
    const bool all = cpus == allowed;
    sets->push_back(CpuSet{Label(cpus, all), cpus, all});
  }
  if (sets->empty()) {
    *error = "no processor set given";
    return false;
  }
  return true;
}

// Sets the caller's affinity mask; threads and processes created afterwards inherit it.
bool ConfineTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace bench
