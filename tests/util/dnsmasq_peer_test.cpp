// The Dnsmasq fixture answers from the test's records only.
#include "support/dnsmasq.h"
#include "support/scripted_udp_peer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// Builds a DNS query by hand: the id, flags asking for recursion, and a count of one question, all
// high byte first. The name follows as labels with their lengths in front, so "sip.test.local"
// becomes 3 sip 4 test 5 local.
std::string query(std::uint16_t id, std::string_view name, std::uint16_t type) {
  std::string out = {char(id >> 8), char(id & 0xFF), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  while (!name.empty()) {
    const auto dot = name.find('.');
    out += char(name.substr(0, dot).size());
    out += name.substr(0, dot);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // The zero ends the name; the type and class 1 (IN) follow.
  out += {0, char(type >> 8), char(type & 0xFF), 0, 1};
  return out;
}

struct Answer {
  int rcode = -1;
  int answers = 0;
  std::string tail;  // the last bytes: the rdata of a one-record answer
};

Answer ask(ScriptedUdpPeer& client, const Dnsmasq& dns, std::string_view name, std::uint16_t type) {
  // A new id for each query, so a late reply to an earlier one is not taken for this one's.
  static std::uint16_t id = 0x1200;
  const auto q = query(++id, name, type);
  if (!client.send_to(dns.address(), q)) return {};
  const auto d = client.next(2s);
  // No reply, a short one or a foreign id leaves rcode at -1, which no expectation accepts.
  if (!d || d->bytes.size() < 12 || d->bytes.compare(0, 2, q, 0, 2) != 0) return {};
  return {d->bytes[3] & 0x0F, (std::uint8_t(d->bytes[6]) << 8) | std::uint8_t(d->bytes[7]),
          d->bytes.substr(d->bytes.size() - 4)};
}

TEST(DnsmasqPeer, AnswersItsRecordsOnlyAndForwardsNothing) {
  Dnsmasq dns;
  const auto started =
      dns.start({.records = {DnsRecord::a("sip.test.local", "127.0.0.7"),
                             DnsRecord::srv("_sip._udp.test.local", "sip.test.local", 5070)}});
  ASSERT_TRUE(started) << started.error().to_string();
  ScriptedUdpPeer client;

  const auto a = ask(client, dns, "sip.test.local", 1);
  EXPECT_EQ(a.rcode, 0);
  EXPECT_EQ(a.answers, 1);
  EXPECT_EQ(a.tail, std::string({127, 0, 0, 7}));

  // Type 33 is SRV; only its code and count are checked.
  const auto srv = ask(client, dns, "_sip._udp.test.local", 33);
  EXPECT_EQ(srv.rcode, 0);
  EXPECT_EQ(srv.answers, 1);

  EXPECT_EQ(ask(client, dns, "missing.test.local", 1).rcode, 3);  // NXDOMAIN
  EXPECT_EQ(ask(client, dns, "example.com", 1).rcode, 5);         // REFUSED
  EXPECT_NE(dns.log().find("query[SRV] _sip._udp.test.local"), std::string::npos) << dns.log();
}

}  // namespace
}  // namespace zp::test
