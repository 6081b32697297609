// The structured text the settings are stored in: records "(name:value,...)"
// without a record name, lists "[a,b]", optional values "None" and
// "Some(value)", enumerators by bare name, texts in double quotes with
// backslash escapes, booleans, decimal integers and floats with a fraction.
//
// The reader is bounded: a value it skips is scanned without recursion and
// nested at most max_depth deep; the record readers above it nest only as
// deep as the records themselves. Numbers are checked against the type they
// are read into, and floats are read and written without the locale.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::gui::settings {

class TextReader {
 public:
  static constexpr std::size_t max_depth = 64;

  explicit TextReader(std::string_view text) : text_(text) {}

  // An error at the current position (or at `pos`): "line 1, column 5: <message>".
  Error error(std::string_view message) const { return error_at(pos_, message); }
  Error error_at(std::size_t pos, std::string_view message) const;
  // Skips whitespace and gives the position of what comes next.
  std::size_t mark() {
    skip_space();
    return pos_;
  }

  // True when only whitespace is left.
  bool at_end();
  // Skips whitespace, then takes `c` if it comes next.
  bool take(char c);
  // Skips whitespace, then requires `c`.
  [[nodiscard]] Result<void> expect(char c);

  [[nodiscard]] Result<std::string_view> identifier();
  [[nodiscard]] Result<std::string> string();
  [[nodiscard]] Result<bool> boolean();
  [[nodiscard]] Result<std::int64_t> signed_integer(std::int64_t min, std::int64_t max);
  [[nodiscard]] Result<std::uint64_t> unsigned_integer(std::uint64_t max);
  [[nodiscard]] Result<float> float32();

  template <std::integral T>
  [[nodiscard]] Result<T> integer() {
    if constexpr (std::is_signed_v<T>) {
      auto v = signed_integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!v) return fail(std::move(v.error()));
      return static_cast<T>(*v);
    } else {
      auto v = unsigned_integer(std::numeric_limits<T>::max());
      if (!v) return fail(std::move(v.error()));
      return static_cast<T>(*v);
    }
  }

  // Reads one well-formed value of any kind and throws it away.
  [[nodiscard]] Result<void> skip_value();

  // "(" then, for each field, its name and ":", `field(name)` reading the
  // value, until ")"; the fields are separated by commas (a trailing one is
  // allowed).
  template <class F>
  [[nodiscard]] Result<void> record(F&& field) {
    if (auto open = expect('('); !open) return open;
    while (!take(')')) {
      auto name = identifier();
      if (!name) return fail(std::move(name.error()));
      if (auto colon = expect(':'); !colon) return colon;
      if (auto value = field(*name); !value) return value;
      if (!take(',')) return expect(')');
    }
    return {};
  }

  // "[" then `element()` for each element, separated by commas, until "]".
  template <class F>
  [[nodiscard]] Result<void> list(F&& element) {
    if (auto open = expect('['); !open) return open;
    while (!take(']')) {
      if (auto value = element(); !value) return value;
      if (!take(',')) return expect(']');
    }
    return {};
  }

  // "None" gives false; "Some(" gives true, and the caller reads the value
  // and then calls end_some().
  [[nodiscard]] Result<bool> option_start();
  [[nodiscard]] Result<void> end_some() { return expect(')'); }

 private:
  void skip_space();
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // The extent of a number token at the current position (not consumed).
  std::string_view number_token() const;
  [[nodiscard]] Result<void> skip_string();
  [[nodiscard]] Result<void> skip_scalar();

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Builds the compact text: no spaces, no line breaks.
class TextWriter {
 public:
  void raw(std::string_view s) { out_ += s; }
  void raw(char c) { out_ += c; }
  // A field's name and its colon, after a comma unless it is the first.
  void field(std::string_view name, bool first);
  void string(std::string_view s);
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  template <std::integral T>
  void integer(T v) {
    out_ += std::to_string(v);
  }
  void float32(float v);

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace zp::gui::settings
