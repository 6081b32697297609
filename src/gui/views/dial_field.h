// The one text field for a number or SIP address, on the dial page and in
// the transfer bar: a rounded box with a focus outline, a filter that keeps
// only dialable characters, a context menu (Copy, Paste, Clear) and a
// chevron that opens a popup of recent numbers.
#pragma once

#include "gui/app/frame.h"
#include "gui/views/theme.h"

#include <string>
#include <string_view>
#include <vector>

namespace zp::gui {

struct DialInput {
  std::string_view id;  // "dial" or "transfer": the two uses share no widget state
  std::string& text;
  const std::vector<std::string>& suggestions;
  float height = 36;
  bool& open;  // the popup is shown (both uses share the flag)
  bool take_focus = false;
};

// Draws the field for one frame, the full available width; true in the frame
// in which the user pressed Enter in it.
bool dial_input(app::Frame& frame, const Palette& palette, const DialInput& input);

}  // namespace zp::gui
