// Builds and takes apart RIFF/WAVE byte images for the WAV tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::test::wav_bytes {

using Bytes = std::vector<std::uint8_t>;

// Low byte first, as RIFF wants, whatever the byte order of the host: 0x1F40 becomes 40 1F.
inline void put_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads through at(), so an offset past the end throws std::out_of_range rather than reading stray
// memory. Both bytes are needed: a one-byte vector throws at offset 0.
inline std::uint16_t u16_at(const Bytes& b, std::size_t off) {
  return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

inline std::uint32_t u32_at(const Bytes& b, std::size_t off) {
  return static_cast<std::uint32_t>(u16_at(b, off)) | (static_cast<std::uint32_t>(u16_at(b, off + 2)) << 16);
}

inline void put_id(Bytes& b, std::string_view id) { b.insert(b.end(), id.begin(), id.end()); }

// A chunk whose size field says `declared` while `body` follows, with no pad.
inline Bytes raw_chunk(std::string_view id, std::uint32_t declared, const Bytes& body) {
  Bytes b;
  put_id(b, id);
  put_u32(b, declared);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A well-formed chunk: a pad byte follows an odd-sized body.
inline Bytes chunk(std::string_view id, const Bytes& body) {
  Bytes b = raw_chunk(id, static_cast<std::uint32_t>(body.size()), body);
  // The size field written above leaves the pad out, as RIFF requires. The pad is not zero, so a
  // reader that forgets to step over it finds 0xAB at the start of the next id and loses that
  // chunk.
  if (body.size() % 2 != 0) b.push_back(0xAB);
  return b;
}

// The outer RIFF header has the same shape as a chunk, so raw_chunk writes it. Its size counts the
// four form bytes and the chunks, but not its own 8-byte header. The chunks go in as they are, so
// a wrong size or a left-out pad survives.
inline Bytes riff(std::initializer_list<Bytes> chunks, std::string_view form = "WAVE") {
  Bytes body;
  put_id(body, form);
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return raw_chunk("RIFF", static_cast<std::uint32_t>(body.size()), body);
}

inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate_hz, std::uint16_t bits) {
  Bytes b;
  // Bits round up to whole bytes per sample: 12 bits take 2 bytes, 24-bit stereo gives a block of
  // 6, and 0 bits gives 0.
  const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  put_u16(b, tag);
  put_u16(b, channels);
  put_u32(b, rate_hz);
  put_u32(b, rate_hz * block);
  put_u16(b, block);
  put_u16(b, bits);
  return b;
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format GUID whose first two bytes are `sub_tag`.
inline Bytes extensible_fmt_body(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate_hz,
                                 std::uint16_t bits) {
  Bytes b = fmt_body(0xFFFE, channels, rate_hz, bits);
  // The 22 bytes that follow are valid bits (2), channel mask (4) and GUID (16), which brings the
  // body to 40 bytes.
  put_u16(b, 22);    // cbSize
  put_u16(b, bits);  // valid bits
  put_u32(b, 0);     // channel mask
  put_u16(b, sub_tag);
  const std::uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), std::begin(guid_rest), std::end(guid_rest));
  return b;
}

inline Bytes s16(std::initializer_list<std::int16_t> samples) {
  Bytes b;
  for (auto s : samples) put_u16(b, static_cast<std::uint16_t>(s));
  return b;
}

inline Bytes s24(std::initializer_list<std::int32_t> samples) {
  Bytes b;
  // Keeps the low three bytes of the two's complement value, so -8388608 becomes 00 00 80. Bits
  // above the 24th are dropped without a check.
  for (auto s : samples)
    for (int i = 0; i < 3; ++i)
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * i)));
  return b;
}

inline Bytes s32(std::initializer_list<std::int32_t> samples) {
  Bytes b;
  for (auto s : samples) put_u32(b, static_cast<std::uint32_t>(s));
  return b;
}

inline Bytes f32(std::initializer_list<float> samples) {
  Bytes b;
  for (float s : samples) {
    std::uint32_t u;
    // Copies the bit pattern instead of converting the value, so NaN and the infinities reach the
    // file intact.
    std::memcpy(&u, &s, 4);
    put_u32(b, u);
  }
  return b;
}

struct Chunk {
  std::string id;
  Bytes body;
};

// The chunks of a well-formed file, in order (nullopt when it is not one).
inline std::optional<std::vector<Chunk>> split_chunks(const Bytes& wav) {
  // The length test comes first so that neither memcmp reads past the end. The RIFF length at
  // offset 4 is not looked at.
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
      std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::vector<Chunk> out;
  std::size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::size_t size = u32_at(wav, pos + 4);
    if (pos + 8 + size > wav.size()) return std::nullopt;
    out.push_back({std::string(wav.begin() + static_cast<std::ptrdiff_t>(pos),
                               wav.begin() + static_cast<std::ptrdiff_t>(pos + 4)),
                   Bytes(wav.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                         wav.begin() + static_cast<std::ptrdiff_t>(pos + 8 + size))});
    // An odd body is followed by a pad byte that its size leaves out: a 3-byte body at position 36
    // moves on to 36 + 8 + 3 + 1 = 48.
    pos += 8 + size + size % 2;
  }
  // One past the end means that the last chunk was odd and had no pad, which is accepted. One to
  // seven leftover bytes are not.
  if (pos != wav.size() && pos != wav.size() + 1) return std::nullopt;
  return out;
}

// Returns the first match, or nullptr. The pointer leads into `chunks`, so the vector must outlive
// it.
inline const Chunk* find_chunk(const std::vector<Chunk>& chunks, std::string_view id) {
  for (const auto& c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace zp::test::wav_bytes
