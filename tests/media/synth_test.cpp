// The tone generator, sample by sample: cadences, fades, levels and the
// DTMF pairs of ITU-T Q.23.
#include "media/tones/synth.h"

#include "support/signal_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zp::media::tones {
namespace {

// Advances the caller's synth, so checks of its index or finished() after this call see the state
// behind the last sample returned.
std::vector<float> generate(Synth& synth, std::size_t samples) {
  std::vector<float> out(samples);
  for (auto& s : out) s = synth.next_sample();
  return out;
}

TEST(DtmfFrequencies, FollowQ23) {
  // Rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477, 1633 Hz.
  const struct {
    char key;
    float row_hz, column_hz;
  } keys[] = {{'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'A', 697, 1633}, {'4', 770, 1209},
              {'5', 770, 1336}, {'6', 770, 1477}, {'B', 770, 1633}, {'7', 852, 1209}, {'8', 852, 1336},
              {'9', 852, 1477}, {'C', 852, 1633}, {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477},
              {'D', 941, 1633}, {'a', 697, 1633}, {'d', 941, 1633}};
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(1, k.key));
    const auto pair = dtmf_frequencies(k.key);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, k.row_hz);
    EXPECT_EQ(pair->second, k.column_hz);
  }
  // 'e' is the first letter past the valid a to d. The code is printed as a number because '\0'
  // and ' ' would not show in a message.
  for (const char c : {'e', 'E', 'x', ' ', '\0', 'p'})
    EXPECT_FALSE(dtmf_frequencies(c).has_value()) << int(c);
}

TEST(Synth, RingFirstSegmentLengthAndFades) {
  Synth synth(Tone::Ring, 48000);
  // 180 ms at 48 samples per ms is 8640; the 10 extra samples reach into the pause after the first
  // segment.
  const auto out = generate(synth, 8640 + 10);
  const std::size_t total = 8640;  // 180 ms
  float steady_peak = 0.0f;
  for (std::size_t k = 0; k < total; ++k) {
    // Both fades last 240 samples, or 5 ms, and the nearer end of the segment sets the level: k =
    // 120 allows 0.15, and the last sample, k = 8639, allows 0.3 / 240. The small margin covers
    // float rounding.
    const float envelope = 0.3f * std::min(1.0f, static_cast<float>(std::min(k, total - k)) / 240.0f);
    ASSERT_LE(std::abs(out[k]), envelope + 1e-6f) << "sample " << k;
    if (k >= 240 && k < total - 240) steady_peak = std::max(steady_peak, std::abs(out[k]));
  }
  // With the upper bound checked in the loop, this pins the steady level between 0.299 and 0.3.
  EXPECT_GT(steady_peak, 0.299f);
  // Rising: the ramp's first 5 % stays below 5 % of the level.
  EXPECT_LT(*std::max_element(out.begin(), out.begin() + 12,
                              [](float a, float b) { return std::abs(a) < std::abs(b); }),
            0.3f * 12 / 240);
  EXPECT_EQ(out[0], 0.0f);
  // The silent 40 ms follow at once.
  EXPECT_EQ(synth.index, 1u);
  for (std::size_t k = total; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0f);
  // Leaves out both fades, which would pull the measured amplitude below 0.3.
  EXPECT_NEAR(test::tone_amplitude(std::span(out).subspan(240, total - 480), 1046.5, 48000), 0.3, 0.005);
}

// The exact runs of zeros and non-zeros a tone writes: a sounding segment of
// n samples starts with one zero (fade 0) and sounds for n - 1.
std::vector<test::SampleRun> expected_runs(const ToneRecipe& recipe, double rate_hz, int cycles) {
  std::vector<test::SampleRun> runs;
  std::size_t at = 0;
  auto add = [&](bool sounding, std::size_t length, double freq) {
    // Only silence merges. A pause of 1920 samples followed by a tone's leading zero is one run of
    // 1921, while two tones in a row stay apart, split by that single zero.
    if (!runs.empty() && runs.back().sounding == sounding && !sounding)
      runs.back().length += length;
    else
      runs.push_back({sounding, at, length, freq});
    at += length;
  };
  for (int c = 0; c < cycles; ++c) {
    for (const auto& s : recipe.segments) {
      // Rounds down to whole samples, with at least one: 180 ms at 44100 Hz is 7938.
      const auto n = static_cast<std::size_t>(std::max(s.duration_ms * rate_hz / 1000.0, 1.0));
      if (s.freq1_hz == 0.0f && s.freq2_hz == 0.0f) {
        add(false, n, 0.0);
      } else {
        add(false, 1, 0.0);
        add(true, n - 1, s.freq1_hz);
      }
    }
  }
  return runs;
}

TEST(Synth, CadencesAreExactAtDeviceRates) {
  const Tone tones[] = {Tone::Ring, Tone::Ringback, Tone::Ended, Tone::CallWaiting, Tone::dtmf('5')};
  for (const std::uint32_t rate : {48000u, 44100u, 16000u, 8000u}) {
    for (const Tone tone : tones) {
      SCOPED_TRACE(testing::Message() << "tone " << int(tone.kind()) << " at " << rate << " Hz");
      const auto recipe = tone_recipe(tone);
      std::vector<double> candidates;
      for (const auto& s : recipe.segments) {
        // Only the first frequency identifies a run, here and in expected_runs, so a DTMF tone is
        // labelled with its row frequency.
        if (s.freq1_hz != 0.0f) candidates.push_back(s.freq1_hz);
      }
      // Looping tones: exactly two cycles; one-shot tones: half a second past the end.
      const int cycles = recipe.looping ? 2 : 1;
      const auto want = expected_runs(recipe, rate, cycles);
      // The runs follow each other from sample 0 without holes, so the end of the last one is the
      // length of the whole signal.
      const std::size_t length = want.back().start + want.back().length;
      Synth synth(tone, rate);
      const auto out = generate(synth, length + (recipe.looping ? 0 : rate / 2));
      auto got = test::sample_runs(out, rate, candidates);
      // The extra half second shows up as one more run, which expected_runs does not list. It is
      // checked and removed here so that the sizes below can match. It starts exactly at length
      // only because the tone's last segment sounds; a final pause would merge with it.
      if (!recipe.looping) {
        ASSERT_FALSE(got.empty());
        EXPECT_FALSE(got.back().sounding);  // silence for good
        EXPECT_EQ(got.back().start, length);
        got.pop_back();
      }
      // A looping tone must not report finished even after exactly two whole cycles.
      EXPECT_EQ(synth.finished(), !recipe.looping);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].sounding, want[i].sounding);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].length, want[i].length);
        EXPECT_EQ(got[i].freq_hz, want[i].freq_hz);
      }
    }
  }
}

TEST(Synth, RingCycleLasts2980MsAndRepeats) {
  Synth synth(Tone::Ring, 48000);
  // 2980 ms at 48 samples per ms, 143040 samples.
  const std::size_t cycle = 2980 * 48;
  const auto out = generate(synth, 2 * cycle);
  for (std::size_t k = 0; k < cycle; ++k) {
    // Phases run on, so compare the envelopes: zero exactly where zero.
    ASSERT_EQ(out[k] == 0.0f, out[k + cycle] == 0.0f) << k;
  }
}

TEST(Synth, DtmfFivePlaysBothFrequenciesAtHalfWeight) {
  Synth synth(Tone::dtmf('5'), 48000);
  // A key tone lasts 110 ms, 5280 samples at this rate; the 480 more must be silent.
  const auto out = generate(synth, 5280 + 480);
  // Skips the 240-sample fades at both ends, leaving 4800 samples of constant level.
  const auto steady = std::span(out).subspan(240, 5280 - 480);
  EXPECT_NEAR(test::tone_amplitude(steady, 770, 48000), 0.05, 0.002);
  EXPECT_NEAR(test::tone_amplitude(steady, 1336, 48000), 0.05, 0.002);
  // The neighbouring row and column must be nearly absent, which shows that the right pair was
  // chosen.
  EXPECT_LT(test::tone_amplitude(steady, 697, 48000), 0.005);
  EXPECT_LT(test::tone_amplitude(steady, 1209, 48000), 0.005);
  // Two sines of 0.05 each can add up to 0.1 at most.
  EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.1f);
  EXPECT_TRUE(synth.finished());
  for (std::size_t k = 5280; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f);
}

TEST(Synth, UnknownKeyIs110MsOfSilence) {
  for (const char key : {'e', '?'}) {
    Synth synth(Tone::dtmf(key), 48000);
    for (int k = 0; k < 5280; ++k) {
      // Asked before each sample, so the tone must not finish early; the check after the loop
      // requires it to finish on sample 5280 exactly.
      ASSERT_FALSE(synth.finished()) << k;
      ASSERT_EQ(synth.next_sample(), 0.0f);
    }
    EXPECT_TRUE(synth.finished());
  }
  // The counterpart: a lower-case key that is valid gets a real segment with both frequencies.
  Synth lower(Tone::dtmf('b'), 8000);
  ASSERT_EQ(lower.segments.size(), 1u);
  EXPECT_EQ(lower.segments[0], (ToneSegment{770, 1633, 110}));
}

TEST(Synth, EndedIsThreeBeepsThenSilenceForGood) {
  Synth synth(Tone::Ended, 8000);
  // One second, longer than the 820 ms of the tone, so the last run is the silence after it.
  const auto out = generate(synth, 8000);
  const auto runs = test::sample_runs(out, 8000, {425});
  std::vector<std::size_t> beeps;
  for (const auto& r : runs) {
    if (r.sounding) beeps.push_back(r.length);
  }
  // 180 ms at 8 samples per ms is 1440, less the zero that opens each fade.
  EXPECT_EQ(beeps, (std::vector<std::size_t>{1439, 1439, 1439}));
  EXPECT_TRUE(synth.finished());
  EXPECT_EQ(runs.back().start, 820u * 8);  // 180 + 140 + 180 + 140 + 180 ms
}

}  // namespace
}  // namespace zp::media::tones
