// Binding responses: the first 12 bytes are the expected transaction id, so
// the fuzzer can steer the rest into matching datagrams.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sip/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  zp::sip::stun::TxId txid{};
  std::copy_n(input.begin(), std::min(size, txid.size()), txid.begin());
  (void)zp::sip::stun::is_stun(input);
  (void)zp::sip::stun::parse_binding_response(input, txid);
  if (size >= txid.size()) {
    const auto datagram = input.subspan(txid.size());
    const bool stun = zp::sip::stun::is_stun(datagram);
    if (zp::sip::stun::parse_binding_response(datagram, txid) && !stun) __builtin_trap();
  }
  return 0;
}
