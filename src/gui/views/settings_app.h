// Settings, App: theme, call sounds, starting at log-in, bringing the window
// forward on a call, the log file and the update interval, with a caption
// that says where the log file goes. None of them is part of the change
// key: each acts on its own.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

#include <array>
#include <string>

namespace zp::gui {

void app_section(app::App& app, const Palette& palette, float page_width, float field);

// The caption's text: the log file when it is written, else its folder.
std::string log_caption(const app::App& app);

inline constexpr std::array<const char*, 2> kThemeLabels{"Dark", "Light"};
inline constexpr std::array<const char*, 3> kUpdateLabels{"Off", "Daily", "Weekly"};

}  // namespace zp::gui
