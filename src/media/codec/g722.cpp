/*
 * Sizes the buffers at two samples per code byte and runs the stateful coders, so frames must come
 * in stream order.
 */
#include "media/codec/g722.h"

namespace zp::media::codec {

std::vector<std::uint8_t> G722::encode(std::span<const std::int16_t> samples) {
  // Rounds down: 320 samples give 160 bytes, and so do 321.
  std::vector<std::uint8_t> out(samples.size() / 2);
  encoder_.encode(samples, out);
  return out;
}

std::vector<std::int16_t> G722::decode(std::span<const std::uint8_t> payload) {
  std::vector<std::int16_t> out(2 * payload.size());
  decoder_.decode(payload, out);
  return out;
}

// 20 ms at 16 kHz, the length of frame_samples().
std::vector<std::int16_t> G722::decode_lost() { return std::vector<std::int16_t>(320); }

std::optional<std::vector<std::int16_t>> G722::decode_fec(std::span<const std::uint8_t>) {
  return std::nullopt;
}

}  // namespace zp::media::codec
