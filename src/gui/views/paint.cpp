/*
 * Text and strokes go straight to an ImGui draw list and add no layout item, while the pointer is
 * sensed through an invisible ImGui button. Both interact functions end in sense(), which reads
 * the state of the last item into a Response, so its queries have to follow the button directly.
 */
#include "gui/views/paint.h"

#include "gui/views/fonts.h"

#include <algorithm>
#include <cfloat>

namespace zp::gui {

ImRect paint_text(ImDrawList* draw, ImVec2 at, Anchor anchor, std::string_view text, float size, Color color) {
  ImFont* font = fonts::proportional(size);
  const char* begin = text.data();
  const char* end = begin + text.size();
  const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
  const ImVec2 min(at.x - box.x * anchor.x, at.y - box.y * anchor.y);
  draw->AddText(font, size, min, color.im(), begin, end);
  return ImRect(min, ImVec2(min.x + box.x, min.y + box.y));
}

// ImGui centres a stroke on its path, so the path is pulled in by half the width and its radius
// shrinks as much: rounding 8 with width 2 gives a path radius of 7 and an outer edge back at 8.
void stroke_inside(ImDrawList* draw, const ImRect& rect, float rounding, Color color, float width) {
  const float half = width / 2;
  draw->PathRect(ImVec2(rect.Min.x + half, rect.Min.y + half), ImVec2(rect.Max.x - half, rect.Max.y - half),
                 std::max(0.0f, rounding - half));
  draw->PathStroke(color.im(), ImDrawFlags_Closed, width);
}

namespace {

Response sense(const char* id, ImVec2 size) {
  Response r;
  if (size.x <= 0 || size.y <= 0) {  // ImGui refuses an empty button
    ImGui::Dummy(ImVec2(std::max(size.x, 0.0f), std::max(size.y, 0.0f)));
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return r;
  }
  const bool pressed =
      ImGui::InvisibleButton(id, size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  // A right press makes the item active too, hence the extra check of the left button.
  r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
  // The button reports a press for either mouse button; which one was released this frame tells
  // the two clicks apart.
  r.clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  r.secondary_clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  return r;
}

}  // namespace

Response interact(const char* id, const ImRect& rect) {
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(rect.Min);
  Response r = sense(id, rect.GetSize());
  ImGui::SetCursorScreenPos(saved);
  return r;
}

Response interact_here(const char* id, ImVec2 size) { return sense(id, size); }

void pointing_hand_if(bool hovered) {
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace zp::gui
