/*
 * Draws the shared settings widgets in immediate mode: a call lays out, paints and reads its
 * control for the current frame, and no state is kept here between frames. Values are edited in
 * place through references or come back as an index for the caller to apply. The begin functions
 * leave an ID, and for the grid the item spacing too, on ImGui's stacks, so each needs its end
 * function in the same frame, whether or not a combo opened.
 */
#include "gui/views/settings_controls.h"

#include "gui/views/elide.h"
#include "gui/views/widgets.h"
#include "util/text.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstring>

namespace zp::gui {
namespace {

constexpr float kSegmentRounding = 8;
constexpr float kSelectedInset = 3;
constexpr float kSelectedRounding = 6;
constexpr float kLabelSize = 13;
constexpr float kPickerButtonWidth = 28;
constexpr float kPickerButtons = 64;  // "...", "x" and the gaps before them

// Dragging steps a large range by whole units, a small one more slowly.
float drag_speed(std::uint32_t min, std::uint32_t max) { return max - min <= 200 ? 0.2f : 1.0f; }

bool has_minus(const ImGuiInputTextState& state) {
  for (int i = 0; i < state.CurLenW; ++i)
    if (state.TextW[i] == '-') return true;
  return false;
}

// The values are unsigned: a typed "-1" would be read as the largest number
// and clamped to the maximum. The minus sign is refused: typed, it never
// reaches the field; in a pasted text, the text is not taken and the value
// stays as it was.
template <class T>
bool number(const char* id, ImGuiDataType type, T& value, T min, T max, const char* suffix, float width) {
  // The suffix becomes part of a printf format, as in "%u s", so a percent sign in it would start
  // a conversion. At most 32 - 2 - 1 = 29 characters of it fit; the rest is cut.
  char format[32] = "%u";
  std::strncat(format, suffix, sizeof format - std::strlen(format) - 1);
  ImGui::PushID(id);
  const ImGuiID field = ImGui::GetID("##n");
  // Typed into: the drag field became a text field. Enter takes the text as
  // the field turns back, so this is known before the field is drawn.
  const bool typed_into = ImGui::TempInputIsActive(field);
  // The active field reads this queue while it is drawn, so the minus signs must go first. The
  // check on the active ID leaves the queue alone when another field is being edited.
  if (ImGui::GetActiveID() == field) {
    ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
    typed.resize(static_cast<int>(std::remove(typed.begin(), typed.end(), ImWchar('-')) - typed.begin()));
  }
  const T before = value;
  ImGui::SetNextItemWidth(width);
  bool changed = ImGui::DragScalar("##n", type, &value, drag_speed(min, max), &min, &max, format,
                                   ImGuiSliderFlags_AlwaysClamp);
  // A paste goes straight into the edit buffer and never passes the queue, so the text itself is
  // checked once it is taken. With 30 in the field, a pasted "-1" puts back 30 and reports no
  // change.
  if (changed && typed_into) {
    if (const ImGuiInputTextState* state = ImGui::GetInputTextState(field); state && has_minus(*state)) {
      value = before;
      changed = false;
    }
  }
  ImGui::PopID();
  return changed;
}

}  // namespace

// A page 400 wide gives 400 - 86 = 314; below 206 the minimum of 120 holds.
float field_width(float page_width) { return std::max(page_width - (kLabelWidth + kColumnGap), 120.0f); }

void space(float height) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + height); }

std::optional<std::size_t> segmented_control(const Palette& p, std::span<const std::string_view> labels,
                                             std::size_t selected, float text_size, float width, float height) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, ImVec2(min.x + width, min.y + height), p.surface.im(), kSegmentRounding);

  std::optional<std::size_t> clicked;
  // No labels would mean dividing by zero; the loop then draws nothing and the result is none.
  // Five labels in a width of 300 give 60 each.
  const float segment = labels.empty() ? width : width / static_cast<float>(labels.size());
  ImGui::PushID("segment");
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const float x0 = min.x + segment * static_cast<float>(i);
    const ImRect rect(ImVec2(x0, min.y), ImVec2(x0 + segment, min.y + height));
    const std::string id(labels[i]);
    const Response r = interact(id.c_str(), rect);
    Color text = r.hovered ? p.text : p.weak_text;
    if (i == selected) {
      draw->AddRectFilled(ImVec2(rect.Min.x + kSelectedInset, rect.Min.y + kSelectedInset),
                          ImVec2(rect.Max.x - kSelectedInset, rect.Max.y - kSelectedInset), p.raised.im(),
                          kSelectedRounding);
      text = p.text;
    }
    paint_text(draw, rect.GetCenter(), kCenter, labels[i], text_size, text);
    pointing_hand_if(r.hovered);
    // Kept rather than returned at once, as the remaining segments still have to be drawn and the
    // ID popped.
    if (r.clicked) clicked = i;
  }
  ImGui::PopID();
  return clicked;
}

void begin_settings_grid(const char* id) {
  ImGui::PushID(id);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kColumnGap, kRowGap));
}

void end_settings_grid() {
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void grid_label(const Palette& p, std::string_view label) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kLabelWidth, kRowHeight));
  if (!label.empty())
    paint_text(ImGui::GetWindowDrawList(), ImVec2(min.x, min.y + kRowHeight / 2), kLeftCenter, label, kLabelSize,
               p.weak_text);
  // The next item lands beside the label, so the row's first control must follow directly. An
  // empty label still takes its cell, which keeps that control in the same column.
  ImGui::SameLine(0, kColumnGap);
}

bool begin_combo(const char* id, float width) {
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(width);
  return ImGui::BeginCombo("##combo", nullptr, ImGuiComboFlags_CustomPreview);
}

void end_combo(bool open, std::string_view preview) {
  // ImGui wants EndCombo only after a BeginCombo that returned true, and the preview directly
  // after that block.
  if (open) ImGui::EndCombo();
  // Drawn by hand: ImGui's own preview would cut a text at "##".
  if (ImGui::BeginComboPreview()) {
    ImGui::TextUnformatted(preview.data(), preview.data() + preview.size());
    ImGui::EndComboPreview();
  }
  ImGui::PopID();
}

bool combo_item(int index, std::string_view text, bool selected) {
  // The index is the ID, so rows with equal texts stay apart. The text is painted over an
  // unlabelled row because Selectable would hide whatever follows "##".
  ImGui::PushID(index);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool chosen = ImGui::Selectable("##item", selected, 0, ImVec2(0, ImGui::GetTextLineHeight()));
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
  if (selected) ImGui::SetItemDefaultFocus();
  ImGui::PopID();
  return chosen;
}

// A current index outside the labels shows an empty preview and highlights no row. Picking the
// current entry again returns its index too.
std::optional<std::size_t> choice_combo(const char* id, std::span<const char* const> labels, std::size_t current,
                                        float width) {
  std::optional<std::size_t> chosen;
  const bool open = begin_combo(id, width);
  if (open)
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (combo_item(static_cast<int>(i), labels[i], i == current)) chosen = i;
  end_combo(open, current < labels.size() ? labels[current] : "");
  return chosen;
}

bool number_field(const char* id, std::uint32_t& value, std::uint32_t min, std::uint32_t max, const char* suffix,
                  float width) {
  // The type tag must match the width of the value, as DragScalar reads and writes it through an
  // untyped pointer.
  return number(id, ImGuiDataType_U32, value, min, max, suffix, width);
}

bool number_field(const char* id, std::uint16_t& value, std::uint16_t min, std::uint16_t max, const char* suffix,
                  float width) {
  return number(id, ImGuiDataType_U16, value, min, max, suffix, width);
}

bool text_field(const app::Frame& frame, const char* id, std::string& text, float width) {
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(width);
  ImGui::InputText("##t", &text);
  // IsItemDeactivated asks about the last item, so it has to follow InputText directly.
  const bool submitted = ImGui::IsItemDeactivated() && enter_pressed(frame);
  ImGui::PopID();
  return submitted;
}

void path_picker_row(const PathPicker& picker, float field_width) {
  // The 64 is two buttons of 28 and two gaps of 4: a field 300 wide leaves 236 for the path.
  const float area_width = std::max(field_width - kPickerButtons, 0.0f);
  const bool can_choose = picker.dialog && picker.dialog->available();
  ImGui::PushID(picker.id);
  if (can_choose) {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(area_width, kRowHeight));
    const std::string shown = elide_text(picker.shown, picker.text_size, area_width);
    paint_text(ImGui::GetWindowDrawList(), ImVec2(min.x, min.y + kRowHeight / 2), kLeftCenter, shown,
               picker.text_size, picker.color);
    if (picker.tooltip && ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      // Wrapped to the window's width: a long path shows whole, never cut
      // at the window's edge.
      const ImGuiStyle& style = ImGui::GetStyle();
      ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x -
                             style.WindowPadding.x - 2 * style.PopupBorderSize);
      ImGui::TextUnformatted(picker.shown.c_str());
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  } else {
    // No dialog on this system: the path is typed.
    ImGui::SetNextItemWidth(area_width);
    ImGui::InputTextWithHint("##path", picker.shown.c_str(), &picker.path);
  }

  ImGui::SameLine(0, kInRowGap);
  // A disabled button never returns true, so the dialog is not null inside the branch.
  ImGui::BeginDisabled(!can_choose);
  if (ImGui::Button("...", ImVec2(kPickerButtonWidth, 0))) {
    // Modal: the frame waits here until the user has chosen or cancelled.
    auto chosen = picker.dialog->choose(picker.request);
    // An error goes to the handler if there is one, an empty result means cancelled and leaves the
    // setting alone, and a chosen path replaces it.
    if (!chosen) {
      if (picker.on_error) picker.on_error(chosen.error());
    } else if (*chosen) {
      picker.path = path_text(**chosen);
    }
  }
  ImGui::EndDisabled();

  ImGui::SameLine(0, kInRowGap);
  ImGui::BeginDisabled(picker.path.empty());
  if (ImGui::Button("x", ImVec2(kPickerButtonWidth, 0))) picker.path.clear();
  ImGui::EndDisabled();
  ImGui::PopID();
}

std::string path_text(const std::filesystem::path& path) {
  // This binds only where the native path is a std::string, as on POSIX systems.
  const std::string& native = path.native();
  return text::decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

}  // namespace zp::gui
