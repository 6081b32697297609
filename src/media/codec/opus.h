// Opus on libopus: mono at 48000 Hz in 20 ms frames, with in-band forward
// error correction and libopus's loss concealment. A half that libopus
// refuses to create stays absent and its operations fall back quietly.
#pragma once

#include "media/codec/codec.h"

#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace zp::media::codec {

class Opus final : public Codec {
 public:
  Opus();

  bool has_encoder() const { return encoder_ != nullptr; }
  bool has_decoder() const { return decoder_ != nullptr; }

  CodecId id() const override { return CodecId::Opus; }
  std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples) override;
  // An empty payload is a missing packet: 120 ms of concealment.
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> payload) override;
  // One 20 ms frame of concealment; zeros without a working decoder.
  std::vector<std::int16_t> decode_lost() override;
  std::optional<std::vector<std::int16_t>> decode_fec(std::span<const std::uint8_t> payload) override;

 private:
  struct EncoderDeleter {
    void operator()(OpusEncoder* e) const;
  };
  struct DecoderDeleter {
    void operator()(OpusDecoder* d) const;
  };

  std::optional<std::vector<std::int16_t>> decode_into(std::span<const std::uint8_t> payload,
                                                       std::size_t capacity, bool fec);

  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
};

}  // namespace zp::media::codec
