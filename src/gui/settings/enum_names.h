// The enumerators' names, as stored and as they appear in the change key.
#pragma once

#include "gui/settings/model.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zp::gui::settings {

// Converts enumerators to their stored names and back by position: the numeric value of an
// enumerator is the index of its name in the table of its type. The primary template has no
// definition, so using an enum without a table does not compile.
template <class E>
struct EnumNames;

// The names must follow the declaration order of an enum that counts up from 0 without gaps.
#define ZP_ENUM_NAMES(E, ...)                                                           \
  template <>                                                                           \
  struct EnumNames<E> {                                                                 \
    static constexpr std::string_view type = #E;                                        \
    static constexpr std::array names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

ZP_ENUM_NAMES(ProfileKind, "Zemtal", "Custom");
ZP_ENUM_NAMES(TransportSetting, "Udp", "Tcp");
ZP_ENUM_NAMES(Theme, "Dark", "Light");
ZP_ENUM_NAMES(DtmfSetting, "Auto", "Rfc2833", "SipInfo", "Inband");
ZP_ENUM_NAMES(DenySetting, "Off", "All", "NotInHistory");
ZP_ENUM_NAMES(ForwardSetting, "Off", "Always", "NoAnswer");
ZP_ENUM_NAMES(UpdateCheck, "Off", "Daily", "Weekly");
ZP_ENUM_NAMES(Direction, "Outgoing", "Incoming", "Missed");

#undef ZP_ENUM_NAMES

template <class E>
constexpr std::string_view enum_name(E value) {
  // A value beyond the table gives "?", a text that none of the tables holds.
  const auto i = static_cast<std::size_t>(value);
  return i < EnumNames<E>::names.size() ? EnumNames<E>::names[i] : std::string_view("?");
}

// Exact, case-sensitive.
template <class E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  // For Theme, "Light" is found at index 1 and becomes Theme::Light, while "light" gives none.
  for (std::size_t i = 0; i < EnumNames<E>::names.size(); ++i)
    if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace zp::gui::settings
