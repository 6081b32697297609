// The page where the user keeps accounts and preferences: the account list
// and form, and the Settings segment with its five sections.
#pragma once

#include "gui/app/app.h"
#include "gui/app/frame.h"
#include "gui/views/theme.h"

namespace zp::gui {

void account_page(app::App& app, const Palette& palette, app::Frame& frame);

}  // namespace zp::gui
