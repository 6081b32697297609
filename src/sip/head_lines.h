// The header lines of a message head, read the one way the parser and the
// stream framing share: lines end at LF (CRs before it dropped), a line that
// begins with a space or tab continues the header before it, and a fold
// counts as one space in a value that is trimmed at both ends. Lines without
// a colon are passed over. Shared inside the SIP module only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zp::sip::message::detail {

class HeadLines {
 public:
  // `head` without its start line.
  explicit HeadLines(std::string_view head) : head_(head) {}

  // The next header's name (trimmed, as written) and unfolded value; false
  // at the end of the head.
  bool next(std::string_view& name, std::string& value);

 private:
  bool next_line(std::string_view& line);

  std::string_view head_;
  std::size_t pos_ = 0;
};

// The head split from its start line: the first line (CRs dropped) and
// the rest.
struct SplitHead {
  std::string_view start_line;
  std::string_view rest;
};
SplitHead split_start_line(std::string_view head);

}  // namespace zp::sip::message::detail
