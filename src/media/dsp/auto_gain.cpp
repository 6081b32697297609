/*
 * Moves the gain one limited step per loud frame, then scales the frame by it; the gain carries
 * over to the next frame.
 */
#include "media/dsp/auto_gain.h"

#include "media/dsp/frame_level.h"
#include "media/sample.h"

#include <algorithm>
#include <cmath>

namespace zp::media::dsp {
namespace {

constexpr float kTargetRms = 4100.0f;
constexpr float kMinLoudRms = 150.0f;  // below this the frame says nothing about the speaker's level
constexpr float kMinGain = 0.5f;
constexpr float kMaxGain = 10.0f;
constexpr float kRise = 1.06f;  // per frame: slow attack upwards
constexpr float kFall = 0.79f;  // per frame: quicker release downwards
constexpr float kKnee = 16384.0f;

}  // namespace

void AutoGain::process(std::span<std::int16_t> frame) {
  const float rms = frame_rms(frame);
  if (rms > kMinLoudRms) {
    const float target = std::clamp(kTargetRms / rms, kMinGain, kMaxGain);
    // A NaN gain would fail the comparison and come back out of std::max, so it is replaced
    // outright.
    if (std::isnan(gain_))
      gain_ = target;
    else if (gain_ < target)
      gain_ = std::min(gain_ * kRise, target);
    else
      gain_ = std::max(gain_ * kFall, target);
  }
  if (frame.empty() || std::abs(gain_ - 1.0f) < 0.001f) return;
  for (std::int16_t& s : frame) {
    float v = static_cast<float>(s) * gain_;
    if (const float mag = std::abs(v); mag > kKnee) {
      // A magnitude of 32768 becomes 16384 + 16384 / 2 = 24576; 327680, the most at gain 10,
      // becomes about 31949, still in range.
      const float excess = mag - kKnee;
      v = std::copysign(kKnee + excess / (1.0f + excess / kKnee), v);
    }
    s = float_to_i16(v);
  }
}

}  // namespace zp::media::dsp
