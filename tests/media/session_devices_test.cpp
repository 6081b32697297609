// Media sessions with sound devices, on the fake device layer: the audio
// thread's outcome in the log, sound from one call's microphone to the
// other's speaker, hold, the playback bound under a flood, and devices that
// fail or never answer.
#include "media/session/session.h"

#include "session_fixture.h"
#include "support/fake_audio_devices.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>

namespace zp::media {
namespace {

using audio::Direction;
using audio::SampleFormat;
using audio::StreamConfig;
using codec::CodecId;
using namespace std::chrono_literals;
using test::Logs;
using test::Runtime;
using test::UdpPeer;
using zp::test::FakeDevice;
using zp::test::FakeDeviceLayer;
using zp::test::FakeStream;

// Gives each side of a call its own layer with one capture and one playback device, both set as
// defaults, so a session finds them without being given names.
std::shared_ptr<FakeDeviceLayer> devices(StreamConfig mic, StreamConfig speaker) {
  auto layer = std::make_shared<FakeDeviceLayer>();
  layer->add(FakeDevice{"Mic", true, false, mic, {}, {}, {}});
  layer->add(FakeDevice{"Speaker", false, true, speaker, {}, {}, {}});
  layer->set_default(Direction::Capture, "Mic");
  layer->set_default(Direction::Playback, "Speaker");
  return layer;
}

// A device clock: every 10 ms the microphone delivers 10 ms of a sine (mono
// 16-bit) and the speaker asks for 10 ms (mono 16-bit), kept for the test.
class DeviceClock {
 public:
  DeviceClock(std::shared_ptr<FakeStream> mic, std::shared_ptr<FakeStream> speaker, double tone_hz)
      : mic_(std::move(mic)), speaker_(std::move(speaker)), tone_hz_(tone_hz), thread_([this] { run(); }) {}
  // The thread sees the flag at the top of its next pass, so the join normally takes about one 10
  // ms tick.
  ~DeviceClock() {
    stop_.store(true);
    thread_.join();
  }
  // What the speaker played in the last `ms`.
  std::vector<std::int16_t> played_last(int ms) {
    std::lock_guard lk(mu_);
    // At 44100 Hz, 200 ms are 8820 samples. If fewer have been played so far, the min below
    // returns those there are.
    const std::size_t n = static_cast<std::size_t>(speaker_rate() * ms / 1000);
    return std::vector<std::int16_t>(played_.end() - static_cast<std::ptrdiff_t>(std::min(n, played_.size())),
                                     played_.end());
  }
  // Without a speaker nothing is ever added to played_, so the 8000 merely gives the sum a rate.
  double speaker_rate() const { return speaker_ ? speaker_->config().rate_hz : 8000; }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    // Counts samples across buffers, not within one, so the sine runs on without a phase jump
    // every 10 ms.
    std::size_t t = 0;
    while (!stop_.load()) {
      if (mic_) {
        const auto rate = mic_->config().rate_hz;
        std::vector<std::int16_t> buf(rate / 100);
        // The peak of 8000 is about 0.24 of 16-bit full scale.
        for (auto& s : buf) s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * tone_hz_ * t++ / rate));
        mic_->deliver(buf);
      }
      if (speaker_) {
        // When render gives nothing, this tick adds no samples. The lock covers only the append,
        // so played_last never waits for a render.
        if (auto out = speaker_->render<std::int16_t>(speaker_->config().rate_hz / 100)) {
          std::lock_guard lk(mu_);
          played_.insert(played_.end(), out->begin(), out->end());
        }
      }
      // The deadline moves by a fixed step from the previous one, so time spent on the buffers
      // does not add up to drift, and a late pass is followed by shorter sleeps.
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<FakeStream> mic_, speaker_;
  double tone_hz_;
  std::mutex mu_;
  std::vector<std::int16_t> played_;
  std::atomic<bool> stop_{false};
  // Declared last because members are initialised in this order: run() starts at once and uses the
  // mutex, the buffer and the stop flag.
  std::thread thread_;
};

// A's microphone at 48 kHz reaches B's 44.1 kHz speaker through G.722;
// while A holds the call, B hears silence, and after it the tone again.
TEST(MediaSessionDevices, MicrophoneToSpeakerAndHold) {
  Runtime rt;
  auto sock_a = test::loopback_socket(rt);
  auto sock_b = test::loopback_socket(rt);
  auto layer_a = devices({1, 48000, SampleFormat::I16}, {1, 48000, SampleFormat::I16});
  auto layer_b = devices({1, 16000, SampleFormat::I16}, {1, 44100, SampleFormat::I16});
  Logs log_a, log_b;
  auto pa = test::call_params(sock_b->local_endpoint(), CodecId::G722, 9);
  auto pb = test::call_params(sock_a->local_endpoint(), CodecId::G722, 9);
  // call_params turns audio off, so a test that wants devices has to turn it on again.
  pa.no_audio = pb.no_audio = false;
  auto a = test::start_session(rt, pa, sock_a, log_a, {layer_a, 3000ms});
  auto b = test::start_session(rt, pb, sock_b, log_b, {layer_b, 3000ms});
  // The lines are checked without waiting, so start must have logged the outcome of opening the
  // devices before it returns.
  EXPECT_THAT(log_a.lines(), testing::ElementsAre("[MEDIA] audio open: in 48000 Hz / out 48000 Hz"));
  EXPECT_THAT(log_b.lines(), testing::ElementsAre("[MEDIA] audio open: in 16000 Hz / out 44100 Hz"));

  // Stream 0 is the microphone and stream 1 the speaker. Only A's microphone and B's speaker are
  // driven, so a tone at B can only have come over the call.
  DeviceClock clock_a(layer_a->wait_for_stream(0, 1000ms), nullptr, 1000);
  DeviceClock clock_b(nullptr, layer_b->wait_for_stream(1, 1000ms), 0);
  // Measures the last 200 ms at 1000 Hz, the tone clock_a plays. After a change the window still
  // holds older sound for a while, hence the polling below.
  auto amplitude = [&] { return zp::test::tone_amplitude(clock_b.played_last(200), 1000, 44100); };
  ASSERT_TRUE(test::eventually([&] { return amplitude() > 0.15; }, 2000ms)) << amplitude();

  a->set_hold(true);
  EXPECT_TRUE(a->held());
  ASSERT_TRUE(test::eventually([&] { return amplitude() < 0.001; }, 2000ms)) << amplitude();
  a->set_hold(false);
  ASSERT_TRUE(test::eventually([&] { return amplitude() > 0.15; }, 2000ms)) << amplitude();
  // The session got a copy of the parameters, but controls is a shared pointer, so the levels it
  // stores are visible here.
  EXPECT_GT(pb.controls->speaker_level.load(), 0.1f);
  EXPECT_GT(pa.controls->mic_level.load(), 0.1f);
}

// However fast packets come, the speaker's ring holds at most 200 ms.
TEST(MediaSessionDevices, FloodLeavesAtMost200msToPlay) {
  Runtime rt;
  UdpPeer peer;
  auto sock = test::loopback_socket(rt);
  auto layer = devices({1, 48000, SampleFormat::I16}, {1, 48000, SampleFormat::I16});
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcmu, 0);
  p.no_audio = false;
  auto s = test::start_session(rt, p, sock, log, {layer, 3000ms});
  auto speaker = layer->wait_for_stream(1, 1000ms);
  ASSERT_TRUE(speaker);
  // 160 bytes are 20 ms at 8 kHz, so the 1000 packets below carry 20 s of sound. No byte decodes
  // to zero, which lets the test tell sound from filler.
  const test::Bytes loud(160, 0x85);
  for (std::uint16_t seq = 0; seq < 1000; ++seq) {
    peer.send_to(sock->local_endpoint(), test::rtp_datagram(0, seq, seq * 160u, 9, loud));
    if (seq % 100 == 99) std::this_thread::sleep_for(5ms);  // stay within the socket buffer
  }
  std::this_thread::sleep_for(300ms);
  // One buffer of a second, taken with one pop of the ring. On a slow
  // machine the flood may still be arriving: a packet pushed just before
  // its trim can add one packet's worth.
  const auto out = speaker->render<std::int16_t>(48000, 0);
  ASSERT_TRUE(out);
  // Zero samples are what the render was filled up with after the ring ran empty, so the non-zero
  // ones measure what the ring held.
  std::size_t sounding = 0;
  for (auto v : *out) sounding += v != 0;
  // 48000 / 5 = 9600 samples are 200 ms; the 960 allowed on top are one 20 ms packet at 48 kHz.
  EXPECT_GE(sounding, 48000u / 5);
  EXPECT_LE(sounding, 48000u / 5 + 960);
}

TEST(MediaSessionDevices, InputThatCannotOpenLeavesACallWithoutAudio) {
  Runtime rt;
  zp::test::TempDir dir;
  UdpPeer peer;
  auto sock = test::loopback_socket(rt);
  auto layer = std::make_shared<FakeDeviceLayer>();
  // The microphone carries an open error while the speaker has none: one failing direction is
  // enough for the call to report audio as unavailable.
  layer->add(FakeDevice{"Mic", true, false, {1, 48000, SampleFormat::I16}, {}, "device is busy", {}});
  layer->add(FakeDevice{"Speaker", false, true, {1, 48000, SampleFormat::I16}, {}, {}, {}});
  layer->set_default(Direction::Capture, "Mic");
  layer->set_default(Direction::Playback, "Speaker");
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcmu, 0);
  p.no_audio = false;
  // The default directory from call_params does not exist, so a test that records must name its
  // own.
  p.record_dir = dir.path().string();
  p.controls->record.store(true);
  auto s = test::start_session(rt, p, sock, log, {layer, 3000ms});
  EXPECT_EQ(log.lines().at(0), "[MEDIA] audio unavailable: device is busy");

  const auto sent = peer.receive(500ms);
  ASSERT_TRUE(sent) << "still sends";
  // 0x7F is a mu-law code for zero, so the call keeps sending 20 ms packets of silence in place of
  // the microphone.
  EXPECT_EQ(sent->payload, test::Bytes(160, 0x7F));
  // The packets must not go out before the recording runs, or the exact count at the end would
  // fall short.
  ASSERT_TRUE(log.wait_for("[REC] recording to "));
  for (std::uint16_t seq = 0; seq < 5; ++seq)
    peer.send_to(sock->local_endpoint(), test::rtp_datagram(0, seq, seq * 160u, 9, test::Bytes(160, 0x90)));
  // Gives the five packets time to be received before the session is destroyed, which finishes the
  // file.
  std::this_thread::sleep_for(100ms);
  s.reset();
  const auto saved = log.wait_for("[REC] saved ", 2000ms);
  ASSERT_TRUE(saved);
  const auto wav = test::read_stereo_wav(saved->substr(std::string("[REC] saved ").size()));
  ASSERT_TRUE(wav);
  std::size_t received = 0;
  for (auto v : wav->right) received += v != 0;
  // 0x90 decodes to a non-zero value, so each of the 5 x 160 = 800 received samples counts once in
  // the right channel.
  EXPECT_EQ(received, 5u * 160) << "still receives and records";
}

// A sound system that never answers: the call waits a bounded time, then
// runs without audio and says so.
class SilentLayer final : public audio::DeviceLayer {
 public:
  // One-way: once the flag is set, calls already waiting return and later ones no longer block.
  void release() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  Result<std::vector<audio::Device>> devices(Direction) override {
    block();
    return std::vector<audio::Device>{};
  }
  std::optional<audio::Device> default_device(Direction) override {
    block();
    return std::nullopt;
  }
  // This and the two build functions fail at once; only the device queries hang.
  Result<StreamConfig> default_config(const audio::Device&, Direction) override { return fail("none"); }
  Result<std::unique_ptr<audio::Stream>> build_input_stream(const audio::Device&, const StreamConfig&,
                                                            audio::InputCallback, audio::ErrorCallback) override {
    return fail("none");
  }
  Result<std::unique_ptr<audio::Stream>> build_output_stream(const audio::Device&, const StreamConfig&,
                                                             audio::OutputCallback, audio::ErrorCallback) override {
    return fail("none");
  }

 private:
  void block() {
    std::unique_lock lk(mu_);
    // The predicate covers spurious wake-ups and a release that came before the wait.
    cv_.wait(lk, [&] { return released_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(MediaSessionDevices, DevicesThatNeverAnswerAreWaitedForABoundedTime) {
  Runtime rt;
  UdpPeer peer;
  auto layer = std::make_shared<SilentLayer>();
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcmu, 0);
  p.no_audio = false;
  const auto t0 = std::chrono::steady_clock::now();
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log, {layer, 300ms});
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Frees a call still stuck in block() before teardown, so that no thread is left waiting on the
  // layer.
  layer->release();
  // The lower bound shows that the full 300 ms were granted; the upper one is loose so that a slow
  // machine does not fail it.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 10s) << "waited for the devices without a bound";
  EXPECT_THAT(log.lines(),
              testing::ElementsAre("[MEDIA] audio unavailable: no answer from the sound devices within 300 ms"));
  EXPECT_TRUE(peer.receive(500ms)) << "the call runs without audio";
}

TEST(MediaSessionDevices, ReleaseClosesTheDevices) {
  Runtime rt;
  UdpPeer peer;
  // Stereo float at 44.1 kHz differs from Opus's 48 kHz.
  auto layer = devices({2, 44100, SampleFormat::F32}, {2, 44100, SampleFormat::F32});
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Opus, 111);
  p.no_audio = false;
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log, {layer, 3000ms});
  auto mic = layer->wait_for_stream(0, 1000ms);
  auto speaker = layer->wait_for_stream(1, 1000ms);
  // Both streams must be open first, otherwise their closing would prove nothing and the calls
  // below would use null pointers.
  ASSERT_TRUE(mic && speaker);
  EXPECT_FALSE(mic->closed());
  s.reset();
  // Waits instead of checking once, as the closing may finish after reset returns.
  EXPECT_TRUE(mic->wait_closed(2000ms));
  EXPECT_TRUE(speaker->wait_closed(2000ms));
}

TEST(MediaSessionDevices, NoAudioOpensNothing) {
  Runtime rt;
  UdpPeer peer;
  auto layer = devices({1, 48000, SampleFormat::I16}, {1, 48000, SampleFormat::I16});
  Logs log;
  auto s = test::start_session(rt, test::call_params(peer.endpoint(), CodecId::Pcmu, 0), test::loopback_socket(rt),
                               log, {layer, 3000ms});
  // A received packet shows that the call is already running, so the empty stream list and log
  // below are not just a matter of looking too early.
  EXPECT_TRUE(peer.receive(500ms));
  EXPECT_TRUE(layer->streams().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace zp::media
