#include "gui/views/dial_chars.h"

#include "util/text.h"

namespace zp::gui {

namespace {

// Bytes of non-ASCII characters are all above 0x7f, so none is kept.
std::string keep(std::string_view text, bool dash) {
  const bool uri = is_sip_uri_text(text);
  std::string out;
  for (char c : text)
    if (uri ? is_uri_char(c) : (is_dial_char(c) && (dash || c != '-'))) out += c;
  return out;
}

}  // namespace

bool is_dial_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("#*+-.:@_").find(c) != std::string_view::npos;
}

bool is_uri_char(char c) {
  // Unreserved marks, escapes, and the delimiters of user, password,
  // parameters, headers and IPv6 references.
  return is_dial_char(c) || std::string_view("!~'()%&=$,;?/[]").find(c) != std::string_view::npos;
}

bool is_sip_uri_text(std::string_view text) {
  return text::istarts_with_ascii(text, "sip:") || text::istarts_with_ascii(text, "sips:");
}

bool fits_dial_text(std::string_view text, char c) {
  // A URI's own characters cannot complete its scheme, so the text before
  // them says whether it is a URI.
  return is_dial_char(c) || (is_uri_char(c) && is_sip_uri_text(text));
}

std::string dial_chars(std::string_view text) { return keep(text, true); }

std::string dial_chars_no_dash(std::string_view text) { return keep(text, false); }

}  // namespace zp::gui
