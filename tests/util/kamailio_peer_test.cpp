// The Kamailio fixture: a registrar on a free loopback port that challenges
// a REGISTER the way the user-agent tests expect.
#include "support/kamailio.h"
#include "support/ports.h"
#include "support/scripted_tcp_peer.h"
#include "support/scripted_udp_peer.h"

#include <gtest/gtest.h>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// Builds a REGISTER without credentials, which is what draws the challenge. The local address goes
// into both Via and Contact, and transport must be the upper-case Via token, "UDP" or "TCP".
// Branch, Call-ID and CSeq are the same in each request built here.
std::string register_request(const std::string& transport, const PeerAddress& local,
                             std::uint16_t server_port) {
  const std::string l = local.to_string();
  return "REGISTER sip:127.0.0.1:" + std::to_string(server_port) + " SIP/2.0\r\n" + "Via: SIP/2.0/" +
         transport + " " + l + ";branch=z9hG4bK-smoke1;rport\r\n" +
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@test.local>;tag=smoke\r\n"
         "To: <sip:alice@test.local>\r\n"
         "Call-ID: smoke-1@127.0.0.1\r\n"
         "CSeq: 1 REGISTER\r\n"
         "Contact: <sip:alice@" +
         l +
         ">\r\n"
         "Expires: 60\r\n"
         "Content-Length: 0\r\n\r\n";
}

// Finds the header by the line break before its name, so the name cannot match in the middle of a
// line. The comparison is case-sensitive, and an absent header gives an empty string. The value
// keeps the space after the colon: in "\r\nTo: x\r\n" the match is at 0, start is 0 + 2 + 2 + 1 =
// 5, and the result is " x".
std::string header(const std::string& message, const std::string& name) {
  const auto at = message.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const auto start = at + 2 + name.size() + 1;
  return message.substr(start, message.find("\r\n", start) - start);
}

TEST(KamailioPeer, ChallengesARegisterWithQopAuthOrWithoutQop) {
  // Each pass starts a fixture of its own, because qop is given to start().
  for (const bool qop : {true, false}) {
    SCOPED_TRACE(qop ? "qop" : "no qop");
    Kamailio kamailio;
    ASSERT_TRUE(kamailio.start({.qop = qop}).has_value());
    ScriptedUdpPeer ua;
    ASSERT_TRUE(ua.send_to(kamailio.address(), register_request("UDP", ua.address(), kamailio.port())));
    const auto answer = ua.next(2s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 401 Unauthorized\r\n")) << answer->bytes;
    // The answer has to come from the very address the request was sent to.
    EXPECT_EQ(answer->from, kamailio.address());
    const auto challenge = header(answer->bytes, "WWW-Authenticate");
    // The leading space is there because header() returns everything after the colon.
    EXPECT_TRUE(challenge.starts_with(" Digest realm=\"test.local\", nonce=\"")) << challenge;
    // Comparing with qop checks both passes: the parameter must be present in the first and absent
    // in the second.
    EXPECT_EQ(challenge.find("qop=\"auth\"") != std::string::npos, qop) << challenge;
    EXPECT_TRUE(kamailio.wait_log("challenge REGISTER from alice", 2s));
    // A REGISTER that was only challenged must not have stored a contact.
    auto none = kamailio.bindings("alice");
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
  }
}

TEST(KamailioPeer, RestartsOnTheSamePortAndDropsTcpConnections) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start().has_value());
  const auto port = kamailio.port();
  ScriptedTcpPeer ua;
  const auto conn = ua.connect(kamailio.address());
  ASSERT_TRUE(conn);
  PeerAddress local{"127.0.0.1", ua.port()};
  ASSERT_TRUE(ua.send(*conn, register_request("TCP", local, port)));
  const auto answer = ua.next_sip_message(*conn, 2s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("SIP/2.0 401 ")) << *answer;

  const auto restarted = kamailio.restart();
  ASSERT_TRUE(restarted) << restarted.error().to_string();
  EXPECT_EQ(kamailio.port(), port);
  // The connection opened before the restart has to end; the user agent then needs a new one to
  // reach the same port.
  EXPECT_TRUE(ua.wait_peer_closed(*conn, 2s));

  const auto again = ua.connect(kamailio.address());
  ASSERT_TRUE(again);
  ASSERT_TRUE(ua.send(*again, register_request("TCP", local, port)));
  EXPECT_TRUE(ua.next_sip_message(*again, 2s));
  kamailio.stop();
  EXPECT_TRUE(port_is_free(port));
}

TEST(KamailioPeer, RefusesAPasswordItCannotQuote) {
  Kamailio kamailio;
  // The double quote in the password has to make start() return an error.
  EXPECT_FALSE(kamailio.start({.password = "a\"b"}).has_value());
}

}  // namespace
}  // namespace zp::test
