// The screen of a ringing incoming call: who calls, a pulsing ring around an
// avatar, and the Decline and Answer buttons.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>

namespace zp::gui {

// Draws the screen in `area` while the call view is Incoming; its buttons
// send Decline or Answer.
void incoming_screen(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& area);

// The two rings at time t (seconds): each ring's radius and how much of the
// success colour it keeps, the fading factor.
struct Ring {
  float radius = 0;
  float fade = 0;
};
std::array<Ring, 2> incoming_rings(double t);

}  // namespace zp::gui
