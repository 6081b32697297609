// Filters for what can be dialled: ASCII digits, ASCII letters and a few
// address characters. Everything else (white space, other punctuation,
// letters outside ASCII) is dropped, except in a text written as a SIP URI,
// which keeps every character a SIP URI may hold, so that its parameters
// and headers reach the call as they were written.
#pragma once

#include <string>
#include <string_view>

namespace zp::gui {

// Whether `c` may be typed into a number or SIP address: 0-9, A-Z, a-z and
// # * + - . : @ _
bool is_dial_char(char c);

// Whether `c` may stand in a SIP URI (RFC 3261: user, password, host,
// parameters and headers), or is a dial character.
bool is_uri_char(char c);

// Whether `text` is written as a SIP URI: it begins with "sip:" or "sips:",
// in any case.
bool is_sip_uri_text(std::string_view text);

// Whether `c` may be appended to `text`: a dial character, or a character
// of a SIP URI when `text` is one.
bool fits_dial_text(std::string_view text, char c);

// The dialable characters of `text`, in their order (the dial field's filter).
std::string dial_chars(std::string_view text);

// The same without "-" (unless `text` is a SIP URI, whose host names may
// need it): what is kept of pasted text, so a number written with dashes
// pastes as its digits.
std::string dial_chars_no_dash(std::string_view text);

}  // namespace zp::gui
