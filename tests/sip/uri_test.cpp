/*
 * Pins how SipUri splits text into scheme, user, host and port, and how it prints them again. Each
 * accepted case checks all parts and the printed form; each refused case checks the exact message,
 * which quotes the whole input.
 */
#include "sip/uri.h"

#include <gtest/gtest.h>

namespace zp::sip::uri {
namespace {

TEST(SipUri, Parses) {
  // An absent user differs from an empty one, which still prints its '@'. Anything from ';' or '?'
  // on is cut before the '@' is searched, so "bob;transport=tcp@host" has host "bob". The last '@'
  // ends the user, and an unknown scheme such as "tel:" is read as a host.
  struct Case {
    std::string_view text;
    std::string_view scheme;
    std::optional<std::string> user;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view printed;
  } cases[] = {
      {"SIP:Alice@Host:5060;transport=tcp", "sip", "Alice", "Host", 5060, "sip:Alice@Host:5060"},
      {"sip:alice", "sip", std::nullopt, "alice", std::nullopt, "sip:alice"},
      {"alice", "sip", std::nullopt, "alice", std::nullopt, "sip:alice"},
      {"sips:alice", "sips", std::nullopt, "alice", std::nullopt, "sips:alice"},
      {"sip:@host", "sip", "", "host", std::nullopt, "sip:@host"},
      {"sip:a@b@c", "sip", "a@b", "c", std::nullopt, "sip:a@b@c"},
      {"sip:host:+5060", "sip", std::nullopt, "host", 5060, "sip:host:5060"},
      {"sip:user@:5060", "sip", "user", "", 5060, "sip:user@:5060"},
      {"sip:bob;transport=tcp@host", "sip", std::nullopt, "bob", std::nullopt, "sip:bob"},
      {"tel:123", "sip", std::nullopt, "tel", 123, "sip:tel:123"},
      {"sip:[::1]:5060", "sip", std::nullopt, "[::1]", 5060, "sip:[::1]:5060"},
      {"host:5060?subject=x", "sip", std::nullopt, "host", 5060, "sip:host:5060"},
      {"SiPs:bob@example.com", "sips", "bob", "example.com", std::nullopt, "sips:bob@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = SipUri::parse(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->scheme, c.scheme);
    EXPECT_EQ(r->user, c.user);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->to_string(), c.printed);
  }
}

TEST(SipUri, Failures) {
  // An empty host fails if no port follows it. The port is what follows the last colon, so "[::1]"
  // alone yields "1]", which is no number.
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"sip:", "SIP URI has no host: sip:"},
      {"", "SIP URI has no host: "},
      {"sip:alice@", "SIP URI has no host: sip:alice@"},
      {"sip:alice@;x", "SIP URI has no host: sip:alice@;x"},
      {"sip:host:", "invalid port in SIP URI: sip:host:"},
      {"sip:host:70000", "invalid port in SIP URI: sip:host:70000"},
      {"sip:host:-1", "invalid port in SIP URI: sip:host:-1"},
      {"sip:[::1]", "invalid port in SIP URI: sip:[::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = SipUri::parse(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace zp::sip::uri
