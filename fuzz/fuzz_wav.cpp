// The WAV reader on arbitrary bytes: no crash, no out-of-bounds read, and a
// success always obeys the reader's promises. (parse_into: clang 14 cannot
// use the std::expected that parse returns.)
#include "media/wav/wav.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wav = zp::media::wav;
  wav::Audio audio;
  const std::string error = wav::parse_into(std::span<const std::uint8_t>(data, size), audio);
  if (!error.empty()) return 0;
  if (audio.samples.empty()) __builtin_trap();
  if (audio.rate_hz < wav::min_rate_hz || audio.rate_hz > wav::max_rate_hz) __builtin_trap();
  if (audio.samples.size() > std::uint64_t{audio.rate_hz} * wav::max_seconds) __builtin_trap();
  // Values are clamped to [-1, 1] and scaled by 32767.
  for (const std::int16_t s : audio.samples)
    if (s == -32768) __builtin_trap();
  return 0;
}
