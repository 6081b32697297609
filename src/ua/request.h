// Building responses and reading the texts around requests and responses:
// the free functions of the user agent's message handling. Requests are
// built by Core (core.h), which knows the local identity.
#pragma once

#include "sip/digest.h"
#include "sip/message.h"
#include "util/error.h"

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp::ua {

inline constexpr std::string_view kUserAgent = "zemtalPhone/0.5.0";
inline constexpr std::string_view kMaxForwards = "70";
inline constexpr std::string_view kAllow = "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, NOTIFY, MESSAGE";
inline constexpr std::string_view kSdpType = "application/sdp";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An IP address as it goes into a URI or a Via: IPv6 in brackets.
std::string uri_host(const asio::ip::address& ip);
// "ip:port", IPv6 in brackets.
std::string endpoint_text(const asio::ip::udp::endpoint& ep);

sip::message::SipMessage build_response(const sip::message::SipMessage& request, std::uint16_t code,
                                        std::string_view reason, std::optional<std::string_view> to_tag,
                                        const HeaderList& extra, std::optional<std::string_view> body);

// The first header of that name when it has a value: a header written
// without one is as good as none (a strict peer reads neither).
std::optional<std::string_view> header_with_value(const sip::message::SipMessage& m, std::string_view name);

// The branch parameter of the message's first Via, or empty.
std::string top_branch(const sip::message::SipMessage& m);

// RFC 3261 token characters, which methods and parameter names are made of.
bool is_token_char(char c);

// One Via element as RFC 3261 writes it: "SIP / 2.0 / transport", the
// sent-by (a host or an IPv6 reference, then an optional port) and
// parameters with names; white space allowed between the parts.
struct ViaSentBy {
  std::string_view host;  // as written, an IPv6 reference in brackets
  std::string_view port;  // empty when none is written
};
// The sent-by of a Via element, or nothing when the element does not read
// as one.
std::optional<ViaSentBy> read_via(std::string_view element);

// The SIP version a request line names: what follows the method and the
// request URI on the first line of the bytes, trimmed; empty when nothing
// does. The parser does not keep it.
std::string_view request_line_version(std::string_view bytes);
// The one version we speak: "SIP/2.0", letters in any case.
bool is_sip_2_0(std::string_view version);

// Where the server saw the request: received (else the fallback) and rport.
std::optional<asio::ip::udp::endpoint> via_seen_addr(const sip::message::SipMessage& response,
                                                     const asio::ip::address& fallback);
// The lifetime granted for the Contact we registered.
std::optional<std::uint32_t> granted_expires(const sip::message::SipMessage& response,
                                             std::string_view registered_contact);

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
HostPort parse_host_port(std::string_view text, std::uint16_t default_port);

// The SIP URI to call for what the user typed.
[[nodiscard]] Result<std::string> normalize_target(std::string_view typed, std::string_view domain);
std::string strip_number_punctuation(std::string_view text);

// The short text shown to the user for a final status.
std::string reason_for(std::uint16_t code, std::string_view phrase);
// The challenge in the named header says stale=true.
bool stale(const sip::message::SipMessage& response, std::string_view challenge_header);
Error no_response_error();
// The challenge of a 401 (www-authenticate) or 407 (proxy-authenticate) to
// answer: the first whose algorithm we can compute, else the first one.
[[nodiscard]] Result<sip::digest::DigestChallenge> read_challenge(const sip::message::SipMessage& response,
                                                                 std::uint16_t code);
Error without_challenge_error(std::uint16_t code);

}  // namespace zp::ua
