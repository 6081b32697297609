// Root mean square of a frame, as the gain control and the voice detector
// both measure it: squares summed in 32-bit float in sample order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zp::media::dsp {

inline float frame_rms(std::span<const std::int16_t> frame) {
  float sum = 0.0f;
  for (const std::int16_t s : frame) {
    const auto v = static_cast<float>(s);
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<float>(std::max<std::size_t>(frame.size(), 1)));
}

}  // namespace zp::media::dsp
