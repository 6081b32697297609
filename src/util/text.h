// Helpers for wire text: Unicode White_Space trimming, ASCII case folding,
// decimal numbers with an optional leading "+", and UTF-8 checks.
// Never locale-dependent: wire text is not the user's language.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zp::text {

// Byte length of the White_Space character starting at s[i], or 0.
std::size_t space_len_at(std::string_view s, std::size_t i);
// Byte length of the White_Space character ending just before s[end], or 0.
std::size_t space_len_before(std::string_view s, std::size_t end);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Fields separated by runs of White_Space; never yields an empty field.
std::vector<std::string_view> split_space(std::string_view s);
// The first White_Space-separated field, or empty.
std::string_view first_field(std::string_view s);

constexpr char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);

// Unsigned decimal: an optional "+", then one or more ASCII digits and
// nothing else. Overflow of T gives nothing.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes);
inline bool is_valid_utf8(std::string_view s) {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t code_point);
// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);
// True when s[i] starts a character (or i is the end).
inline bool is_char_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Removes every double quote at both ends.
std::string_view unquote(std::string_view s);

}  // namespace zp::text
