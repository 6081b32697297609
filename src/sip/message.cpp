#include "sip/message.h"

#include "sip/head_lines.h"
#include "util/text.h"

#include <algorithm>
#include <array>

namespace zp::sip::message {

namespace {

constexpr std::array<std::string_view, Method::kCount> kWireNames = {
    "INVITE", "ACK",    "BYE",   "CANCEL",    "REGISTER", "OPTIONS", "INFO",
    "NOTIFY", "MESSAGE", "UPDATE", "SUBSCRIBE", "REFER",    "PRACK",   "PUBLISH",
};

// Full names of the one-letter compact forms, indexed by letter.
std::string_view compact_name(char c) {
  switch (c) {
    case 'c': return "content-type";
    case 'e': return "content-encoding";
    case 'f': return "from";
    case 'i': return "call-id";
    case 'k': return "supported";
    case 'l': return "content-length";
    case 'm': return "contact";
    case 'o': return "event";
    case 'r': return "refer-to";
    case 's': return "subject";
    case 't': return "to";
    case 'v': return "via";
    default: return {};
  }
}

// Header names as the RFCs spell them where that is not simply a capital
// first letter and a capital after each '-'. Names are case-insensitive, but
// phones in wide use read some of them only in these forms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kWireNameExceptions = {{
    {"call-id", "Call-ID"},
    {"cseq", "CSeq"},
    {"www-authenticate", "WWW-Authenticate"},
    {"mime-version", "MIME-Version"},
    {"rseq", "RSeq"},
    {"rack", "RAck"},
    {"sip-etag", "SIP-ETag"},
    {"sip-if-match", "SIP-If-Match"},
    {"min-se", "Min-SE"},
    {"content-id", "Content-ID"},
    {"session-id", "Session-ID"},
    {"policy-id", "Policy-ID"},
    {"user-to-user", "User-to-User"},
    {"p-associated-uri", "P-Associated-URI"},
    {"p-called-party-id", "P-Called-Party-ID"},
    {"p-visited-network-id", "P-Visited-Network-ID"},
    {"p-refused-uri-list", "P-Refused-URI-List"},
    {"p-dcs-trace-party-id", "P-DCS-Trace-Party-ID"},
    {"p-dcs-osps", "P-DCS-OSPS"},
    {"p-dcs-billing-info", "P-DCS-Billing-Info"},
    {"p-dcs-laes", "P-DCS-LAES"},
}};

// Appends a stored (lower-case) header name in its usual form on the wire.
void append_wire_name(std::string& out, std::string_view name) {
  for (const auto& [stored, written] : kWireNameExceptions) {
    if (name == stored) {
      out += written;
      return;
    }
  }
  const std::size_t at = out.size();
  out += name;
  bool word_start = true;
  for (std::size_t i = at; i < out.size(); ++i) {
    const char c = out[i];
    out[i] = word_start ? text::upper_ascii(c) : text::lower_ascii(c);
    word_start = c == '-';
  }
}

bool is_list_header(std::string_view name) {
  return name == "via" || name == "route" || name == "contact" || name == "record-route";
}

// True when the stored (lower-case) name equals the query folded to lower case.
bool name_matches(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (stored[i] != text::lower_ascii(query[i])) return false;
  return true;
}

// Appends the elements of a list header, split at commas outside quotes and
// angle brackets; empty elements are dropped.
void append_list_elements(std::vector<Header>& out, const std::string& name, std::string_view value) {
  bool quoted = false;
  long depth = 0;
  std::size_t start = 0;
  auto collect = [&](std::size_t end) {
    std::string_view element = text::trim(value.substr(start, end - start));
    if (!element.empty()) out.push_back({name, std::string(element)});
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      ++depth;
    } else if (!quoted && c == '>') {
      --depth;
    } else if (!quoted && depth <= 0 && c == ',') {
      collect(i);
      start = i + 1;
    }
  }
  collect(value.size());
}

void append_header(std::vector<Header>& out, Header&& h) {
  if (is_list_header(h.name))
    append_list_elements(out, h.name, h.value);
  else
    out.push_back(std::move(h));
}

Result<StartLine> parse_start_line(std::string_view line) {
  constexpr std::string_view kStatusPrefix = "SIP/2.0 ";
  if (line.starts_with(kStatusPrefix)) {
    const std::string_view rest = line.substr(kStatusPrefix.size());
    const std::size_t space = rest.find(' ');
    const auto code = text::parse_unsigned<std::uint16_t>(rest.substr(0, space));
    if (!code) return fail("invalid status code: " + std::string(rest));
    std::string reason = space == std::string_view::npos ? std::string() : std::string(rest.substr(space + 1));
    return StartLine{StartLine::Response{*code, std::move(reason)}};
  }
  const std::size_t first = line.find(' ');
  const auto method = Method::parse(line.substr(0, first));
  if (!method) return fail("invalid request line: " + std::string(line));
  std::string uri;
  if (first != std::string_view::npos) {
    const std::string_view after = line.substr(first + 1);
    uri = std::string(after.substr(0, after.find(' ')));
  }
  return StartLine{StartLine::Request{*method, std::move(uri)}};
}

}  // namespace

std::string_view Method::wire_name() const { return kWireNames[value_]; }

std::optional<Method> Method::parse(std::string_view text) {
  for (std::size_t i = 0; i < kWireNames.size(); ++i)
    if (text::iequals_ascii(text, kWireNames[i])) return Method(static_cast<Value>(i));
  return std::nullopt;
}

namespace {

// Head and body candidate: the head ends at the first "\r\n\r\n", else at
// the first "\n\n", else the whole text is head.
std::pair<std::string_view, std::string_view> split_head(std::string_view text) {
  if (std::size_t p = text.find("\r\n\r\n"); p != std::string_view::npos) return {text.substr(0, p), text.substr(p + 4)};
  if (std::size_t p = text.find("\n\n"); p != std::string_view::npos) return {text.substr(0, p), text.substr(p + 2)};
  return {text, {}};
}

// Header name as stored: lower case, compact forms expanded.
std::string stored_name(std::string_view written) {
  std::string name = text::to_lower_ascii(written);
  if (name.size() == 1)
    if (std::string_view full = compact_name(name[0]); !full.empty()) name = full;
  return name;
}

std::vector<Header> read_headers(std::string_view rest) {
  std::vector<Header> headers;
  headers.reserve(16);
  detail::HeadLines lines(rest);
  std::string_view name;
  std::string value;
  while (lines.next(name, value)) append_header(headers, Header{stored_name(name), value});
  return headers;
}

// The headers a response copies from its request. A peer matches our
// answer by them, so they must come back exactly as sent, even when they
// are not UTF-8.
bool is_identity(std::string_view name) {
  return name == "via" || name == "from" || name == "to" || name == "call-id" || name == "cseq";
}

// Puts the undecoded values of the identity headers back over the decoded ones.
void restore_identity_bytes(std::vector<Header>& decoded, std::string_view raw_text) {
  const auto [head, body] = split_head(raw_text);
  std::vector<Header> raw = read_headers(detail::split_start_line(head).rest);
  std::erase_if(raw, [](const Header& h) { return !is_identity(h.name); });
  // Decoding only replaces ill-formed bytes, never the ASCII that splits
  // lines and list elements, so the two lists pair up in order.
  std::size_t next = 0;
  for (auto& h : decoded) {
    if (!is_identity(h.name) || next >= raw.size()) continue;
    if (raw[next].name == h.name) h.value = std::move(raw[next].value);
    ++next;
  }
}

}  // namespace

Result<SipMessage> SipMessage::parse(std::span<const std::uint8_t> bytes) {
  // Valid UTF-8 (the usual case) is read in place; anything else is decoded
  // with replacement characters first.
  std::string decoded;
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view text = raw;
  if (!text::is_valid_utf8(bytes)) {
    decoded = text::decode_utf8_lossy(bytes);
    text = decoded;
  }

  auto [head, body] = split_head(text);
  const detail::SplitHead split = detail::split_start_line(head);
  if (text::trim(split.start_line).empty()) return fail("empty SIP message");
  auto start_line = parse_start_line(split.start_line);
  if (!start_line) return std::unexpected(std::move(start_line.error()));

  SipMessage msg{std::move(*start_line), read_headers(split.rest), {}};
  if (!decoded.empty()) restore_identity_bytes(msg.headers, raw);

  if (auto length_text = msg.header("content-length")) {
    const auto length = text::parse_unsigned<std::size_t>(*length_text);
    if (length && *length < body.size()) {
      if (*length == 0)
        body = {};
      else if (text::is_char_boundary(body, *length))
        body = body.substr(0, *length);
    }
  }
  msg.body = std::string(body);
  return msg;
}

std::string SipMessage::serialize() const {
  std::size_t size = 64 + body.size();
  for (const auto& h : headers) size += h.name.size() + h.value.size() + 4;
  std::string out;
  out.reserve(size);
  if (const auto* req = start.request()) {
    out += req->method.wire_name();
    out += ' ';
    out += req->uri;
    out += " SIP/2.0\r\n";
  } else {
    const auto* resp = start.response();
    out += "SIP/2.0 ";
    out += std::to_string(resp->code);
    out += ' ';
    out += resp->reason;
    out += "\r\n";
  }
  for (const auto& h : headers) {
    append_wire_name(out, h.name);
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

std::optional<std::string_view> SipMessage::header(std::string_view name) const {
  for (const auto& h : headers)
    if (name_matches(h.name, name)) return h.value;
  return std::nullopt;
}

std::vector<std::string_view> SipMessage::header_values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& h : headers)
    if (name_matches(h.name, name)) values.push_back(h.value);
  return values;
}

void SipMessage::add_header(std::string_view name, std::string value) {
  headers.push_back({text::to_lower_ascii(name), std::move(value)});
}

void SipMessage::set_header(std::string_view name, std::string value) {
  remove_header(name);
  add_header(name, std::move(value));
}

void SipMessage::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return name_matches(h.name, name); });
}

std::optional<std::uint32_t> SipMessage::cseq_number() const {
  const auto cseq = header("cseq");
  if (!cseq) return std::nullopt;
  return text::parse_unsigned<std::uint32_t>(text::first_field(*cseq));
}

std::optional<Method> SipMessage::cseq_method() const {
  const auto cseq = header("cseq");
  if (!cseq) return std::nullopt;
  const auto fields = text::split_space(*cseq);
  if (fields.size() < 2) return std::nullopt;
  return Method::parse(fields[1]);
}

}  // namespace zp::sip::message
