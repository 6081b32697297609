// Challenge parsing and the credentials built from whatever it yields.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sip/digest.h"

namespace digest = zp::sip::digest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  auto challenge = digest::DigestChallenge::parse(value);
  if (!challenge) return 0;
  (void)challenge->picked_qop();
  auto header = digest::authorization_header(*challenge, "alice", "secret", "REGISTER", "sip:example.com",
                                             "0a4f113b", 1, value);
  // No header is an accepted result, but one that is returned must begin with the Digest scheme.
  if (header && header->rfind("Digest ", 0) != 0) __builtin_trap();
  // Two equal entries exercise the choice among duplicates; the result is dropped, so only a crash
  // or sanitizer report counts here.
  const std::string_view values[] = {value, value};
  (void)digest::pick_challenge(values);
  return 0;
}
