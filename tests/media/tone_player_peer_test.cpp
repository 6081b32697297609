// The tone player on PortAudio, heard where a user would hear it: the
// monitor of a PulseAudio null sink, recorded with parec and measured with
// Goertzel filters. The exact cadences are checked on the fake device layer
// (tone_player_test.cpp). Through a real sound server a stream may stall on
// a loaded machine, which only ever adds silence; a timing measurement that
// misses is therefore made again, up to five times in all.
#include "media/tones/tone_player.h"

#include "support/pulseaudio.h"
#include "support/signal_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

namespace zp::media::tones {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double rate_hz = 48000;  // the recordings'
constexpr int attempts = 5;
// On an idle machine the sink shows every cadence to the millisecond. Blips
// and gaps below `glitch_ms` (a stream that stalled for a moment, mostly
// just after it started) are bridged, and durations may be off by as much.
constexpr double glitch_ms = 20;
constexpr double tolerance_ms = 20;

class TonePlayerPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << server_.failure();
    layer_->rescan();  // an earlier test in this process may have used another server
  }

  // Streams playing into a sink (module-sine always plays into zp_tone).
  std::size_t streams_on(const std::string& sink) const {
    const auto sinks = server_.playback_sinks();
    return static_cast<std::size_t>(std::count(sinks.begin(), sinks.end(), sink));
  }

  test::PulseAudioServer server_;
  std::shared_ptr<audio::DeviceLayer> layer_ = audio::system_device_layer();
};

struct Step {
  double freq_hz;  // 0: silence
  double duration_ms;
};

// What tone_runs measures for a tone's segments: its 5 ms fades move the
// half-amplitude points 2.5 ms into each sounding segment.
std::vector<Step> measured_steps(Tone tone, bool with_next_cycle_start) {
  const auto recipe = tone_recipe(tone);
  std::vector<Step> steps;
  for (const auto& s : recipe.segments) {
    const bool sounding = s.freq1_hz != 0.0f;
    steps.push_back({s.freq1_hz, s.duration_ms + (sounding ? -5.0 : 5.0)});
  }
  if (with_next_cycle_start) steps.push_back(steps.front());
  return steps;
}

struct CadenceCase {
  const char* name;
  Tone tone;
};

class CadenceTest : public TonePlayerPeerTest, public testing::WithParamInterface<CadenceCase> {};

TEST_P(CadenceTest, TheSinkHearsTheTonesCadence) {
  const Tone tone = GetParam().tone;
  const auto recipe = tone_recipe(tone);
  std::uint32_t cycle_ms = 0;
  std::vector<double> candidates;
  for (const auto& s : recipe.segments) {
    cycle_ms += s.duration_ms;
    if (s.freq1_hz != 0.0f && std::find(candidates.begin(), candidates.end(), s.freq1_hz) == candidates.end())
      candidates.push_back(s.freq1_hz);
  }
  // One whole cycle and the start of the next for looping tones; the end for the others.
  const auto steps = measured_steps(tone, recipe.looping);
  const double record_ms = cycle_ms + (recipe.looping ? recipe.segments[0].duration_ms + 300 : 600) + 700;
  const int present = tone.kind() == Tone::Dtmf ? 2 : 1;

  // Why one recording does not show the cadence; empty when it does.
  auto measure = [&]() -> std::string {
    test::PulseRecording recording("zp_speaker.monitor", static_cast<std::uint32_t>(rate_hz),
                                   static_cast<std::size_t>(record_ms * rate_hz / 1000));
    if (!recording.wait_started(5000ms)) return "parec did not start";
    TonePlayer player(layer_, "zp_speaker");
    player.play(tone);
    const auto samples =
        test::to_float(recording.finish(std::chrono::milliseconds(static_cast<int>(record_ms) + 5000)));
    if (samples.size() < static_cast<std::size_t>(record_ms * rate_hz / 1000))
      return "the recording is short";
    const auto runs = test::merge_short_runs(
        test::tone_runs(samples, rate_hz, candidates, 0.5 * recipe.level / present), glitch_ms);
    std::ostringstream why;
    const auto first = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.freq_hz != 0.0; });
    const auto at = static_cast<std::size_t>(first - runs.begin());
    // Every compared run must have ended inside the recording.
    if (first == runs.end() || runs.size() <= at + steps.size()) {
      why << "too few runs";
    } else {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& r = runs[at + i];
        if (r.freq_hz != steps[i].freq_hz || std::abs(r.duration_ms - steps[i].duration_ms) > tolerance_ms)
          why << "step " << i << ": want " << steps[i].freq_hz << " Hz for " << steps[i].duration_ms
              << " ms\n";
      }
      if (!recipe.looping && runs.size() != at + steps.size() + 1) why << "a one-shot tone ends in silence\n";
    }
    if (why.str().empty()) return {};
    return why.str() + test::describe(runs);
  };
  std::string misses;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const auto miss = measure();
    if (miss.empty()) return;
    misses += "attempt " + std::to_string(attempt) + ":\n" + miss;
  }
  ADD_FAILURE() << misses;
}

INSTANTIATE_TEST_SUITE_P(
    Tones, CadenceTest,
    testing::Values(CadenceCase{"Ring", Tone::Ring}, CadenceCase{"Ringback", Tone::Ringback},
                    CadenceCase{"Ended", Tone::Ended}, CadenceCase{"CallWaiting", Tone::CallWaiting},
                    CadenceCase{"Dtmf5", Tone::dtmf('5')}, CadenceCase{"DtmfHash", Tone::dtmf('#')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TonePlayerPeerTest, TheStreamClosesOnceTheSoundHasEndedAndNotBefore) {
  TonePlayer player(layer_, std::nullopt);
  const auto played = Clock::now();
  player.play(Tone::Ended);
  const auto deadline = played + 30s;
  while (streams_on("zp_speaker") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  const auto opened = Clock::now();
  ASSERT_EQ(streams_on("zp_speaker"), 1u) << "the player opened no stream";
  while (streams_on("zp_speaker") == 1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const auto closed = Clock::now();
  ASSERT_EQ(streams_on("zp_speaker"), 0u) << "the stream stayed open";
  // Three beeps and two gaps make 820 ms of sound, which cannot end sooner
  // than that after the command. How soon after that it closes is a figure
  // for the benchmarks: a stream that waits for more than its pause stays
  // open to the deadline.
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
  EXPECT_GT(ms(closed - played), 820ms);
  EXPECT_LT(ms(closed - opened), 20s);
}

TEST_F(TonePlayerPeerTest, SetDeviceMovesTheSoundToAnotherSink) {
  const std::size_t samples = 3 * static_cast<std::size_t>(rate_hz);
  test::PulseRecording speaker("zp_speaker.monitor", static_cast<std::uint32_t>(rate_hz), samples);
  test::PulseRecording headset("zp_headset.monitor", static_cast<std::uint32_t>(rate_hz), samples);
  ASSERT_TRUE(speaker.wait_started(5000ms));
  ASSERT_TRUE(headset.wait_started(5000ms));
  TonePlayer player(layer_, "zp_speaker");
  player.play(Tone::Ring);
  std::this_thread::sleep_for(1000ms);
  player.set_device("zp_headset");
  player.play(Tone::Ring);
  const auto on_speaker = test::to_float(speaker.finish(10000ms));
  const auto on_headset = test::to_float(headset.finish(10000ms));
  ASSERT_EQ(on_speaker.size(), samples);
  ASSERT_EQ(on_headset.size(), samples);

  const std::vector<double> ring = {1046.5, 784};
  auto sounding_ms = [&](const std::vector<float>& s) {
    std::vector<std::pair<double, double>> spans;  // start, end
    for (const auto& r : test::tone_runs(s, rate_hz, ring, 0.15)) {
      if (r.freq_hz != 0.0) spans.emplace_back(r.start_ms, r.start_ms + r.duration_ms);
    }
    return spans;
  };
  const auto speaker_spans = sounding_ms(on_speaker);
  const auto headset_spans = sounding_ms(on_headset);
  ASSERT_FALSE(speaker_spans.empty());
  ASSERT_FALSE(headset_spans.empty());
  // The speaker falls silent when the headset takes over (the two
  // recordings started a few ms apart).
  EXPECT_LT(speaker_spans.back().second, headset_spans.front().first + 100);
  EXPECT_GT(headset_spans.front().first, 900);  // not before the switch at about 1 s
  EXPECT_GT(headset_spans.size(), 2u);          // the ring's first four tones
  EXPECT_EQ(streams_on("zp_headset"), 1u);
  EXPECT_EQ(streams_on("zp_speaker"), 0u);
}

TEST_F(TonePlayerPeerTest, WavRingtonesLoop) {
  // 250 ms of 600 Hz at amplitude 0.5, then 150 ms of silence, at 22050 Hz.
  auto wav = std::make_shared<wav::Audio>();
  wav->rate_hz = 22050;
  for (int i = 0; i < 22050 * 250 / 1000; ++i)
    wav->samples.push_back(
        static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * 600 * i / 22050.0)));
  wav->samples.resize(22050 * 400 / 1000, 0);

  auto measure = [&]() -> std::string {
    test::PulseRecording recording("zp_speaker.monitor", static_cast<std::uint32_t>(rate_hz),
                                   static_cast<std::size_t>(2.5 * rate_hz));
    if (!recording.wait_started(5000ms)) return "parec did not start";
    TonePlayer player(layer_, std::nullopt);
    player.play_wav(wav);
    const auto samples = test::to_float(recording.finish(10000ms));
    const auto runs = test::merge_short_runs(test::tone_runs(samples, rate_hz, {600}, 0.25), glitch_ms);
    // Whole loops between the first sound and the end of the recording.
    std::size_t loops = 0;
    std::ostringstream why;
    for (std::size_t i = 1; i + 2 < runs.size(); ++i) {
      if (runs[i].freq_hz != 600) continue;
      ++loops;
      if (std::abs(runs[i].duration_ms - 250) > tolerance_ms ||
          std::abs(runs[i + 1].duration_ms - 150) > tolerance_ms)
        why << "loop " << loops << " is off\n";
    }
    if (loops < 4) why << "only " << loops << " whole loops\n";
    if (why.str().empty()) return {};
    return why.str() + test::describe(runs);
  };
  std::string misses;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const auto miss = measure();
    if (miss.empty()) return;
    misses += "attempt " + std::to_string(attempt) + ":\n" + miss;
  }
  ADD_FAILURE() << misses;
}

}  // namespace
}  // namespace zp::media::tones
