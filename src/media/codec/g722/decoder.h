// G.722 decoder at 64 kbit/s: one code byte to two 16 kHz samples.
#pragma once

#include "media/codec/g722/state.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zp::media::codec::g722 {

class Decoder {
 public:
  // Decodes every byte of payload into 2 * payload.size() samples of out,
  // which must hold them. Returns the number of samples written.
  std::size_t decode(std::span<const std::uint8_t> payload, std::span<std::int16_t> out);

  const State& state() const { return state_; }

 private:
  State state_;
};

}  // namespace zp::media::codec::g722
