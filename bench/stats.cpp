// Medians and quantiles of the runs, and the number formats of the tables.
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  if (below + 1 >= v.size()) return v.back();
  return v[below] + (v[below + 1] - v[below]) * (at - static_cast<double>(below));
}

double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

double SpreadPercent(const std::vector<double>& v) {
  const double median = Median(v);
  return median > 0 ? (Quantile(v, 0.75) - Quantile(v, 0.25)) / median * 100 : 0;
}

std::string Grouped(double value) {
  const long long n = std::llround(value);
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace bench
