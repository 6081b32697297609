/*
 * Trims, splits, compares and converts text held as bytes, without locale or allocation for the
 * functions that return views. Trimming and splitting rest on one whitespace matcher that returns
 * a byte length, with 0 ending or steering their loops. UTF-8 checking and lossy decoding share
 * one stepper whose sign tells good sequences from bad. Returned views point into the caller's
 * buffer, which must outlive them.
 */
#include "util/text.h"

namespace zp::text {

namespace {

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

// Returns the byte length of the whitespace character starting at i, or 0 when there is none,
// including at the end of s.
std::size_t space_len_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const std::uint8_t b = at(s, i);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  const std::size_t left = s.size() - i;
  if (b == 0xC2 && left >= 2) {
    const std::uint8_t c = at(s, i + 1);
    return c == 0x85 || c == 0xA0 ? 2 : 0;
  }
  // The remaining candidates are three bytes long; this guards the reads at i + 1 and i + 2.
  if (left < 3) return 0;
  const std::uint8_t c = at(s, i + 1), d = at(s, i + 2);
  if (b == 0xE1) return c == 0x9A && d == 0x80 ? 3 : 0;  // U+1680
  if (b == 0xE2 && c == 0x80)                             // U+2000..200A, 2028, 2029, 202F
    return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
  if (b == 0xE2 && c == 0x81) return d == 0x9F ? 3 : 0;  // U+205F
  if (b == 0xE3) return c == 0x80 && d == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Tries each possible start before end and accepts one only if its character stops exactly at end.
// For "a\xC2\xA0" with end 3, length 1 sees A0 and fails, then length 2 sees C2 A0 and matches.
std::size_t space_len_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_len_at(s, end - len) == len) return len;
  return 0;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (std::size_t n = space_len_at(s, i)) i += n;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (std::size_t n = space_len_before(s, end)) end -= n;
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t i = 0, start = 0;
  bool in_field = false;
  while (i < s.size()) {
    if (std::size_t n = space_len_at(s, i)) {
      // Only an open field is pushed, so leading, trailing and repeated whitespace yields no empty
      // fields.
      if (in_field) fields.push_back(s.substr(start, i - start));
      in_field = false;
      i += n;
    } else {
      if (!in_field) start = i;
      in_field = true;
      // Moving bytewise is enough: a UTF-8 continuation byte (80..BF) never begins a whitespace
      // match.
      ++i;
    }
  }
  // A field running to the end of s has no whitespace after it to close it.
  if (in_field) fields.push_back(s.substr(start));
  return fields;
}

std::string_view first_field(std::string_view s) {
  s = trim_start(s);
  std::size_t i = 0;
  while (i < s.size() && space_len_at(s, i) == 0) ++i;
  return s.substr(0, i);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  // An empty prefix matches every string.
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

namespace {

// Length of the well-formed sequence at p[i], or the length of its maximal
// ill-formed subpart (at least 1) negated.
long utf8_step(std::span<const std::uint8_t> p, std::size_t i) {
  const std::uint8_t b = p[i];
  if (b < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    // The narrowed second-byte ranges reject overlong forms after E0 and F0, surrogates after ED,
    // and values above U+10FFFF after F4.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= p.size()) return -static_cast<long>(k);
    const std::uint8_t c = p[i + k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // k counts the bytes accepted so far, and the offending byte is left for the next step. E2 82
    // 41 gives -2, so 41 is then read as "A".
    if (!ok) return -static_cast<long>(k);
  }
  return static_cast<long>(len);
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = utf8_step(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate; cp is not checked. For example, 0x20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  // A starting size, not a limit: one bad byte grows into a three-byte U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const long n = utf8_step(bytes, i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      // n is at most -1 here, so the loop always advances.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

// Strips every quote at both ends, paired or not; a string of quotes alone becomes empty.
std::string_view unquote(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace zp::text
