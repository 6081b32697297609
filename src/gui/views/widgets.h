// Small painted widgets the pages share. They keep no state between
// frames: what they show comes from their arguments, what the user did
// comes back as a Response.
#pragma once

#include "gui/app/frame.h"
#include "gui/views/paint.h"
#include "gui/views/theme.h"

#include <string_view>

namespace zp::gui {

// A rounded toggle filling `rect`, its label centred at 11.5: filled with
// `on_color` (label on_accent) when on; off, surface with an outline in
// border (raised and the label in text while hovered). The caller flips its
// setting when the response is clicked.
Response pill_toggle(const Palette& palette, const ImRect& rect, std::string_view label, bool on, Color on_color);

// The caption above a text field: a label at 11 in weak_text.
void caption_label(const Palette& palette, std::string_view text);

// A flat text link at 11, 12 wider and 8 higher than its text, in
// `hover_color` under the pointer and in `color` otherwise.
Response text_button(Color hover_color, Color color, std::string_view text);

// An Enter key press (any modifiers, repeats too) is among this frame's
// input events. Asked right after a text field lost focus, it tells Enter
// that ended the editing apart from a click elsewhere.
bool enter_pressed(const app::Frame& frame);

// "No calls" at the body size in weak_text, where the layout puts it.
Response no_calls_label(const Palette& palette);

}  // namespace zp::gui
