#include "media/codec/g711.h"

#include <algorithm>
#include <array>

namespace zp::media::codec {
namespace {

using EncoderTable = std::array<std::uint8_t, 65536>;

// For every 16-bit sample, the code byte whose decoded value is nearest; among
// equally near codes the smallest code byte. Instead of trying all 256 codes
// per sample, walk the sorted decoded values once: the nearest code of a
// sample is the best code of the value just below or just above it.
template <std::int16_t (*expand)(std::uint8_t)>
EncoderTable build_table() {
  // Best (smallest) code for each distinct decoded value, in value order.
  struct Level {
    int value;
    std::uint8_t code;
  };
  std::array<Level, 256> all{};
  for (int c = 0; c < 256; ++c) all[c] = {expand(static_cast<std::uint8_t>(c)), static_cast<std::uint8_t>(c)};
  std::sort(all.begin(), all.end(), [](const Level& a, const Level& b) {
    return a.value != b.value ? a.value < b.value : a.code < b.code;
  });
  std::array<Level, 256> levels{};
  std::size_t count = 0;
  for (const Level& l : all)
    if (count == 0 || levels[count - 1].value != l.value) levels[count++] = l;

  EncoderTable table{};
  std::size_t above = 0;  // first level with value >= sample
  for (int s = -32768; s <= 32767; ++s) {
    while (above < count && levels[above].value < s) ++above;
    std::uint8_t code;
    if (above == 0) {
      code = levels[0].code;
    } else if (above == count) {
      code = levels[count - 1].code;
    } else {
      const Level& lo = levels[above - 1];
      const Level& hi = levels[above];
      const int d_lo = s - lo.value;
      const int d_hi = hi.value - s;
      code = d_lo < d_hi ? lo.code : d_hi < d_lo ? hi.code : std::min(lo.code, hi.code);
    }
    table[static_cast<std::uint16_t>(s)] = code;
  }
  return table;
}

// The expansion of every code byte, worked out by the compiler.
template <std::int16_t (*expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> decoder_table = [] {
  std::array<std::int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = expand(static_cast<std::uint8_t>(c));
  return t;
}();

// Built on the first encode of each law; magic statics make the race safe.
const EncoderTable& alaw_table() {
  static const EncoderTable table = build_table<&G711::alaw_to_linear>();
  return table;
}
const EncoderTable& ulaw_table() {
  static const EncoderTable table = build_table<&G711::ulaw_to_linear>();
  return table;
}

}  // namespace

std::vector<std::uint8_t> G711::encode(std::span<const std::int16_t> samples) {
  const EncoderTable& table = alaw_ ? alaw_table() : ulaw_table();
  std::vector<std::uint8_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = table[static_cast<std::uint16_t>(samples[i])];
  return out;
}

std::vector<std::int16_t> G711::decode(std::span<const std::uint8_t> payload) {
  const auto& table = alaw_ ? decoder_table<&G711::alaw_to_linear> : decoder_table<&G711::ulaw_to_linear>;
  std::vector<std::int16_t> out(payload.size());
  for (std::size_t i = 0; i < payload.size(); ++i) out[i] = table[payload[i]];
  return out;
}

std::vector<std::int16_t> G711::decode_lost() { return std::vector<std::int16_t>(160); }

std::optional<std::vector<std::int16_t>> G711::decode_fec(std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace zp::media::codec
