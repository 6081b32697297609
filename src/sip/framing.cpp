#include "sip/message.h"

#include "sip/head_lines.h"
#include "util/text.h"

namespace zp::sip::message {

namespace {

// The body length declared in a head: the first Content-Length ("l")
// header whose value is a number, read as the parser reads headers;
// headers with unreadable values are skipped.
std::size_t declared_body_length(std::string_view head) {
  detail::HeadLines lines(detail::split_start_line(head).rest);
  std::string_view name;
  std::string value;
  while (lines.next(name, value)) {
    if (!text::iequals_ascii(name, "l") && !text::iequals_ascii(name, "content-length")) continue;
    if (auto n = text::parse_unsigned<std::size_t>(value)) return *n;
  }
  return 0;
}

// The frame of the first message; with require_utf8 a head that is not
// UTF-8 gives nothing.
std::optional<Frame> frame(std::span<const std::uint8_t> buffer, bool require_utf8) {
  const auto head = frame_head(buffer);
  if (!head) return std::nullopt;
  const std::string_view head_text(reinterpret_cast<const char*>(buffer.data()) + head->start, head->head_len);
  if (require_utf8 && !text::is_valid_utf8(head_text)) return std::nullopt;
  // Checked: a declared length near SIZE_MAX must not wrap the sum.
  if (head->body_len > buffer.size() - head->start - head->head_len) return std::nullopt;
  return Frame{head->start, head->head_len + head->body_len};
}

}  // namespace

std::optional<FrameHead> frame_head(std::span<const std::uint8_t> buffer) {
  std::size_t start = 0;
  while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n')) ++start;
  if (start == buffer.size() || buffer.size() - start < 4) return std::nullopt;
  const std::string_view rest(reinterpret_cast<const char*>(buffer.data()) + start, buffer.size() - start);
  const std::size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t head_len = end + 4;
  return FrameHead{start, head_len, declared_body_length(rest.substr(0, head_len))};
}

std::optional<Frame> frame_len(std::span<const std::uint8_t> buffer) { return frame(buffer, true); }

std::optional<Frame> frame_len_any_head(std::span<const std::uint8_t> buffer) { return frame(buffer, false); }

}  // namespace zp::sip::message
