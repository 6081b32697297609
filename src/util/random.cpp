/*
 * Draws raw bytes, bounded integers and text tokens from arc4random, which needs no seeding and
 * returns no error to handle.
 */
#include "util/random.h"

#include <stdlib.h>  // arc4random_buf, arc4random_uniform (glibc >= 2.36, macOS)

namespace zp::util {

void random_fill(std::span<std::uint8_t> out) { arc4random_buf(out.data(), out.size()); }

std::uint32_t random_below(std::uint32_t bound) { return arc4random_uniform(bound); }

std::string random_token(std::size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, '\0');
  // 36 excludes the array's terminating NUL.
  for (char& c : out) c = kAlphabet[random_below(36)];
  return out;
}

}  // namespace zp::util
