/*
 * Splits the text of a SIP or SIPS URI into its parts and writes them back, without the parameters
 * and headers that parsing cut off.
 */
#include "sip/uri.h"

#include "util/text.h"

namespace zp::sip::uri {

Result<SipUri> SipUri::parse(std::string_view s) {
  const std::size_t colon = s.find(':');
  const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : s.substr(0, colon);
  // A colon alone proves no scheme: in "pbx:5070" the text before it is "pbx", so nothing is
  // stripped and the scheme falls back to sip.
  const bool has_scheme = text::iequals_ascii(scheme, "sip") || text::iequals_ascii(scheme, "sips");
  std::string_view rest = has_scheme ? s.substr(colon + 1) : s;
  rest = rest.substr(0, rest.find_first_of(";?"));

  SipUri uri;
  uri.scheme = text::iequals_ascii(scheme, "sips") ? "sips" : "sip";
  std::string_view host_port = rest;
  // Splitting at the last '@' leaves any earlier one in the user part.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    uri.user = std::string(rest.substr(0, at));
    host_port = rest.substr(at + 1);
  }
  if (host_port.empty()) return fail("SIP URI has no host: " + std::string(s));

  // "sip:bob@pbx:5070;lr" arrives here as "pbx:5070" and gives host pbx, port 5070.
  if (const std::size_t port_colon = host_port.rfind(':'); port_colon != std::string_view::npos) {
    const auto port = text::parse_unsigned<std::uint16_t>(host_port.substr(port_colon + 1));
    if (!port) return fail("invalid port in SIP URI: " + std::string(s));
    uri.port = *port;
    host_port = host_port.substr(0, port_colon);
  }
  uri.host = std::string(host_port);
  return uri;
}

std::string SipUri::to_string() const {
  std::string out = scheme + ":";
  if (user) out += *user + "@";
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

}  // namespace zp::sip::uri
