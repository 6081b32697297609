// The per-frame conversions between a device's sample format and the mono
// signed 16-bit samples of the call's rings.
#pragma once

#include "media/sample.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace zp::media::audio {

// One frame (all channels) to one sample: the mean of the channels.
inline std::int16_t frame_to_i16(std::span<const float> frame) {
  float sum = 0.0f;
  for (const float s : frame) sum += s;
  const float mean = sum / static_cast<float>(frame.size());
  return float_to_i16(std::clamp(mean, -1.0f, 1.0f) * 32767.0f);  // NaN stays NaN and gives 0
}

inline std::int16_t frame_to_i16(std::span<const std::int16_t> frame) {
  std::int64_t sum = 0;
  for (const std::int16_t s : frame) sum += s;
  return static_cast<std::int16_t>(sum / static_cast<std::int64_t>(frame.size()));
}

inline std::int16_t frame_to_i16(std::span<const std::uint16_t> frame) {
  std::int64_t sum = 0;
  for (const std::uint16_t s : frame) sum += static_cast<std::int64_t>(s) - 32768;
  return static_cast<std::int16_t>(sum / static_cast<std::int64_t>(frame.size()));
}

// One ring sample to the device's format, and the format's silence.
template <class T>
T from_i16(std::int16_t s);
template <>
inline float from_i16<float>(std::int16_t s) {
  return static_cast<float>(s) / 32768.0f;
}
template <>
inline std::int16_t from_i16<std::int16_t>(std::int16_t s) {
  return s;
}
template <>
inline std::uint16_t from_i16<std::uint16_t>(std::int16_t s) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(s) ^ 0x8000u);  // s + 32768
}

template <class T>
constexpr T silence() {
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return 32768;
  else
    return T{};
}

}  // namespace zp::media::audio
