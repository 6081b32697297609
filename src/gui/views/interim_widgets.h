// Stand-ins for the shared action buttons and the password row until the
// pages' own versions are merged; the account page is written against these
// declarations. Drop this pair at that merge.
#pragma once

#include "gui/app/frame.h"
#include "gui/views/paint.h"
#include "gui/views/theme.h"

#include <string>
#include <string_view>

namespace zp::gui {

// A filled button `width` × 32 in accent (darker while held, lighter when
// hovered; faded to 35 % when disabled, which only senses hovering), its
// text at 13 in on_accent.
Response primary_button(const Palette& palette, std::string_view text, bool enabled, float width);

// A button `width` × 32 with an outline, filled with `hover_fill` while
// hovered, its text at 13.
Response outline_button(Color hover_fill, Color outline, std::string_view text, float width, Color text_color);

enum class PasswordFieldSize { Wide, Narrow };

// The password text field and the eye that shows or hides it; `submit`
// becomes true when Enter ends the editing.
void password_field(const app::Frame& frame, std::string& password, bool& show_password, float width, bool& submit,
                    const Palette& palette, PasswordFieldSize size);

}  // namespace zp::gui
