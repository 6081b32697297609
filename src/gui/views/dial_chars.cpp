#include "gui/views/dial_chars.h"

namespace zp::gui {

bool is_dial_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("#*+-.:@_").find(c) != std::string_view::npos;
}

std::string dial_chars(std::string_view text) {
  std::string out;
  // Bytes of non-ASCII characters are all above 0x7f, so none is kept.
  for (char c : text)
    if (is_dial_char(c)) out += c;
  return out;
}

std::string dial_chars_no_dash(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '-' && is_dial_char(c)) out += c;
  return out;
}

}  // namespace zp::gui
