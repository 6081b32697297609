#include "sip/message.h"

#include "util/random.h"
#include "util/text.h"

namespace zp::sip::message {

namespace {

// Position of the first '<' that is not inside a quoted string (backslash
// escapes honoured), or npos. A '>' met first outside quotes also ends the
// search (npos): such a value is not a name-addr. Skipping quoted strings
// keeps a display name such as "<sip:boss@corp.example>" from posing as the
// address.
std::size_t find_open_angle(std::string_view value) {
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      return i;
    } else if (c == '>') {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> addr_display(std::string_view value) {
  const std::size_t lt = find_open_angle(value);
  if (lt == std::string_view::npos) return std::nullopt;
  const std::string_view name = text::trim(text::unquote(text::trim(value.substr(0, lt))));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string addr_uri(std::string_view value) {
  if (const std::size_t lt = find_open_angle(value); lt != std::string_view::npos) {
    if (const std::size_t gt = value.find('>', lt); gt != std::string_view::npos)
      return std::string(text::trim(value.substr(lt + 1, gt - lt - 1)));
  }
  return std::string(text::trim(value.substr(0, value.find(';'))));
}

std::optional<std::string> param(std::string_view value, std::string_view name) {
  if (const std::size_t gt = value.rfind('>'); gt != std::string_view::npos) value = value.substr(gt + 1);
  std::size_t semi = value.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  while (semi != std::string_view::npos) {
    const std::size_t next = value.find(';', semi + 1);
    const std::size_t len = next == std::string_view::npos ? next : next - semi - 1;
    const std::string_view piece = text::trim(value.substr(semi + 1, len));
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (text::iequals_ascii(text::trim(piece.substr(0, eq)), name))
        return std::string(text::unquote(text::trim(piece.substr(eq + 1))));
    } else if (text::iequals_ascii(piece, name)) {
      return std::string();
    }
    semi = next;
  }
  return std::nullopt;
}

std::string random_token(std::size_t n) { return util::random_token(n); }

std::string rand_tag(std::size_t n) { return random_token(n); }

std::string branch() { return "z9hG4bK" + random_token(16); }

}  // namespace zp::sip::message
