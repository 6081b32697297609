/*
 * Tests the STUN code that builds binding requests, reads the mapped address out of responses and
 * tells STUN from SIP datagrams. Published sample messages check it against an outside reference.
 * The remaining messages are assembled by attr() and message(), whose optional arguments break
 * padding and length on purpose. Tables of such datagrams then go through mapped_of() or
 * is_stun(), with kTxid as the transaction ID that message() writes and the response cases expect.
 */
#include "sip/stun.h"

#include "util/udp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zp::sip::stun {
namespace {

using Bytes = std::vector<std::uint8_t>;
using asio::ip::make_address;
using asio::ip::udp;

// The mapped address as an endpoint, for comparing with written ones.
std::optional<udp::endpoint> mapped_of(std::span<const std::uint8_t> datagram, const TxId& txid) {
  // A rejected datagram and one without a usable address both end up as nullopt, so the tables
  // cannot tell these two apart.
  const auto a = parse_binding_response(datagram, txid);
  if (!a) return std::nullopt;
  return util::to_endpoint(*a);
}

// RFC 5769 sample responses (sections 2.2 and 2.3), with SOFTWARE,
// MESSAGE-INTEGRITY and FINGERPRINT around the XOR-MAPPED-ADDRESS.
constexpr TxId kRfcTxid = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

const Bytes kRfcResponseV4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
};

// For IPv6 the address is XORed with the cookie followed by the transaction ID, while IPv4 uses
// the cookie alone. This sample therefore also checks that the ID takes part in decoding the
// address.
const Bytes kRfcResponseV6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c,
};

TEST(Stun, ReadsRfc5769SampleResponses) {
  EXPECT_EQ(mapped_of(kRfcResponseV4, kRfcTxid),
            udp::endpoint(make_address("192.0.2.1"), 32853));
  EXPECT_EQ(mapped_of(kRfcResponseV6, kRfcTxid),
            udp::endpoint(make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853));
  EXPECT_TRUE(is_stun(kRfcResponseV4));
  EXPECT_TRUE(is_stun(kRfcResponseV6));

  // One flipped bit in the last ID byte is enough to make the response somebody else's, so all 12
  // bytes must be compared.
  TxId other = kRfcTxid;
  other[11] ^= 1;
  EXPECT_EQ(mapped_of(kRfcResponseV4, other), std::nullopt);
}

// The request is a bare 20-byte header with length 0 and no attributes. A fixed ID makes the bytes
// predictable, and is_stun must accept what binding_request produces.
TEST(Stun, BindingRequestLayout) {
  const Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7,
                          0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  const auto req = binding_request(kRfcTxid);
  EXPECT_EQ(Bytes(req.begin(), req.end()), expected);
  EXPECT_TRUE(is_stun(req));
}

TEST(Stun, TransactionIdsAreFresh) {
  // 96 random bits: two equal draws mean the generator is broken.
  EXPECT_NE(new_txid(), new_txid());
}

// Test messages: a header with kTxid and the given attributes; the length
// field counts the attributes unless `len` says otherwise.
constexpr TxId kTxid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Builds one attribute: type and length in network byte order, the value, then padding. The length
// field holds the unpadded size. A pad_to of 1 leaves the padding out; 0 is not allowed, as it is
// a divisor.
Bytes attr(std::uint16_t type, Bytes value, std::size_t pad_to = 4) {
  // Rounds the header and value up to a multiple of pad_to: a 5-byte value gives (4 + 5 + 3) / 4 *
  // 4 = 12 bytes, the last 3 being padding. The filler is non-zero, so a parser that takes padding
  // for the next header meets type 0xEEEE instead of harmless zeros.
  Bytes a((4 + value.size() + pad_to - 1) / pad_to * pad_to, 0xEE);
  a[0] = static_cast<std::uint8_t>(type >> 8);
  a[1] = static_cast<std::uint8_t>(type);
  a[2] = static_cast<std::uint8_t>(value.size() >> 8);
  a[3] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), a.begin() + 4);
  return a;
}

// Joins the attributes behind a 20-byte header with a valid cookie and kTxid, so that a case
// differs from a good message just where it means to.
Bytes message(std::uint16_t type, std::vector<Bytes> attrs, std::optional<std::uint16_t> len = {}) {
  Bytes body;
  for (const auto& a : attrs) body.insert(body.end(), a.begin(), a.end());
  // An explicit len changes the header field and nothing else. With kMapped, kXor and len 14 the
  // field says 14, yet all 24 attribute bytes are still sent. Without len, the body must fit into
  // 16 bits.
  const auto l = len.value_or(static_cast<std::uint16_t>(body.size()));
  Bytes m(20 + body.size());
  m[0] = static_cast<std::uint8_t>(type >> 8);
  m[1] = static_cast<std::uint8_t>(type);
  m[2] = static_cast<std::uint8_t>(l >> 8);
  m[3] = static_cast<std::uint8_t>(l);
  // The magic cookie fills bytes 4 to 7, and the transaction ID follows in bytes 8 to 19.
  const std::uint8_t cookie[] = {0x21, 0x12, 0xa4, 0x42};
  std::copy(std::begin(cookie), std::end(cookie), m.begin() + 4);
  std::copy(kTxid.begin(), kTxid.end(), m.begin() + 8);
  std::copy(body.begin(), body.end(), m.begin() + 20);
  return m;
}

// MAPPED-ADDRESS 198.51.100.7:4000.
const Bytes kMapped = attr(0x0001, {0x00, 0x01, 0x0f, 0xa0, 198, 51, 100, 7});
// XOR-MAPPED-ADDRESS 203.0.113.5:5062 (port 0x13c6 ^ 0x2112, address ^ cookie).
const Bytes kXor = attr(0x0020, {0x00, 0x01, 0x32, 0xd4, 0xea, 0x12, 0xd5, 0x47});
// XOR-MAPPED-ADDRESS 192.0.2.9:6000.
const Bytes kXor2 = attr(0x0020, {0x00, 0x01, 0x36, 0x62, 0xe1, 0x12, 0xa6, 0x4b});
// MAPPED-ADDRESS [2001:db8::1]:5060.
const Bytes kMappedV6 =
    attr(0x0001, {0x00, 0x02, 0x13, 0xc4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
// XOR-MAPPED-ADDRESS of family 0x03.
const Bytes kXorBadFamily = attr(0x0020, {0x00, 0x03, 0x32, 0xd4, 0xea, 0x12, 0xd5, 0x47});
// XOR-MAPPED-ADDRESS of family IPv6 with only 8 value bytes.
const Bytes kXorShortV6 = attr(0x0020, {0x00, 0x02, 0x32, 0xd4, 0xea, 0x12, 0xd5, 0x47});
// XOR-MAPPED-ADDRESS with a 6-byte value.
const Bytes kXorShort = attr(0x0020, {0x00, 0x01, 0x32, 0xd4, 0xea, 0x12});
// An unknown attribute with a 5-byte value, padded to 8.
const Bytes kOdd = attr(0x8022, {'a', 'b', 'c', 'd', 'e'});

// Appends bytes without touching the header, so they lie outside the length that message() wrote.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Cuts a copy down to n bytes. A larger n would extend it with zeros, so n has to stay within the
// size.
Bytes prefix(Bytes a, std::size_t n) {
  a.resize(n);
  return a;
}

TEST(Stun, ResponseCases) {
  const auto mapped = udp::endpoint(make_address("198.51.100.7"), 4000);
  const auto xored = udp::endpoint(make_address("203.0.113.5"), 5062);
  const auto xored2 = udp::endpoint(make_address("192.0.2.9"), 6000);
  // 0x41 sets the second-highest bit, which is zero in every STUN message. The rest of the
  // datagram is valid, so this byte alone must cause the refusal.
  Bytes first_byte_41 = message(0x0101, {kXor});
  first_byte_41[0] = 0x41;
  // A second attribute that declares 12 value bytes where only 8 remain.
  Bytes overlong = message(0x0101, {kXor, attr(0x0001, {0, 1, 0, 1, 1, 2, 3, 4})});
  // Index 35 is the low length byte of the second attribute: 20 for the header, 12 for kXor and 3
  // within the attribute header. The overrun discards the whole response, even though a good
  // address came before it.
  overlong[20 + 12 + 3] = 12;

  // An XOR address beats a plain one in either order, and the last XOR attribute counts, so an
  // unusable one clears an earlier one and the plain address is used. The datagram must hold 20 +
  // L bytes: with L = 16 and 12 attribute bytes, 32 < 36 fails. Bytes past that end are ignored. A
  // tail too short for an attribute header is ignored when an address came before it, as with L =
  // 14, where 2 bytes remain after the first attribute. Padding may lie beyond L, but a value may
  // not.
  struct Case {
    std::string name;
    Bytes datagram;
    std::optional<udp::endpoint> want;
  } cases[] = {
      {"error response", message(0x0111, {kXor}), std::nullopt},
      {"first byte 0x41", first_byte_41, std::nullopt},
      {"mapped then xor", message(0x0101, {kMapped, kXor}), xored},
      {"xor then mapped", message(0x0101, {kXor, kMapped}), xored},
      {"only mapped", message(0x0101, {kMapped}), mapped},
      {"mapped ipv6", message(0x0101, {kMappedV6}), udp::endpoint(make_address("2001:db8::1"), 5060)},
      {"second attribute overruns the length", overlong, std::nullopt},
      {"later xor of family 3 clears the xor", message(0x0101, {kMapped, kXor, kXorBadFamily}), mapped},
      {"later xor wins", message(0x0101, {kXor, kXor2}), xored2},
      {"short xor value", message(0x0101, {kMapped, kXorShort}), mapped},
      {"ipv6 xor with 8 bytes", message(0x0101, {kMapped, kXorShortV6}), mapped},
      {"no attributes", message(0x0101, {}), std::nullopt},
      {"length 2", concat(message(0x0101, {}, 2), {0, 0}), std::nullopt},
      {"odd length is padded", message(0x0101, {kOdd, kXor}), xored},
      {"last value ends at L, padding beyond", message(0x0101, {kXor, attr(0x8022, {'a'}, 1)}), xored},
      {"datagram shorter than 20 + L", message(0x0101, {kXor}, 16), std::nullopt},
      {"length far past the datagram", message(0x0101, {kXor}, 0xffff), std::nullopt},
      {"bytes past 20 + L ignored", concat(message(0x0101, {kMapped}, 12), kXor), mapped},
      {"header only partly within L", message(0x0101, {kMapped, kXor}, 14), mapped},
      {"shorter than a header", prefix(message(0x0101, {kXor}), 19), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mapped_of(c.datagram, kTxid), c.want);
  }
  // Both functions must agree on the first byte, or such a datagram would be routed as STUN and
  // then fail to parse.
  EXPECT_FALSE(is_stun(first_byte_41));
}

// The test for STUN rests on three things: at least 20 bytes, a first byte below 0x40 and the
// right cookie. The message type is not judged, so errors and unknown types pass. The SIP request
// has 38 bytes and is thus not refused for its size; its first byte 'I' is 0x49.
TEST(Stun, TellsStunFromSip) {
  const std::string_view sip = "INVITE sip:bob@example.com SIP/2.0\r\n\r\n";
  Bytes bad_cookie = message(0x0101, {});
  bad_cookie[7] = 0x43;
  Bytes first_3f = message(0x0101, {});
  // 0x3f and 0x40 are the two sides of the limit: the highest value with both top bits clear, and
  // the first without.
  first_3f[0] = 0x3f;
  Bytes first_40 = message(0x0101, {});
  first_40[0] = 0x40;
  struct Case {
    std::string name;
    Bytes datagram;
    bool stun;
  } cases[] = {
      {"sip request", Bytes(sip.begin(), sip.end()), false},
      {"19 bytes", prefix(message(0x0001, {}), 19), false},
      {"any type below 0x40", first_3f, true},
      {"first byte 0x40", first_40, false},
      {"wrong cookie", bad_cookie, false},
      {"error response", message(0x0111, {}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_stun(c.datagram), c.stun);
  }
}

}  // namespace
}  // namespace zp::sip::stun
