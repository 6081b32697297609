// G.722 encoder at 64 kbit/s: two 16 kHz samples to one code byte, the
// lower-band code in bits 0 to 5 and the higher-band code in bits 6 and 7.
#pragma once

#include "media/codec/g722/state.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zp::media::codec::g722 {

class Encoder {
 public:
  // Codes samples.size() / 2 bytes into out, which must hold them; an odd
  // last sample is dropped. Returns the number of bytes written.
  std::size_t encode(std::span<const std::int16_t> samples, std::span<std::uint8_t> out);

  const State& state() const { return state_; }

 private:
  State state_;
};

}  // namespace zp::media::codec::g722
