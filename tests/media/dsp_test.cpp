#include "media/dsp/dsp.h"

#include "speech_like.h"
#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zp::media::dsp {
namespace {

constexpr std::uint32_t kMediaRates[] = {8000, 16000, 48000};

std::string rate_name(std::uint32_t rate_hz) { return std::to_string(rate_hz) + " Hz"; }

double energy(std::span<const std::int16_t> x) {
  double sum = 0;
  for (const auto s : x) sum += static_cast<double>(s) * s;
  return sum;
}

TEST(Dsp, AllOptionsOffLeavesFramesAlone) {
  for (const auto rate : kMediaRates) {
    SCOPED_TRACE(rate_name(rate));
    Dsp dsp(rate, {false, false, false, false});
    EXPECT_FALSE(dsp.has_processor());
    const auto speech = test::speech_like(rate, 1.0, 5);
    const std::size_t frame_size = rate / 50;
    for (std::size_t at = 0; at + frame_size <= speech.size(); at += frame_size) {
      const auto expected = std::span(speech).subspan(at, frame_size);
      std::vector<std::int16_t> frame(expected.begin(), expected.end());
      dsp.push_far_end(frame);
      ASSERT_TRUE(dsp.process(frame));
      ASSERT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin()));
    }
    EXPECT_EQ(dsp.far_end_size(), 0u);
  }
}

TEST(Dsp, ModuleOnlyForEchoCancellationOrNoiseSuppression) {
  const struct {
    DspOptions options;
    bool processor;
  } cases[] = {
      {{true, true, false, false}, true},
      {{true, false, false, false}, true},
      {{false, true, false, false}, true},
      {{false, false, true, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options.echo_cancel << c.options.noise_suppress);
    const Dsp dsp(16000, c.options);
    EXPECT_EQ(dsp.has_processor(), c.processor);
    EXPECT_EQ(dsp.chunk(), 160u);
  }
}

TEST(Dsp, FarEndKeepsTheNewest500ms) {
  for (const auto rate : kMediaRates) {
    SCOPED_TRACE(rate_name(rate));
    Dsp dsp(rate, {});
    const std::vector<std::int16_t> piece(rate / 100, 100);
    for (int i = 0; i < 60; ++i) dsp.push_far_end(piece);
    EXPECT_EQ(dsp.far_end_size(), 50 * dsp.chunk());
  }
}

// Each whole 10 ms piece takes one piece of far end; a short tail is left as
// it is and takes none.
TEST(Dsp, ProcessesWholeTenMillisecondPiecesOnly) {
  Dsp dsp(16000, {true, true, false, false});
  const std::vector<std::int16_t> far(400, 1000);
  dsp.push_far_end(far);
  auto frame = test::speech_like(16000, 0.1, 9);
  frame.resize(250);
  const auto before = frame;
  EXPECT_TRUE(dsp.process(frame));
  EXPECT_EQ(dsp.far_end_size(), 240u);
  EXPECT_TRUE(std::equal(frame.begin() + 160, frame.end(), before.begin() + 160));
}

// The module takes 16-bit frames only at 8, 16, 32 and 48 kHz: pieces it
// refuses go on unchanged. A rate too low for a 10 ms piece gets no module.
TEST(Dsp, RefusedPiecesPassUnchanged) {
  for (const std::uint32_t rate : {44100u, 50u}) {
    SCOPED_TRACE(rate_name(rate));
    Dsp dsp(rate, {true, true, false, false});
    EXPECT_EQ(dsp.has_processor(), rate == 44100);
    const auto speech = test::speech_like(44100, 1.0, 17);
    const std::size_t frame_size = std::max<std::size_t>(rate / 50, 1);
    for (std::size_t at = 0; at + frame_size <= speech.size() && at < 50 * frame_size; at += frame_size) {
      const auto expected = std::span(speech).subspan(at, frame_size);
      std::vector<std::int16_t> frame(expected.begin(), expected.end());
      dsp.push_far_end(frame);
      ASSERT_TRUE(dsp.process(frame));
      ASSERT_TRUE(std::equal(frame.begin(), frame.end(), expected.begin()));
    }
  }
}

// With nothing playing the module gets silent far-end pieces, and the
// talker's voice goes through.
TEST(Dsp, NearEndSpeechPassesWithoutFarEnd) {
  for (const auto rate : kMediaRates) {
    SCOPED_TRACE(rate_name(rate));
    Dsp dsp(rate, {});
    const auto speech = test::speech_like(rate, 6.0, 11);
    const std::size_t frame_size = rate / 50;
    double in = 0, out = 0;
    for (std::size_t at = 0; at + frame_size <= speech.size(); at += frame_size) {
      std::vector<std::int16_t> frame(speech.begin() + at, speech.begin() + at + frame_size);
      const bool counted = at >= rate;  // after the first second
      if (counted) in += energy(frame);
      dsp.process(frame);
      if (counted) out += energy(frame);
      ASSERT_EQ(dsp.far_end_size(), 0u);
    }
    const double loss_db = 10 * std::log10(in / out);
    RecordProperty(rate_name(rate) + " near-end loss dB", std::to_string(loss_db));
    EXPECT_LT(loss_db, 3.0);
  }
}

// The module sets itself up on its first capture piece; after that a call's
// frames cost no allocation.
TEST(Dsp, SteadyProcessingAllocatesNothing) {
  for (const auto rate : kMediaRates) {
    SCOPED_TRACE(rate_name(rate));
    Dsp dsp(rate, {true, true, true, true});
    const auto speech = test::speech_like(rate, 2.0, 13);
    const std::size_t frame_size = rate / 50;
    std::vector<std::int16_t> frame(speech.begin(), speech.begin() + frame_size);
    dsp.push_far_end(frame);
    (void)dsp.process(frame);
    test::AllocationCounter counter;
    for (std::size_t at = frame_size; at + frame_size <= speech.size(); at += frame_size) {
      std::copy_n(speech.begin() + at, frame_size, frame.begin());
      dsp.push_far_end(frame);
      (void)dsp.process(frame);
    }
    EXPECT_EQ(counter.count(), 0u);
  }
}

// The far end as the receive task hands it over, and at the microphone its
// echo: delayed, attenuated by 6 dB, with a weaker reflection 7 ms later.
// Returns the echo reduction in dB over [from_s, to_s).
double echo_reduction_db(std::uint32_t rate, double delay_ms, double seconds, double from_s, double to_s,
                         std::uint32_t seed) {
  Dsp dsp(rate, {});
  const auto far = test::speech_like(rate, seconds, seed);
  const auto delay = static_cast<std::ptrdiff_t>(rate * delay_ms / 1000);
  const auto reflection = delay + static_cast<std::ptrdiff_t>(rate * 7 / 1000);
  auto far_at = [&](std::ptrdiff_t i) {
    return i >= 0 ? static_cast<double>(far[static_cast<std::size_t>(i)]) : 0.0;
  };
  const std::size_t frame_size = rate / 50;
  std::vector<std::int16_t> frame(frame_size);
  double in = 0, out = 0;
  for (std::size_t at = 0; at + frame_size <= far.size(); at += frame_size) {
    dsp.push_far_end(std::span(far).subspan(at, frame_size));
    for (std::size_t i = 0; i < frame_size; ++i) {
      const auto n = static_cast<std::ptrdiff_t>(at + i);
      frame[i] =
          static_cast<std::int16_t>(std::lround(0.5 * far_at(n - delay) + 0.15 * far_at(n - reflection)));
    }
    const double t = static_cast<double>(at) / rate;
    const bool counted = t >= from_s && t < to_s;
    if (counted) in += energy(frame);
    dsp.process(frame);
    if (counted) out += energy(frame);
  }
  return 10 * std::log10(in / std::max(out, 1.0));
}

// The canceller is told 60 ms. At an actual 150 ms its delay-agnostic mode
// has to find the delay itself, which this module version starts doing only
// after 15 s of a call; the figure is taken once it has.
TEST(Dsp, CancelsEcho) {
  const struct {
    int delay_ms;
    double seconds, from_s, min_db;
  } cases[] = {{60, 12, 4, 25}, {150, 24, 18, 20}};
  for (const auto rate : kMediaRates) {
    for (const auto& c : cases) {
      const std::string label = rate_name(rate) + ", echo after " + std::to_string(c.delay_ms) + " ms";
      SCOPED_TRACE(label);
      const double db = echo_reduction_db(rate, c.delay_ms, c.seconds, c.from_s, c.seconds, 21);
      RecordProperty(label + ", reduction dB", std::to_string(db));
      EXPECT_GE(db, c.min_db);
    }
  }
}

// Gain control runs before voice detection: a frame just below the speech
// threshold becomes speech once the gain reached on louder frames applies.
TEST(Dsp, VoiceDetectionSeesTheGainedFrame) {
  Dsp dsp(8000, {false, false, true, true});
  std::vector<std::int16_t> loud(160, 1000);
  EXPECT_TRUE(dsp.process(loud));
  EXPECT_EQ(loud[0], 1060);
  for (int i = 0; i < 40; ++i) {
    std::vector<std::int16_t> silence(160, 0);
    EXPECT_EQ(dsp.process(silence), i < 15) << "frame " << i;
  }
  std::vector<std::int16_t> quiet(160, 58);  // rms 61 after the gain of 1.06
  EXPECT_TRUE(dsp.process(quiet));
  EXPECT_EQ(quiet[0], 61);
}

}  // namespace
}  // namespace zp::media::dsp
