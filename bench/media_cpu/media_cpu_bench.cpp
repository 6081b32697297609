// CPU per call, ours beside baresip's, with real sound devices on a private
// PulseAudio server: every phone's microphone is the server's sine source
// (zp_tone) and its speaker the zp_speaker null sink.
// - baresip: alice calls bob through kamailio (alice offers one codec); ALSA's
//   pulse device as microphone and speaker, as a desktop baresip runs; no
//   echo canceller. Opus with our encoder's settings (mono, 32 kbit/s, VoIP,
//   in-band FEC at 10 % loss, complexity 9), and for reference with the
//   tests' config (stereo, 28 kbit/s, complexity 10).
// - ours: two media sessions in this process exchanging RTP over loopback, on
//   the same devices through PortAudio: Opus, G.722 and G.711 (PCMU) without
//   echo cancellation, and Opus with echo cancellation and noise suppression.
// The machine these run on is shared, and its load changes by the minute, so
// each pair (one call of ours, one of baresip) runs at the same time and the
// two are sampled over the same window of ZP_BENCH_CALL_S seconds (default
// 60): CPU time of all threads of both ends (kernel's process CPU clock) per
// second of call, and per-second samples for the median, the 95th percentile
// and the per-second ratio ours / baresip. Then each call runs alone for a
// quarter of that window, which gives the PulseAudio daemon's share of each
// (it mixes, converts and resamples what the phones hand it) and checks by a
// recording of the speaker that the call's audio arrived: a call without
// audio is reported as failed rather than as cheap. Thread wake-ups (times
// put on a CPU) are counted too: each costs a context switch.
#include "media/audio/device_layer.h"
#include "media/session/session.h"
#include "support/bench_baresip.h"
#include "support/kamailio.h"
#include "support/process_cpu.h"
#include "support/pulseaudio.h"
#include "support/runtime.h"
#include "support/series.h"
#include "util/udp_socket.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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
const std::string kOurs = "zemtalPhone";

double call_seconds() {
  if (const char* v = std::getenv("ZP_BENCH_CALL_S"))
    if (auto n = text::parse_unsigned<unsigned>(v); n && *n > 0) return *n;
  return 60;
}

// --- sampling ---

// CPU of a set of processes over one window, by label.
struct Window {
  double seconds = 0;
  std::map<std::string, double> mean_ms_per_s;
  std::map<std::string, std::vector<double>> per_second;  // ms of CPU in each second
  std::map<std::string, double> wakeups_per_s;
  std::map<std::string, std::string> threads;  // where it went: "name ms/s, ..."

  // Sum over labels, each second.
  std::vector<double> per_second_of(const std::vector<std::string>& labels) const {
    std::vector<double> out;
    for (const auto& l : labels) {
      const auto& ps = per_second.at(l);
      out.resize(std::max(out.size(), ps.size()), 0);
      for (std::size_t i = 0; i < ps.size(); ++i) out[i] += ps[i];
    }
    return out;
  }
  double mean_of(const std::vector<std::string>& labels) const {
    double sum = 0;
    for (const auto& l : labels) sum += mean_ms_per_s.at(l);
    return sum;
  }
  double wakeups_of(const std::vector<std::string>& labels) const {
    double sum = 0;
    for (const auto& l : labels) sum += wakeups_per_s.at(l);
    return sum;
  }
};

Window sample(const std::map<std::string, pid_t>& pids, double seconds) {
  Window w;
  std::map<std::string, double> first, last;
  std::map<std::string, std::map<pid_t, ThreadCpu>> threads_before;
  for (const auto& [who, pid] : pids) {
    first[who] = last[who] = process_cpu_s(pid).value_or(0);
    threads_before[who] = thread_cpu(pid);
  }
  const auto t0 = Clock::now();
  auto next = t0;
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (next < end) {
    next = std::min(next + 1s, end);
    std::this_thread::sleep_until(next);
    for (const auto& [who, pid] : pids) {
      const double now = process_cpu_s(pid).value_or(last[who]);
      w.per_second[who].push_back((now - last[who]) * 1000);
      last[who] = now;
    }
  }
  w.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (const auto& [who, pid] : pids) {
    w.mean_ms_per_s[who] = (last[who] - first[who]) * 1000 / w.seconds;
    const auto after = thread_cpu(pid);
    w.wakeups_per_s[who] = runs_delta(threads_before[who], after) / w.seconds;
    std::string where;
    for (const auto& [name, s] : thread_cpu_delta(threads_before[who], after)) {
      if (s * 1000 / w.seconds < 0.5) continue;
      where += fmt::format("{}{} {:.1f}", where.empty() ? "" : ", ", name, s * 1000 / w.seconds);
    }
    w.threads[who] = where;
  }
  return w;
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

std::pair<std::size_t, std::size_t> pulse_streams(const test::PulseAudioServer& pulse) {
  const auto [p, c] = all_pulse_streams(pulse);
  return {p - std::min(p, baseline_streams.first), c - std::min(c, baseline_streams.second)};
}

// Waits until `n` playback and `n` capture streams are connected.
std::optional<std::string> wait_streams(const test::PulseAudioServer& pulse, std::size_t n,
                                        std::chrono::milliseconds timeout = 5000ms) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto [p, c] = pulse_streams(pulse);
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

// --- baresip's call ---

struct BaresipCallSettings {
  std::string label;
  std::string codec;  // as baresip names it in audio_codecs
  std::vector<std::string> config_lines;
};

std::string decoder_line(const std::string& output) {
  std::string found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find("Set audio decoder") != std::string::npos) found = std::string(text::trim(line));
  return found;
}

class BaresipCall {
 public:
  [[nodiscard]] Result<void> start(const BaresipCallSettings& settings, std::uint16_t kamailio_port) {
    BaresipSetup setup;
    setup.kamailio_port = kamailio_port;
    setup.player = setup.source = "alsa,pulse";
    setup.config_lines = settings.config_lines;
    setup.user = "bob";
    if (auto r = bob_.start(setup); !r) return std::unexpected(std::move(r.error()).context("bob"));
    setup.user = "alice";
    setup.auto_answer = false;
    setup.codecs = {settings.codec};
    if (auto r = alice_.start(setup); !r) return std::unexpected(std::move(r.error()).context("alice"));
    return dial();
  }
  [[nodiscard]] Result<void> dial() {
    if (auto d = alice_.control().command("dial", "sip:bob@test.local"); !d || !d->ok) return fail("alice did not dial");
    if (!alice_.control().wait_event("CALL_ESTABLISHED", 10s)) return fail("baresip's call did not connect");
    return {};
  }
  void hang_up() {
    (void)alice_.control().command("hangup");
    (void)alice_.control().wait_event("CALL_CLOSED", 5s);
  }
  std::map<std::string, pid_t> pids() const { return {{"alice", alice_.pid()}, {"bob", bob_.pid()}}; }
  std::string decoders() const {
    return "alice: " + decoder_line(alice_.output()) + "; bob: " + decoder_line(bob_.output());
  }

 private:
  BenchBaresip bob_;
  BenchBaresip alice_;
};

// --- our call: two media sessions in this process ---

struct OurCallSettings {
  std::string label;
  CodecId codec;
  std::uint8_t payload_type;
  bool dsp;
};

class OurCall {
 public:
  OurCall() = default;
  ~OurCall() {
    stop();
    runtime_.shutdown();
  }
  OurCall(const OurCall&) = delete;
  OurCall& operator=(const OurCall&) = delete;

  [[nodiscard]] Result<void> start(const OurCallSettings& settings) {
    auto sock_a = util::UdpSocket::bind(runtime_.executor(), {asio::ip::address_v4::loopback(), 0});
    auto sock_b = util::UdpSocket::bind(runtime_.executor(), {asio::ip::address_v4::loopback(), 0});
    if (!sock_a || !sock_b) return fail("no loopback socket");
    a_ = start_session(settings, (*sock_b)->local_endpoint(), *sock_a, "A");
    b_ = start_session(settings, (*sock_a)->local_endpoint(), *sock_b, "B");
    return {};
  }
  void stop() {
    a_.reset();
    b_.reset();
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& line : log_) out += (out.empty() ? "" : "; ") + line;
    return out;
  }

 private:
  std::unique_ptr<MediaSession> start_session(const OurCallSettings& settings, asio::ip::udp::endpoint remote,
                                               std::shared_ptr<util::UdpSocket> socket, const char* end) {
    MediaParams p;
    p.remote_user = "bench";
    p.remote = util::to_socket_address(remote);
    p.controls = std::make_shared<media::AudioControls>();
    p.dsp = {settings.dsp, settings.dsp, false, false};
    p.codec = settings.codec;
    p.payload_type = settings.payload_type;
    p.input_device = "zp_tone";
    p.output_device = "zp_speaker";
    MediaSession::LogFn log_fn = [this, end](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.push_back(std::string(end) + ": " + std::string(line));
    };
    return runtime_.run(MediaSession::start(std::move(p), std::move(socket),
                                            std::make_shared<std::atomic<bool>>(false), std::move(log_fn),
                                            MediaSession::Options{media::audio::system_device_layer(), 3000ms}));
  }

  zp::test::Runtime runtime_;
  std::unique_ptr<MediaSession> a_;
  std::unique_ptr<MediaSession> b_;
  std::mutex mutex_;
  std::vector<std::string> log_;  // guarded by mutex_
};

// --- one pair ---

struct PairResult {
  std::string ours;      // our call's label
  std::string baresip;   // baresip's
  Window both;           // kOurs, "alice", "bob", "pulseaudio"
  Window ours_alone;     // kOurs, "pulseaudio"
  Window baresip_alone;  // "alice", "bob", "pulseaudio"
  double ours_rms = 0;
  double baresip_rms = 0;
  std::string detail;
  std::string failure;

  std::vector<double> ratio_per_second() const {
    const auto o = both.per_second_of({kOurs});
    const auto b = both.per_second_of({"alice", "bob"});
    std::vector<double> out;
    for (std::size_t i = 0; i < o.size() && i < b.size(); ++i)
      if (b[i] > 0) out.push_back(o[i] / b[i]);
    return out;
  }
};

PairResult run_pair(const OurCallSettings& ours_settings, const BaresipCallSettings& baresip_settings,
                    std::uint16_t kamailio_port, pid_t pulse_pid, const test::PulseAudioServer& pulse) {
  PairResult r;
  r.ours = ours_settings.label;
  r.baresip = baresip_settings.label;
  const double window_s = call_seconds();
  if (auto e = wait_streams(pulse, 0)) {
    r.failure = "before the calls: " + *e;
    return r;
  }
  auto ours = std::make_unique<OurCall>();
  BaresipCall baresip;
  if (auto s = ours->start(ours_settings); !s) {
    r.failure = s.error().to_string();
    return r;
  }
  if (auto s = baresip.start(baresip_settings, kamailio_port); !s) {
    r.failure = s.error().to_string();
    return r;
  }
  std::this_thread::sleep_for(kSettle);
  if (auto e = wait_streams(pulse, 4)) {
    r.failure = "both calls: " + *e;
    return r;
  }
  auto both = baresip.pids();
  both[kOurs] = ::getpid();
  r.both = sample(both, window_s);

  // Ours alone: the server's share of it, and its audio.
  baresip.hang_up();
  if (auto e = wait_streams(pulse, 2)) {
    r.failure = "our call alone: " + *e;
    return r;
  }
  std::this_thread::sleep_for(kSettle);
  r.ours_alone = sample({{kOurs, ::getpid()}, {"pulseaudio", pulse_pid}}, window_s / 4);
  r.ours_rms = speaker_rms();
  ours.reset();

  // baresip alone.
  if (auto e = wait_streams(pulse, 0)) {
    r.failure = "after our call: " + *e;
    return r;
  }
  if (auto s = baresip.dial(); !s) {
    r.failure = s.error().to_string();
    return r;
  }
  std::this_thread::sleep_for(kSettle);
  if (auto e = wait_streams(pulse, 2)) {
    r.failure = "baresip's call alone: " + *e;
    return r;
  }
  auto alone = baresip.pids();
  alone["pulseaudio"] = pulse_pid;
  r.baresip_alone = sample(alone, window_s / 4);
  r.baresip_rms = speaker_rms();
  r.detail = baresip.decoders();
  baresip.hang_up();

  if (r.ours_rms < kHeardRms)
    r.failure = fmt::format("no audio arrived in our call (speaker RMS {:.4f})", r.ours_rms);
  else if (r.baresip_rms < kHeardRms)
    r.failure = fmt::format("no audio arrived in baresip's call (speaker RMS {:.4f})", r.baresip_rms);
  return r;
}

// --- the run ---

struct Results {
  double pulse_idle_ms_per_s = 0;
  std::vector<PairResult> pairs;
  std::string failure;
};

std::string f2(double v) { return fmt::format("{:.2f}", v); }

void print(const Results& out) {
  std::vector<std::vector<std::string>> paired{{"ours", "baresip", "ours ms/s", "med / p95", "baresip ms/s",
                                                "med / p95", "ours/baresip med (p95)", "wake-ups/s ours, baresip",
                                                "status"}};
  std::vector<std::vector<std::string>> alone{{"ours", "baresip", "ours ms/s", "+ pulse", "= total",
                                               "baresip ms/s", "+ pulse", "= total", "pulse wake-ups/s ours, baresip",
                                               "RMS ours, baresip"}};
  for (const auto& p : out.pairs) {
    if (p.both.seconds == 0) {
      paired.push_back({p.ours, p.baresip, "-", "-", "-", "-", "-", "-", "FAILED: " + p.failure});
      continue;
    }
    const auto o = summarize(p.both.per_second_of({kOurs}));
    const auto b = summarize(p.both.per_second_of({"alice", "bob"}));
    const auto ratio = summarize(p.ratio_per_second());
    paired.push_back({p.ours, p.baresip, f2(p.both.mean_of({kOurs})), f2(o.median) + " / " + f2(o.p95),
                      f2(p.both.mean_of({"alice", "bob"})), f2(b.median) + " / " + f2(b.p95),
                      f2(ratio.median) + " (" + f2(ratio.p95) + ")",
                      fmt::format("{:.0f}, {:.0f}", p.both.wakeups_of({kOurs}), p.both.wakeups_of({"alice", "bob"})),
                      p.failure.empty() ? "ok" : "FAILED: " + p.failure});
    if (p.baresip_alone.seconds == 0) continue;
    const double oa = p.ours_alone.mean_of({kOurs});
    const double op = p.ours_alone.mean_of({"pulseaudio"});
    const double ba = p.baresip_alone.mean_of({"alice", "bob"});
    const double bp = p.baresip_alone.mean_of({"pulseaudio"});
    alone.push_back({p.ours, p.baresip, f2(oa), f2(op), f2(oa + op), f2(ba), f2(bp), f2(ba + bp),
                     fmt::format("{:.0f}, {:.0f}", p.ours_alone.wakeups_of({"pulseaudio"}),
                                 p.baresip_alone.wakeups_of({"pulseaudio"})),
                     fmt::format("{:.3f}, {:.3f}", p.ours_rms, p.baresip_rms)});
  }
  std::fprintf(stderr,
               "\nCPU per call, both ends, ms of CPU per second of call: the two calls at the same time, %.0f s "
               "(per-second samples give median / p95):\n%s\n",
               call_seconds(), table_text(paired).c_str());
  std::fprintf(stderr,
               "Each call alone for %.0f s, with the PulseAudio daemon's share (idle: %.2f ms/s):\n%s\n",
               call_seconds() / 4, out.pulse_idle_ms_per_s, table_text(alone).c_str());
  for (const auto& p : out.pairs) {
    std::fprintf(stderr, "%s / baresip %s: %s\n", p.ours.c_str(), p.baresip.c_str(), p.detail.c_str());
    for (const auto& [who, where] : p.both.threads)
      std::fprintf(stderr, "    together, %s threads (ms/s): %s\n", who.c_str(), where.c_str());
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
  media::audio::system_device_layer()->rescan();
  baseline_streams = all_pulse_streams(pulse);
  test::Kamailio kamailio;
  if (auto r = kamailio.start(); !r) {
    out.failure = "kamailio: " + r.error().to_string();
    return out;
  }
  std::this_thread::sleep_for(1s);
  out.pulse_idle_ms_per_s = sample({{"pulseaudio", *pulse_pid}}, 10).mean_of({"pulseaudio"});

  const std::vector<std::string> opus_like_ours = {
      "opus_stereo\t\tno",      "opus_sprop_stereo\tno", "opus_bitrate\t\t32000", "opus_application\tvoip",
      "opus_inbandfec\t\tyes", "opus_packet_loss\t10",  "opus_complexity\t\t9"};
  const BaresipCallSettings opus_matched{"Opus, settings as ours", "opus/48000/2", opus_like_ours};
  const BaresipCallSettings opus_tests{"Opus, tests' config (stereo, 28 kbit/s)", "opus/48000/2", {}};
  const BaresipCallSettings g722{"G.722", "G722/16000/1", {}};
  const BaresipCallSettings pcmu{"G.711 PCMU", "PCMU/8000/1", {}};
  const OurCallSettings our_opus{"Opus", CodecId::Opus, 111, false};
  const OurCallSettings our_opus_dsp{"Opus + echo cancellation + noise suppression", CodecId::Opus, 111, true};
  const OurCallSettings our_g722{"G.722", CodecId::G722, 9, false};
  const OurCallSettings our_pcmu{"G.711 PCMU", CodecId::Pcmu, 0, false};
  const std::vector<std::pair<OurCallSettings, BaresipCallSettings>> plan = {
      {our_opus, opus_matched}, {our_opus_dsp, opus_matched}, {our_g722, g722},
      {our_pcmu, pcmu},         {our_opus, opus_tests},
  };
  // ZP_BENCH_ONLY="text": only the pairs whose "ours / baresip" labels hold it.
  const char* only = std::getenv("ZP_BENCH_ONLY");
  for (const auto& [o, b] : plan) {
    if (only && (o.label + " / " + b.label).find(only) == std::string::npos) continue;
    out.pairs.push_back(run_pair(o, b, kamailio.port(), *pulse_pid, pulse));
    const auto& p = out.pairs.back();
    std::fprintf(stderr, "%s / baresip %s: %s\n", o.label.c_str(), b.label.c_str(),
                 p.failure.empty() ? "done" : ("FAILED: " + p.failure).c_str());
  }
  print(out);
  return out;
}

const Results& results() {
  static const Results r = measure();
  return r;
}

const PairResult* pair_of(const std::string& ours, const std::string& baresip) {
  const auto& r = results();
  if (!r.failure.empty()) {
    std::fprintf(stderr, "not measured: %s\n", r.failure.c_str());
    return nullptr;
  }
  for (const auto& p : r.pairs)
    if (p.ours == ours && p.baresip == baresip && p.failure.empty()) return &p;
  return nullptr;
}

void register_pair(const std::string& ours, const std::string& baresip) {
  register_figures(
      "media_cpu/" + ours + " vs baresip " + baresip,
      [ours, baresip]() -> std::map<std::string, double> {
        const PairResult* p = pair_of(ours, baresip);
        if (!p) return {};
        const auto o = summarize(p->both.per_second_of({kOurs}));
        const auto b = summarize(p->both.per_second_of({"alice", "bob"}));
        const auto ratio = summarize(p->ratio_per_second());
        return {{"ours_ms_per_s", p->both.mean_of({kOurs})},
                {"ours_p95_ms_per_s", o.p95},
                {"baresip_ms_per_s", p->both.mean_of({"alice", "bob"})},
                {"baresip_p95_ms_per_s", b.p95},
                {"ratio_median", ratio.median},
                {"ours_alone_with_pulse_ms_per_s", p->ours_alone.mean_of({kOurs, "pulseaudio"})},
                {"baresip_alone_with_pulse_ms_per_s", p->baresip_alone.mean_of({"alice", "bob", "pulseaudio"})}};
      },
      [ours, baresip] {
        const PairResult* p = pair_of(ours, baresip);
        return p ? p->both.seconds : 0.0;
      });
}

const bool registered = [] {
  register_pair("Opus", "Opus, settings as ours");
  register_pair("Opus + echo cancellation + noise suppression", "Opus, settings as ours");
  register_pair("G.722", "G.722");
  register_pair("G.711 PCMU", "G.711 PCMU");
  register_pair("Opus", "Opus, tests' config (stereo, 28 kbit/s)");
  return true;
}();

}  // namespace
}  // namespace zp::bench
