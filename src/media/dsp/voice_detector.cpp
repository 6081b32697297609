/*
 * Compares each frame's rms with a noise floor carried over from earlier frames, so frames must
 * come in order.
 */
#include "media/dsp/voice_detector.h"

#include "media/dsp/frame_level.h"

#include <algorithm>

namespace zp::media::dsp {
namespace {

constexpr float kMinSpeechRms = 60.0f;
constexpr float kSpeechOverFloor = 3.0f;
constexpr float kMinFloor = 10.0f;
constexpr std::uint32_t kHangoverFrames = 15;

}  // namespace

bool VoiceDetector::process(std::span<const std::int16_t> frame) {
  const float rms = frame_rms(frame);
  const float floor = noise_floor_;
  // The floor follows quiet frames quickly and loud ones only slowly.
  const float next = floor > rms ? 0.9f * floor + 0.1f * rms : 0.995f * floor + 0.005f * rms;
  noise_floor_ = std::max(next, kMinFloor);
  // Tests against the floor from before this frame: at 100, speech needs an rms above 300; at 10,
  // the fixed 60 decides.
  if (rms > kMinSpeechRms && rms > kSpeechOverFloor * floor) {
    hangover_ = kHangoverFrames;
    return true;
  }
  if (hangover_ == 0) return false;
  --hangover_;
  return true;
}

}  // namespace zp::media::dsp
