// The Log page's parts: its header row with Copy and Clear, and the lines,
// error lines in the danger colour.
#pragma once

#include "gui/app/frame.h"
#include "gui/app/log.h"
#include "gui/views/theme.h"

#include <imgui.h>

#include <string>
#include <string_view>

namespace zp::gui {

// "Log" at 18 on the left, Copy and Clear on the right, as one row at the
// layout cursor.
void log_header_row(const Palette& palette, app::Frame& frame, app::LogLines& lines);
// "Copy" and "Clear" side by side at the layout cursor, shown also when the
// log is empty.
void log_buttons(const Palette& palette, app::Frame& frame, app::LogLines& lines);
// One label per line, oldest first, at the layout cursor.
void log_view(const Palette& palette, const app::LogLines& lines);

// The child window flags of the scroll area around the lines: both
// directions.
int log_scroll_flags();
// The scroll area of `size` at the layout cursor with the lines in it,
// stuck to the bottom while scrolled to the end.
void log_scroll_area(const Palette& palette, const app::LogLines& lines, ImVec2 size);

// A line that reports an error: it holds "[ERR]" anywhere.
bool is_error_line(std::string_view line);
// What Copy puts on the clipboard: the lines joined by line feeds.
std::string log_copy_text(const app::LogLines& lines);

}  // namespace zp::gui
