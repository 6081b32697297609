#include "media/dsp/voice_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zp::media::dsp {
namespace {

// A run of `count` frames of constant level (so rms = |level|) and what the
// detector says for each of them.
struct Run {
  std::int16_t level;
  int count;
  bool voice;
};

void play(VoiceDetector& vad, std::initializer_list<Run> runs) {
  int index = 0;
  for (const Run& run : runs) {
    for (int i = 0; i < run.count; ++i, ++index) {
      const std::vector<std::int16_t> frame(160, run.level);
      ASSERT_EQ(vad.process(frame), run.voice) << "frame " << index << " level " << run.level;
    }
  }
}

TEST(VoiceDetector, SpeechIsFollowedByFifteenFramesOfHangover) {
  VoiceDetector vad;
  play(vad, {{400, 1, true}, {0, 15, true}, {0, 1, false}});
  EXPECT_EQ(vad.hangover(), 0u);
}

TEST(VoiceDetector, EachSpeechFrameRestartsTheHangover) {
  VoiceDetector vad;
  play(vad, {{400, 1, true}, {0, 10, true}, {1000, 1, true}, {0, 15, true}, {0, 3, false}});
}

TEST(VoiceDetector, QuietFramesAreNeverSpeech) {
  VoiceDetector vad;
  // The floor sinks to its minimum of 10; rms 50 is still below 60.
  play(vad, {{0, 100, false}, {50, 1, false}, {-50, 1, false}});
  VoiceDetector fresh;
  play(fresh, {{0, 100, false}});
  EXPECT_FLOAT_EQ(fresh.noise_floor(), 10.0f);
  play(fresh, {{61, 1, true}});
}

TEST(VoiceDetector, SpeechMustBeThreeTimesTheNoiseFloor) {
  VoiceDetector vad;
  // Steady noise at rms 200 is not speech; the floor climbs slowly to it.
  play(vad, {{200, 600, false}});
  EXPECT_NEAR(vad.noise_floor(), 200.0f, 10.0f);
  play(vad, {{500, 1, false}, {700, 1, true}});
}

TEST(VoiceDetector, FloorFollowsQuietFramesFastAndLoudOnesSlowly) {
  VoiceDetector vad;
  play(vad, {{0, 1, false}});
  EXPECT_FLOAT_EQ(vad.noise_floor(), 90.0f);
  play(vad, {{1000, 1, true}});
  EXPECT_FLOAT_EQ(vad.noise_floor(), 0.995f * 90.0f + 0.005f * 1000.0f);
}

}  // namespace
}  // namespace zp::media::dsp
