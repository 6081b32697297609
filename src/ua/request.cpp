/*
 * Turns SIP messages and typed text into checked values and builds responses, without keeping any
 * state between calls. Missing or malformed input comes back as an empty optional, an empty text
 * or an error, so callers decide what it means. via_seen_addr and granted_expires serve the
 * registration, which learns from a reply how the server sees us and how long the binding lasts.
 * read_via checks a Via strictly from start to end, with a small reader that moves forward through
 * the text.
 */
#include "ua/request.h"

#include "sip/uri.h"
#include "util/text.h"

#include <fmt/format.h>

namespace zp::ua {

using sip::message::SipMessage;
using sip::message::StartLine;

// IPv6 addresses get brackets because their own colons could not be told from the one before a
// port.
std::string uri_host(const asio::ip::address& ip) {
  return ip.is_v6() ? fmt::format("[{}]", ip.to_string()) : ip.to_string();
}

std::string endpoint_text(const asio::ip::udp::endpoint& ep) {
  return fmt::format("{}:{}", uri_host(ep.address()), ep.port());
}

SipMessage build_response(const SipMessage& request, std::uint16_t code, std::string_view reason,
                          std::optional<std::string_view> to_tag, const HeaderList& extra,
                          std::optional<std::string_view> body) {
  SipMessage r{StartLine{StartLine::Response{code, std::string(reason)}}, {}, {}};
  // All Via values are copied in their order, since the response finds its way back along them.
  for (std::string_view via : request.header_values("via")) r.add_header("via", via);
  // Only what the request had.
  if (const auto from = header_with_value(request, "from")) r.add_header("from", *from);
  if (const auto to = header_with_value(request, "to")) {
    // A tag already in the request is kept, as it names an existing dialog. A 100 gets none, even
    // when the caller supplies one.
    const bool add_tag = to_tag && code != 100 && !sip::message::param(*to, "tag");
    r.add_header("to", add_tag ? fmt::format("{};tag={}", *to, *to_tag) : std::string(*to));
  }
  if (const auto call_id = header_with_value(request, "call-id")) r.add_header("call-id", *call_id);
  if (const auto cseq = header_with_value(request, "cseq")) r.add_header("cseq", *cseq);
  r.add_header("user-agent", kUserAgent);
  // No content type is set for a body here; the caller has to pass it among the extra headers.
  for (const auto& [name, value] : extra) r.add_header(name, value);
  r.add_header("content-length", std::to_string(body ? body->size() : 0));
  if (body) r.body = std::string(*body);
  return r;
}

std::optional<std::string_view> header_with_value(const SipMessage& m, std::string_view name) {
  const auto value = m.header(name);
  // An empty header counts as a missing one, so responses do not copy it.
  return value && !value->empty() ? value : std::nullopt;
}

std::string top_branch(const SipMessage& m) {
  const auto via = m.header("via");
  return via ? sip::message::param(*via, "branch").value_or("") : "";
}

// These are the characters of a token in the SIP grammar; slash, semicolon, equals sign and white
// space are not among them and so end a run.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

namespace {

// Reads a Via element from the front, the parser's folding already undone.
class ViaReader {
 public:
  explicit ViaReader(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ == s_.size(); }
  // Skips white space; true when there was some.
  bool space() {
    const std::size_t from = i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    return i_ > from;
  }
  bool take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // The longest run of characters that `ok` accepts; empty when none.
  template <class Pred>
  std::string_view run(Pred ok) {
    const std::size_t from = i_;
    while (i_ < s_.size() && ok(s_[i_])) ++i_;
    return s_.substr(from, i_ - from);
  }
  std::string_view token() { return run(is_token_char); }
  // A quoted string, backslash escapes honoured; false when unterminated.
  bool quoted() {
    if (!take('"')) return false;
    for (; i_ < s_.size(); ++i_) {
      // The backslash and the character after it are passed over together, so an escaped quote
      // does not end the string.
      if (s_[i_] == '\\') {
        ++i_;
      } else if (s_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }
  std::size_t pos() const { return i_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The dot is allowed for an IPv6 address that ends in IPv4 notation. Only the characters are
// checked, not whether they form an address.
bool is_ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

// Accepts an element only if it fits to the very end. "SIP/2.0/UDP host:5060;rport" gives the host
// "host" and the port "5060". Text left over after a parameter, such as a comma and a second
// element, makes the whole result empty.
std::optional<ViaSentBy> read_via(std::string_view element) {
  ViaReader r(element);
  r.space();
  // sent-protocol: three tokens between slashes.
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      r.space();
      if (!r.take('/')) return std::nullopt;
      r.space();
    }
    if (r.token().empty()) return std::nullopt;
  }
  // White space is required here, as it is all that separates the transport from the host.
  if (!r.space()) return std::nullopt;
  ViaSentBy sent_by;
  const std::size_t host_at = r.pos();
  if (r.take('[')) {
    if (r.run(is_ipv6_char).empty() || !r.take(']')) return std::nullopt;
  } else if (r.run(is_host_char).empty()) {
    return std::nullopt;
  }
  // An IPv6 host keeps its brackets, because the start was noted before they were read.
  sent_by.host = element.substr(host_at, r.pos() - host_at);
  r.space();
  if (r.take(':')) {
    r.space();
    sent_by.port = r.run([](char c) { return c >= '0' && c <= '9'; });
    // A colon has to be followed by digits. Their value is not checked against the range of ports.
    if (sent_by.port.empty()) return std::nullopt;
  }
  // Parameters: ";name" or ";name=value", the value a token, a host (an
  // IPv6 reference included) or a quoted string.
  for (;;) {
    r.space();
    if (r.at_end()) return sent_by;
    if (!r.take(';')) return std::nullopt;
    r.space();
    if (r.token().empty()) return std::nullopt;
    r.space();
    // A name without an equals sign is complete, as "rport" is in a request, and the next
    // parameter follows.
    if (!r.take('=')) continue;
    r.space();
    // The length of an unquoted value is not looked at, so "name=" with nothing after it passes.
    // The end is tested first because there may be no character left to compare.
    if (r.at_end() || element[r.pos()] != '"')
      r.run([](char c) { return c != ';' && c != ',' && c != ' ' && c != '\t' && c != '"'; });
    else if (!r.quoted())
      return std::nullopt;
  }
}

std::string_view request_line_version(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  // Split as the parser splits: method, URI, then the rest.
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  // Everything after the second space counts as the version. A URI with a space in it therefore
  // leaves something like "b SIP/2.0", which is_sip_2_0 turns down.
  return text::trim(line.substr(second + 1));
}

bool is_sip_2_0(std::string_view version) { return text::iequals_ascii(version, "SIP/2.0"); }

// The port comes from rport and the address from received. A reply with rport=40000 and no
// readable received gives the fallback address with port 40000; without a numeric rport there is
// no result at all.
std::optional<asio::ip::udp::endpoint> via_seen_addr(const SipMessage& response, const asio::ip::address& fallback) {
  const auto via = response.header("via");
  if (!via) return std::nullopt;
  const auto rport = sip::message::param(*via, "rport");
  if (!rport) return std::nullopt;
  const auto port = text::parse_unsigned<std::uint16_t>(*rport);
  if (!port) return std::nullopt;
  asio::ip::address ip = fallback;
  if (const auto received = sip::message::param(*via, "received")) {
    std::error_code ec;
    const auto parsed = asio::ip::make_address(*received, ec);
    if (!ec) ip = parsed;
  }
  return asio::ip::udp::endpoint(ip, *port);
}

// The lifetime on our own contact goes before the Expires header: with expires=60 on the contact
// and 3600 in the header, the result is 60. An empty result makes send_register take the lifetime
// it asked for.
std::optional<std::uint32_t> granted_expires(const SipMessage& response, std::string_view registered_contact) {
  const std::string registered = sip::message::addr_uri(registered_contact);
  for (std::string_view contact : response.header_values("contact")) {
    // The reply may also list contacts of other devices on the account, whose lifetimes say
    // nothing about ours. Only the URIs are compared, so added parameters do not matter.
    if (sip::message::addr_uri(contact) != registered) continue;
    if (const auto expires = sip::message::param(contact, "expires"))
      if (auto n = text::parse_unsigned<std::uint32_t>(*expires)) return n;
    // The first matching contact settles it; without a readable lifetime there, the header is
    // next.
    break;
  }
  if (const auto header = response.header("expires")) return text::parse_unsigned<std::uint32_t>(text::trim(*header));
  return std::nullopt;
}

// "host:5070" gives the host and 5070. In "host:abc" the end is no port, so the whole text becomes
// the host with the default port. After a closing bracket, an unreadable port also leaves the
// default, but the host is still taken from inside the brackets.
HostPort parse_host_port(std::string_view t, std::uint16_t default_port) {
  if (const std::size_t close = t.rfind(']'); close != std::string_view::npos) {
    // The first character (normally "[") is skipped whatever it is; a "]" in
    // first place leaves no host.
    HostPort hp{close >= 1 ? std::string(t.substr(1, close - 1)) : std::string(), default_port};
    const std::string_view after = t.substr(close + 1);
    if (after.starts_with(':'))
      if (auto port = text::parse_unsigned<std::uint16_t>(after.substr(1))) hp.port = *port;
    return hp;
  }
  if (const std::size_t colon = t.rfind(':'); colon != std::string_view::npos) {
    if (auto port = text::parse_unsigned<std::uint16_t>(t.substr(colon + 1)))
      return {std::string(t.substr(0, colon)), *port};
  }
  return {std::string(t), default_port};
}

// "(12) 34-5.6" becomes "123456"; other characters, a leading plus sign among them, stay.
std::string strip_number_punctuation(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c != ' ' && c != '(' && c != ')' && c != '-' && c != '.') out += c;
  return out;
}

Result<std::string> normalize_target(std::string_view typed, std::string_view domain) {
  const std::string_view t = text::trim(typed);
  if (t.empty()) return fail("empty target");
  auto parsed_text = [](std::string_view uri) -> Result<std::string> {
    auto parsed = sip::uri::SipUri::parse(uri);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return parsed->to_string();
  };
  if (text::istarts_with_ascii(t, "sip:") || text::istarts_with_ascii(t, "sips:")) return parsed_text(t);
  if (t.find('@') != std::string_view::npos) return parsed_text(fmt::format("sip:{}", t));
  const std::string number = strip_number_punctuation(t);
  // Tested again because a text of punctuation alone, such as "(-)", has nothing left by now.
  if (number.empty()) return fail("empty target");
  return fmt::format("sip:{}@{}", number, domain);
}

// Known codes get a fixed text whatever the server wrote. For the others its phrase is used, or
// "Failed" when that is empty.
std::string reason_for(std::uint16_t code, std::string_view phrase) {
  switch (code) {
    case 403: return "Forbidden";
    case 404:
    case 604: return "Not found";
    case 408: return "No answer";
    case 480: return "Unavailable";
    case 486:
    case 600: return "Busy";
    case 487: return "Cancelled";
    case 603: return "Declined";
    default: return phrase.empty() ? "Failed" : std::string(phrase);
  }
}

bool stale(const SipMessage& response, std::string_view challenge_header) {
  const auto value = response.header(challenge_header);
  if (!value) return false;
  std::string folded;
  // Spaces are dropped and letters lowered so that "Stale = TRUE" is found as well.
  for (char c : *value)
    if (c != ' ') folded += text::lower_ascii(c);
  return folded.find("stale=true") != std::string::npos;
}

Error no_response_error() { return Error("408 No response"); }

Result<sip::digest::DigestChallenge> read_challenge(const SipMessage& response, std::uint16_t code) {
  // Any code other than 401 selects the proxy header, so callers should pass 401 or 407.
  const char* header = code == 401 ? "www-authenticate" : "proxy-authenticate";
  const auto values = response.header_values(header);
  if (values.empty()) return std::unexpected(without_challenge_error(code));
  // Servers after RFC 8760 list SHA-256 first; answering it with MD5 never works.
  if (auto usable = sip::digest::pick_challenge(values)) return std::move(*usable);
  // When no challenge was picked, the first one is parsed anyway and its result, a challenge or a
  // parse error, goes to the caller.
  return sip::digest::DigestChallenge::parse(values.front());
}

Error without_challenge_error(std::uint16_t code) { return Error(fmt::format("{} without challenge", code)); }

}  // namespace zp::ua
