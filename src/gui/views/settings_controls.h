// The controls the account page and its settings sections share: the
// segmented selector, the two-column grid of settings rows, the choice and
// number fields, and the row that shows a path with its "..." and "x"
// buttons. Only the account page's files include this.
#pragma once

#include "gui/app/frame.h"
#include "gui/views/paint.h"
#include "gui/views/theme.h"
#include "platform/file_dialog.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zp::gui {

// The settings grid: a 76-wide label column, 10 between the columns, rows
// 26 high with 6 between them.
inline constexpr float kLabelWidth = 76;
inline constexpr float kRowHeight = 26;
inline constexpr float kColumnGap = 10;
inline constexpr float kRowGap = 6;
// Items within one row of a grid cell.
inline constexpr float kInRowGap = 4;

// The width of text fields, combo boxes and rows of the grids on a page
// `page_width` wide: what the label column leaves, and at least 120.
float field_width(float page_width);

// Moves the layout down by `height` besides the usual gap between items.
void space(float height);

// A row of `labels.size()` equal segments, `width` × `height`, the selected
// one raised. The index of the segment clicked in this frame (the selected
// one too), or none.
std::optional<std::size_t> segmented_control(const Palette& palette, std::span<const std::string_view> labels,
                                             std::size_t selected, float text_size, float width, float height);

// A settings grid named `id`; rows are a label cell (grid_label) and then
// the row's controls. End it with end_settings_grid.
void begin_settings_grid(const char* id);
void end_settings_grid();
// The 76 × 26 label cell at 13 in weak_text; "" for a row without a label.
void grid_label(const Palette& palette, std::string_view label);

// A combo box named `id`, `width` wide, whose closed text is `preview` as it
// stands (names a user typed may hold anything). When it returns true the
// list is open: add combo_item rows. Either way, end it with end_combo.
bool begin_combo(const char* id, float width);
void end_combo(bool open, std::string_view preview);
// One row of an open list, highlighted when `selected`; true when chosen.
bool combo_item(int index, std::string_view text, bool selected);

// A combo box `width` wide over `labels`, the current one shown closed and
// highlighted in the list. The index chosen in this frame, or none.
std::optional<std::size_t> choice_combo(const char* id, std::span<const char* const> labels, std::size_t current,
                                        float width);

// The same for a field of an enumeration whose values are 0 to N - 1 in the
// order of `labels`; choosing an entry sets the field.
template <class E, std::size_t N>
void choice_combo(const char* id, E& field, const std::array<const char*, N>& labels, float width) {
  if (auto chosen = choice_combo(id, std::span<const char* const>(labels), static_cast<std::size_t>(field), width))
    field = static_cast<E>(*chosen);
}

// A whole-number field the user drags or types into, never leaving
// [min, max]; `suffix` follows the number (" s"). True when changed.
bool number_field(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, const char* suffix,
                  float width);
bool number_field(const char* id, std::uint16_t& value, std::uint16_t min, std::uint16_t max, const char* suffix,
                  float width);
inline constexpr float kNumberWidth = 80;

// A single-line text field `width` wide; true when Enter ended its editing
// in this frame (not a click elsewhere).
bool text_field(const app::Frame& frame, const char* id, std::string& text, float width);

// The row that shows a path in an area of the field width less 64, then
// "..." (the dialog) and "x" (back to the default). Without a dialog, the
// area is a text field on the path itself, so that it can still be set.
struct PathPicker {
  const char* id;
  std::string& path;           // the setting; empty: the default
  std::string shown;           // what the area shows
  float text_size = 13;
  Color color;
  bool tooltip = false;        // the whole text under the pointer
  platform::DialogRequest request;
  platform::FileDialog* dialog = nullptr;
  // A dialog that failed: the error with its context, for the log.
  std::function<void(const Error&)> on_error;
};
void path_picker_row(const PathPicker& picker, float field_width);

// The text of a path, with what is not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace zp::gui
