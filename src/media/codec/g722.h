// G.722 at 64 kbit/s on the program's own fixed-point coder: 16 kHz samples,
// two per code byte. Each object keeps one encoder and one decoder state for
// the life of the call.
#pragma once

#include "media/codec/codec.h"
#include "media/codec/g722/decoder.h"
#include "media/codec/g722/encoder.h"

namespace zp::media::codec {

class G722 final : public Codec {
 public:
  CodecId id() const override { return CodecId::G722; }
  std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples) override;
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> payload) override;
  // Silence; the decoder state stays as the last packet left it.
  std::vector<std::int16_t> decode_lost() override;
  std::optional<std::vector<std::int16_t>> decode_fec(std::span<const std::uint8_t> payload) override;

  const g722::Encoder& encoder() const { return encoder_; }
  const g722::Decoder& decoder() const { return decoder_; }

 private:
  g722::Encoder encoder_;
  g722::Decoder decoder_;
};

}  // namespace zp::media::codec
