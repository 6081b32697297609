// The WAV reader on arbitrary bytes: no crash, no out-of-bounds read, and a
// success always obeys the reader's promises.
#include "media/wav/wav.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wav = zp::media::wav;
  const auto parsed = wav::parse(std::span<const std::uint8_t>(data, size));
  if (!parsed) return 0;
  const wav::Audio& audio = *parsed;
  if (audio.samples.empty()) __builtin_trap();
  if (audio.rate_hz < wav::min_rate_hz || audio.rate_hz > wav::max_rate_hz) __builtin_trap();
  if (audio.samples.size() > std::uint64_t{audio.rate_hz} * wav::max_seconds) __builtin_trap();
  // Values are clamped to [-1, 1] and scaled by 32767.
  for (const std::int16_t s : audio.samples)
    if (s == -32768) __builtin_trap();
  return 0;
}
