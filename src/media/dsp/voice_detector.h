// The program's own voice-activity detector: a frame is speech when it is
// clearly louder than a running noise-floor estimate, and the 15 frames
// (300 ms) after speech still count as voice so word endings are kept.
#pragma once

#include <cstdint>
#include <span>

namespace zp::media::dsp {

class VoiceDetector {
 public:
  // Whether this frame is to be sent as voice.
  bool process(std::span<const std::int16_t> frame);

  float noise_floor() const { return noise_floor_; }
  std::uint32_t hangover() const { return hangover_; }

 private:
  float noise_floor_ = 100.0f;  // rms
  std::uint32_t hangover_ = 0;  // frames
};

}  // namespace zp::media::dsp
