// The in-call panel: while a call is dialled, rings out, is connected or
// has just ended, the central area shows who is on the line and how the
// call stands, the call's controls, the volume sliders and the hang-up
// button. Drawn every frame from the App's state; every action changes a
// field of the App or sends one command.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zp::gui {

// Draws the panel in `area` (the central area); nothing while the call view
// is idle or an incoming call rings.
void call_panel(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& area);

// Where the panel's parts go in the central area. The sliders end clear of
// the hang-up button, so that dragging the microphone volume cannot hang up.
struct CallPanelLayout {
  ImRect transfer_bar;  // while the transfer bar is open, in place of the buttons
  ImRect sliders;       // the two slider rows
  ImVec2 hang_up_centre;
  float hang_up_radius = 25;
  ImRect hang_up_sense() const {
    return ImRect(ImVec2(hang_up_centre.x - hang_up_radius, hang_up_centre.y - hang_up_radius),
                  ImVec2(hang_up_centre.x + hang_up_radius, hang_up_centre.y + hang_up_radius));
  }
};
CallPanelLayout call_panel_layout(const ImRect& area);

// Who a call is with, for the big line: the display name when there is
// one and it is not empty, else the user part of the remote.
std::string caller_name(const std::optional<std::string>& display, std::string_view remote);

// A call's running time: 0:07, 12:34, and from an hour on 1:02:03.
std::string call_time_text(std::int64_t seconds);

// The pulse of the dots while calling out: dot k (0 to 2) at time t faded
// by this factor, a wave from left to right that never goes below a quarter.
float calling_dot_fade(double t, int k);

}  // namespace zp::gui
