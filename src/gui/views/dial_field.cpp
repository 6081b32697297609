#include "gui/views/dial_field.h"

#include "gui/views/dial_chars.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

namespace zp::gui {

namespace {

constexpr float kChevronWidth = 28;
constexpr float kInsetLeft = 8;
constexpr float kRowHeight = 24;
constexpr float kRowTextSize = 13;
constexpr float kEmptyTextSize = 11;
constexpr float kEmptyHeight = 16;
constexpr float kPopupMargin = 4;

// Typed and pasted characters alike: what cannot be dialled does not stay.
// Whether a character can be dialled depends on the whole text (a SIP URI
// keeps its parameters), so the text is filtered after each edit.
int keep_dialable(ImGuiInputTextCallbackData* data) {
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  const std::string kept = dial_chars(text);
  if (kept == text) return 0;
  // The cursor stays after the same kept characters. The text before it
  // is a URI exactly when the whole is, or it is part of "sip:"/"sips:",
  // which every filter keeps.
  const std::size_t before = static_cast<std::size_t>(std::clamp(data->CursorPos, 0, data->BufTextLen));
  const int cursor = static_cast<int>(dial_chars(text.substr(0, before)).size());
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, kept.data(), kept.data() + kept.size());
  data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(cursor, data->BufTextLen);
  return 0;
}

// The popup's rows; a chosen suggestion goes into the field.
void history_popup(const Palette& p, const DialInput& in, float width) {
  if (in.suggestions.empty()) {
    const Response line = interact_here("empty", ImVec2(width, kEmptyHeight));
    paint_text(ImGui::GetWindowDrawList(), ImVec2(line.rect.Min.x, line.rect.GetCenter().y), kLeftCenter, "No history",
               kEmptyTextSize, p.weak_text);
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < in.suggestions.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const Response row = interact_here("row", ImVec2(width, kRowHeight));
    ImGui::PopID();
    if (row.hovered) draw->AddRectFilled(row.rect.Min, row.rect.Max, p.raised.im(), 4);
    const std::string shown = elide_text(in.suggestions[i], kRowTextSize, width - 12);
    paint_text(draw, ImVec2(row.rect.Min.x + 6, row.rect.GetCenter().y), kLeftCenter, shown, kRowTextSize, p.text);
    pointing_hand_if(row.hovered);
    if (row.clicked) {
      in.text = in.suggestions[i];  // the whole address, as a Recent click gives it
      in.open = false;
    }
  }
}

// `storage` is the field's window's, not the menu's: the field reads the
// request there.
void dial_field_menu(app::Frame& frame, const DialInput& in, ImGuiStorage& storage, ImGuiID paste_next) {
  if (ImGui::Button("Copy")) {
    frame.window().set_clipboard_text(in.text);  // the whole text, not a selection
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button("Paste")) {
    frame.request_paste();
    storage.SetBool(paste_next, true);  // the paste lands in this field
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button("Clear")) {
    in.text.clear();
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace

bool dial_input(app::Frame& frame, const Palette& p, const DialInput& in) {
  ImGui::PushID(in.id.data(), in.id.data() + in.id.size());
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImRect box(min, ImVec2(min.x + width, min.y + in.height));
  ImGui::Dummy(box.GetSize());  // reserves the box; only hovering reaches it
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(box.Min, box.Max, (p.dark ? p.sunken : p.surface).im(), kCornerRadius);

  // The text field, inset, its text vertically centred.
  const float size = in.text.size() <= 18 ? 19 : 15;
  ImFont* font = fonts::proportional(size);
  const ImGuiID paste_next = ImGui::GetID("paste_next");
  const ImGuiID paste_at_end = ImGui::GetID("paste_at_end");
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const bool paste_focus = storage->GetBool(paste_next);
  if (in.take_focus || paste_focus) {
    storage->SetBool(paste_next, false);
    if (paste_focus) storage->SetBool(paste_at_end, true);
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetCursorScreenPos(ImVec2(box.Min.x + kInsetLeft, box.Min.y));
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, (in.height - size) / 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  // The baked face drawn at exactly `size` points.
  ImGui::SetWindowFontScale(size / (font->FontSize * ImGui::GetIO().FontGlobalScale));
  ImGui::SetNextItemWidth(box.GetWidth() - kInsetLeft - kChevronWidth);
  ImGui::InputText("##field", &in.text, ImGuiInputTextFlags_CallbackEdit, keep_dialable);
  ImGui::SetWindowFontScale(1);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  const bool focused = ImGui::IsItemActive();
  // Focused for a paste (a frame after the request): the pasted text goes
  // after the text, replacing nothing.
  if (!paste_focus && storage->GetBool(paste_at_end)) {
    storage->SetBool(paste_at_end, false);
    ImGuiInputTextState* state = focused ? ImGui::GetInputTextState(ImGui::GetItemID()) : nullptr;
    if (state) {
      state->Stb.cursor = state->CurLenW;
      state->ClearSelection();
    }
  }
  const bool submitted = ImGui::IsItemDeactivated() && enter_pressed(frame);
  if (ImGui::BeginPopupContextItem("menu")) {
    dial_field_menu(frame, in, *storage, paste_next);
    ImGui::EndPopup();
  }
  stroke_inside(draw, box, kCornerRadius, focused ? p.accent : p.border, focused ? 1.5f : 1.0f);

  // A text set from elsewhere (a chosen suggestion) is filtered too.
  if (!focused) {
    std::string filtered = dial_chars(in.text);
    if (filtered != in.text) in.text = std::move(filtered);
  }

  const ImRect chevron_rect(ImVec2(box.Max.x - kChevronWidth, box.Min.y), box.Max);
  const Response chevron = interact("chevron", chevron_rect);
  const ImVec2 c = chevron_rect.GetCenter();
  const ImVec2 points[] = {ImVec2(c.x - 3.96f, c.y - 1.98f), ImVec2(c.x, c.y + 1.98f), ImVec2(c.x + 3.96f, c.y - 1.98f)};
  draw->AddPolyline(points, 3, (chevron.hovered || in.open ? p.text : p.weak_text).im(), ImDrawFlags_None, 1.8f);
  pointing_hand_if(chevron.hovered);
  if (chevron.clicked) in.open = !in.open;

  if (in.open) {
    // Sized up front, so that it shows in the very frame it opens.
    const float rows = in.suggestions.empty() ? kEmptyHeight : kRowHeight * static_cast<float>(in.suggestions.size());
    ImGui::SetNextWindowPos(ImVec2(box.Min.x, box.Max.y + 4));
    ImGui::SetNextWindowSize(ImVec2(box.GetWidth(), rows + 2 * kPopupMargin));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.im());
    ImGui::PushStyleColor(ImGuiCol_Border, p.border.im());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kCornerRadius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPopupMargin, kPopupMargin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Begin("history", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    history_popup(p, in, box.GetWidth() - 2 * kPopupMargin);
    const bool over_popup = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    ImGui::End();
    ImGui::PopStyleVar(4);
    ImGui::PopStyleColor(2);
    bool clicked_anywhere = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) clicked_anywhere |= ImGui::IsMouseReleased(b);
    if (in.open && clicked_anywhere && !over_popup && !chevron.hovered) in.open = false;
  }

  ImGui::SetCursorScreenPos(after);
  ImGui::PopID();
  return submitted;
}

}  // namespace zp::gui
