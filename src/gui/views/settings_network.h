// Settings, Network: the registration expiry and the active account's
// network options. Every field is part of the change key: after a first
// Register, a change offers Apply.
#pragma once

#include "gui/settings/model.h"
#include "gui/views/theme.h"

#include <array>

namespace zp::gui {

void network_section(const Palette& palette, settings::Settings& settings, float field);

inline constexpr std::array<const char*, 2> kTransportLabels{"UDP", "TCP"};

}  // namespace zp::gui
