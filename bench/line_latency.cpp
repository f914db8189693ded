// Per-line latency and fairness of one cell, from the stamps its writers took.
#include "line_latency.h"

#include <algorithm>
#include <limits>

namespace bench {
namespace {

// The stamps alone, as the writer's loop takes them around its lines: out of line, so that the
// stores stay.
__attribute__((noinline)) void TakeStamps(std::int64_t* stamps, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) stamps[i] = StampNow();
}

}  // namespace

bool StampsWhole(const std::int64_t* stamps, std::uint64_t lines, std::string* error) {
  for (std::uint64_t k = 0; k <= lines; ++k) {
    if (stamps[k] == 0) {
      *error = "stamp " + std::to_string(k) + " of " + std::to_string(lines) + " not taken";
      return false;
    }
    if (k > 0 && stamps[k] < stamps[k - 1]) {
      *error = "stamp " + std::to_string(k) + " earlier than the one before";
      return false;
    }
  }
  return true;
}

LineLatency MeasureLatency(const std::vector<const std::int64_t*>& writers, std::uint64_t lines) {
  LineLatency out;
  if (writers.empty() || lines == 0) return out;
  std::vector<std::int64_t> took;
  took.reserve(writers.size() * lines);
  std::int64_t shared_from = std::numeric_limits<std::int64_t>::min();
  std::int64_t shared_to = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t* stamps : writers) {
    for (std::uint64_t k = 1; k <= lines; ++k) took.push_back(stamps[k] - stamps[k - 1]);
    shared_from = std::max(shared_from, stamps[0]);
    shared_to = std::min(shared_to, stamps[lines]);
  }
  std::sort(took.begin(), took.end());
  // Nearest rank in whole per-mille, so that no rounding of a product moves a rank.
  const auto rank = [&](std::size_t per_mille) {
    const std::size_t r = (took.size() * per_mille + 999) / 1000;
    return static_cast<double>(took[std::max<std::size_t>(r, 1) - 1]);
  };
  out.p50 = rank(500);
  out.p99 = rank(990);
  out.p999 = rank(999);
  out.max = static_cast<double>(took.back());

  // Each writer's lines that returned while all were writing; the stretch is the same for all,
  // so the counts compare as rates do.
  std::vector<double> rates;
  double shared_lines = 0;
  if (shared_to > shared_from) {
    for (const std::int64_t* stamps : writers) {
      const std::int64_t* first = stamps + 1;
      const std::int64_t* last = stamps + lines + 1;
      const auto count = std::upper_bound(first, last, shared_to) -
                         std::upper_bound(first, last, shared_from);
      rates.push_back(static_cast<double>(count));
      shared_lines += static_cast<double>(count);
    }
  }
  if (rates.empty() ||
      shared_lines < static_cast<double>(kMinSharedLines) * static_cast<double>(writers.size())) {
    out.whole_runs = true;
    rates.clear();
    for (const std::int64_t* stamps : writers) {
      const std::int64_t span = std::max<std::int64_t>(stamps[lines] - stamps[0], 1);
      rates.push_back(static_cast<double>(lines) / static_cast<double>(span));
    }
  }
  double sum = 0;
  for (double rate : rates) sum += rate;
  const double mean = sum / static_cast<double>(rates.size());
  out.slowest_share = mean > 0 ? *std::min_element(rates.begin(), rates.end()) / mean : 1;
  return out;
}

double StampCostNs() {
  constexpr std::size_t kStamps = 100000;
  std::vector<std::int64_t> stamps(kStamps);
  double least = std::numeric_limits<double>::max();
  for (int run = 0; run < 5; ++run) {
    TakeStamps(stamps.data(), kStamps);
    least = std::min(least, static_cast<double>(stamps[kStamps - 1] - stamps[0]) /
                                static_cast<double>(kStamps - 1));
  }
  return least;
}

}  // namespace bench
