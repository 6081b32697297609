// Median and 95th percentile of a set of measurements, and the plain-text
// tables the end-to-end benchmarks print beside Google Benchmark's own lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zp::bench {

struct Summary {
  std::size_t n = 0;
  double median = 0;
  double p95 = 0;  // nearest rank: the smallest value at or above 95 % of them
  double p99 = 0;  // the same at 99 %
  double min = 0;
  double max = 0;
};

Summary summarize(std::vector<double> values);

// "12.34 / 15.60 (n=20, 11.02-17.80)"; "-" when there are no values.
std::string summary_text(const Summary& s, int decimals = 2);

// Fixed-width columns; the first row is the heading.
std::string table_text(const std::vector<std::vector<std::string>>& rows);

}  // namespace zp::bench
