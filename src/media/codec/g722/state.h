// The state of one direction of G.722 at 64 kbit/s, shared in layout by the
// encoder and the decoder.
#pragma once

#include <array>
#include <cstdint>

namespace zp::media::codec::g722 {

// The adaptive predictor and scale factor of one sub-band.
struct Band {
  std::int32_t s = 0;                // signal estimate
  std::int32_t sp = 0;               // pole-section estimate
  std::int32_t sz = 0;               // zero-section estimate
  std::array<std::int32_t, 3> r{};   // reconstructed signals, newest first
  std::array<std::int32_t, 3> a{};   // pole coefficients
  std::array<std::int32_t, 3> ap{};  // updated pole coefficients
  std::array<std::int32_t, 3> p{};   // partial reconstructed signals
  std::array<std::int32_t, 7> d{};   // quantised differences
  std::array<std::int32_t, 7> b{};   // zero coefficients
  std::array<std::int32_t, 7> bp{};  // updated zero coefficients
  std::array<std::int32_t, 7> sg{};  // signs
  std::int32_t nb = 0;               // logarithmic scale factor
  std::int32_t det = 0;              // quantiser scale factor

  bool operator==(const Band&) const = default;
};

struct State {
  std::array<std::int32_t, 24> qmf{};  // quadrature-mirror filter history
  Band low{.det = 32};
  Band high{.det = 8};

  bool operator==(const State&) const = default;
};

}  // namespace zp::media::codec::g722
