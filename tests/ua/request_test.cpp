/*
 * Checks the SIP message and digest helpers on literal text, with no socket and no running user
 * agent. A typical test parses a message, hands it to one helper and compares the result, with
 * std::nullopt or an error text standing for refused input. Tables hold the variants, and
 * SCOPED_TRACE names the row that failed. The digest answers are the exception to this stateless
 * pattern: a DigestAnswer remembers the challenges it has met, so its blocks each start with a new
 * object and the order of calls inside a block matters.
 */
#include "ua/auth.h"
#include "ua/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using sip::message::SipMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The result is dereferenced unchecked, so the text must be a message that parses, including the
// blank line that ends the head.
SipMessage parse(std::string_view text) { return *SipMessage::parse(text); }

TEST(BuildResponse, CopiesViasAndAddsTheTagOnce) {
  const SipMessage req = parse(
      "INVITE sip:a SIP/2.0\r\nVia: v1\r\nVia: v2\r\nVia: v3\r\nFrom: <sip:b>;tag=f\r\nTo: <sip:a>\r\n"
      "Call-ID: c\r\nCSeq: 1 INVITE\r\nRecord-Route: <sip:p;lr>\r\n\r\n");
  // The expected bytes keep the three Vias in order, add tag=t1 to the To and leave the request's
  // Record-Route out. The extra header is passed as "contact" and written as "Contact", and
  // Content-Length 3 counts the body "abc".
  const SipMessage r = build_response(req, 180, "Ringing", "t1", {{"contact", "<sip:me>"}}, "abc");
  EXPECT_EQ(r.serialize(),
            "SIP/2.0 180 Ringing\r\nVia: v1\r\nVia: v2\r\nVia: v3\r\nFrom: <sip:b>;tag=f\r\nTo: <sip:a>;tag=t1\r\n"
            "Call-ID: c\r\nCSeq: 1 INVITE\r\nUser-Agent: zemtalPhone/0.5.0\r\nContact: <sip:me>\r\n"
            "Content-Length: 3\r\n\r\nabc");

  const SipMessage tagged = parse("BYE sip:a SIP/2.0\r\nTo: <sip:a>;tag=old\r\n\r\n");
  // A To that already has a tag belongs to an existing dialog, so the tag offered by the caller is
  // ignored; a second one would make the response unmatchable.
  EXPECT_EQ(build_response(tagged, 200, "OK", "new", {}, std::nullopt).header("to"), "<sip:a>;tag=old");
  // Only what the request had: no To for the tag to go on, no empty values.
  const SipMessage no_to = parse("OPTIONS sip:a SIP/2.0\r\nVia: v1\r\nFrom:\r\nCall-ID: c\r\n\r\n");
  // Run for a provisional and a final code, so that neither path invents a header the request
  // lacked.
  for (std::uint16_t code : {100, 200}) {
    SCOPED_TRACE(code);
    const SipMessage r2 = build_response(no_to, code, "OK", "x", {}, std::nullopt);
    EXPECT_EQ(r2.header("to"), std::nullopt);
    // The request's From was there but empty. It is left out of the response rather than copied as
    // an empty header.
    EXPECT_EQ(r2.header("from"), std::nullopt);
    EXPECT_EQ(r2.header("cseq"), std::nullopt);
    EXPECT_EQ(r2.header("call-id"), "c");
    // Written even without a body; over a stream the receiver needs it to find the end of the
    // message.
    EXPECT_EQ(r2.header("content-length"), "0");
  }
}

TEST(ReadVia, ElementsAsRfc3261WritesThem) {
  struct Case {
    std::string_view element;
    // std::nullopt means the whole element is refused. The port stays text and is empty when
    // absent, and an IPv6 host keeps its brackets. Spaces and tabs around separators are dropped,
    // so "h\t:\t5060\t" gives h and 5060, while "h:" is refused because a colon must be followed
    // by a port. One malformed parameter, such as an unclosed quote, spoils the element even if
    // the host was readable.
    std::optional<std::pair<std::string_view, std::string_view>> sent_by;  // host, port
  } cases[] = {
      {"SIP/2.0/UDP 192.0.2.2;branch=390skdjuw", {{"192.0.2.2", ""}}},
      {"SIP / 2.0 / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8", {{"spindle.example.com", ""}}},
      {"SIP/2.0 /UDP 192.0.2.2;branch=390skdjuw", {{"192.0.2.2", ""}}},
      {"SIP/2.0/UNKNOWN t4.example.com:5070;branch=z9hG4bKasd0f3en", {{"t4.example.com", "5070"}}},
      {"SIP/2.0/UDP [2001:db8::9:1]:5060;received=[2001:db8::9:255];branch=z9hG4bKas3-111",
       {{"[2001:db8::9:1]", "5060"}}},
      {"SIP/2.0/UDP h;ttl=1;maddr=239.255.255.1;received=2001:db8::9:255;rport;x=\"a; b\";branch=z9hG4bKx",
       {{"h", ""}}},
      {"SIP/2.0/UDP h\t:\t5060\t;branch=z9hG4bKx", {{"h", "5060"}}},
      {"SIP/2.0/UDP 192.0.2.15;;", std::nullopt},
      {";", std::nullopt},
      {"SIP/2.0/UDP", std::nullopt},
      {"SIP/2.0/UDP ;branch=z9hG4bKx", std::nullopt},
      {"SIP/2.0 192.0.2.15", std::nullopt},
      {"SIP/2.0/UDP h:;branch=z9hG4bKx", std::nullopt},
      {"SIP/2.0/UDP [2001:db8::1;branch=z9hG4bKx", std::nullopt},
      {"SIP/2.0/UDP h;=x", std::nullopt},
      {"SIP/2.0/UDP h;x=\"open", std::nullopt},
      {"SIP/2.0/UDP h extra", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const auto via = read_via(c.element);
    EXPECT_EQ(via ? std::optional(std::pair(via->host, via->port)) : std::nullopt, c.sent_by);
  }
}

TEST(ViaSeenAddr, Cases) {
  // Used as the host when the Via has no received parameter or one that is not an IP address.
  const auto fallback = asio::ip::make_address("10.0.0.9");
  struct Case {
    std::string_view via;
    std::optional<std::string> seen;
  } cases[] = {
      {"SIP/2.0/UDP 10.0.0.1:5060;received=203.0.113.5;rport=40000;branch=z", "203.0.113.5:40000"},
      {"SIP/2.0/UDP 10.0.0.1:5060;rport=+40000;branch=z", "10.0.0.9:40000"},
      {"SIP/2.0/UDP 10.0.0.1:5060;received=203.0.113.5;branch=z", std::nullopt},
      {"SIP/2.0/UDP 10.0.0.1:5060;received=203.0.113.5;rport;branch=z", std::nullopt},
      {"SIP/2.0/UDP 10.0.0.1:5060;rport=70000", std::nullopt},
      {"SIP/2.0/UDP h;received=not-an-ip;rport=5", "10.0.0.9:5"},
      {"SIP/2.0/UDP h;received=2001:db8::1;rport=5", "[2001:db8::1]:5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.via);
    const auto seen = via_seen_addr(parse("SIP/2.0 200 OK\r\nVia: " + std::string(c.via) + "\r\n\r\n"), fallback);
    // Compared as text, where an IPv6 address gets brackets to keep its colons apart from the
    // port.
    EXPECT_EQ(seen ? std::optional(endpoint_text(*seen)) : std::nullopt, c.seen);
  }
  // A response without a Via has nothing to read, and the fallback alone does not make an address.
  EXPECT_EQ(via_seen_addr(parse("SIP/2.0 200 OK\r\n\r\n"), fallback), std::nullopt);
}

TEST(GrantedExpires, Cases) {
  const std::string contact = "<sip:alice@10.0.0.1:5060>";
  struct Case {
    std::string headers;
    // The expires parameter of the user agent's own Contact wins over the Expires header, so 120
    // beats 60. The header counts when that Contact has no parameter or when no Contact is listed.
    // Another device's Contact is passed over, and alone it grants nothing. The first matching
    // Contact decides: its unreadable "x" gives std::nullopt, and the 9 on the next one is not
    // tried.
    std::optional<std::uint32_t> granted;
  } cases[] = {
      {"Contact: <sip:alice@10.0.0.1:5060>;expires=120\r\nExpires: 60\r\n", 120u},
      {"Contact: <sip:alice@10.0.0.1:5060>\r\nExpires: 60\r\n", 60u},
      {"Contact: <sip:other@h>;expires=5, <sip:alice@10.0.0.1:5060>;expires=+7\r\n", 7u},
      {"Contact: <sip:alice@10.0.0.1:5060>;expires=x\r\nContact: <sip:alice@10.0.0.1:5060>;expires=9\r\n", std::nullopt},
      {"Expires:  90 \r\n", 90u},
      {"Contact: <sip:other@h>;expires=5\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // Each row ends its own header lines, so the added CRLF is the blank line that closes the
    // head.
    EXPECT_EQ(granted_expires(parse("SIP/2.0 200 OK\r\n" + c.headers + "\r\n"), contact), c.granted);
  }
}

TEST(ParseHostPort, Cases) {
  struct Case {
    std::string_view text;
    // An unusable port is not split off: "HOST:70000" stays whole as the host and gets the default
    // 5060. With brackets the host ends at "]", and a tail that is not a colon and a port is
    // dropped, so "[2001:db8::1]x5070" also gets 5060. A lone "]" yields an empty host, which a
    // caller must be ready for.
    HostPort hp;
  } cases[] = {
      {"HOST", {"HOST", 5060}},
      {"HOST:5070", {"HOST", 5070}},
      {"HOST:abc", {"HOST:abc", 5060}},
      {"HOST:", {"HOST:", 5060}},
      {"HOST:70000", {"HOST:70000", 5060}},
      {"HOST:+5070", {"HOST", 5070}},
      {"[2001:db8::1]:5070", {"2001:db8::1", 5070}},
      {"[2001:db8::1]", {"2001:db8::1", 5060}},
      {"[2001:db8::1]x5070", {"2001:db8::1", 5060}},
      {"]", {"", 5060}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_host_port(c.text, 5060), c.hp);
  }
}

TEST(NormalizeTarget, Cases) {
  struct Case {
    // Result holds either the URI or the error text. "+1 (555) 123-45.67" loses its spaces,
    // brackets, dash and dot and becomes +15551234567 at the default domain; "(-.)" has nothing
    // left and is empty. A typed URI keeps the case of user and host, gets a lower-case scheme and
    // loses its parameters.
    std::string_view typed, result;
  } cases[] = {
      {"  ", "empty target"},
      {"(-.)", "empty target"},
      {"+1 (555) 123-45.67", "sip:+15551234567@example.com"},
      {"SIP:Bob@Host:5060;transport=tcp", "sip:Bob@Host:5060"},
      {"bob@HOST", "sip:bob@HOST"},
      {"alice smith", "sip:alicesmith@example.com"},
      {"sip:host:99999", "invalid port in SIP URI: sip:host:99999"},
      {"bob@", "SIP URI has no host: sip:bob@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = normalize_target(c.typed, "example.com");
    // Folds success and failure into one string, so a row that succeeds where an error was
    // expected shows the URI it produced.
    EXPECT_EQ(r ? *r : r.error().to_string(), c.result);
  }
}

TEST(ReasonFor, Table) {
  // For a busy code the fixed word replaces whatever phrase the server sent. For 500 the server's
  // phrase is shown, with "Failed" standing in when it is empty.
  EXPECT_EQ(reason_for(486, "Whatever"), "Busy");
  EXPECT_EQ(reason_for(600, ""), "Busy");
  EXPECT_EQ(reason_for(604, "x"), "Not found");
  EXPECT_EQ(reason_for(500, ""), "Failed");
  EXPECT_EQ(reason_for(500, "Server Error"), "Server Error");
  EXPECT_EQ(reason_for(487, ""), "Cancelled");
}

TEST(Stale, Cases) {
  struct Case {
    std::string_view value;
    // Name and value are matched without regard to case, and spaces around "=" are allowed. A
    // quoted "true" does not count, since the parameter is a bare token.
    bool stale;
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", stale=true", true},
      {"Digest realm=\"r\", STALE = TRUE", true},
      {"Digest realm=\"r\", stale=false", false},
      {"Digest realm=\"r\", stale=\"true\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(stale(parse("SIP/2.0 401 U\r\nWWW-Authenticate: " + std::string(c.value) + "\r\n\r\n"),
                    "www-authenticate"),
              c.stale);
  }
  // No challenge header means not stale, so a missing header cannot earn a further attempt.
  EXPECT_FALSE(stale(parse("SIP/2.0 401 U\r\n\r\n"), "www-authenticate"));
}

TEST(ReadChallenge, PicksTheFirstComputableAlgorithm) {
  const SipMessage r = parse(
      "SIP/2.0 401 U\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"1\", algorithm=SHA-256\r\n"
      "WWW-Authenticate: Digest realm=\"a\", nonce=\"2\", algorithm=MD5\r\n\r\n");
  auto c = read_challenge(r, 401);
  ASSERT_TRUE(c);
  // The SHA-256 challenge comes first but is skipped, so nonce "2" shows that the choice falls on
  // the first one that can be computed, not simply the first.
  EXPECT_EQ(c->nonce, "2");
  // The status selects the header to read, Proxy-Authenticate for 407, and also appears in the
  // error text.
  EXPECT_EQ(read_challenge(parse("SIP/2.0 407 P\r\n\r\n"), 407).error().to_string(), "407 without challenge");
}

// One policy for every request: the first challenge is answered, a second
// only when its nonce went stale, never a third.
TEST(DigestAnswer, AnswersAStaleSecondChallengeOnly) {
  UaConfig config;
  config.username = "alice";
  config.password = "secret";
  // The first argument packs the rest of the status line, a CRLF and the header name, so one
  // helper can build any status and header pair.
  auto challenge = [](std::string_view code_and_header, std::string_view value) {
    return parse("SIP/2.0 " + std::string(code_and_header) + ": " + std::string(value) + "\r\n\r\n");
  };
  const SipMessage fresh = challenge("401 U\r\nWWW-Authenticate", R"(Digest realm="r", nonce="1")");
  const SipMessage stale_one = challenge("401 U\r\nWWW-Authenticate", R"(Digest realm="r", nonce="2", stale=true)");
  {
    DigestAnswer d(config);
    auto first = d.answer(fresh, "REGISTER", "sip:r", "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header, "authorization");
    EXPECT_THAT(first->value, HasSubstr(R"(nonce="1")"));
    // The same challenge again, without stale, means the server refused the credentials. Another
    // try with them would fail too, so the error carries the server's status.
    auto second = d.answer(fresh, "REGISTER", "sip:r", "");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().refusal, DigestAnswer::Refusal::Rejected);
    EXPECT_EQ(second.error().error.to_string(), "401 U");
  }
  {
    DigestAnswer d(config);
    ASSERT_TRUE(d.answer(fresh, "INVITE", "sip:b@r", "v=0"));
    ASSERT_TRUE(d.answer(stale_one, "INVITE", "sip:b@r", "v=0"));
    // Stale like the second, yet refused: the limit is checked whatever the challenge says.
    // Exhausted instead of Rejected tells the two reasons apart.
    auto third = d.answer(stale_one, "INVITE", "sip:b@r", "v=0");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().refusal, DigestAnswer::Refusal::Exhausted);
  }
  {
    DigestAnswer d(config);
    // A Basic challenge before the Digest one is passed over.
    const SipMessage two = parse("SIP/2.0 407 P\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"
                                 "Proxy-Authenticate: Digest realm=\"r\", nonce=\"4\"\r\n\r\n");
    auto answered = d.answer(two, "BYE", "sip:b@r", "");
    ASSERT_TRUE(answered);
    // A 407 is answered in the proxy's header; the 401 above went into authorization.
    EXPECT_EQ(answered->header, "proxy-authorization");
    EXPECT_THAT(answered->value, HasSubstr(R"(nonce="4")"));
  }
  {
    DigestAnswer d(config);
    auto none = d.answer(parse("SIP/2.0 401 U\r\n\r\n"), "REGISTER", "sip:r", "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().refusal, DigestAnswer::Refusal::BadChallenge);
    // The same object is used again after a refusal, and this challenge is still judged on its
    // content: without a nonce there is nothing to compute, which gives CannotAnswer, not
    // Rejected.
    auto no_nonce = d.answer(challenge("401 U\r\nWWW-Authenticate", R"(Digest realm="r")"), "REGISTER", "sip:r", "");
    ASSERT_FALSE(no_nonce);
    EXPECT_EQ(no_nonce.error().refusal, DigestAnswer::Refusal::CannotAnswer);
  }
}

TEST(StripAuthHeaders, KeepsTheRestInOrder) {
  SipMessage m = parse("BYE a SIP/2.0\r\nA: 1\r\nAuthorization: x\r\nB: 2\r\nProxy-Authorization: y\r\nD: 3\r\n\r\n");
  strip_auth_headers(m);
  // Looked up by lower-case name although the message wrote "A". The serialized text below shows
  // that the two removed headers leave no gap and change no order.
  EXPECT_THAT(m.header_values("a"), ElementsAre("1"));
  EXPECT_EQ(m.serialize(), "BYE a SIP/2.0\r\nA: 1\r\nB: 2\r\nD: 3\r\n\r\n");
}

}  // namespace
}  // namespace zp::ua
