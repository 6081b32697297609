// Two media sessions in one process, on loopback UDP and fake sound devices
// clocked in real time, as a call runs: Opus with echo cancellation and
// noise suppression, G.722 and G.711 without. Reports
// - cpu_ms_per_call_s: CPU time of the whole call (both ends) per second of
//   call, less the CPU of the threads that play the devices here;
// - delay_ms_median / _max: from a click entering A's capture ring to its
//   arrival in B's playback ring (drained every millisecond, so nothing waits
//   in it). A real output device adds its own buffer on top.
#include "media/session/session.h"
#include "support/fake_audio_devices.h"
#include "support/runtime.h"
#include "util/udp_socket.h"


#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zp::media::MediaParams;
using zp::media::MediaSession;
using zp::media::audio::Direction;
using zp::media::audio::SampleFormat;
using zp::media::codec::CodecId;
using Clock = std::chrono::steady_clock;

// Buffer sizes derive from this rate: a 200th of it is 240 samples or 5 ms, a 100th is 480 samples
// or 10 ms.
constexpr std::uint32_t kDeviceRate = 48000;
constexpr auto kCallLength = 8s;
// Must stay longer than the delay being measured, because an arrival later than the next click is
// no longer matched to the click that caused it.
constexpr auto kClickEvery = 400ms;
// An eighth of the click's peak of 16000, so a click made quieter on the way still counts as heard
// while low noise does not.
constexpr int kThreshold = 2000;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::shared_ptr<zp::test::FakeDeviceLayer> fake_devices() {
  auto layer = std::make_shared<zp::test::FakeDeviceLayer>();
  const zp::media::audio::StreamConfig mono{1, kDeviceRate, SampleFormat::I16};
  layer->add({"Mic", true, false, mono, {}, {}, {}});
  layer->add({"Speaker", false, true, mono, {}, {}, {}});
  layer->set_default(Direction::Capture, "Mic");
  layer->set_default(Direction::Playback, "Speaker");
  return layer;
}

// 5 ms of 1 kHz at half scale.
std::vector<std::int16_t> click() {
  // 240 samples hold five whole periods of 48 samples, so the tone starts at zero and ends close
  // to it.
  std::vector<std::int16_t> c(kDeviceRate / 200);
  for (std::size_t i = 0; i < c.size(); ++i)
    c[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * i / kDeviceRate));
  return c;
}

struct CallResult {
  double cpu_s = 0;
  double call_s = 0;
  std::vector<double> delays_ms;
};

// Both sockets are bound before either session starts, since each side's parameters need the port
// the system chose for the other.
CallResult run_call(CodecId codec, std::uint8_t payload_type, bool dsp) {
  zp::test::Runtime runtime;
  auto bind = [&] { return *zp::util::UdpSocket::bind(runtime.executor(), {asio::ip::address_v4::loopback(), 0}); };
  auto sock_a = bind();
  auto sock_b = bind();
  auto layer_a = fake_devices();
  auto layer_b = fake_devices();
  auto params = [&](asio::ip::udp::endpoint remote) {
    MediaParams p;
    p.remote_user = "bench";
    p.remote = zp::util::to_socket_address(remote);
    p.controls = std::make_shared<zp::media::AudioControls>();
    p.dsp = {dsp, dsp, false, false};
    p.codec = codec;
    p.payload_type = payload_type;
    return p;
  };
  auto start = [&](MediaParams p, std::shared_ptr<zp::util::UdpSocket> s, std::shared_ptr<zp::test::FakeDeviceLayer> l) {
    return runtime.run(MediaSession::start(std::move(p), std::move(s), std::make_shared<std::atomic<bool>>(false),
                                           [](std::string_view) {}, MediaSession::Options{std::move(l), 3000ms}));
  };

  // Both clocks are read before the sessions start and again after they are destroyed, so setup
  // and teardown count, and call_s comes out a little over 8 s.
  const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto t0 = Clock::now();
  auto a = start(params(sock_b->local_endpoint()), sock_a, layer_a);
  auto b = start(params(sock_a->local_endpoint()), sock_b, layer_b);
  auto mic_a = layer_a->wait_for_stream(0, 1000ms);
  auto spk_a = layer_a->wait_for_stream(1, 1000ms);
  auto mic_b = layer_b->wait_for_stream(0, 1000ms);
  auto spk_b = layer_b->wait_for_stream(1, 1000ms);

  // Guards both click lists while the device threads run; after the joins they are read without
  // it.
  std::mutex mu;
  std::vector<Clock::time_point> clicks_sent;
  std::vector<Clock::time_point> clicks_heard;
  std::atomic<double> device_cpu{0};

  // Each end's devices: 10 ms capture buffers, playback drained every 1 ms.
  auto device_thread = [&](bool is_a) {
    const auto c = click();
    const std::vector<std::int16_t> quiet(kDeviceRate / 100, 0);
    auto mic = is_a ? mic_a : mic_b;
    auto speaker = is_a ? spk_a : spk_b;
    // Advanced by a fixed 10 ms rather than set from the current time, so a late wake-up does not
    // slow the capture rate: later passes deliver the overdue buffers, one per pass.
    auto next_capture = Clock::now();
    auto next_click = Clock::now() + 1s;  // after the echo canceller has settled in
    bool in_click = false;
    const auto end = t0 + kCallLength;
    while (Clock::now() < end) {
      const auto now = Clock::now();
      if (now >= next_capture) {
        std::vector<std::int16_t> buf = quiet;
        if (is_a && now >= next_click) {
          std::copy(c.begin(), c.end(), buf.begin());
          next_click += kClickEvery;
          std::lock_guard lk(mu);
          // Stamped before the buffer is delivered, so the delivery itself is part of the delay.
          clicks_sent.push_back(Clock::now());
          mic->deliver(buf);
        } else {
          mic->deliver(buf);
        }
        next_capture += 10ms;
      }
      // 4800 samples are 100 ms at the device rate, against a pass of about 1 ms.
      if (auto out = speaker->render<std::int16_t>(4800)) {
        const bool loud = std::any_of(out->begin(), out->end(), [](std::int16_t v) { return std::abs(v) > kThreshold; });
        if (!is_a && loud && !in_click) {
          std::lock_guard lk(mu);
          clicks_heard.push_back(Clock::now());
        }
        // Ends a click at a lower level than the one that starts it, so a fading tail is not
        // counted twice. With chunk peaks of 9000, 1500 and 300, the first is recorded, the second
        // keeps the click open (above 500) and the third closes it.
        if (!is_a) in_click = loud || (in_click && std::any_of(out->begin(), out->end(), [](std::int16_t v) {
                                          return std::abs(v) > kThreshold / 4;
                                        }));
      }
      std::this_thread::sleep_for(1ms);
    }
    // The thread clock covers only the calling thread, so each thread reads its own total as its
    // last step. The loop adds it to the shared sum; a failed exchange reloads expected, and the
    // addition is redone.
    double expected = device_cpu.load();
    const double mine = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    while (!device_cpu.compare_exchange_weak(expected, expected + mine)) {
    }
  };
  std::thread dev_a(device_thread, true);
  std::thread dev_b(device_thread, false);
  dev_a.join();
  dev_b.join();
  a.reset();
  b.reset();
  const auto t1 = Clock::now();
  const double cpu1 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);

  runtime.shutdown();

  CallResult r;
  // Valid only after both joins, when each device thread has added its share.
  r.cpu_s = cpu1 - cpu0 - device_cpu.load();
  r.call_s = std::chrono::duration<double>(t1 - t0).count();
  // Pair each click with the first arrival after it and before the next.
  std::size_t h = 0;
  // Both lists are in time order, so h only moves forward. With clicks sent at 1000 and 1400 ms
  // and one arrival at 1470, the first click gets no delay and the arrival stays for the second,
  // giving 70 ms.
  for (std::size_t i = 0; i < clicks_sent.size(); ++i) {
    while (h < clicks_heard.size() && clicks_heard[h] < clicks_sent[i]) ++h;
    if (h == clicks_heard.size()) break;
    // The last click has no successor, so any later arrival is accepted.
    const auto next = i + 1 < clicks_sent.size() ? clicks_sent[i + 1] : Clock::time_point::max();
    if (clicks_heard[h] < next) r.delays_ms.push_back(std::chrono::duration<double, std::milli>(clicks_heard[h] - clicks_sent[i]).count());
  }
  return r;
}

void report(benchmark::State& state, CodecId codec, std::uint8_t pt, bool dsp) {
  CallResult r;
  for (auto _ : state) {
    r = run_call(codec, pt, dsp);
    state.SetIterationTime(r.call_s);
  }
  std::sort(r.delays_ms.begin(), r.delays_ms.end());
  state.counters["cpu_ms_per_call_s"] = 1000.0 * r.cpu_s / r.call_s;
  // Counts clicks paired with an arrival, not every loud burst heard.
  state.counters["clicks_heard"] = static_cast<double>(r.delays_ms.size());
  if (!r.delays_ms.empty()) {
    // With an even count this is the upper of the two middle values: of four delays, the third.
    state.counters["delay_ms_median"] = r.delays_ms[r.delays_ms.size() / 2];
    state.counters["delay_ms_max"] = r.delays_ms.back();
  }
}

void BM_CallOpusEchoCancelNoiseSuppress(benchmark::State& state) { report(state, CodecId::Opus, 111, true); }
void BM_CallG722(benchmark::State& state) { report(state, CodecId::G722, 9, false); }
void BM_CallPcmu(benchmark::State& state) { report(state, CodecId::Pcmu, 0, false); }

// One iteration is a whole real-time call, and its manual time is the call's length; the results
// are in the counters.
BENCHMARK(BM_CallOpusEchoCancelNoiseSuppress)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CallG722)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CallPcmu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
