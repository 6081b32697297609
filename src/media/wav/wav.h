// Reads a WAV file (a ringtone the user picked) from memory into mono signed
// 16-bit samples. Tolerant of chunk order, odd chunk sizes, unknown chunks
// and truncation; strict about sample formats. Touches no file and keeps no
// state, so it runs on any thread and in the fuzzer.
#pragma once

#include "util/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zp::media::wav {

struct Audio {
  std::vector<std::int16_t> samples;  // mono
  std::uint32_t rate_hz = 0;
};

// Only the first minute of a file is used.
inline constexpr std::uint32_t max_seconds = 60;
inline constexpr std::uint32_t min_rate_hz = 4000;
inline constexpr std::uint32_t max_rate_hz = 192000;

// The whole file's bytes in; errors carry one of the reader's fixed texts.
[[nodiscard]] Result<Audio> parse(std::span<const std::uint8_t> bytes);

}  // namespace zp::media::wav
