// Google Benchmark entries for end-to-end measurements that are made once
// per run, outside the framework's timing loop, and only reported through it.
#pragma once

#include "support/stats.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zp::bench {

// Times in milliseconds by series name, or why they were not measured.
struct SeriesResults {
  std::map<std::string, std::vector<double>> series;
  std::string failure;

  // Median, 95th percentile, count, minimum and maximum of every series.
  std::string table() const;
  // One series' summary; empty, with a line on standard error, when the
  // measurement failed.
  Summary summary(const std::string& name) const;
};

inline double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A series of times in milliseconds: the entry's manual time is the median,
// its counters the median, the 95th percentile and the count. `series` is
// called when the entry runs (the first entry to run usually makes the
// measurements of all of them).
void register_series(const std::string& name, std::function<Summary()> series);

// One entry per name, "<prefix>/<name>", each the summary of that series of
// what `measure` returns; it runs once, when the first of them runs.
void register_series_of(const std::string& prefix, const std::vector<std::string>& names,
                        std::function<SeriesResults()> measure);

// Figures that are not times, as counters; the manual time is `seconds()`
// (the length of what was measured).
void register_figures(const std::string& name, std::function<std::map<std::string, double>()> figures,
                      std::function<double()> seconds);

}  // namespace zp::bench
