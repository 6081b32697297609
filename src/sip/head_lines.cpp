#include "sip/head_lines.h"

#include "util/text.h"

namespace zp::sip::message::detail {

namespace {

std::string_view strip_crs(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_fold(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

}  // namespace

SplitHead split_start_line(std::string_view head) {
  const std::size_t lf = head.find('\n');
  if (lf == std::string_view::npos) return {strip_crs(head), {}};
  return {strip_crs(head.substr(0, lf)), head.substr(lf + 1)};
}

bool HeadLines::next_line(std::string_view& line) {
  if (pos_ >= head_.size()) return false;
  std::size_t lf = head_.find('\n', pos_);
  if (lf == std::string_view::npos) lf = head_.size();
  line = strip_crs(head_.substr(pos_, lf - pos_));
  pos_ = lf + 1;
  return true;
}

bool HeadLines::next(std::string_view& name, std::string& value) {
  std::string_view line;
  for (;;) {
    if (!next_line(line)) return false;
    // A fold with no header before it, an empty line or one without a colon
    // names nothing.
    if (line.empty() || is_fold(line)) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    name = text::trim(line.substr(0, colon));
    value.assign(text::trim(line.substr(colon + 1)));
    break;
  }
  // Continuations, and lines without a colon between them, extend this header.
  for (;;) {
    const std::size_t mark = pos_;
    std::string_view more;
    if (!next_line(more)) break;
    if (is_fold(more)) {
      const std::string_view piece = text::trim(more);
      if (!piece.empty()) {
        if (!value.empty()) value += ' ';
        value += piece;
      }
      continue;
    }
    if (!more.empty() && more.find(':') != std::string_view::npos) {
      pos_ = mark;  // the next header
      break;
    }
    // Empty or colon-less: passed over; the header may still continue.
  }
  return true;
}

}  // namespace zp::sip::message::detail
