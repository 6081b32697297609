// The one float-to-sample conversion. Every float that becomes a 16-bit
// sample goes through here: NaN gives 0, values are clamped to the 16-bit
// range and then truncated toward zero (callers round first where they mean
// to). A plain cast of an out-of-range float is undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>

namespace zp::media {

constexpr std::int16_t float_to_i16(float v) {
  if (v != v) return 0;  // NaN
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(v);
}

// The nearest sample, halves away from zero, limited to the 16-bit range:
// float_to_i16(std::round(v)) without the library call. Limiting first
// changes nothing (the limits are whole numbers); inside them the cast is
// exact and so is v - t.
constexpr std::int16_t round_to_i16(float v) {
  if (v != v) return 0;  // NaN
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  const auto t = static_cast<std::int32_t>(v);  // toward zero
  const float rest = v - static_cast<float>(t);
  if (rest >= 0.5f) return static_cast<std::int16_t>(t + 1);
  if (rest <= -0.5f) return static_cast<std::int16_t>(t - 1);
  return static_cast<std::int16_t>(t);
}

constexpr std::int16_t float_to_i16(double v) {
  if (v != v) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<std::int16_t>(v);
}

}  // namespace zp::media
