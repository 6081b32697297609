#include "support/series.h"

#include <benchmark/benchmark.h>

namespace zp::bench {

void register_series(const std::string& name, std::function<Summary()> series) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [series](benchmark::State& state) {
                                 Summary s;
                                 for (auto _ : state) {
                                   s = series();
                                   state.SetIterationTime(s.median / 1000.0);
                                 }
                                 if (s.n == 0) {
                                   state.SkipWithError("no samples");
                                   return;
                                 }
                                 state.counters["median_ms"] = s.median;
                                 state.counters["p95_ms"] = s.p95;
                                 state.counters["n"] = static_cast<double>(s.n);
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void register_figures(const std::string& name, std::function<std::map<std::string, double>()> figures,
                      std::function<double()> seconds) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [figures, seconds](benchmark::State& state) {
                                 std::map<std::string, double> f;
                                 for (auto _ : state) {
                                   f = figures();
                                   state.SetIterationTime(std::max(seconds(), 1e-9));
                                 }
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
