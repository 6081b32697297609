/*
 * Lays the header out in memory, lowest byte first whatever the host's byte order, and then hands
 * it to the stream in a single fwrite.
 */
#include "media/recorder/wav_header.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zp::media::recorder {
namespace {

// The array type admits only ids of four characters plus the terminating zero, which is not
// copied.
void put_id(std::uint8_t* p, const char (&id)[5]) { std::memcpy(p, id, 4); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::array<std::uint8_t, wav_header_bytes> wav_header(std::uint32_t rate_hz, std::uint32_t data_bytes) {
  std::array<std::uint8_t, wav_header_bytes> h{};
  std::uint8_t* p = h.data();
  put_id(p + 0, "RIFF");
  // Counts the bytes after this field: the header's 44 less the first 8, plus the samples, so 36
  // for an empty recording.
  put_u32(p + 4, data_bytes + 36u);
  put_id(p + 8, "WAVE");
  put_id(p + 12, "fmt ");
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);  // PCM
  put_u16(p + 22, static_cast<std::uint16_t>(recording_channels));
  put_u32(p + 24, rate_hz);
  put_u32(p + 28, rate_hz * recording_frame_bytes);
  put_u16(p + 32, static_cast<std::uint16_t>(recording_frame_bytes));
  put_u16(p + 34, 16);
  put_id(p + 36, "data");
  put_u32(p + 40, data_bytes);
  return h;
}

Result<void> write_wav_header(std::FILE* out, std::uint32_t rate_hz, std::uint32_t data_bytes) {
  const auto h = wav_header(rate_hz, data_bytes);
  // Success means the stream took the bytes; buffered ones can still fail at a later flush.
  if (std::fwrite(h.data(), 1, h.size(), out) != h.size()) return fail(std::system_category().message(errno));
  return {};
}

}  // namespace zp::media::recorder
