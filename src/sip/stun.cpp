#include "sip/stun.h"

#include <algorithm>

#include "util/random.h"

namespace zp::sip::stun {

namespace {

constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint8_t kFamilyV4 = 0x01;
constexpr std::uint8_t kFamilyV6 = 0x02;
constexpr std::array<std::uint8_t, 4> kCookieBytes = {0x21, 0x12, 0xA4, 0x42};

std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// The address of a (XOR-)MAPPED-ADDRESS value; `mask` is all zeros for the
// plain attribute and the cookie followed by the txid for the XOR form.
std::optional<util::SocketAddress> read_address(std::span<const std::uint8_t> value,
                                                const std::array<std::uint8_t, 16>& mask) {
  if (value.size() < 8) return std::nullopt;
  util::SocketAddress a;
  a.port = static_cast<std::uint16_t>(be16(value, 2) ^ (mask[0] << 8 | mask[1]));
  std::size_t len = 0;
  if (value[1] == kFamilyV4) {
    len = 4;
  } else if (value[1] == kFamilyV6 && value.size() >= 20) {
    len = 16;
    a.v6 = true;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < len; ++i) a.ip[i] = value[4 + i] ^ mask[i];
  return a;
}

}  // namespace

TxId new_txid() {
  TxId id;
  util::random_fill(id);
  return id;
}

std::array<std::uint8_t, kHeaderLen> binding_request(const TxId& txid) {
  std::array<std::uint8_t, kHeaderLen> req{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::copy(txid.begin(), txid.end(), req.begin() + 8);
  return req;
}

bool is_stun(std::span<const std::uint8_t> d) {
  return d.size() >= kHeaderLen && d[0] < 0x40 &&
         std::equal(kCookieBytes.begin(), kCookieBytes.end(), d.begin() + 4);
}

std::optional<util::SocketAddress> parse_binding_response(std::span<const std::uint8_t> d,
                                                              const TxId& txid) {
  if (!is_stun(d) || be16(d, 0) != kBindingSuccess || !std::equal(txid.begin(), txid.end(), d.begin() + 8))
    return std::nullopt;
  const std::size_t len = be16(d, 2);
  if (d.size() - kHeaderLen < len || len < 4) return std::nullopt;
  const std::span<const std::uint8_t> attrs = d.subspan(kHeaderLen, len);  // bytes past 20 + L are ignored

  const std::array<std::uint8_t, 16> no_mask{};
  std::array<std::uint8_t, 16> xor_mask{};
  std::copy(kCookieBytes.begin(), kCookieBytes.end(), xor_mask.begin());
  std::copy(txid.begin(), txid.end(), xor_mask.begin() + 4);

  std::optional<util::SocketAddress> mapped, xor_mapped;
  // Invariant: at <= attrs.size(), so attrs.size() - at never wraps.
  std::size_t at = 0;
  while (attrs.size() - at >= 4) {
    const std::uint16_t type = be16(attrs, at);
    const std::size_t value_len = be16(attrs, at + 2);
    if (value_len > attrs.size() - at - 4)
      return std::nullopt;  // one bad attribute rejects the whole response
    const auto value = attrs.subspan(at + 4, value_len);
    if (type == kMappedAddress)
      mapped = read_address(value, no_mask);
    else if (type == kXorMappedAddress)
      xor_mapped = read_address(value, xor_mask);
    // value_len < 2^16, so the padded step cannot overflow.
    const std::size_t step = 4 + (value_len + 3) / 4 * 4;
    if (step > attrs.size() - at) break;  // padding runs past L: no further header fits
    at += step;
  }
  return xor_mapped ? xor_mapped : mapped;
}

}  // namespace zp::sip::stun
