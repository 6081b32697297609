/*
 * Turns the bytes of a WAV file into mono 16-bit samples. parse first walks the chunks and
 * remembers the fmt and data bodies, then checks channels, rate and sample format, and only then
 * converts. kind_of decides which sample layout applies, and that choice selects one mix_down
 * instantiation, which calls value_at for each stored sample and averages the channels of a frame.
 * The checks must stay ahead of the conversion, since mix_down tests neither its pointer nor its
 * counts.
 */
#include "media/wav/wav.h"

#include "media/sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace zp::media::wav {
namespace {

constexpr std::uint16_t tag_pcm = 1;
constexpr std::uint16_t tag_float = 3;
constexpr std::uint16_t tag_extensible = 0xFFFE;

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t u32_at(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool id_is(const std::uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate_hz = 0;
  std::uint16_t bits = 0;
};

// A body too short for a field leaves that field and every later one at 0.
Format read_format(std::span<const std::uint8_t> body) {
  Format f;
  const std::size_t n = body.size();
  if (n >= 2) f.tag = u16_at(&body[0]);
  if (n >= 4) f.channels = u16_at(&body[2]);
  if (n >= 8) f.rate_hz = u32_at(&body[4]);
  if (n >= 16) f.bits = u16_at(&body[14]);
  // The extensible format names the real one in its sub-format identifier.
  if (f.tag == tag_extensible) f.tag = n >= 26 ? u16_at(&body[24]) : 0;
  return f;
}

enum class Kind { U8, S16, S24, S32, F32 };

std::optional<Kind> kind_of(const Format& f) {
  if (f.tag == tag_pcm) {
    switch (f.bits) {
      case 8:
        return Kind::U8;
      case 16:
        return Kind::S16;
      case 24:
        return Kind::S24;
      case 32:
        return Kind::S32;
      default:
        return std::nullopt;
    }
  }
  if (f.tag == tag_float && f.bits == 32) return Kind::F32;
  return std::nullopt;
}

template <Kind K>
constexpr std::size_t width = K == Kind::U8    ? 1
                              : K == Kind::S16 ? 2
                              : K == Kind::S24 ? 3
                                               : 4;

// One stored sample as a value nominally in [-1, 1).
template <Kind K>
float value_at(const std::uint8_t* p) {
  if constexpr (K == Kind::U8) {
    return static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
  } else if constexpr (K == Kind::S16) {
    return static_cast<float>(static_cast<std::int16_t>(u16_at(p))) / 32768.0f;
  } else if constexpr (K == Kind::S24) {
    const std::int32_t raw = p[0] | (p[1] << 8) | (p[2] << 16);
    // Extends the sign of 24 bits: 0xFFFFFF becomes 0x7FFFFF after the XOR and -1 after the
    // subtraction; 0x800000 becomes 0, then -8388608, which gives -1.0.
    return static_cast<float>((raw ^ 0x800000) - 0x800000) / 8388608.0f;
  } else if constexpr (K == Kind::S32) {
    // A float holds 24 significant bits, so the largest input, 2147483647, rounds up to 2147483648
    // and gives exactly 1.0.
    return static_cast<float>(static_cast<std::int32_t>(u32_at(p))) / 2147483648.0f;
  } else {
    return std::bit_cast<float>(u32_at(p));
  }
}

template <Kind K>
void mix_down(const std::uint8_t* p, std::uint64_t frames, unsigned channels,
              std::vector<std::int16_t>& out) {
  const float count = static_cast<float>(channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    // p runs on from frame to frame, so the caller must supply frames * channels * width<K> bytes.
    // Stereo values 0.5 and -0.25 sum to 0.25 and average to 0.125.
    for (unsigned c = 0; c < channels; ++c, p += width<K>) sum += value_at<K>(p);
    float v = sum / count;
    // NaN passes both tests and becomes 0 in the conversion.
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    out.push_back(float_to_i16(v * 32767.0f));
  }
}

}  // namespace

Result<Audio> parse(std::span<const std::uint8_t> bytes) {
  Audio out;
  const std::uint64_t size = bytes.size();
  const std::uint8_t* const base = bytes.data();
  if (size < 12 || !id_is(base, "RIFF") || !id_is(base + 8, "WAVE")) return fail("not a WAV file");
  if (size < 20) return fail("WAV has no fmt chunk");

  std::optional<Format> format;
  std::optional<std::span<const std::uint8_t>> data;
  // 64-bit offsets: a chunk size near 4 GiB must end the walk, not wrap it.
  std::uint64_t pos = 12;
  while (pos + 8 <= size) {
    const std::uint8_t* header = base + pos;
    const std::uint64_t chunk_size = u32_at(header + 4);
    const std::uint64_t body_start = pos + 8;
    // A chunk that claims more than the file holds is cut at the end of the file, so a truncated
    // recording still yields the samples it has.
    const std::uint64_t body_end = std::min(body_start + chunk_size, size);
    const auto body = bytes.subspan(body_start, body_end - body_start);
    if (id_is(header, "fmt ")) {
      format = read_format(body);
    } else if (id_is(header, "data")) {
      data = body;
    }
    // Chunks start at even offsets: a size of 5 moves on by 8 + 5 + 1 = 14 bytes. A repeated fmt
    // or data chunk replaces the earlier one.
    pos = body_start + chunk_size + (chunk_size & 1);
  }
  if (!format) return fail("WAV has no fmt chunk");
  if (!data) return fail("WAV has no data chunk");

  const Format f = *format;
  if (f.channels == 0 || f.rate_hz < min_rate_hz || f.rate_hz > max_rate_hz)
    return fail(fmt::format("unsupported WAV ({} channels, {} Hz)", f.channels, f.rate_hz));
  // Zero bits would make frame_bytes 0 and the division below undefined; zero channels are refused
  // above for the same reason.
  if (f.bits == 0) return fail(fmt::format("unsupported WAV format {}, {} bits", f.tag, f.bits));

  const std::uint64_t sample_bytes = (f.bits + 7u) / 8u;
  const std::uint64_t frame_bytes = f.channels * sample_bytes;
  // A partial last frame is dropped: ten bytes of 16-bit stereo give 10 / 4 = 2 frames. At 48000
  // Hz the cap is 2880000 frames.
  const std::uint64_t frames =
      std::min<std::uint64_t>(data->size() / frame_bytes, std::uint64_t{f.rate_hz} * max_seconds);
  if (frames == 0) return fail("WAV is empty");
  const auto kind = kind_of(f);
  // For the kinds that get past here sample_bytes equals width<K>, so the frames counted above
  // match what mix_down reads.
  if (!kind) return fail(fmt::format("unsupported WAV format {}, {} bits", f.tag, f.bits));

  out.rate_hz = f.rate_hz;
  out.samples.clear();
  out.samples.reserve(frames);
  const std::uint8_t* p = data->data();
  switch (*kind) {
    case Kind::U8:
      mix_down<Kind::U8>(p, frames, f.channels, out.samples);
      break;
    case Kind::S16:
      mix_down<Kind::S16>(p, frames, f.channels, out.samples);
      break;
    case Kind::S24:
      mix_down<Kind::S24>(p, frames, f.channels, out.samples);
      break;
    case Kind::S32:
      mix_down<Kind::S32>(p, frames, f.channels, out.samples);
      break;
    case Kind::F32:
      mix_down<Kind::F32>(p, frames, f.channels, out.samples);
      break;
  }
  return out;
}

}  // namespace zp::media::wav
