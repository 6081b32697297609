// Filters for what can be dialled: ASCII digits, ASCII letters and a few
// address characters. Everything else (white space, other punctuation,
// letters outside ASCII) is dropped.
#pragma once

#include <string>
#include <string_view>

namespace zp::gui {

// Whether `c` may be typed into a number or SIP address: 0-9, A-Z, a-z and
// # * + - . : @ _
bool is_dial_char(char c);

// The dialable characters of `text`, in their order (the dial field's filter).
std::string dial_chars(std::string_view text);

// The same without "-": what is kept of pasted text, so a number written
// with dashes pastes as its digits.
std::string dial_chars_no_dash(std::string_view text);

}  // namespace zp::gui
