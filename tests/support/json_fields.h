// The top-level fields of a JSON object, enough for baresip's control
// messages: strings unescaped (to UTF-8), numbers, true, false and null as
// written, nested objects and arrays as their raw JSON text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zp::test {

std::optional<std::map<std::string, std::string>> parse_json_fields(std::string_view json);

// `s` as a JSON string literal, quotes included.
std::string json_quote(std::string_view s);

}  // namespace zp::test
