// Randomness that may be seen on the wire (tags, branches, Call-IDs, STUN
// transaction ids, nonces) comes from the system's cryptographic generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zp::util {

void random_fill(std::span<std::uint8_t> out);
// Uniform over [0, bound), without modulo bias. bound must be > 0.
std::uint32_t random_below(std::uint32_t bound);
// n characters drawn uniformly from "abcdefghijklmnopqrstuvwxyz0123456789".
std::string random_token(std::size_t n);

}  // namespace zp::util
