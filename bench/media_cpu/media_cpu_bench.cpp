// CPU per call, ours beside baresip's, in the same run, with real sound
// devices on a private PulseAudio server: every phone's microphone is the
// server's sine source (zp_tone) and its speaker the zp_speaker null sink.
// - baresip: alice calls bob through kamailio (alice offers one codec);
//   ALSA's pulse device as microphone and speaker, as a desktop baresip
//   runs. Opus with our encoder's settings (mono, 32 kbit/s, VoIP, in-band
//   FEC at 10 % loss, complexity 9), and once more with the tests' config
//   (stereo, 28 kbit/s, complexity 10).
// - ours: two media sessions in this process exchanging RTP over loopback,
//   on the same devices through PortAudio: Opus with echo cancellation and
//   noise suppression, Opus, G.722 and G.711 (PCMU) without (baresip has no
//   echo canceller).
// Measured once the call has run for 3 s, over ZP_BENCH_CALL_S seconds
// (default 60): CPU time (all threads, from the kernel's process CPU clock)
// of both ends of the call per second of call, and of the PulseAudio daemon
// beside it (it mixes, converts and resamples what the phones give it).
// Per-second samples give the median and 95th percentile. After the window
// the speaker's monitor is recorded for a second: a call whose audio did not
// arrive is reported as failed rather than as cheap.
#include "media/audio/device_layer.h"
#include "media/session/session.h"
#include "support/bench_baresip.h"
#include "support/kamailio.h"
#include "support/process_cpu.h"
#include "support/pulseaudio.h"
#include "support/series.h"
#include "util/udp_socket.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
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
using media::MediaParams;
using media::MediaSession;
using media::codec::CodecId;

constexpr unsigned kToneHz = 440;
constexpr auto kSettle = 3s;

double call_seconds() {
  if (const char* v = std::getenv("ZP_BENCH_CALL_S"))
    if (auto n = text::parse_unsigned<unsigned>(v); n && *n > 0) return *n;
  return 60;
}

// CPU per second of call of a set of processes, sampled every second.
struct CpuFigures {
  double seconds = 0;
  std::map<std::string, double> mean_ms_per_s;              // by process
  std::map<std::string, std::vector<double>> per_second;  // ms of CPU in each second
};

CpuFigures sample_cpu(const std::map<std::string, pid_t>& pids, double seconds) {
  CpuFigures f;
  std::map<std::string, double> first, last;
  for (const auto& [who, pid] : pids) first[who] = last[who] = process_cpu_s(pid).value_or(0);
  const auto t0 = Clock::now();
  auto next = t0;
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (next < end) {
    next = std::min(next + 1s, end);
    std::this_thread::sleep_until(next);
    for (const auto& [who, pid] : pids) {
      const double now = process_cpu_s(pid).value_or(last[who]);
      f.per_second[who].push_back((now - last[who]) * 1000);
      last[who] = now;
    }
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& [who, pid] : pids) f.mean_ms_per_s[who] = (last[who] - first[who]) * 1000 / f.seconds;
  return f;
}

struct Row {
  std::string side;   // "baresip" or "zemtalPhone"
  std::string call;   // what was measured
  double seconds = 0;
  double ends_ms_per_s = 0;   // both ends of the call
  Summary ends_per_second;    // of the per-second samples, both ends
  std::vector<double> per_end_ms_per_s;
  double pulse_ms_per_s = 0;
  Summary pulse_per_second;
  double ends_runs_per_s = 0;   // thread wake-ups of both ends
  double pulse_runs_per_s = 0;
  std::string detail;
  std::string threads;  // where the CPU went, by thread name
  std::string failure;
};

struct Results {
  double pulse_idle_ms_per_s = 0;
  std::vector<Row> rows;
  std::string failure;
};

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

std::pair<std::size_t, std::size_t> pulse_streams(const test::PulseAudioServer& pulse) {
  const auto [p, c] = all_pulse_streams(pulse);
  return {p - std::min(p, baseline_streams.first), c - std::min(c, baseline_streams.second)};
}

bool wait_pulse_streams(const test::PulseAudioServer& pulse, std::size_t playback, std::size_t capture,
                        std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (pulse_streams(pulse) == std::pair{playback, capture}) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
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

// A call carries audio when the speaker plays more than a trace of sound
// (without any the null sink gets exact zeros).
constexpr double kHeardRms = 0.003;

void measure_window(Row& row, const std::map<std::string, pid_t>& ends, pid_t pulse_pid,
                    const test::PulseAudioServer& pulse) {
  std::this_thread::sleep_for(kSettle);
  if (!wait_pulse_streams(pulse, 2, 2, 3000ms)) {
    const auto [p, c] = pulse_streams(pulse);
    row.failure = fmt::format("{} playback and {} capture streams at the sound server, not 2 and 2", p, c);
    return;
  }
  auto pids = ends;
  pids["pulseaudio"] = pulse_pid;
  std::map<std::string, std::map<pid_t, ThreadCpu>> threads_before;
  for (const auto& [who, pid] : pids) threads_before[who] = thread_cpu(pid);
  const auto f = sample_cpu(pids, call_seconds());
  for (const auto& [who, pid] : pids) {
    const auto after = thread_cpu(pid);
    const double runs_per_s = runs_delta(threads_before[who], after) / f.seconds;
    if (who == "pulseaudio")
      row.pulse_runs_per_s = runs_per_s;
    else
      row.ends_runs_per_s += runs_per_s;
    std::string where;
    for (const auto& [name, s] : thread_cpu_delta(threads_before[who], after)) {
      if (s * 1000 / f.seconds < 0.5) continue;
      where += fmt::format("{}{} {:.1f}", where.empty() ? "" : ", ", name, s * 1000 / f.seconds);
    }
    row.threads += fmt::format("\n    {} threads (ms/s): {}", who, where);
  }
  row.seconds = f.seconds;
  std::vector<double> ends_per_second(f.per_second.at("pulseaudio").size(), 0);
  for (const auto& [who, pid] : ends) {
    row.ends_ms_per_s += f.mean_ms_per_s.at(who);
    row.per_end_ms_per_s.push_back(f.mean_ms_per_s.at(who));
    const auto& ps = f.per_second.at(who);
    for (std::size_t i = 0; i < ps.size() && i < ends_per_second.size(); ++i) ends_per_second[i] += ps[i];
  }
  row.ends_per_second = summarize(ends_per_second);
  row.pulse_ms_per_s = f.mean_ms_per_s.at("pulseaudio");
  row.pulse_per_second = summarize(f.per_second.at("pulseaudio"));
  const auto [p, c] = pulse_streams(pulse);
  const double rms = speaker_rms();
  row.detail += fmt::format("{}{} playback / {} capture streams, speaker RMS {:.3f}", row.detail.empty() ? "" : "; ",
                            p, c, rms);
  if (p != 2 || c != 2)
    row.failure = fmt::format("{} playback and {} capture streams after the window, not 2 and 2", p, c);
  else if (rms < kHeardRms)
    row.failure = fmt::format("no audio arrived (speaker RMS {:.4f})", rms);
}

// --- baresip ---

struct BaresipCall {
  std::string label;
  std::string codec;  // as baresip names it in audio_codecs
  std::vector<std::string> config_lines;
};

std::vector<std::string> opus_like_ours() {
  return {"opus_stereo\t\tno",      "opus_sprop_stereo\tno", "opus_bitrate\t\t32000",
          "opus_application\tvoip", "opus_inbandfec\t\tyes", "opus_packet_loss\t10",
          "opus_complexity\t\t9"};
}

std::string decoder_line(const std::string& output) {
  std::string found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find("Set audio decoder") != std::string::npos) found = std::string(text::trim(line));
  return found;
}

Row baresip_call(const BaresipCall& call, std::uint16_t kamailio_port, pid_t pulse_pid,
                 const test::PulseAudioServer& pulse) {
  Row row;
  row.side = "baresip";
  row.call = call.label;
  BenchBaresip bob, alice;
  BaresipSetup setup;
  setup.kamailio_port = kamailio_port;
  setup.player = setup.source = "alsa,pulse";
  setup.config_lines = call.config_lines;
  setup.user = "bob";
  if (auto r = bob.start(setup); !r) {
    row.failure = "bob: " + r.error().to_string();
    return row;
  }
  setup.user = "alice";
  setup.auto_answer = false;
  setup.codecs = {call.codec};
  if (auto r = alice.start(setup); !r) {
    row.failure = "alice: " + r.error().to_string();
    return row;
  }
  if (auto d = alice.control().command("dial", "sip:bob@test.local"); !d || !d->ok) {
    row.failure = "alice did not dial";
    return row;
  }
  if (!alice.control().wait_event("CALL_ESTABLISHED", 10s)) {
    row.failure = "the call did not connect";
    return row;
  }
  measure_window(row, {{"alice", alice.pid()}, {"bob", bob.pid()}}, pulse_pid, pulse);
  row.detail = "alice: " + decoder_line(alice.output()) + "; bob: " + decoder_line(bob.output()) + "; " + row.detail;
  (void)alice.control().command("hangup");
  (void)alice.control().wait_event("CALL_CLOSED", 5s);
  return row;
}

// --- ours ---

struct OurCall {
  std::string label;
  CodecId codec;
  std::uint8_t payload_type;
  bool dsp;
};

Row our_call(const OurCall& call, pid_t pulse_pid, const test::PulseAudioServer& pulse) {
  Row row;
  row.side = "zemtalPhone";
  row.call = call.label;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> runtime;
  for (int i = 0; i < 2; ++i) runtime.emplace_back([&] { io.run(); });

  std::mutex log_mutex;
  std::vector<std::string> log;
  {
    auto bind = [&] {
      return util::UdpSocket::bind(io.get_executor(), {asio::ip::address_v4::loopback(), 0});
    };
    auto sock_a = bind();
    auto sock_b = bind();
    if (!sock_a || !sock_b) {
      row.failure = "no loopback socket";
    } else {
      auto params = [&](asio::ip::udp::endpoint remote) {
        MediaParams p;
        p.remote_user = "bench";
        p.remote = remote;
        p.controls = std::make_shared<media::AudioControls>();
        p.dsp = {call.dsp, call.dsp, false, false};
        p.codec = call.codec;
        p.payload_type = call.payload_type;
        p.input_device = "zp_tone";
        p.output_device = "zp_speaker";
        return p;
      };
      auto start = [&](MediaParams p, std::shared_ptr<util::UdpSocket> s, const char* end) {
        MediaSession::LogFn log_fn = [&log_mutex, &log, end](std::string_view line) {
          std::lock_guard lock(log_mutex);
          log.push_back(std::string(end) + ": " + std::string(line));
        };
        return asio::co_spawn(io,
                              MediaSession::start(std::move(p), std::move(s),
                                                  std::make_shared<std::atomic<bool>>(false), std::move(log_fn),
                                                  MediaSession::Options{media::audio::system_device_layer(), 3000ms}),
                              asio::use_future)
            .get();
      };
      auto a = start(params((*sock_b)->local_endpoint()), *sock_a, "A");
      auto b = start(params((*sock_a)->local_endpoint()), *sock_b, "B");
      measure_window(row, {{"zemtalPhone (both sessions)", ::getpid()}}, pulse_pid, pulse);
      a.reset();
      b.reset();
    }
  }
  work.reset();
  io.stop();
  for (auto& t : runtime) t.join();
  std::lock_guard lock(log_mutex);
  for (const auto& line : log) row.detail += "; " + line;
  return row;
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
  media::audio::system_device_layer()->rescan();
  baseline_streams = all_pulse_streams(pulse);
  test::Kamailio kamailio;
  if (auto r = kamailio.start(); !r) {
    out.failure = "kamailio: " + r.error().to_string();
    return out;
  }
  {
    std::this_thread::sleep_for(1s);
    const auto idle = sample_cpu({{"pulseaudio", *pulse_pid}}, 10);
    out.pulse_idle_ms_per_s = idle.mean_ms_per_s.at("pulseaudio");
  }

  const BaresipCall opus_matched{"Opus, settings as ours", "opus/48000/2", opus_like_ours()};
  const BaresipCall opus_tests{"Opus, tests' config (stereo, 28 kbit/s)", "opus/48000/2", {}};
  const BaresipCall g722{"G.722", "G722/16000/1", {}};
  const BaresipCall pcmu{"G.711 PCMU", "PCMU/8000/1", {}};
  const OurCall our_opus_dsp{"Opus + echo cancellation + noise suppression", CodecId::Opus, 111, true};
  const OurCall our_opus{"Opus", CodecId::Opus, 111, false};
  const OurCall our_g722{"G.722", CodecId::G722, 9, false};
  const OurCall our_pcmu{"G.711 PCMU", CodecId::Pcmu, 0, false};

  // Alternating, so that both sides see the same machine.
  auto bare = [&](const BaresipCall& c) {
    return std::pair{"baresip / " + c.label, std::function<Row()>([&] {
                       return baresip_call(c, kamailio.port(), *pulse_pid, pulse);
                     })};
  };
  auto ours = [&](const OurCall& c) {
    return std::pair{"zemtalPhone / " + c.label, std::function<Row()>([&] { return our_call(c, *pulse_pid, pulse); })};
  };
  const std::vector<std::pair<std::string, std::function<Row()>>> plan = {
      bare(opus_matched), ours(our_opus), ours(our_opus_dsp), bare(opus_tests),
      ours(our_g722),     bare(g722),     bare(pcmu),         ours(our_pcmu),
  };
  // ZP_BENCH_ONLY="text": only the calls whose "side / call" holds it.
  const char* only = std::getenv("ZP_BENCH_ONLY");
  for (const auto& [label, step] : plan) {
    if (only && label.find(only) == std::string::npos) continue;
    if (!wait_pulse_streams(pulse, 0, 0, 5000ms)) std::fprintf(stderr, "streams of the last call still open\n");
    out.rows.push_back(step());
    const auto& r = out.rows.back();
    std::fprintf(stderr, "%s / %s: %.2f ms/s (+ pulseaudio %.2f)%s%s\n", r.side.c_str(), r.call.c_str(),
                 r.ends_ms_per_s, r.pulse_ms_per_s, r.failure.empty() ? "" : " FAILED: ", r.failure.c_str());
  }

  std::vector<std::vector<std::string>> table{{"side", "call", "ends ms/s", "median/p95 per s", "per end",
                                               "pulseaudio ms/s", "total ms/s", "wake-ups/s ends + pulse", "status"}};
  for (const auto& r : out.rows) {
    std::string per_end;
    for (const double v : r.per_end_ms_per_s) per_end += (per_end.empty() ? "" : " + ") + fmt::format("{:.2f}", v);
    table.push_back({r.side, r.call, fmt::format("{:.2f}", r.ends_ms_per_s),
                     fmt::format("{:.2f} / {:.2f}", r.ends_per_second.median, r.ends_per_second.p95), per_end,
                     fmt::format("{:.2f}", r.pulse_ms_per_s), fmt::format("{:.2f}", r.ends_ms_per_s + r.pulse_ms_per_s),
                     fmt::format("{:.0f} + {:.0f}", r.ends_runs_per_s, r.pulse_runs_per_s),
                     r.failure.empty() ? "ok" : "FAILED: " + r.failure});
  }
  std::fprintf(stderr,
               "\nCPU per call (ms of CPU per second of call; %.0f s windows; pulseaudio idle %.2f ms/s):\n%s\n",
               call_seconds(), out.pulse_idle_ms_per_s, table_text(table).c_str());
  for (const auto& r : out.rows)
    std::fprintf(stderr, "%s / %s: %s%s\n", r.side.c_str(), r.call.c_str(), r.detail.c_str(), r.threads.c_str());
  return out;
}

const Results& results() {
  static const Results r = measure();
  return r;
}

const Row* row_of(const std::string& side, const std::string& call) {
  const auto& r = results();
  if (!r.failure.empty()) {
    std::fprintf(stderr, "not measured: %s\n", r.failure.c_str());
    return nullptr;
  }
  for (const auto& row : r.rows)
    if (row.side == side && row.call == call && row.failure.empty()) return &row;
  return nullptr;
}

void register_row(const std::string& side, const std::string& call) {
  register_figures(
      "media_cpu/" + side + "/" + call,
      [side, call]() -> std::map<std::string, double> {
        const Row* r = row_of(side, call);
        if (!r) return {};
        return {{"call_cpu_ms_per_s", r->ends_ms_per_s},
                {"call_cpu_median_ms_per_s", r->ends_per_second.median},
                {"call_cpu_p95_ms_per_s", r->ends_per_second.p95},
                {"pulseaudio_ms_per_s", r->pulse_ms_per_s},
                {"total_ms_per_s", r->ends_ms_per_s + r->pulse_ms_per_s},
                {"call_wakeups_per_s", r->ends_runs_per_s},
                {"pulseaudio_wakeups_per_s", r->pulse_runs_per_s}};
      },
      [side, call] {
        const Row* r = row_of(side, call);
        return r ? r->seconds : 0.0;
      });
}

const bool registered = [] {
  register_row("baresip", "Opus, settings as ours");
  register_row("baresip", "Opus, tests' config (stereo, 28 kbit/s)");
  register_row("zemtalPhone", "Opus");
  register_row("zemtalPhone", "Opus + echo cancellation + noise suppression");
  register_row("baresip", "G.722");
  register_row("zemtalPhone", "G.722");
  register_row("baresip", "G.711 PCMU");
  register_row("zemtalPhone", "G.711 PCMU");
  return true;
}();

}  // namespace
}  // namespace zp::bench
