// The 44-byte header of a recording: stereo 16-bit PCM, little-endian.
#pragma once

#include "util/error.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace zp::media::recorder {

inline constexpr std::size_t wav_header_bytes = 44;
inline constexpr std::uint32_t recording_channels = 2;
inline constexpr std::uint32_t recording_frame_bytes = 4;

// The most stereo frames a recording may hold: beyond it the 32-bit RIFF
// length (data length + 36) would wrap.
inline constexpr std::uint32_t max_wav_frames = (0xFFFFFFFFu - 36u) / recording_frame_bytes;

// The header for `data_bytes` bytes of samples. The RIFF length and the
// bytes per second are 32-bit and wrap like the format's own fields.
std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t rate_hz, std::uint32_t data_bytes);

// Writes the header at the writer's current position; the error is errno's.
[[nodiscard]] Result<void> write_wav_header(std::FILE* out, std::uint32_t rate_hz, std::uint32_t data_bytes);

}  // namespace zp::media::recorder
