/*
 * Splits a JSON object into a map from field name to value text, and quotes strings for the
 * opposite direction. parse_json_fields() drives a Reader through name, colon and value for as
 * long as commas follow. The Reader's position only moves forward, and a step that fails ends the
 * whole parse without a result.
 */
#include "json_fields.h"

#include "util/text.h"

#include <cstdint>

namespace zp::test {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // On a mismatch only white space is consumed, so the caller can try something else at the same
  // place.
  bool eat(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    space();
    return i_ == s_.size();
  }

  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          text::append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Any value, as text: strings unescaped, everything else raw.
  std::optional<std::string> value() {
    space();
    if (i_ >= s_.size()) return std::nullopt;
    if (s_[i_] == '"') return string();
    const std::size_t start = i_;
    if (s_[i_] == '{' || s_[i_] == '[') {
      if (!skip_nested()) return std::nullopt;
    } else {
      // A scalar runs up to the next delimiter and is not checked or converted, so 1.50 stays
      // "1.50".
      while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' &&
             s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '\t')
        ++i_;
      // Nothing stood before the delimiter, as in {"a":}.
      if (i_ == start) return std::nullopt;
    }
    return std::string(s_.substr(start, i_ - start));
  }

 private:
  std::optional<std::uint32_t> hex4() {
    if (i_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }

  // Starts on the opening bracket and stops behind the one that brings the depth back to 0: [{}]
  // counts 1, 2, 1, 0.
  bool skip_nested() {
    int depth = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        // Strings are read whole so that brackets inside them are not counted, as in {"a":"}"}.
        if (!string()) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> parse_json_fields(std::string_view json) {
  Reader r(json);
  std::map<std::string, std::string> out;
  if (!r.eat('{')) return std::nullopt;
  // An empty object is settled here because the loop demands a name, which also makes it reject a
  // trailing comma.
  if (r.eat('}')) return r.at_end() ? std::optional(out) : std::nullopt;
  do {
    auto name = r.string();
    if (!name || !r.eat(':')) return std::nullopt;
    auto value = r.value();
    if (!value) return std::nullopt;
    // The last value wins when a name repeats.
    out[*name] = std::move(*value);
  } while (r.eat(','));
  if (!r.eat('}') || !r.at_end()) return std::nullopt;
  return out;
}

std::string json_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace zp::test
