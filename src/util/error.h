// Errors are values: a message plus the context added at each boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error in an outer message, as "outer: inner".
  [[nodiscard]] Error context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // The outermost message alone.
  const std::string& message() const { return chain_.back(); }
  // The innermost (root) message.
  const std::string& root() const { return chain_.front(); }

  // The whole chain, outermost first, joined by ": ".
  std::string to_string() const {
    std::string out;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      if (!out.empty()) out += ": ";
      out += *it;
    }
    return out;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;  // innermost first
};

template <class T>
using Result = std::expected<T, Error>;

// The error side of a Result: `return fail("no SRV record");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// Adds a context message to a failed result and passes a success through.
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(outer)));
  return r;
}

}  // namespace zp
