// A call's sound devices on PortAudio, against a private PulseAudio server:
// the devices are listed and opened by name (or the default), the
// microphone's sine is captured at its frequency, and what the call plays
// arrives at the chosen sink.
#include "media/audio/audio.h"

#include "support/pulseaudio.h"
#include "support/signal_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

namespace zp::media::audio {
namespace {

using namespace std::chrono_literals;
using testing::Contains;

constexpr unsigned mic_hz = 700;

class AudioPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.failure();
    layer_->rescan();  // an earlier test in this process may have used another server
  }

  std::vector<std::int16_t> capture_for(std::chrono::milliseconds settle, std::chrono::milliseconds length,
                                        std::uint32_t rate_hz) {
    std::this_thread::sleep_for(settle);
    (void)drain();
    std::this_thread::sleep_for(length);
    auto out = drain();
    out.resize(std::min<std::size_t>(out.size(), length.count() * rate_hz / 1000));
    return out;
  }

  std::vector<std::int16_t> drain() {
    std::vector<std::int16_t> out(kRingMaxSamples);
    out.resize(capture_->pop(out));
    return out;
  }

  test::PulseAudioServer server_{mic_hz};
  std::shared_ptr<DeviceLayer> layer_ = system_device_layer();
  std::shared_ptr<RingBuffer> capture_ = ring_buffer();
  std::shared_ptr<RingBuffer> playback_ = ring_buffer();
};

TEST_F(AudioPeerTest, ListsThePulseDevicesByName) {
  const auto names = list_devices(*layer_);
  for (const char* name : {"zp_speaker", "zp_headset", "zp_tone", "zp_silence", "default"}) {
    EXPECT_THAT(names.inputs, Contains(name));
    EXPECT_THAT(names.outputs, Contains(name));
  }
}

TEST_F(AudioPeerTest, CapturesTheMicrophoneByNameOrFallsBackToTheDefault) {
  const struct {
    std::optional<std::string> name;
    bool tone;
  } cases[] = {{"zp_tone", true}, {std::nullopt, true}, {"no such microphone", true}, {"zp_silence", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(default)"));
    auto streams = open(*layer_, capture_, playback_, c.name, std::nullopt);
    ASSERT_TRUE(streams.has_value()) << streams.error().to_string();
    const auto rate = streams->input_rate_hz;
    const auto got = capture_for(300ms, 1000ms, rate);
    ASSERT_GT(got.size(), rate * 9 / 10) << "the device delivered too little";
    if (c.tone) {
      // module-sine plays at amplitude 0.5.
      EXPECT_NEAR(test::zero_crossing_hz(got, rate), mic_hz, 3.0);
      EXPECT_NEAR(test::tone_amplitude(got, mic_hz, rate), 0.5, 0.05);
      EXPECT_NEAR(test::rms(got), 0.354, 0.04);
    } else {
      EXPECT_LT(test::rms(got), 0.001);
    }
  }
}

// ALSA's view of a PulseAudio device says 44.1 kHz, but the device takes
// 48 kHz, which the codecs' rates divide; asked once more after a rescan.
TEST_F(AudioPeerTest, DevicesOpenAt48kHzWhereTheyTakeIt) {
  for (int round = 0; round < 2; ++round) {
    if (round == 1) layer_->rescan();
    auto streams = open(*layer_, capture_, playback_, "zp_tone", "zp_speaker");
    ASSERT_TRUE(streams.has_value()) << streams.error().to_string();
    EXPECT_EQ(streams->input_rate_hz, 48000u);
    EXPECT_EQ(streams->output_rate_hz, 48000u);
  }
}

TEST_F(AudioPeerTest, PlaybackArrivesAtTheChosenSink) {
  const struct {
    std::optional<std::string> name;
    const char* sink;
    const char* other;
  } cases[] = {{"zp_headset", "zp_headset", "zp_speaker"},
               {"zp_speaker", "zp_speaker", "zp_headset"},
               {std::nullopt, "zp_speaker", "zp_headset"},
               {"no such speaker", "zp_speaker", "zp_headset"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(default)"));
    auto streams = open(*layer_, capture_, playback_, std::nullopt, c.name);
    ASSERT_TRUE(streams.has_value()) << streams.error().to_string();
    // Two seconds of 1 kHz at amplitude 0.5 in the device's rate.
    const auto rate = streams->output_rate_hz;
    std::vector<std::int16_t> tone(2 * rate);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<std::int16_t>(16384.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    playback_->trim_to(0);
    playback_->push(tone);
    test::PulseRecording wanted(std::string(c.sink) + ".monitor", 48000, 48000);
    test::PulseRecording other(std::string(c.other) + ".monitor", 48000, 48000);
    const auto heard = wanted.finish(5000ms);
    const auto quiet = other.finish(5000ms);
    ASSERT_EQ(heard.size(), 48000u);
    ASSERT_EQ(quiet.size(), 48000u);
    // The second half (past the start-up latency, before the ring runs dry)
    // in 20 ms pieces: a loaded machine may stall the stream for a moment.
    std::size_t clean = 0, pieces = 0;
    for (std::size_t at = 24000; at + 960 <= heard.size(); at += 960, ++pieces) {
      const auto piece = std::span(heard).subspan(at, 960);
      if (std::abs(test::tone_amplitude(piece, 1000, 48000) - 0.5) < 0.03 &&
          std::abs(test::zero_crossing_hz(piece, 48000) - 1000) < 60)
        ++clean;
    }
    EXPECT_GE(clean, pieces * 3 / 4) << clean << " of " << pieces << " pieces hold the 1 kHz tone";
    EXPECT_LT(test::rms(quiet), 0.001);
  }
}

// PortAudio has no error callback of its own: a stream whose sound server
// goes away stops, and the layer reports it from the finished callback.
TEST_F(AudioPeerTest, StreamsThatLoseTheirServerAreReportedOnStandardError) {
  auto streams = open(*layer_, capture_, playback_, std::nullopt, std::nullopt);
  ASSERT_TRUE(streams.has_value()) << streams.error().to_string();
  std::this_thread::sleep_for(300ms);
  testing::internal::CaptureStderr();
  server_.stop();
  std::this_thread::sleep_for(1500ms);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr("audio input error: stream stopped"));
  EXPECT_THAT(err, testing::HasSubstr("audio output error: stream stopped"));
}

}  // namespace
}  // namespace zp::media::audio
