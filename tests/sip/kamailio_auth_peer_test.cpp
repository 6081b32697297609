// The Kamailio fixture with real credentials: registration, the location
// table as the fixture reads it, and the expiry options.
#include "sip/digest.h"

#include "support/kamailio.h"
#include "support/scripted_udp_peer.h"

#include <gtest/gtest.h>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// Plays one user agent towards the fixture: `send` builds a REGISTER and waits for the answer, and
// `register_for` calls it twice to get through the digest challenge. The Call-ID depends only on
// the user, so the requests of one object form one sequence with rising CSeq numbers.
class Registrar {
 public:
  Registrar(Kamailio& kamailio, std::string user) : kamailio_(kamailio), user_(std::move(user)) {}

  // Sends a REGISTER (with credentials for `challenge` if given) and returns the response.
  std::string send(unsigned expires, const std::string& password = "secret",
                   const std::string& challenge = {}) {
    // The same URI goes into the request line and into the digest, which covers it; if the two
    // differed, the credentials would not fit the request.
    const std::string uri = "sip:127.0.0.1:" + std::to_string(kamailio_.port());
    const std::string local = ua_.address().to_string();
    std::string auth;
    if (!challenge.empty()) {
      const auto parsed = sip::digest::DigestChallenge::parse(challenge);
      const auto value =
          sip::digest::authorization_header(*parsed, user_, password, "REGISTER", uri, "0a4f113b", 1, "");
      auth = "Authorization: " + *value + "\r\n";
    }
    // Counted up before use, so the first request has CSeq 1. The number also makes the Via branch
    // new; with a repeated branch the server could take the second REGISTER for a retransmission
    // of the first.
    ++cseq_;
    ua_.send_to(kamailio_.address(),
                "REGISTER " + uri + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + local + ";branch=z9hG4bK-r" +
                    std::to_string(cseq_) + ";rport\r\n" + "Max-Forwards: 70\r\n" + "From: <sip:" + user_ +
                    "@test.local>;tag=reg\r\n" + "To: <sip:" + user_ + "@test.local>\r\n" + "Call-ID: reg-" +
                    user_ + "@127.0.0.1\r\n" + "CSeq: " + std::to_string(cseq_) + " REGISTER\r\n" +
                    "Contact: <sip:" + user_ + "@" + local + ">\r\n" + "Expires: " + std::to_string(expires) +
                    "\r\n" + auth + "User-Agent: zp-test\r\n" + "Content-Length: 0\r\n\r\n");
    const auto answer = ua_.next(2s);
    // An empty string stands for no answer within 2 s, and the starts_with checks of the tests
    // then fail.
    return answer ? answer->bytes : std::string();
  }

  // A REGISTER, its challenge, and the REGISTER with credentials.
  std::string register_for(unsigned expires, const std::string& password = "secret") {
    const auto challenged = send(expires);
    // If the first answer has no WWW-Authenticate header, `header` returns an empty string and
    // this request goes out without credentials.
    return send(expires, password, header(challenged, "WWW-Authenticate"));
  }

  // Finds the first header with exactly this spelling; the CRLF in the pattern ties the name to
  // the start of a line. For `Min-Expires` (11 characters) the value starts 2 + 11 + 2 = 15 past
  // that CRLF.
  static std::string header(const std::string& message, const std::string& name) {
    const auto at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + 2 + name.size() + 2;
    return message.substr(start, message.find("\r\n", start) - start);
  }

  ScriptedUdpPeer& ua() { return ua_; }

 private:
  // Held by reference, so the Kamailio must outlive this object; the tests declare it first.
  Kamailio& kamailio_;
  std::string user_;
  ScriptedUdpPeer ua_;
  unsigned cseq_ = 0;
};

TEST(KamailioAuthPeer, RegisteredContactShowsInTheLocationTable) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start().has_value());
  Registrar alice(kamailio, "alice");
  // This refused attempt uses up CSeq 1 and 2.
  EXPECT_TRUE(alice.register_for(60, "wrong").starts_with("SIP/2.0 401 "));
  const auto ok = alice.register_for(60);
  ASSERT_TRUE(ok.starts_with("SIP/2.0 200 OK\r\n")) << ok;

  const auto bindings = kamailio.bindings("alice");
  ASSERT_TRUE(bindings) << bindings.error().to_string();
  ASSERT_EQ(bindings->size(), 1u);
  const auto& b = bindings->front();
  EXPECT_EQ(b.contact, "sip:alice@" + alice.ua().address().to_string());
  // The range leaves room for seconds that pass between the registration and this query.
  EXPECT_GT(b.expires_s, 50u);
  EXPECT_LE(b.expires_s, 60u);
  EXPECT_EQ(b.call_id, "reg-alice@127.0.0.1");
  // Two calls of register_for sent two requests each, so the accepted one had CSeq 4.
  EXPECT_EQ(b.cseq, 4u);
  EXPECT_EQ(b.user_agent, "zp-test");
  EXPECT_EQ(b.socket, "udp:127.0.0.1:" + std::to_string(kamailio.port()));
  EXPECT_TRUE(b.received.empty());
  // A user without bindings gives an empty list, not an error.
  auto bob = kamailio.bindings("bob");
  ASSERT_TRUE(bob);
  EXPECT_TRUE(bob->empty());

  // Unregistering empties it again.
  EXPECT_TRUE(alice.register_for(0).starts_with("SIP/2.0 200 OK\r\n"));
  EXPECT_TRUE(kamailio.wait_bindings("alice", 0, 1s));
}

TEST(KamailioAuthPeer, ExpiryOptions) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start({.password = "pw2", .min_expires_s = 2, .max_expires_s = 3}).has_value());
  Registrar carol(kamailio, "carol");
  // Too short: 423 with the minimum.
  const auto brief = carol.register_for(1, "pw2");
  EXPECT_TRUE(brief.starts_with("SIP/2.0 423 ")) << brief;
  EXPECT_EQ(Registrar::header(brief, "Min-Expires"), "2");
  EXPECT_FALSE(carol.ua().next(100ms)) << "a second response";
  // Too long: granted as the maximum, so a refresh is due within a test.
  const auto ok = carol.register_for(3600, "pw2");
  ASSERT_TRUE(ok.starts_with("SIP/2.0 200 ")) << ok;
  EXPECT_NE(Registrar::header(ok, "Contact").find(";expires=3"), std::string::npos) << ok;
  const auto bindings = kamailio.bindings("carol");
  ASSERT_TRUE(bindings && bindings->size() == 1u);
  EXPECT_LE(bindings->front().expires_s, 3u);
}

}  // namespace
}  // namespace zp::test
