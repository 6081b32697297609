// The gain stage both RTP tasks apply to a frame and the level meter it
// drives: rounding halves away from zero and limiting to the 16-bit range
// (also at gain 1.0); the meter jumps up to a new peak and decays towards a
// lower one.
#pragma once

#include "media/audio_controls.h"
#include "media/sample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace zp::media::session {

inline void apply_gain_and_meter(std::span<std::int16_t> samples, float gain, AtomicFloat& meter) {
  std::int32_t peak = 0;
  for (auto& s : samples) {
    s = round_to_i16(static_cast<float>(s) * gain);
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
  }
  const float level = static_cast<float>(peak) / 32768.0f;
  const float old = meter.load();
  meter.store(level > old ? level : 0.15f * level + 0.85f * old);
}

}  // namespace zp::media::session
