// What the settings cost the window's thread: loading the store at start
// (read the file, parse, migrate), saving it (write, flush to the disk,
// rename; done every 30 s and at exit) for 10 accounts and 50 recent calls,
// and the change key the account page computes every frame. Each iteration
// is timed alone; the counters give its median and 99th percentile in µs.
#include "gui/settings/persist.h"
#include "gui/settings/ua_mapping.h"
#include "platform/key_value_store.h"
#include "support/stats.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace zp::gui::settings;
namespace fs = std::filesystem;

Settings sample_settings() {
  Settings s;
  for (int i = 0; i < 10; ++i) {
    Profile p = i % 3 == 0 ? Profile() : Profile::custom();
    p.name = fmt::format("Account {}", i);
    if (p.kind == ProfileKind::Custom) p.server = fmt::format("pbx{}.example.com:5060", i);
    p.username = fmt::format("{}", 200 + i);
    p.display_name = fmt::format("Desk Phone {} \"Büro\"", i);
    p.remember_password = true;
    p.rtp_port_min = 10000;
    p.rtp_port_max = 20000;
    p.stun_server = "stun.example.com:3478";
    s.profiles.push_back(std::move(p));
  }
  s.active = 4;
  s.input_device = "Built-in Microphone";
  s.output_device = "External Headphones";
  s.ringtone = "/Users/a/Music/ring.wav";
  s.forward = ForwardSetting::NoAnswer;
  s.forward_to = "sip:voicemail@pbx4.example.com";
  s.record_dir = "/Users/a/Documents/zemtalPhone/Recordings";
  return s;
}

std::vector<CallRecord> sample_history() {
  std::vector<CallRecord> h;
  for (int i = 0; i < 50; ++i) {
    CallRecord r;
    r.direction = static_cast<Direction>(i % 3);
    r.remote = fmt::format("sip:+4930123456{:02}@pbx.example.com", i);
    if (i % 2 == 0) r.display = fmt::format("Caller Nummer {}", i);
    r.started = 1760000000 + i * 3600;
    if (r.direction != Direction::Missed) r.duration = 30 + i;
    h.push_back(std::move(r));
  }
  return h;
}

// A folder on the disk (not a memory file system, where a flush is free),
// removed afterwards.
struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "zp-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~BenchDir() { fs::remove_all(path); }
};

template <class F>
void timed(benchmark::State& state, F&& step) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  const auto s = zp::bench::summarize(us);
  state.counters["median_us"] = s.median;
  state.counters["p99_us"] = s.p99;
}

void settings_load(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path / "zemtalPhone.store";
  {
    auto store = zp::platform::KeyValueStore::open(path);
    if (!store || !save_stored(*store, sample_settings(), sample_history())) std::abort();
  }
  state.counters["store_bytes"] = static_cast<double>(fs::file_size(path));
  timed(state, [&] {
    auto store = zp::platform::KeyValueStore::open(path);
    auto loaded = load_stored(&*store);
    if (loaded.settings.profiles.size() != 10 || loaded.history.size() != 50) std::abort();
    benchmark::DoNotOptimize(loaded);
  });
}

void settings_save(benchmark::State& state) {
  BenchDir dir;
  auto store = zp::platform::KeyValueStore::open(dir.path / "zemtalPhone.store");
  Settings s = sample_settings();
  const auto h = sample_history();
  // Each save changes one value, as a save with nothing changed writes nothing.
  timed(state, [&] {
    ++s.last_update_check;
    if (!save_stored(*store, s, h)) std::abort();
  });
}

void settings_ua_config_key(benchmark::State& state) {
  const Settings s = sample_settings();
  timed(state, [&] { benchmark::DoNotOptimize(ua_config_key(s, "correct horse battery staple")); });
}

BENCHMARK(settings_load)->Unit(benchmark::kMicrosecond);
BENCHMARK(settings_save)->Unit(benchmark::kMicrosecond);
BENCHMARK(settings_ua_config_key)->Unit(benchmark::kMicrosecond);

}  // namespace
