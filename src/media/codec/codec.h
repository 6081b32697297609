// The interface through which the RTP tasks drive a codec: one 20 ms frame of
// signed 16-bit mono samples at the codec's media rate to one RTP payload and
// back. Nothing here fails by signature: a failed encode is an empty payload,
// a failed decode no samples.
#pragma once

#include "media/codec/codec_id.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zp::media::codec {

class Codec {
 public:
  virtual ~Codec() = default;

  virtual CodecId id() const = 0;
  virtual std::vector<std::uint8_t> encode(std::span<const std::int16_t> samples) = 0;
  virtual std::vector<std::int16_t> decode(std::span<const std::uint8_t> payload) = 0;
  // Samples to play in place of one lost packet.
  virtual std::vector<std::int16_t> decode_lost() = 0;
  // The frame before `payload`, rebuilt from redundancy carried inside it;
  // nothing when the codec carries none.
  virtual std::optional<std::vector<std::int16_t>> decode_fec(std::span<const std::uint8_t> payload) = 0;

 protected:
  Codec() = default;
  Codec(const Codec&) = default;
  Codec& operator=(const Codec&) = default;
};

}  // namespace zp::media::codec
