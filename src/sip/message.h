// One SIP message and its text form: the start line, the ordered header
// list (names stored in lower case) and the body, the lenient parser and the
// writer; the readers of header values, the random tokens and TCP framing.
#pragma once

#include "util/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zp::sip::message {

class Method {
 public:
  enum Value : std::uint8_t {
    Invite, Ack, Bye, Cancel, Register, Options, Info,
    Notify, Message, Update, Subscribe, Refer, Prack, Publish,
  };
  static constexpr std::size_t kCount = 14;

  constexpr Method(Value v) : value_(v) {}  // NOLINT: implicit, like the enumerators
  constexpr operator Value() const { return value_; }

  // The name requests are written with ("INVITE").
  std::string_view wire_name() const;
  // ASCII case-insensitive; surrounding spaces make it fail.
  static std::optional<Method> parse(std::string_view text);

 private:
  Value value_;
};

// The two kinds of first line; declared outside StartLine so that their
// default member initialisers are usable inside it.
struct RequestLine {
  Method method = Method::Invite;
  std::string uri;  // exactly as written
  friend bool operator==(const RequestLine&, const RequestLine&) = default;
};

struct StatusLine {
  std::uint16_t code = 0;
  std::string reason;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};

struct StartLine {
  using Request = RequestLine;
  using Response = StatusLine;

  std::variant<Request, Response> line;

  const Request* request() const { return std::get_if<Request>(&line); }
  const Response* response() const { return std::get_if<Response>(&line); }
  friend bool operator==(const StartLine&, const StartLine&) = default;
};

struct Header {
  std::string name;  // always lower case
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

class SipMessage {
 public:
  StartLine start;
  std::vector<Header> headers;
  std::string body;

  // Parses one whole message (a datagram or one framed TCP message).
  [[nodiscard]] static Result<SipMessage> parse(std::span<const std::uint8_t> bytes);
  [[nodiscard]] static Result<SipMessage> parse(std::string_view bytes) {
    return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }

  // Header names go out as the RFCs spell them ("Call-ID", "CSeq", "Via"):
  // some phones in wide use read no other form.
  std::string serialize() const;

  // The first header of that name (folded to lower case; compact names are
  // not expanded here).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in stored order.
  std::vector<std::string_view> header_values(std::string_view name) const;

  void add_header(std::string_view name, std::string value);
  void add_header(std::string_view name, std::string_view value) { add_header(name, std::string(value)); }
  void add_header(std::string_view name, const char* value) { add_header(name, std::string(value)); }
  // Removes every header of that name and appends the new one at the end.
  void set_header(std::string_view name, std::string value);
  void set_header(std::string_view name, std::string_view value) { set_header(name, std::string(value)); }
  void set_header(std::string_view name, const char* value) { set_header(name, std::string(value)); }
  void remove_header(std::string_view name);

  std::optional<std::uint32_t> cseq_number() const;
  std::optional<Method> cseq_method() const;

  friend bool operator==(const SipMessage&, const SipMessage&) = default;
};

// ---- Header values -------------------------------------------------------

// The display name of a name-addr, unquoted, or nothing.
std::optional<std::string> addr_display(std::string_view value);
// The URI of a name-addr: inside the angle brackets, else up to the first ";".
std::string addr_uri(std::string_view value);
// A parameter after the main value: its value, an empty text for a flag
// parameter, or nothing when absent.
std::optional<std::string> param(std::string_view value, std::string_view name);

// ---- Random tokens -------------------------------------------------------

// n characters from "abcdefghijklmnopqrstuvwxyz0123456789".
std::string random_token(std::size_t n);
std::string rand_tag(std::size_t n);
// "z9hG4bK" and 16 random token characters.
std::string branch();

// ---- Stream framing --------------------------------------------------------

struct Frame {
  std::size_t start;   // line ends before it are discarded
  std::size_t length;  // head and body
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Where the first message's head lies once it is complete, and the body
// length it declares (the body may not have arrived yet).
struct FrameHead {
  std::size_t start;     // line ends before it are discarded
  std::size_t head_len;  // up to and including the blank line
  std::size_t body_len;  // declared by Content-Length, 0 without one
};
std::optional<FrameHead> frame_head(std::span<const std::uint8_t> buffer);

// The first whole message in the bytes received so far on a stream, or
// nothing while it is incomplete.
std::optional<Frame> frame_len(std::span<const std::uint8_t> buffer);
inline std::optional<Frame> frame_len(std::string_view buffer) {
  return frame_len(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
}
// Like frame_len, but also frames a head that is not UTF-8, so that such a
// message cannot hold up every later one on the stream.
std::optional<Frame> frame_len_any_head(std::span<const std::uint8_t> buffer);

}  // namespace zp::sip::message
