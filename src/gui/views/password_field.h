// The password row of the sign-in page and the account form: a text field
// that hides what it holds unless the user reveals it, and the eye button
// that reveals it. Both pages share the reveal flag.
#pragma once

#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <string>

namespace zp::gui {

// Narrow on the sign-in page, wide in the account form.
enum class PasswordFieldSize { Narrow, Wide };

// Draws the row at the layout cursor, `width` wide in all. True in the frame
// in which Enter ended the editing in it.
bool password_field(const Palette& palette, const app::Frame& frame, std::string& password, bool& show_password,
                    float width, PasswordFieldSize size);

}  // namespace zp::gui
