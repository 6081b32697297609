/*
 * Registers series and figures with Google Benchmark and formats series as a table. The callbacks
 * passed in do the measuring; a benchmark runs one iteration, and its time is set by hand from
 * what the callbacks return. register_series_of() lets several benchmarks share one measurement,
 * from which each picks its own series by name through SeriesResults::summary().
 */
#include "support/series.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace zp::bench {

std::string SeriesResults::table() const {
  // The header fixes the column order, and the rows below must list their cells in the same order.
  std::vector<std::vector<std::string>> rows{{"series (ms)", "median", "p95", "p99", "n", "min", "max"}};
  for (const auto& [name, values] : series) {
    const auto s = summarize(values);
    rows.push_back({name, fmt::format("{:.3f}", s.median), fmt::format("{:.3f}", s.p95), fmt::format("{:.3f}", s.p99),
                    std::to_string(s.n), fmt::format("{:.3f}", s.min), fmt::format("{:.3f}", s.max)});
  }
  return table_text(rows);
}

Summary SeriesResults::summary(const std::string& name) const {
  // A failed measurement and an unknown name both give an empty summary, but only the failure is
  // printed. It is printed again for each benchmark that asks.
  if (!failure.empty()) {
    std::fprintf(stderr, "not measured: %s\n", failure.c_str());
    return {};
  }
  const auto it = series.find(name);
  return it == series.end() ? Summary{} : summarize(it->second);
}

void register_series(const std::string& name, std::function<Summary()> series) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [series](benchmark::State& state) {
                                 Summary s;
                                 for (auto _ : state) {
                                   s = series();
                                   // The summary is in milliseconds and SetIterationTime() takes
                                   // seconds: a median of 12.5 ms goes in as 0.0125.
                                   state.SetIterationTime(s.median / 1000.0);
                                 }
                                 // Without samples the benchmark is reported as an error, and no
                                 // counters are set that could pass for a result of zero.
                                 if (s.n == 0) {
                                   state.SkipWithError("no samples");
                                   return;
                                 }
                                 state.counters["median_ms"] = s.median;
                                 state.counters["p95_ms"] = s.p95;
                                 state.counters["p99_ms"] = s.p99;
                                 state.counters["n"] = static_cast<double>(s.n);
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void register_series_of(const std::string& prefix, const std::vector<std::string>& names,
                        std::function<SeriesResults()> measure) {
  struct Once {
    std::once_flag flag;
    SeriesResults results;
  };
  // The benchmarks run after this function has returned, so their callbacks share ownership of the
  // flag and the results.
  auto once = std::make_shared<Once>();
  for (const auto& name : names) {
    register_series(prefix + "/" + name, [name, once, measure] {
      // Whichever benchmark of the group runs first takes the measurement, and the others reuse
      // it. If measure() throws, the flag stays unset and the next caller tries again.
      std::call_once(once->flag, [&] { once->results = measure(); });
      return once->results.summary(name);
    });
  }
}

void register_figures(const std::string& name, std::function<std::map<std::string, double>()> figures,
                      std::function<double()> seconds) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [figures, seconds](benchmark::State& state) {
                                 std::map<std::string, double> f;
                                 for (auto _ : state) {
                                   f = figures();
                                   // seconds() is asked after figures(), so it can give the length
                                   // of the run just made. The lower bound keeps the iteration
                                   // time above zero.
                                   state.SetIterationTime(std::max(seconds(), 1e-9));
                                 }
                                 // An empty map is how figures() says that it could not measure.
                                 if (f.empty()) {
                                   state.SkipWithError("not measured");
                                   return;
                                 }
                                 for (const auto& [k, v] : f) state.counters[k] = v;
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
}

}  // namespace zp::bench
