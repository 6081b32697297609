/*
 * Reads and writes the structured text byte by byte, without building a tree of values in between.
 * The reader borrows its text and walks it with a single position; a typed read skips whitespace,
 * checks what comes next and moves past it, so the caller's order of calls decides which grammar
 * is accepted. Errors carry the line and column of the current position, which is why several
 * reads go back to the start of a token before they fail. The writer appends to one string and
 * spells texts and floats in forms the reader accepts.
 */
#include "gui/settings/structured_text.h"

#include "util/text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace zp::gui::settings {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Error TextReader::error_at(std::size_t pos, std::string_view message) const {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return Error(fmt::format("line {}, column {}: {}", line, column, message));
}

void TextReader::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

bool TextReader::at_end() {
  skip_space();
  return pos_ == text_.size();
}

bool TextReader::take(char c) {
  skip_space();
  // peek() gives a NUL at the end of the text, so the end is tested too; otherwise taking a NUL
  // there would succeed and push the position past the end.
  if (peek() != c || pos_ == text_.size()) return false;
  ++pos_;
  return true;
}

Result<void> TextReader::expect(char c) {
  if (take(c)) return {};
  if (pos_ == text_.size()) return fail(error(fmt::format("expected '{}', found the end", c)));
  return fail(error(fmt::format("expected '{}'", c)));
}

Result<std::string_view> TextReader::identifier() {
  skip_space();
  if (!is_ident_start(peek())) return fail(error("expected an identifier"));
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

Result<std::string> TextReader::string() {
  skip_space();
  if (peek() != '"') return fail(error("expected a string"));
  const std::size_t start = pos_++;
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) {
      pos_ = start;
      return fail(error("unterminated string"));
    }
    const char c = text_[pos_++];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos_ >= text_.size()) continue;  // reported as unterminated
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case '\'': out += '\''; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case '0': out += '\0'; break;
      case 'u': {
        // \u{1F600} (one to six hex digits) or \u00e9 (exactly four).
        std::uint32_t cp = 0;
        int digits = 0;
        const bool braced = peek() == '{';
        if (braced) ++pos_;
        while (pos_ < text_.size() && hex_value(text_[pos_]) >= 0 && digits < (braced ? 6 : 4)) {
          cp = cp * 16 + static_cast<std::uint32_t>(hex_value(text_[pos_++]));
          ++digits;
        }
        if (braced && !take('}')) return fail(error("bad \\u{...} escape"));
        if (digits == 0 || (!braced && digits != 4)) return fail(error("bad \\u escape"));
        // Surrogates are refused even in pairs, so an escape for a character above U+FFFF needs
        // the braced form.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(error("escape names no character"));
        text::append_utf8(out, cp);
        break;
      }
      default: return fail(error(fmt::format("unknown escape \\{}", e)));
    }
  }
  if (!text::is_valid_utf8(out)) {
    pos_ = start;
    return fail(error("string is not valid UTF-8"));
  }
  return out;
}

Result<bool> TextReader::boolean() {
  skip_space();
  const std::size_t start = pos_;
  auto id = identifier();
  if (id && *id == "true") return true;
  if (id && *id == "false") return false;
  pos_ = start;
  return fail(error("expected a boolean"));
}

// Finds the token without moving, so that a range error still points at its first byte. At least
// one digit is needed before or after the point: "5." and ".5" are tokens, "-" and "." are not. An
// empty view means no number.
std::string_view TextReader::number_token() const {
  std::size_t i = pos_;
  if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
  bool digits = false;
  while (i < text_.size() && is_digit(text_[i])) ++i, digits = true;
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    while (i < text_.size() && is_digit(text_[i])) ++i, digits = true;
  }
  if (!digits) return {};
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    // The exponent is taken only if a digit follows. In "1e+" the scan stays at the e, and the
    // identifier test below then rejects the token.
    std::size_t j = i + 1;
    if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
    if (j < text_.size() && is_digit(text_[j])) {
      while (j < text_.size() && is_digit(text_[j])) ++j;
      i = j;
    }
  }
  // A number runs into no identifier: "12ab" is no number.
  if (i < text_.size() && is_ident_char(text_[i])) return {};
  return text_.substr(pos_, i - pos_);
}

Result<std::uint64_t> TextReader::unsigned_integer(std::uint64_t max) {
  skip_space();
  const auto token = number_token();
  if (token.empty()) return fail(error("expected an integer"));
  if (token.find_first_of(".eE") != std::string_view::npos)
    return fail(error("expected an integer, found a float"));
  if (token.front() == '-') return fail(error(fmt::format("{} does not fit an unsigned field", token)));
  const auto value = text::parse_unsigned<std::uint64_t>(token);
  if (!value || *value > max)
    return fail(error(fmt::format("{} does not fit a field of at most {}", token, max)));
  pos_ += token.size();
  return *value;
}

Result<std::int64_t> TextReader::signed_integer(std::int64_t min, std::int64_t max) {
  skip_space();
  const auto token = number_token();
  if (token.empty()) return fail(error("expected an integer"));
  if (token.find_first_of(".eE") != std::string_view::npos)
    return fail(error("expected an integer, found a float"));
  const bool negative = token.front() == '-';
  const auto magnitude = text::parse_unsigned<std::uint64_t>(negative ? token.substr(1) : token);
  // Negating min itself would overflow for the lowest 64-bit value, so the limit is built from min
  // + 1. For a min of -128 that is 127 + 1 = 128, one more than the positive limit of 127.
  const auto limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  if (!magnitude || *magnitude > limit)
    return fail(error(fmt::format("{} does not fit a field of {} to {}", token, min, max)));
  pos_ += token.size();
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  // The magnitude can be 2^63, which std::int64_t cannot hold, so one is taken off before the cast
  // and again after the negation: 128 gives -127 - 1 = -128. Zero is split off because the
  // unsigned subtraction would wrap.
  return *magnitude == 0 ? 0 : -static_cast<std::int64_t>(*magnitude - 1) - 1;
}

Result<float> TextReader::float32() {
  skip_space();
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative || peek() == '+') ++pos_;
  if (is_ident_start(peek())) {
    auto id = identifier();
    if (id && *id == "inf")
      return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (id && *id == "NaN" && pos_ - start == 3) return std::numeric_limits<float>::quiet_NaN();
    pos_ = start;
    return fail(error("expected a float"));
  }
  pos_ = start;
  std::string_view token = number_token();
  if (token.empty()) return fail(error("expected a float"));
  const std::string_view digits = token.front() == '+' ? token.substr(1) : token;
  float value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // std::from_chars reports too small and too large with the same code, so a second parse as
  // double tells them apart: 1e-50 becomes 0, while 1e39 is not below 1 and is refused.
  if (ec == std::errc::result_out_of_range) {
    // Too small for a float is a float of zero or near it; too large does not fit.
    double wide = 0;
    auto [wend, wec] = std::from_chars(digits.data(), digits.data() + digits.size(), wide);
    if (wec == std::errc() && std::fabs(wide) < 1.0) {
      value = static_cast<float>(wide);
      ec = std::errc();
      end = wend;
    } else {
      return fail(error(fmt::format("{} does not fit a 32-bit float", token)));
    }
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail(error("expected a float"));
  pos_ += token.size();
  return value;
}

Result<bool> TextReader::option_start() {
  skip_space();
  const std::size_t start = pos_;
  auto id = identifier();
  if (id && *id == "None") return false;
  if (id && *id == "Some") {
    if (auto open = expect('('); !open) return fail(std::move(open.error()));
    return true;
  }
  pos_ = start;
  return fail(error("expected None or Some(...)"));
}

Result<void> TextReader::skip_string() {
  const char quote = text_[pos_];
  const std::size_t start = pos_++;
  while (pos_ < text_.size()) {
    const char c = text_[pos_++];
    if (c == quote) return {};
    // The byte after a backslash is passed over unseen, so an escaped quote does not end the
    // string. Escapes and UTF-8 are not checked here as they are in string().
    if (c == '\\' && pos_ < text_.size()) ++pos_;
  }
  pos_ = start;
  return fail(error("unterminated string"));
}

Result<void> TextReader::skip_scalar() {
  const char c = peek();
  if (c == '"' || c == '\'') return skip_string();
  if (is_ident_start(c)) {
    while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
    return {};
  }
  const auto token = number_token();
  if (token.empty())
    return fail(error(pos_ == text_.size() ? "expected a value, found the end" : "expected a value"));
  pos_ += token.size();
  return {};
}

// Keeps the open groups in a string instead of recursing, so deep input cannot exhaust the call
// stack. In Some([1,2]) the name is read first, the opening brackets add ')' and then ']', and
// each closing bracket must match the last one owed. The value ends when nothing is owed after a
// scalar or a closer.
Result<void> TextReader::skip_value() {
  // The closers still owed, innermost last.
  std::string closers;
  for (;;) {
    skip_space();
    const char c = peek();
    if (pos_ < text_.size() && (c == '(' || c == '[' || c == '{')) {
      if (closers.size() == max_depth) return fail(error("nested too deep"));
      closers += c == '(' ? ')' : c == '[' ? ']' : '}';
      ++pos_;
      continue;
    }
    if (pos_ < text_.size() && (c == ')' || c == ']' || c == '}')) {
      if (closers.empty() || closers.back() != c) return fail(error(fmt::format("unexpected '{}'", c)));
      closers.pop_back();
      ++pos_;
    } else if (!closers.empty() && pos_ < text_.size() && (c == ',' || c == ':')) {
      ++pos_;
      continue;
    } else {
      const bool name = is_ident_start(c);
      if (auto scalar = skip_scalar(); !scalar) return scalar;
      // A name followed by a group ("Some(1)", a named record) is one value.
      skip_space();
      if (name && peek() == '(') continue;
    }
    if (closers.empty()) return {};
  }
}

void TextWriter::field(std::string_view name, bool first) {
  if (!first) out_ += ',';
  out_ += name;
  out_ += ':';
}

void TextWriter::string(std::string_view s) {
  // A text is UTF-8; bytes that are not would make the whole value
  // unreadable next time, so they are written as U+FFFD.
  std::string repaired;
  if (!text::is_valid_utf8(s)) {
    repaired = text::decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    // s now points into repaired, which therefore has to outlive the loop below.
    s = repaired;
  }
  out_ += '"';
  for (char c : s) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out_ += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void TextWriter::float32(float v) {
  if (std::isnan(v)) {
    out_ += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out_ += v < 0 ? "-inf" : "inf";
    return;
  }
  // Plain decimal, the fewest digits that read back the same value, and
  // always a fraction: 1.0, never 1 or 1e+20.
  char buf[128];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  const std::string_view s(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  out_ += s;
  if (s.find('.') == std::string_view::npos) out_ += ".0";
}

}  // namespace zp::gui::settings
