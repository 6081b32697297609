/*
 * Reduces a set of measurements to order statistics and renders summaries and tables as text. The
 * functions share no state: summarize sorts its own copy of the values, and summary_text turns the
 * zero count left by an empty set into a dash.
 */
#include "support/stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zp::bench {

Summary summarize(std::vector<double> values) {
  Summary s;
  s.n = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  const auto at_rank = [&](double share) {
    // Ranks count from 1: ten values at 0.95 give ceil(9.5) = 10, so index 9, the maximum.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(n)));
    return values[std::clamp<std::size_t>(rank, 1, n) - 1];
  };
  s.p95 = at_rank(0.95);
  s.p99 = at_rank(0.99);
  s.min = values.front();
  s.max = values.back();
  return s;
}

std::string summary_text(const Summary& s, int decimals) {
  if (s.n == 0) return "-";
  return fmt::format("{:.{}f} / {:.{}f} (n={}, {:.{}f}-{:.{}f})", s.median, decimals, s.p95, decimals, s.n, s.min,
                     decimals, s.max, decimals);
}

std::string table_text(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < rows[r].size(); ++i)
      line += fmt::format("{:<{}}", rows[r][i], i + 1 < rows[r].size() ? width[i] + 2 : 0);
    out += line + "\n";
    if (r == 0) {
      std::size_t total = 0;
      for (const auto w : width) total += w + 2;
      // The last column needs no gap after it, so the rule is two shorter than the sum: widths 5
      // and 3 give 7 + 5 - 2 = 10 dashes.
      out += std::string(total > 2 ? total - 2 : 0, '-') + "\n";
    }
  }
  return out;
}

}  // namespace zp::bench
