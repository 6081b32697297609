// ITU-T G.711 A-law (PCMA) and u-law (PCMU) at 8000 Hz: one code byte per
// sample. Decoding is the standard expansion scaled to 16 bits; encoding picks
// the code whose decoded value lies nearest to the sample (ties go to the
// smaller code byte), which is not the reference compressor's truncation.
#pragma once

#include "media/codec/codec.h"

#include <cstdint>

namespace zp::media::codec {

class G711 final : public Codec {
 public:
  explicit G711(bool alaw) : alaw_(alaw) {}

  bool alaw() const { return alaw_; }

  CodecId id() const override { return alaw_ ? CodecId::Pcma : CodecId::Pcmu; }
  std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples) override;
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> payload) override;
  std::vector<std::int16_t> decode_lost() override;
  std::optional<std::vector<std::int16_t>> decode_fec(std::span<const std::uint8_t> payload) override;

  // The G.711 expansion of one code byte.
  static constexpr std::int16_t alaw_to_linear(std::uint8_t code) {
    const int x = code ^ 0x55;
    const int exponent = (x >> 4) & 7;
    const int mantissa = x & 15;
    const int magnitude = exponent == 0 ? 16 * mantissa + 8 : (16 * mantissa + 264) << (exponent - 1);
    return static_cast<std::int16_t>(code & 0x80 ? magnitude : -magnitude);
  }
  static constexpr std::int16_t ulaw_to_linear(std::uint8_t code) {
    const int u = ~code & 0xFF;
    const int exponent = (u >> 4) & 7;
    const int mantissa = u & 15;
    const int t = (8 * mantissa + 132) << exponent;
    return static_cast<std::int16_t>(code & 0x80 ? t - 132 : 132 - t);
  }

 private:
  bool alaw_;
};

}  // namespace zp::media::codec
