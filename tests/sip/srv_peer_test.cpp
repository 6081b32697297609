// SRV and address lookups through a real name server: dnsmasq on a free
// loopback port, serving only the zone below and forwarding nothing.
#include "sip/srv.h"

#include "sip/dns_test_util.h"

#include "support/dnsmasq.h"

#include <gtest/gtest.h>

namespace zp::sip::srv {
namespace {

using namespace test_util;
using Endpoint = asio::ip::udp::endpoint;

// dnsmasq rotates the records of a set from one answer to the next, so the
// chosen record of _sip._udp.multi must win whatever the order.
test::DnsmasqOptions zone() {
  using test::DnsRecord;
  return {.records = {
              DnsRecord::a("sip1.test.local", "127.0.0.11"),
              DnsRecord::a("sip2.test.local", "127.0.0.12"),
              DnsRecord::a("sip3.test.local", "127.0.0.13"),
              DnsRecord::a("nosrv.test.local", "127.0.0.20"),
              DnsRecord::aaaa("v6only.test.local", "::1"),
              DnsRecord::cname("www.test.local", "sip1.test.local"),
              DnsRecord::cname("alias6.test.local", "v6only.test.local"),
              DnsRecord::srv("_sip._udp.multi.test.local", "sip3.test.local", 5003, 20, 100),
              DnsRecord::srv("_sip._udp.multi.test.local", "sip1.test.local", 5001, 10, 5),
              DnsRecord::srv("_sip._udp.multi.test.local", "sip2.test.local", 5002, 10, 60),
              DnsRecord::srv("_sip._udp.multi.test.local", "sip4.test.local", 5004, 30, 60),
              DnsRecord::srv("_sip._tcp.multi.test.local", "sip3.test.local", 5063, 10, 10),
              DnsRecord::srv_unavailable("_sip._udp.down.test.local"),
              // an SRV name that exists but holds no SRV record
              DnsRecord::cname("_sip._udp.alias.test.local", "sip1.test.local"),
          }};
}

class SrvPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dns_ = new test::Dnsmasq();
    started_ = dns_->start(zone());
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(started_) << started_.error().to_string(); }

  static Endpoint dns() { return Endpoint(asio::ip::make_address_v4("127.0.0.1"), dns_->port()); }

  static test::Dnsmasq* dns_;
  static Result<void> started_;
};
test::Dnsmasq* SrvPeer::dns_ = nullptr;
Result<void> SrvPeer::started_;

TEST_F(SrvPeer, ChoosesLowestPriorityThenHighestWeightWhateverTheOrder) {
  // Several answers, since the server turns the order of the set each time.
  for (int i = 0; i < 4; ++i) {
    auto got = run_async(resolve_srv("multi.test.local", Transport::Udp, dns()));
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, (SrvTarget{"sip2.test.local", 5002}));
  }
}

TEST_F(SrvPeer, TcpAsksTheTcpServiceAndADomainWithATrailingDot) {
  auto got = run_async(resolve_srv("multi.test.local.", Transport::Tcp, dns()));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, (SrvTarget{"sip3.test.local", 5063}));
}

TEST_F(SrvPeer, SrvFailures) {
  struct Case {
    std::string domain;
    std::string error;
  };
  const Case cases[] = {
      // the SRV name does not exist: the resolver's own error
      {"nosrv.test.local", "Domain name not found"},
      // the name exists but the answer holds no SRV record
      {"alias.test.local", "no SRV record for _sip._udp.alias.test.local."},
      // the one record says the service is not available here
      {"down.test.local", "no SRV record for _sip._udp.down.test.local."},
      {"down.test.local..", "no SRV record for _sip._udp.down.test.local."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto got = run_async(resolve_srv(c.domain, Transport::Udp, dns()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST_F(SrvPeer, Ipv4AddressOfTheChosenTarget) {
  auto target = run_async(resolve_srv("multi.test.local", Transport::Udp, dns()));
  ASSERT_TRUE(target) << target.error().to_string();
  auto got = run_async(resolve_ipv4(target->host, dns()));
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, asio::ip::make_address("127.0.0.12"));
}

TEST_F(SrvPeer, Ipv4Lookups) {
  struct Case {
    std::string host;
    std::string want;  // an address, or the error text
  };
  const Case cases[] = {
      {"sip1.test.local", "127.0.0.11"},
      {"sip1.test.local.", "127.0.0.11"},
      // the CNAME in front of the A record is skipped
      {"www.test.local", "127.0.0.11"},
      // the CNAME leads to a name without an A record
      {"alias6.test.local", "cannot resolve alias6.test.local"},
      {"alias6.test.local.", "cannot resolve alias6.test.local."},
      // only AAAA records: the server answers with no records at all, which is a failed query
      {"v6only.test.local", "DNS server returned answer with no data"},
      {"missing.test.local", "Domain name not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto got = run_async(resolve_ipv4(c.host, dns()));
    if (got)
      EXPECT_EQ(got->to_string(), c.want);
    else
      EXPECT_EQ(got.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace zp::sip::srv
