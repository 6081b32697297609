// The tone player on the fake device layer, where the test is the device's
// clock: what the player writes into the stream is measured exactly.
#include "media/tones/tone_player.h"

#include "support/allocation_counter.h"
#include "support/fake_audio_devices.h"
#include "support/signal_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace zp::media::tones {
namespace {

using namespace std::chrono_literals;
using audio::Direction;
using audio::SampleFormat;
using audio::StreamConfig;
using test::FakeDevice;
using test::FakeDeviceLayer;
using test::FakeStream;
using Clock = std::chrono::steady_clock;

FakeDevice output_device(std::string name, StreamConfig config) {
  FakeDevice d;
  d.name = std::move(name);
  d.playback = true;
  d.config = config;
  return d;
}

// Renders `frames` frames in device buffers of 480 frames and returns the
// first channel, checking that every channel carries the same value.
template <class T>
std::vector<T> pull(FakeStream& stream, std::size_t frames) {
  const std::size_t channels = std::max<std::size_t>(stream.config().channels, 1);
  std::vector<T> mono;
  while (mono.size() < frames) {
    const std::size_t n = std::min<std::size_t>(480, frames - mono.size());
    const auto buffer = stream.render<T>(n * channels);
    if (!buffer) {
      ADD_FAILURE() << "the stream stopped running";
      return mono;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 1; c < channels; ++c)
        EXPECT_EQ((*buffer)[i * channels + c], (*buffer)[i * channels]);
      mono.push_back((*buffer)[i * channels]);
    }
  }
  return mono;
}

// The player starts its stream a moment before it sets the sound, so the
// first buffers may be silent: pulls one frame at a time up to the first
// non-zero value and returns it (0 when none came within 2 s).
template <class T>
T wait_for_sound(FakeStream& stream) {
  const auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    const auto v = pull<T>(stream, 1);
    if (v.empty()) return T{};
    if (v[0] != T{}) return v[0];
  }
  return T{};
}

class TonePlayerTest : public testing::Test {
 protected:
  TonePlayerTest() {
    layer_->add(output_device("Speakers", {2, 48000, SampleFormat::F32}));
    layer_->add(output_device("Headset", {1, 16000, SampleFormat::I16}));
    layer_->add(output_device("Old Card", {2, 48000, SampleFormat::U16}));
    layer_->set_default(Direction::Playback, "Speakers");
  }

  std::shared_ptr<FakeStream> stream(std::size_t n = 0) { return layer_->wait_for_stream(n, 2000ms); }

  std::shared_ptr<FakeDeviceLayer> layer_ = std::make_shared<FakeDeviceLayer>();
};

// The exact runs a tone must write: a sounding segment of n samples begins
// with one zero (its fade starts at 0) and then sounds for n - 1.
std::vector<test::SampleRun> expected_runs(Tone tone, double rate_hz, int cycles) {
  std::vector<test::SampleRun> runs;
  std::size_t at = 0;
  auto silence = [&](std::size_t n) {
    if (!runs.empty() && !runs.back().sounding)
      runs.back().length += n;
    else
      runs.push_back({false, at, n, 0.0});
    at += n;
  };
  for (int c = 0; c < cycles; ++c) {
    for (const auto& s : tone_recipe(tone).segments) {
      const auto n = static_cast<std::size_t>(s.duration_ms * rate_hz / 1000.0);
      if (s.freq1_hz == 0.0f) {
        silence(n);
      } else {
        silence(1);
        runs.push_back({true, at, n - 1, s.freq1_hz});
        at += n - 1;
      }
    }
  }
  return runs;
}

TEST_F(TonePlayerTest, WritesEveryToneWithItsExactCadence) {
  const Tone tones[] = {Tone::Ring,        Tone::Ringback,  Tone::Ended,
                        Tone::CallWaiting, Tone::dtmf('5'), Tone::dtmf('#')};
  TonePlayer player(layer_, std::nullopt);
  std::size_t streams = 0;
  for (const Tone tone : tones) {
    SCOPED_TRACE(testing::Message() << "tone " << int(tone.kind()) << " " << tone.key());
    const auto recipe = tone_recipe(tone);
    const int cycles = recipe.looping ? 2 : 1;
    const auto want = expected_runs(tone, 48000, cycles);
    const std::size_t length = want.back().start + want.back().length;
    std::vector<double> candidates;
    for (const auto& s : recipe.segments) {
      if (s.freq1_hz != 0.0f) candidates.push_back(s.freq1_hz);
    }

    player.play(tone);
    auto s = stream(streams);
    ASSERT_TRUE(s);
    // Every sounding segment begins with a 0; the tones begin with a sounding one.
    std::vector<float> out = {0.0f, wait_for_sound<float>(*s)};
    ASSERT_NE(out[1], 0.0f) << "nothing played";
    const auto rest = pull<float>(*s, length - out.size() + (recipe.looping ? 0 : 4800));
    out.insert(out.end(), rest.begin(), rest.end());
    auto got = test::sample_runs(out, 48000, candidates);
    if (!recipe.looping) {
      EXPECT_FALSE(got.back().sounding);
      EXPECT_EQ(got.back().start, length);
      got.pop_back();
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].sounding, want[i].sounding);
      EXPECT_EQ(got[i].start, want[i].start);
      EXPECT_EQ(got[i].length, want[i].length);
      EXPECT_EQ(got[i].freq_hz, want[i].freq_hz);
    }
    // Stop, then let the idle check close the stream so that the next tone opens a new one.
    player.stop();
    EXPECT_TRUE(s->wait_closed(2000ms));
    ++streams;
  }
}

TEST_F(TonePlayerTest, RingPeaksNearItsLevelOnA16BitDevice) {
  TonePlayer player(layer_, "Headset");
  player.play(Tone::Ring);
  auto s = stream();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->device(), "Headset");
  ASSERT_NE(wait_for_sound<std::int16_t>(*s), 0);
  const auto out = pull<std::int16_t>(*s, 16000 * 3);
  const auto peak = *std::max_element(out.begin(), out.end());
  EXPECT_LE(peak, 9830);  // 0.3 x 32767, toward zero
  EXPECT_GE(peak, 9790);
  EXPECT_GE(-*std::min_element(out.begin(), out.end()), 9790);
}

TEST_F(TonePlayerTest, VolumeAppliesAtOnceAndToLaterTones) {
  TonePlayer player(layer_, std::nullopt);
  player.play(Tone::Ring);
  auto s = stream();
  ASSERT_TRUE(s);
  // Wait until the ring sounds, then follow it against a reference synth.
  const float head = wait_for_sound<float>(*s);
  Synth reference(Tone::Ring, 48000);
  reference.next_sample();  // the zero before the first sounding sample
  EXPECT_EQ(head, reference.next_sample());

  player.set_volume(0.5f);
  bool switched = false;
  for (int chunk = 0; chunk < 2000 && !switched; ++chunk) {
    for (const float v : pull<float>(*s, 48)) {
      const float full = reference.next_sample();
      if (!switched && v != full && full != 0.0f) {
        switched = true;
        ASSERT_EQ(v, full * 0.5f);
      } else if (switched) {
        ASSERT_EQ(v, full * 0.5f);  // no ramp: halved from one sample to the next
      } else {
        ASSERT_EQ(v, full);
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(switched) << "the volume never changed";

  // Silence first, so that the next sound is the key tone's.
  player.stop();
  std::this_thread::sleep_for(50ms);
  (void)pull<float>(*s, 480);
  player.play(Tone::dtmf('1'));
  const float key = wait_for_sound<float>(*s);
  Synth dtmf(Tone::dtmf('1'), 48000);
  dtmf.next_sample();
  EXPECT_EQ(key, dtmf.next_sample() * 0.5f);
  for (const float v : pull<float>(*s, 1000)) ASSERT_EQ(v, dtmf.next_sample() * 0.5f);
}

TEST_F(TonePlayerTest, ClosesTheStreamAboutHalfASecondAfterTheSoundEnds) {
  TonePlayer player(layer_, std::nullopt);
  player.play(Tone::Ended);
  auto s = stream();
  ASSERT_TRUE(s);
  // Be the device's clock: 10 ms buffers in real time, noting when the last sound left.
  Clock::time_point sound_ended{};  // zero while sounding or before any sound
  bool sounded = false;
  auto next = Clock::now();
  while (s->running()) {
    const auto buffer = s->render<float>(2 * 480);
    if (!buffer) break;
    const bool sounding = std::any_of(buffer->begin(), buffer->end(), [](float v) { return v != 0.0f; });
    if (sounding) {
      sounded = true;
      sound_ended = {};
    } else if (sounded && sound_ended == Clock::time_point{}) {
      sound_ended = Clock::now();
    }
    next += 10ms;
    std::this_thread::sleep_until(next);
    ASSERT_LT(Clock::now() - s->built_at(), 20s) << "never closed";
  }
  ASSERT_TRUE(s->wait_closed(100ms));
  ASSERT_NE(sound_ended, Clock::time_point{});
  const auto after = *s->closed_at() - sound_ended;
  EXPECT_GT(after, 0ms);
  // Half a second of silence closes it; how close to that a busy machine
  // comes is for the benchmarks. A close that waits for anything else misses this.
  EXPECT_LT(after, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(after).count() << " ms";
}

TEST_F(TonePlayerTest, StopLeavesTheStreamSilentUntilTheIdleCheck) {
  TonePlayer player(layer_, std::nullopt);
  player.play(Tone::Ring);
  auto s = stream();
  ASSERT_TRUE(s);
  std::this_thread::sleep_for(700ms);  // longer than the idle check: a looping tone never finishes
  EXPECT_TRUE(s->running());
  const auto stopped = Clock::now();
  player.stop();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(s->running());
  for (const float v : pull<float>(*s, 4800)) ASSERT_EQ(v, 0.0f);
  ASSERT_TRUE(s->wait_closed(20s));
  const auto after = *s->closed_at() - stopped;
  EXPECT_GE(after, 500ms);
  EXPECT_LT(after, 5s);
}

TEST_F(TonePlayerTest, SetDeviceSwitchesOnlyForAnotherName) {
  TonePlayer player(layer_, "Speakers");
  player.play(Tone::Ringback);
  auto first = stream();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->device(), "Speakers");

  player.set_device("Speakers");  // the same: keeps playing
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(first->running());
  const auto sound = pull<float>(*first, 4800);
  EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](float v) { return v != 0.0f; }));

  player.set_device("Headset");  // another: stops it at once
  ASSERT_TRUE(first->wait_closed(1000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(layer_->streams().size(), 1u);  // nothing plays, so nothing opens

  player.play(Tone::Ringback);
  auto second = stream(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->device(), "Headset");

  player.set_device(std::nullopt);  // the default is another device too
  ASSERT_TRUE(second->wait_closed(1000ms));
  player.play(Tone::dtmf('9'));
  auto third = stream(2);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->device(), "Speakers");
}

TEST_F(TonePlayerTest, UnsignedDevicesPlayNothingAndFailedOpensAreRetried) {
  FakeDevice broken = output_device("Broken", {2, 48000, SampleFormat::F32});
  broken.start_error = "cannot start";
  layer_->add(broken);

  TonePlayer player(layer_, "Old Card");
  player.play(Tone::Ring);
  player.play_wav(std::make_shared<const wav::Audio>(wav::Audio{{1, 2, 3}, 8000}));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(layer_->streams().empty());  // U16: no stream at all

  player.set_device("Broken");
  player.play(Tone::Ring);
  player.play(Tone::Ring);
  const auto deadline = Clock::now() + 2s;
  while (layer_->streams().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  const auto tried = layer_->streams();
  ASSERT_EQ(tried.size(), 2u);  // each play tried again
  for (const auto& s : tried) {
    EXPECT_EQ(s->device(), "Broken");
    EXPECT_TRUE(s->wait_closed(1000ms));
    EXPECT_FALSE(s->started());
  }
}

TEST_F(TonePlayerTest, WavRingtonesLoopWithInterpolation) {
  TonePlayer player(layer_, std::nullopt);  // 48000 Hz
  const std::vector<std::int16_t> samples = {0, 16384, -16384, 8192};
  player.play_wav(std::make_shared<const wav::Audio>(wav::Audio{samples, 24000}));  // step 0.5
  auto s = stream();
  ASSERT_TRUE(s);
  const float x[] = {0.0f, 0.5f, -0.5f, 0.25f};
  const float want[] = {x[0], (x[0] + x[1]) / 2, x[1], (x[1] + x[2]) / 2,
                        x[2], (x[2] + x[3]) / 2, x[3], (x[3] + x[0]) / 2};  // the last towards the first
  // The WAV's own first value is 0: the first sound is the second value.
  EXPECT_FLOAT_EQ(wait_for_sound<float>(*s), want[1]);
  const auto out = pull<float>(*s, 16);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], want[(i + 2) % 8]) << i;
}

TEST_F(TonePlayerTest, WavOfOneSampleWrapsEveryStep) {
  TonePlayer player(layer_, "Headset");                                             // 16000 Hz, I16
  player.play_wav(std::make_shared<const wav::Audio>(wav::Audio{{12345}, 44100}));  // step 2.75625
  auto s = stream();
  ASSERT_TRUE(s);
  const std::int16_t want = static_cast<std::int16_t>(12345.0f / 32768.0f * 32767.0f);
  EXPECT_EQ(wait_for_sound<std::int16_t>(*s), want);
  for (const auto v : pull<std::int16_t>(*s, 2000)) ASSERT_EQ(v, want);
}

TEST_F(TonePlayerTest, EmptyWavIsSilence) {
  TonePlayer player(layer_, std::nullopt);
  player.play_wav(std::make_shared<const wav::Audio>(wav::Audio{{}, 8000}));
  auto s = stream();
  ASSERT_TRUE(s);
  for (const float v : pull<float>(*s, 4800)) ASSERT_EQ(v, 0.0f);
}

TEST_F(TonePlayerTest, RunningErrorsArePrintedAndTheStreamKept) {
  TonePlayer player(layer_, std::nullopt);
  player.play(Tone::Ring);
  auto s = stream();
  ASSERT_TRUE(s);
  testing::internal::CaptureStderr();
  s->fail("underrun");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tone output error: underrun\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(s->running());
}

TEST_F(TonePlayerTest, ReleasingThePlayerEndsItsThreadAndStream) {
  auto player = std::make_unique<TonePlayer>(layer_, std::nullopt);
  player->play(Tone::Ring);
  auto s = stream();
  ASSERT_TRUE(s);
  player.reset();
  EXPECT_TRUE(s->wait_closed(1000ms));
}

TEST(ToneOutputCallback, FillsPartialFramesAndDoesNotAllocate) {
  auto shared = std::make_shared<SharedPlayback>();
  shared->playback = std::make_unique<TonePlayback>(TonePlayback{Synth(Tone::Ringback, 48000), 1.0f});
  auto callback = tone_output_callback(SampleFormat::F32, 2, shared);
  ASSERT_TRUE(callback.has_value());
  EXPECT_FALSE(tone_output_callback(SampleFormat::U16, 2, shared).has_value());
  std::vector<float> buffer(2 * 480 + 1, 7.0f);
  {
    test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i) (*callback)(buffer.data(), buffer.size());
    EXPECT_EQ(counter.count(), 0u);
  }
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(buffer[2 * i], buffer[2 * i + 1]);
  EXPECT_NE(buffer.back(), 7.0f);  // the partial frame got its value too
  // One synth sample per frame, the partial frame included.
  EXPECT_EQ(std::get<Synth>(shared->playback->source).counter, 20u * 481u);
}

}  // namespace
}  // namespace zp::media::tones
