// A count the person running a benchmark may set: a positive whole number
// in the environment variable `name`, else `fallback`.
#pragma once

#include "util/text.h"

#include <cstdlib>

namespace zp::bench {

inline unsigned env_count(const char* name, unsigned fallback) {
  if (const char* v = std::getenv(name))
    if (auto n = text::parse_unsigned<unsigned>(v); n && *n > 0) return *n;
  return fallback;
}

}  // namespace zp::bench
