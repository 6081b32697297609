// The home page of a signed-in user: the dial field, a preview of the
// address the text dials, the keypad, redial, call and backspace, the
// volume sliders, the DND, AA and REC toggles and, while not registered
// or when it says why a dial did not go out, the notice.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <optional>
#include <string>
#include <string_view>

namespace zp::gui {

// Draws the page at the layout cursor, the full available width.
void dial_page(app::App& app, const Palette& palette, app::Frame& frame);

// The address `text` would be dialled as at `host`, or none (blank text,
// no host, or a text that makes no address).
std::optional<std::string> dial_preview(std::string_view text, std::string_view host);

}  // namespace zp::gui
