// Registration against a real registrar (kamailio with digest
// authentication), a real STUN server and a real DNS server.
#include "support/coturn.h"
#include "support/dnsmasq.h"
#include "support/kamailio.h"
#include "support/wait_until.h"
#include "ua/ua_runner_fixture.h"
#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::is_registered;
using test::loopback_config;
using test::UaRunner;
using ::testing::HasSubstr;

// Gives the failure text, or a marker for a state other than Failed, so an assertion that expected
// the opposite outcome still prints something readable.
std::string fail_text(const RegState& s) {
  const auto* f = s.get<RegState::Failed>();
  return f ? f->text : "(not failed)";
}

// Secrets never reach a log line.
void expect_no_secrets(UaRunner& ua, std::string_view password) {
  // Scans what has been logged so far, so a test calls this last, once the exchange it wants
  // covered is over.
  for (const auto& line : ua.log_lines()) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    // The digest value is computed from the password, so it counts as a secret too.
    EXPECT_EQ(line.find("response="), std::string::npos) << line;
    // Lower-cased first, because a header name may be logged in either spelling; this also catches
    // Proxy-Authorization.
    EXPECT_EQ(text::to_lower_ascii(line).find("authorization"), std::string::npos) << line;
  }
}

class RegistrationPeerTest : public ::testing::TestWithParam<TransportSetting> {};

TEST_P(RegistrationPeerTest, RegistersAndUnregisters) {
  zp::test::Kamailio kamailio;
  zp::test::KamailioOptions options;
  options.password = "s3cr3t-pw";
  ASSERT_TRUE(kamailio.start(options));
  UaRunner ua;
  // The password must equal options.password above, or the registrar refuses the digest.
  UaConfig config = loopback_config(kamailio.port(), "alice", "s3cr3t-pw");
  config.transport = GetParam();
  ASSERT_TRUE(ua.start(config));

  const RegState state = ua.register_account();
  const auto* registered = state.get<RegState::Registered>();
  // The pointer looks into state and is dereferenced below, so the test has to stop here when the
  // account is not registered.
  ASSERT_TRUE(registered) << fail_text(state);
  EXPECT_EQ(registered->aor, "sip:alice@test.local");
  EXPECT_EQ(registered->expires, 3600u);

  auto bindings = kamailio.bindings("alice");
  ASSERT_TRUE(bindings) << bindings.error().to_string();
  ASSERT_EQ(bindings->size(), 1u);
  // The Call-ID is copied out by the callback, so nothing refers to the shared registration once
  // with() has returned.
  const std::string call_id = ua.core()->registration.with([](const Registration& r) { return r.call_id; });
  // Ties the binding to this very registration: the registrar must hold the Call-ID that the user
  // agent keeps for its refreshes.
  EXPECT_EQ((*bindings)[0].call_id, call_id);
  EXPECT_EQ((*bindings)[0].user_agent, "zemtalPhone/0.5.0");
  EXPECT_THAT((*bindings)[0].contact, HasSubstr("sip:alice@127.0.0.1:"));
  if (GetParam() == TransportSetting::Tcp) {
    EXPECT_THAT((*bindings)[0].contact, HasSubstr(";transport=tcp"));
  }

  // The test asks for no unregistration itself. The binding count falling to 0 shows that stopping
  // the user agent removes it at the registrar.
  ua.stop();
  EXPECT_TRUE(kamailio.wait_bindings("alice", 0, 3s));
  const UaEvent unregistered{UaEvent::Registration{RegState{RegState::Unregistered{}}}};
  EXPECT_TRUE(ua.wait_event([&](const UaEvent& e) { return e == unregistered; }, 1s));
  expect_no_secrets(ua, "s3cr3t-pw");
}

INSTANTIATE_TEST_SUITE_P(Transports, RegistrationPeerTest,
                         ::testing::Values(TransportSetting::Udp, TransportSetting::Tcp),
                         [](const auto& info) { return info.param == TransportSetting::Udp ? "Udp" : "Tcp"; });

TEST(RegistrationPeer, WrongPasswordFailsWithTheStatus) {
  zp::test::Kamailio kamailio;
  ASSERT_TRUE(kamailio.start());
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(kamailio.port(), "alice", "wrong")));
  const RegState state = ua.register_account();
  // The first 401 just carries the challenge. The one reported here is the refusal of the digest
  // computed from the wrong password.
  EXPECT_EQ(fail_text(state), "401 Unauthorized");
  EXPECT_TRUE(ua.wait_log("[ERR] registration failed: 401 Unauthorized", 1s));
  expect_no_secrets(ua, "wrong");
}

// The refresh keeps the Call-ID and raises the CSeq, before a short binding
// lapses (a lifetime below 20 s is refreshed at 8/10 of it).
TEST(RegistrationPeer, RefreshesBeforeTheBindingLapses) {
  zp::test::Kamailio kamailio;
  zp::test::KamailioOptions options;
  // The user agent asks for 3600 s and the registrar caps that at 5, which puts the refresh at 5 *
  // 8/10 = 4 s.
  options.max_expires_s = 5;
  ASSERT_TRUE(kamailio.start(options));
  UaRunner ua;
  UaConfig config = loopback_config(kamailio.port());
  config.keepalive_secs = 1;
  ASSERT_TRUE(ua.start(config));
  const RegState first = ua.register_account();
  ASSERT_TRUE(first.get<RegState::Registered>()) << fail_text(first);
  EXPECT_EQ(first.get<RegState::Registered>()->expires, 5u);
  // Read right after the first registration, well ahead of the refresh, so its CSeq belongs to the
  // first round.
  auto before = kamailio.bindings("alice");
  ASSERT_TRUE(before && before->size() == 1);

  // Registered again after about 4 s.
  std::size_t registered = 0;
  ASSERT_TRUE(zp::test::wait_until(
      [&] {
        // The lambda walks the whole event list on every poll. Without the reset one registration
        // would be counted again each time and reach 2 by itself.
        registered = 0;
        for (const auto& e : ua.events()) registered += is_registered(e);
        return registered >= 2;
      },
      8s));
  auto after = kamailio.bindings("alice");
  ASSERT_TRUE(after && after->size() == 1);
  EXPECT_EQ((*after)[0].call_id, (*before)[0].call_id);
  // Greater, not exactly one more: a REGISTER that is challenged goes out again under a further
  // CSeq.
  EXPECT_GT((*after)[0].cseq, (*before)[0].cseq);
  // The binding never lapsed in between.
  EXPECT_TRUE(kamailio.bindings("alice")->size() == 1);
}

TEST(RegistrationPeer, TcpReconnectsAndRegistersAgain) {
  zp::test::Kamailio kamailio;
  ASSERT_TRUE(kamailio.start());
  UaRunner ua;
  UaConfig config = loopback_config(kamailio.port());
  config.transport = TransportSetting::Tcp;
  ASSERT_TRUE(ua.start(config));
  ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
  // The number of events of any kind so far. It is the index the wait below starts from, so that
  // the first registration cannot satisfy it.
  const auto registrations_before = ua.events().size();
  ASSERT_TRUE(kamailio.restart());
  EXPECT_TRUE(ua.wait_log("[NET] TCP connection to the server closed, reconnecting", 5s));
  EXPECT_TRUE(ua.wait_log("[NET] TCP reconnected", 10s));
  // There is no second register_account() call, so this event has to come from the reconnect
  // itself.
  EXPECT_TRUE(ua.wait_event(is_registered, 5s, registrations_before));
  EXPECT_TRUE(kamailio.wait_bindings("alice", 1, 3s));
}

TEST(RegistrationPeer, StunGivesThePublicAddress) {
  zp::test::Kamailio kamailio;
  ASSERT_TRUE(kamailio.start());
  zp::test::Coturn coturn;
  ASSERT_TRUE(coturn.start());
  UaRunner ua;
  UaConfig config = loopback_config(kamailio.port());
  config.stun_server = "127.0.0.1:" + std::to_string(coturn.port());
  ASSERT_TRUE(ua.start(config));
  // Read after the start, when the socket is bound and its port is known.
  const auto port = ua.core()->sip_port();
  EXPECT_TRUE(ua.wait_log("[NET] STUN: public address 127.0.0.1:" + std::to_string(port), 1s));
  // Nothing translates addresses on loopback, so the mapped address must be the SIP socket's own.
  // A query sent from another socket would show another port.
  EXPECT_EQ(ua.core()->public_addr.get(), Endpoint(asio::ip::make_address("127.0.0.1"), port));
  ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
}

TEST(RegistrationPeer, SrvLookupFindsTheServer) {
  zp::test::Kamailio kamailio;
  ASSERT_TRUE(kamailio.start());
  zp::test::Dnsmasq dns;
  zp::test::DnsmasqOptions dns_options;
  dns_options.records = {
      zp::test::DnsRecord::srv("_sip._udp.test.local", "sip.test.local", kamailio.port()),
      zp::test::DnsRecord::a("sip.test.local", "127.0.0.1"),
      zp::test::DnsRecord::a("test.local", "127.0.0.1"),
  };
  ASSERT_TRUE(dns.start(dns_options));
  UaRunner ua;
  UaConfig config = loopback_config(kamailio.port());
  config.server = "test.local";
  config.srv_lookup = true;
  // Sends the lookups to the test's own DNS server, which holds the three records above.
  config.nameserver = "127.0.0.1:" + std::to_string(dns.port());
  ASSERT_TRUE(ua.start(config));
  // This line is the proof that SRV was used. The configured port is the registrar's as well and
  // test.local has an A record, so registering alone would also work without SRV.
  EXPECT_TRUE(ua.wait_log(
      "[NET] SRV test.local -> sip.test.local:" + std::to_string(kamailio.port()) + " (127.0.0.1)", 1s));
  EXPECT_EQ(ua.core()->server, Endpoint(asio::ip::make_address("127.0.0.1"), kamailio.port()));
  ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
}

}  // namespace
}  // namespace zp::ua
