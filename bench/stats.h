// Medians and quantiles of the runs, and the number formats of the tables.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The q-quantile (0..1) with linear interpolation between neighbours; 0 of no values.
double Quantile(std::vector<double> v, double q);

double Median(const std::vector<double>& v);

// Interquartile range over the median, in percent; 0 of no values or a median of 0.
double SpreadPercent(const std::vector<double>& v);

// Rounded to a whole number, thousands separated by commas: "1,234".
std::string Grouped(double value);

// With `decimals` digits after the point: "1.05".
std::string Fixed(double value, int decimals);

}  // namespace bench
