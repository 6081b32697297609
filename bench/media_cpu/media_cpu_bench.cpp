// CPU per call, ours beside baresip's: the same two whole programs on both
// sides, each phone a process of its own, with real sound devices on a
// private PulseAudio server (every phone's microphone is the server's sine
// source zp_tone, its speaker the zp_speaker null sink).
// - ours: two bench_phone processes (the program without its window:
//   worker thread, runtime, user agent, media, PortAudio), alice calling bob
//   through kamailio; echo cancellation off, and once more with echo
//   cancellation and noise suppression on (reported apart: baresip has none).
// - baresip: two baresip processes, the same way, with ALSA's pulse device
//   as microphone and speaker, as a desktop baresip runs. Opus with our
//   encoder's settings (mono, 32 kbit/s, VoIP, in-band FEC at 10 % loss,
//   complexity 9).
// alice offers the one codec; bob answers at once. Each call runs alone for
// ZP_BENCH_CALL_S seconds (default 30) after a settling time, and is
// measured from outside: each phone's CPU time (all its threads, from the
// kernel's process CPU clock), the PulseAudio daemon's (which mixes and
// resamples what the phones hand it) apart, and every thread's CPU and
// wake-ups (times put on a CPU, each a context switch). ZP_BENCH_RUNS runs
// (default 3) of every pair, ours and baresip's taking turns to go first;
// the table gives the median run and the range. A call whose speaker stays
// silent is reported as failed rather than as cheap.
#include "support/bench_baresip.h"
#include "support/bench_phone.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/process_cpu.h"
#include "support/pulseaudio.h"
#include "support/series.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/text.h"

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kToneHz = 440;
constexpr auto kSettle = 3s;

double call_seconds() { return env_count("ZP_BENCH_CALL_S", 30); }

// --- sampling ---

struct ProcessUsage {
  double ms_per_s = 0;       // CPU
  double wakeups_per_s = 0;  // of its threads alive at the end
  std::vector<ThreadCpu> threads;  // by name, over the window
};

// CPU of each process over one window, by label.
std::map<std::string, ProcessUsage> sample(const std::map<std::string, pid_t>& pids, double seconds) {
  std::map<std::string, double> cpu0;
  std::map<std::string, std::map<pid_t, ThreadCpu>> threads0;
  for (const auto& [who, pid] : pids) {
    cpu0[who] = process_cpu_s(pid).value_or(0);
    threads0[who] = thread_cpu(pid);
  }
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::map<std::string, ProcessUsage> out;
  std::map<std::string, double> cpu1;
  std::map<std::string, std::map<pid_t, ThreadCpu>> threads1;
  for (const auto& [who, pid] : pids) {
    cpu1[who] = process_cpu_s(pid).value_or(cpu0[who]);
    threads1[who] = thread_cpu(pid);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& [who, pid] : pids) {
    ProcessUsage& u = out[who];
    u.ms_per_s = (cpu1[who] - cpu0[who]) * 1000 / elapsed;
    u.wakeups_per_s = runs_delta(threads0[who], threads1[who]) / elapsed;
    u.threads = thread_usage_delta(threads0[who], threads1[who]);
    for (auto& t : u.threads) {
      t.cpu_s *= 1000 / elapsed;  // now ms/s
      t.runs /= elapsed;          // now per second
    }
  }
  return out;
}

// --- the sound server ---

std::size_t count_lines(const std::string& s) {
  std::size_t n = 0;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);)
    if (!text::trim(line).empty()) ++n;
  return n;
}

// Streams connected to the server now: (playback, capture), less those of
// the server's own microphone (module-sine plays into a null sink).
std::pair<std::size_t, std::size_t> baseline_streams;

std::pair<std::size_t, std::size_t> all_pulse_streams(const test::PulseAudioServer& pulse) {
  return {count_lines(pulse.pactl({"list", "short", "sink-inputs"}).out),
          count_lines(pulse.pactl({"list", "short", "source-outputs"}).out)};
}

// Waits until `n` playback and `n` capture streams of the phones are connected.
std::optional<std::string> wait_streams(const test::PulseAudioServer& pulse, std::size_t n,
                                        std::chrono::milliseconds timeout = 5000ms) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    auto [p, c] = all_pulse_streams(pulse);
    p -= std::min(p, baseline_streams.first);
    c -= std::min(c, baseline_streams.second);
    if (p == n && c == n) return std::nullopt;
    if (Clock::now() >= end)
      return fmt::format("{} playback and {} capture streams at the sound server, not {} and {}", p, c, n, n);
    std::this_thread::sleep_for(50ms);
  }
}

// RMS (full scale 1) of a second of what zp_speaker plays.
double speaker_rms() {
  test::PulseRecording rec("zp_speaker.monitor", 48000, 48000);
  const auto samples = rec.finish(5000ms);
  if (samples.empty()) return 0;
  double sum = 0;
  for (const auto v : samples) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

// A call carries audio when its speaker plays more than a trace of sound
// (without any the null sink gets exact zeros).
constexpr double kHeardRms = 0.003;

// --- the two kinds of call ---

struct CallPlan {
  std::string label;
  std::string our_codec;      // as bench_phone names it
  bool dsp = false;
  std::string baresip_codec;  // as baresip names it in audio_codecs
  std::vector<std::string> baresip_config;
};

// One call of either kind, up and running.
class Call {
 public:
  virtual ~Call() = default;
  virtual std::map<std::string, pid_t> pids() const = 0;
  virtual std::string detail() const { return {}; }
};

class OurCall final : public Call {
 public:
  [[nodiscard]] Result<void> start(const CallPlan& plan, std::uint16_t kamailio_port) {
    PhoneSetup setup;
    setup.kamailio_port = kamailio_port;
    setup.input_device = "zp_tone";
    setup.output_device = "zp_speaker";
    setup.dsp = plan.dsp;
    setup.user = "bob";
    setup.auto_answer = true;
    if (auto r = bob_.start(setup); !r) return std::unexpected(std::move(r.error()).context("bob"));
    setup.user = "alice";
    setup.auto_answer = false;
    setup.codecs = {plan.our_codec};
    if (auto r = alice_.start(setup); !r) return std::unexpected(std::move(r.error()).context("alice"));
    alice_.command("dial bob");
    if (!alice_.wait_line("call connected", 10s)) return fail("our call did not connect:\n" + alice_.output());
    return {};
  }
  ~OurCall() override {
    alice_.command("hangup");
    (void)alice_.wait_line("call ended", 5s);
  }
  std::map<std::string, pid_t> pids() const override { return {{"alice", alice_.pid()}, {"bob", bob_.pid()}}; }

 private:
  BenchPhone bob_;
  BenchPhone alice_;
};

std::string decoder_line(const std::string& output) {
  std::string found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find("Set audio decoder") != std::string::npos) found = std::string(text::trim(line));
  return found;
}

class BaresipCall final : public Call {
 public:
  [[nodiscard]] Result<void> start(const CallPlan& plan, std::uint16_t kamailio_port) {
    BaresipSetup setup;
    setup.kamailio_port = kamailio_port;
    setup.player = setup.source = "alsa,pulse";
    setup.config_lines = plan.baresip_config;
    setup.user = "bob";
    if (auto r = bob_.start(setup); !r) return std::unexpected(std::move(r.error()).context("bob"));
    setup.user = "alice";
    setup.auto_answer = false;
    setup.codecs = {plan.baresip_codec};
    if (auto r = alice_.start(setup); !r) return std::unexpected(std::move(r.error()).context("alice"));
    if (auto d = alice_.control().command("dial", "sip:bob@test.local"); !d || !d->ok) return fail("alice did not dial");
    if (!alice_.control().wait_event("CALL_ESTABLISHED", 10s)) return fail("baresip's call did not connect");
    return {};
  }
  ~BaresipCall() override {
    (void)alice_.control().command("hangup");
    (void)alice_.control().wait_event("CALL_CLOSED", 5s);
  }
  std::map<std::string, pid_t> pids() const override { return {{"alice", alice_.pid()}, {"bob", bob_.pid()}}; }
  std::string detail() const override {
    return "alice: " + decoder_line(alice_.output()) + "; bob: " + decoder_line(bob_.output());
  }

 private:
  BenchBaresip bob_;
  BenchBaresip alice_;
};

// --- one measured call ---

struct Trial {
  std::map<std::string, ProcessUsage> usage;  // "alice", "bob", "pulseaudio"
  double rms = 0;
  std::string detail;
  std::string failure;

  double phones_ms_per_s() const { return usage.at("alice").ms_per_s + usage.at("bob").ms_per_s; }
  double pulse_ms_per_s() const { return usage.at("pulseaudio").ms_per_s; }
  double phones_wakeups_per_s() const { return usage.at("alice").wakeups_per_s + usage.at("bob").wakeups_per_s; }
};

template <class C>
Trial run_trial(const CallPlan& plan, std::uint16_t kamailio_port, pid_t pulse_pid,
                const test::PulseAudioServer& pulse) {
  Trial t;
  if (auto e = wait_streams(pulse, 0)) {
    t.failure = "before the call: " + *e;
    return t;
  }
  auto call = std::make_unique<C>();
  if (auto s = call->start(plan, kamailio_port); !s) {
    t.failure = s.error().to_string();
    return t;
  }
  std::this_thread::sleep_for(kSettle);
  if (auto e = wait_streams(pulse, 2)) {
    t.failure = *e;
    return t;
  }
  auto pids = call->pids();
  pids["pulseaudio"] = pulse_pid;
  t.usage = sample(pids, call_seconds());
  t.rms = speaker_rms();
  t.detail = call->detail();
  if (t.rms < kHeardRms) t.failure = fmt::format("no audio arrived (speaker RMS {:.4f})", t.rms);
  return t;
}

// --- the run ---

struct PairResult {
  CallPlan plan;
  std::vector<Trial> ours, baresip;

  static std::vector<double> of(const std::vector<Trial>& trials, double (Trial::*f)() const) {
    std::vector<double> out;
    for (const auto& t : trials)
      if (t.failure.empty()) out.push_back((t.*f)());
    return out;
  }
  std::string failure() const {
    for (const auto* trials : {&ours, &baresip})
      for (const auto& t : *trials)
        if (!t.failure.empty()) return t.failure;
    return {};
  }
};

struct Results {
  double pulse_idle_ms_per_s = 0;
  std::vector<PairResult> pairs;
  std::string failure;
};

std::string median_range(const std::vector<double>& v, int decimals = 1) {
  if (v.empty()) return "-";
  const Summary s = summarize(v);
  return fmt::format("{:.{}f} [{:.{}f}-{:.{}f}]", s.median, decimals, s.min, decimals, s.max, decimals);
}

std::string threads_text(const ProcessUsage& u) {
  std::string out;
  for (const auto& t : u.threads) {
    if (t.cpu_s < 0.05 && t.runs < 1) continue;
    out += fmt::format("{}{} {:.1f} ms/s {:.0f}/s", out.empty() ? "" : ", ", t.name, t.cpu_s, t.runs);
  }
  return out;
}

void print(const Results& r) {
  std::vector<std::vector<std::string>> rows{{"call", "ours ms/s", "baresip ms/s", "ours/baresip", "pulse: ours",
                                              "pulse: baresip", "with pulse: ours", "with pulse: baresip",
                                              "wake-ups/s ours", "baresip", "status"}};
  for (const auto& p : r.pairs) {
    const auto o = PairResult::of(p.ours, &Trial::phones_ms_per_s);
    const auto b = PairResult::of(p.baresip, &Trial::phones_ms_per_s);
    const auto op = PairResult::of(p.ours, &Trial::pulse_ms_per_s);
    const auto bp = PairResult::of(p.baresip, &Trial::pulse_ms_per_s);
    std::vector<double> ot, bt;
    for (std::size_t i = 0; i < o.size() && i < op.size(); ++i) ot.push_back(o[i] + op[i]);
    for (std::size_t i = 0; i < b.size() && i < bp.size(); ++i) bt.push_back(b[i] + bp[i]);
    const std::string ratio =
        o.empty() || b.empty() ? "-" : fmt::format("{:.2f}", summarize(o).median / summarize(b).median);
    const std::string failure = p.failure();
    rows.push_back({p.plan.label, median_range(o), median_range(b), ratio, median_range(op), median_range(bp),
                    median_range(ot), median_range(bt),
                    median_range(PairResult::of(p.ours, &Trial::phones_wakeups_per_s), 0),
                    median_range(PairResult::of(p.baresip, &Trial::phones_wakeups_per_s), 0),
                    failure.empty() ? "ok" : "FAILED: " + failure});
  }
  std::fprintf(stderr,
               "\nCPU per call, both phones, ms of CPU per second of call (median run [range] of %u runs of "
               "%.0f s each); PulseAudio's daemon apart (idle: %.2f ms/s):\n%s\n",
               env_count("ZP_BENCH_RUNS", 3), call_seconds(), r.pulse_idle_ms_per_s, table_text(rows).c_str());
  for (const auto& p : r.pairs) {
    std::fprintf(stderr, "%s, by thread in the last run (ms/s of CPU, wake-ups/s):\n", p.plan.label.c_str());
    for (const auto* trials : {&p.ours, &p.baresip}) {
      if (trials->empty() || trials->back().usage.empty()) continue;
      const char* who = trials == &p.ours ? "ours" : "baresip";
      for (const char* end : {"alice", "bob"})
        std::fprintf(stderr, "  %s %s: %s\n", who, end, threads_text(trials->back().usage.at(end)).c_str());
      if (!trials->back().detail.empty()) std::fprintf(stderr, "  %s: %s\n", who, trials->back().detail.c_str());
    }
  }
}

Results measure() {
  Results out;
  // First, before anything touches the sound system: this process and the
  // phones it starts talk to this server only.
  test::PulseAudioServer pulse(kToneHz);
  if (!pulse.running()) {
    out.failure = "pulseaudio: " + pulse.failure();
    return out;
  }
  const auto pulse_pid = child_named("pulseaudio");
  if (!pulse_pid) {
    out.failure = "cannot find the pulseaudio process";
    return out;
  }
  baseline_streams = all_pulse_streams(pulse);
  test::Kamailio kamailio;
  if (auto r = kamailio.start(); !r) {
    out.failure = "kamailio: " + r.error().to_string();
    return out;
  }
  std::this_thread::sleep_for(1s);
  out.pulse_idle_ms_per_s = sample({{"pulseaudio", *pulse_pid}}, 10).at("pulseaudio").ms_per_s;

  const std::vector<std::string> opus_like_ours = {
      "opus_stereo\t\tno",      "opus_sprop_stereo\tno", "opus_bitrate\t\t32000", "opus_application\tvoip",
      "opus_inbandfec\t\tyes", "opus_packet_loss\t10",  "opus_complexity\t\t9"};
  const std::vector<CallPlan> plan = {
      {"G.711 PCMU", "PCMU", false, "PCMU/8000/1", {}},
      {"G.722", "G722", false, "G722/16000/1", {}},
      {"Opus", "OPUS", false, "opus/48000/2", opus_like_ours},
      {"Opus, ours with echo cancellation + noise suppression", "OPUS", true, "opus/48000/2", opus_like_ours},
  };
  // ZP_BENCH_ONLY="text": only the calls whose label holds it.
  const char* only = std::getenv("ZP_BENCH_ONLY");
  for (const auto& p : plan)
    if (!only || p.label.find(only) != std::string::npos) out.pairs.push_back({p, {}, {}});
  const unsigned runs = env_count("ZP_BENCH_RUNS", 3);
  for (unsigned run = 0; run < runs; ++run) {
    for (auto& pair : out.pairs) {
      for (int k = 0; k < 2; ++k) {
        const bool ours = (run % 2 == 0) == (k == 0);
        auto t = ours ? run_trial<OurCall>(pair.plan, kamailio.port(), *pulse_pid, pulse)
                      : run_trial<BaresipCall>(pair.plan, kamailio.port(), *pulse_pid, pulse);
        std::fprintf(stderr, "run %u, %s, %s: %s\n", run + 1, pair.plan.label.c_str(), ours ? "ours" : "baresip",
                     t.failure.empty() ? fmt::format("{:.1f} ms/s", t.phones_ms_per_s()).c_str()
                                       : ("FAILED: " + t.failure).c_str());
        (ours ? pair.ours : pair.baresip).push_back(std::move(t));
      }
    }
  }
  print(out);
  return out;
}

const Results& results() {
  static const Results r = measure();
  return r;
}

void register_pair(const std::string& label) {
  register_figures(
      "media_cpu/" + label,
      [label]() -> std::map<std::string, double> {
        const auto& r = results();
        if (!r.failure.empty()) {
          std::fprintf(stderr, "not measured: %s\n", r.failure.c_str());
          return {};
        }
        for (const auto& p : r.pairs) {
          if (p.plan.label != label || !p.failure().empty()) continue;
          const auto o = summarize(PairResult::of(p.ours, &Trial::phones_ms_per_s));
          const auto b = summarize(PairResult::of(p.baresip, &Trial::phones_ms_per_s));
          const auto op = summarize(PairResult::of(p.ours, &Trial::pulse_ms_per_s));
          const auto bp = summarize(PairResult::of(p.baresip, &Trial::pulse_ms_per_s));
          return {{"ours_ms_per_s", o.median},
                  {"baresip_ms_per_s", b.median},
                  {"ratio", o.median / b.median},
                  {"ours_pulse_ms_per_s", op.median},
                  {"baresip_pulse_ms_per_s", bp.median}};
        }
        return {};
      },
      [] { return call_seconds(); });
}

const bool registered = [] {
  for (const char* label : {"G.711 PCMU", "G.722", "Opus", "Opus, ours with echo cancellation + noise suppression"})
    register_pair(label);
  return true;
}();

}  // namespace
}  // namespace zp::bench
