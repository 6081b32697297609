// The characters a number or SIP address is made of.
#pragma once

#include <string>
#include <string_view>

namespace zp::gui::app {

// ASCII digits and letters and # * + - . : @ _.
constexpr bool is_typed_dial_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("#*+-.:@_").find(c) != std::string_view::npos;
}

// What a paste keeps: the typed characters without "-", so that a number
// written with dashes comes out as its digits.
inline std::string dial_chars_no_dash(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '-' && is_typed_dial_char(c)) out += c;
  return out;
}

}  // namespace zp::gui::app
