/*
 * Feeds mostly constant frames through the gain control and checks the gain after each call and
 * the samples it writes back in place. An AutoGain object carries its gain from frame to frame,
 * starting at 1, so the order and number of calls decide the expected values. Frames are built
 * afresh for each call because process overwrites them.
 */
#include "media/dsp/auto_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace zp::media::dsp {
namespace {

std::vector<std::int16_t> constant(std::int16_t level, std::size_t n = 160) { return std::vector(n, level); }

TEST(AutoGain, RisesSixPercentPerLoudFrameUpToTheTarget) {
  AutoGain agc;
  double expected = 1.0;
  // 1.06^24 is about 4.05 and 1.06^25 about 4.29, so the 25th frame reaches the target and the
  // last five must hold it.
  for (int i = 1; i <= 30; ++i) {
    SCOPED_TRACE(i);
    auto frame = constant(1000);  // rms 1000: target 4.1
    agc.process(frame);
    expected = std::min(expected * 1.06, 4.1);
    EXPECT_NEAR(agc.gain(), expected, 1e-4);
    EXPECT_NEAR(frame[0], std::trunc(1000 * expected), 1.0);
  }
  EXPECT_FLOAT_EQ(agc.gain(), 4.1f);
}

TEST(AutoGain, FallsTowardsTheTargetAndStopsAtTheFloor) {
  AutoGain agc;
  // rms 16400: target 0.25, limited to 0.5.
  const struct {
    float gain;
    std::int16_t sample;
  } steps[] = {{0.79f, 12956}, {0.6241f, 10235}, {0.5f, 8200}, {0.5f, 8200}};
  // Each step multiplies by 0.79: 0.79, then 0.6241, then 0.493, which the floor lifts to 0.5.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.gain);
    auto frame = constant(16400);
    agc.process(frame);
    EXPECT_NEAR(agc.gain(), s.gain, 1e-6);
    EXPECT_EQ(frame[0], s.sample);
  }
}

TEST(AutoGain, GainIsLimitedToTen) {
  AutoGain agc;
  for (int i = 0; i < 100; ++i) {
    auto frame = constant(200);  // target 20.5
    agc.process(frame);
  }
  EXPECT_FLOAT_EQ(agc.gain(), 10.0f);
  auto frame = constant(200);
  agc.process(frame);
  EXPECT_EQ(frame[0], 2000);
}

TEST(AutoGain, CompressesPeaksAboveHalfScaleKeepingTheSign) {
  AutoGain agc;
  auto frame = constant(1000);
  frame[10] = 30000;  // rms about 2572: the gain still rises to 1.06
  frame[20] = -30000;
  agc.process(frame);
  EXPECT_FLOAT_EQ(agc.gain(), 1.06f);
  EXPECT_EQ(frame[0], 1060);
  // 31799.998 before compression, 24326.6 after, truncated.
  EXPECT_EQ(frame[10], 24326);
  EXPECT_EQ(frame[20], -24326);
}

TEST(AutoGain, QuietFramesKeepTheGainButStillGetIt) {
  AutoGain agc;
  auto loud = constant(1000);
  agc.process(loud);
  for (const std::int16_t level : {100, 150, 0, -100}) {
    SCOPED_TRACE(level);
    auto frame = constant(level);
    agc.process(frame);
    EXPECT_FLOAT_EQ(agc.gain(), 1.06f);
    // The product is taken in float and cut towards zero, since a decimal worked out by hand could
    // be one off.
    EXPECT_EQ(frame[0], static_cast<std::int16_t>(level * 1.06f));
  }
}

TEST(AutoGain, UnityGainLeavesFramesAlone) {
  AutoGain agc;
  for (const std::int16_t level : {0, 150, -150}) {
    auto frame = constant(level);
    agc.process(frame);
    EXPECT_EQ(frame, constant(level));
  }
  std::vector<std::int16_t> empty;
  agc.process(empty);
  EXPECT_FLOAT_EQ(agc.gain(), 1.0f);
}

}  // namespace
}  // namespace zp::media::dsp
