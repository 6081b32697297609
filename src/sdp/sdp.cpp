/*
 * Turns an SDP body into an Sdp, writes one back as text, and works out which audio section can
 * carry a call and what its payload numbers mean. Parsing is one pass that holds a single open
 * media section, so what a c= or a= line belongs to depends on its place. Connection and attribute
 * values stay raw strings and are split anew on each query. usable_audio returns a pointer into
 * the media vector, so the Sdp must outlive it and the vector must not change meanwhile.
 */
#include "sdp/sdp.h"

#include "sdp/sdp_internal.h"
#include "util/text.h"

#include <array>

namespace zp::sdp {

namespace {

// An "m=" value: media, port (without a "/count" suffix), proto, formats.
Result<Media> parse_media_line(std::string_view value) {
  const std::vector<std::string_view> fields = text::split_space(value);
  if (fields.empty()) return fail("empty m= line");
  if (fields.size() < 2) return fail("invalid media port");
  // Without a slash, find gives npos and substr keeps the whole field; "5004/2" gives "5004".
  const std::string_view port_text = fields[1].substr(0, fields[1].find('/'));
  const auto port = text::parse_unsigned<std::uint16_t>(port_text);
  if (!port) return fail("invalid media port");

  Media m;
  m.media = std::string(fields[0]);
  m.port = *port;
  // An m= line with only media and port keeps the default RTP/AVP, and so counts as plain RTP
  // later.
  if (fields.size() > 2) m.proto = std::string(fields[2]);
  // A format that is not an 8-bit number is dropped without an error, so to_string does not write
  // it back.
  for (std::size_t i = 3; i < fields.size(); ++i)
    if (const auto pt = text::parse_unsigned<std::uint8_t>(fields[i])) m.fmts.push_back(*pt);
  return m;
}

// The connection value that applies to a section: its own, else the session's.
const std::optional<std::string>& connection_of(const Sdp& sdp, const Media* section) {
  // A section's own value hides the session's even when it is malformed. The result is a reference
  // into one of the arguments, not a copy.
  return section && section->connection ? section->connection : sdp.connection;
}

// Plain RTP, with or without feedback; every secured or other transport
// (RTP/SAVP, RTP/SAVPF, UDP/TLS/RTP/SAVPF, TCP/..., udptl) we cannot carry.
bool plain_rtp(std::string_view proto) {
  return text::iequals_ascii(proto, "RTP/AVP") || text::iequals_ascii(proto, "RTP/AVPF");
}

// The family of a connection value ("IN IP6 ::1"); none when it names no
// address. An address with a colon is IPv6 whatever its type field says.
std::optional<AddressFamily> family_of(const std::optional<std::string>& connection) {
  if (!connection) return std::nullopt;
  const std::vector<std::string_view> fields = text::split_space(*connection);
  if (fields.size() < 3) return std::nullopt;
  // Everything not recognised as IPv6, a host name included, counts as IPv4.
  const bool v6 = text::iequals_ascii(fields[1], "IP6") || fields[2].find(':') != std::string_view::npos;
  return v6 ? AddressFamily::Ip6 : AddressFamily::Ip4;
}

std::string_view family_name(AddressFamily family) { return family == AddressFamily::Ip6 ? "IPv6" : "IPv4"; }

}  // namespace

Result<Sdp> Sdp::parse(std::string_view body) {
  Sdp sdp;
  // The section being read; while it is empty, c= lines belong to the session.
  std::optional<Media> current;
  while (!body.empty()) {
    const std::size_t lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    // The last line may lack its LF. The npos case needs its own branch, since npos + 1 wraps to 0
    // and the loop would read the same line forever.
    body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.size() < 2 || line[1] != '=') continue;
    const std::string_view value = text::trim(line.substr(2));
    switch (line[0]) {
      case 'c':
        (current ? current->connection : sdp.connection) = std::string(value);
        break;
      case 'o':
        sdp.origin = std::string(value);
        break;
      case 's':
        sdp.session = std::string(value);
        break;
      case 'm': {
        // A section is complete only when the next m= line or the end of the body arrives, hence
        // the second push after the loop.
        if (current) sdp.media.push_back(std::move(*current));
        auto m = parse_media_line(value);
        if (!m) return fail(std::move(m.error()));
        current = std::move(*m);
        break;
      }
      case 'a':
        // Session-level attributes are not kept.
        if (current) current->attrs.emplace_back(value);
        break;
      default:
        break;
    }
  }
  if (current) sdp.media.push_back(std::move(*current));
  return sdp;
}

std::string Sdp::to_string() const {
  std::string out = "v=0\r\n";
  const auto line = [&out](std::string_view type, std::string_view value) {
    out += type;
    out += value;
    out += "\r\n";
  };
  if (origin) line("o=", *origin);
  if (session) line("s=", *session);
  if (connection) line("c=", *connection);
  out += "t=0 0\r\n";
  for (const Media& m : media) {
    out += "m=";
    out += m.media;
    out += ' ';
    out += std::to_string(m.port);
    out += ' ';
    out += m.proto;
    for (std::uint8_t pt : m.fmts) {
      out += ' ';
      out += std::to_string(pt);
    }
    out += "\r\n";
    if (m.connection) line("c=", *m.connection);
    for (const std::string& a : m.attrs) line("a=", a);
  }
  return out;
}

Result<const Media*> Sdp::usable_audio(AddressFamily reachable) const {
  std::optional<std::string> why;
  for (const Media& m : media) {
    if (m.media != "audio" || m.port == 0) continue;
    const auto family = family_of(connection_of(*this, &m));
    if (plain_rtp(m.proto) && (!family || *family == reachable)) return &m;
    // Only the first reason is kept. On the address branch family holds a value, because plain RTP
    // without one has already returned.
    if (!why)
      why = plain_rtp(m.proto) ? "audio at an " + std::string(family_name(*family)) + " address only"
                               : "audio over " + m.proto + " only";
  }
  return fail(why.value_or("no audio stream"));
}

std::optional<std::string> Sdp::connection_addr(const Media* section) const {
  const std::optional<std::string>& chosen = connection_of(*this, section);
  if (!chosen) return std::nullopt;
  const std::vector<std::string_view> fields = text::split_space(*chosen);
  if (fields.size() < 3) return std::nullopt;
  return std::string(fields[2]);
}

std::optional<std::string> Media::rtpmap(std::uint8_t payload_type) const {
  constexpr std::string_view kPrefix = "rtpmap:";
  // Numbers are compared as text, so "rtpmap:096 x" does not match 96.
  const std::string number = std::to_string(payload_type);
  for (const std::string& attr : attrs) {
    const std::string_view a = text::trim(attr);
    if (!a.starts_with(kPrefix)) continue;
    const std::vector<std::string_view> fields = text::split_space(a.substr(kPrefix.size()));
    if (fields.size() >= 2 && fields[0] == number) return std::string(fields[1]);
  }
  return std::nullopt;
}

std::optional<std::uint8_t> Media::telephone_event_pt_at(std::uint32_t rate_hz) const {
  const std::string target = "telephone-event/" + std::to_string(rate_hz);
  // Listing order decides, not attribute order. The whole encoding must match: for 8000,
  // "Telephone-Event/8000" does and "telephone-event/8000/1" does not.
  for (std::uint8_t pt : fmts) {
    const auto encoding = rtpmap(pt);
    if (encoding && text::to_lower_ascii(*encoding) == target) return pt;
  }
  return std::nullopt;
}

std::optional<CodecId> Media::codec_at(std::uint8_t payload_type) const {
  // An rtpmap decides alone, also for a static number.
  if (const auto encoding = rtpmap(payload_type)) return CodecId::from_rtpmap(*encoding);
  switch (payload_type) {
    case 0: return CodecId::Pcmu;
    case 8: return CodecId::Pcma;
    case 9: return CodecId::G722;
    default: return std::nullopt;
  }
}

std::string_view Media::direction() const {
  // Static storage lets the returned view outlive the Media.
  static constexpr std::array<std::string_view, 4> kDirections = {"sendrecv", "sendonly", "recvonly",
                                                                  "inactive"};
  for (const std::string& attr : attrs) {
    const std::string_view a = text::trim(attr);
    for (std::string_view d : kDirections)
      if (a == d) return d;
  }
  return kDirections[0];
}

}  // namespace zp::sdp
