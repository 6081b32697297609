// Vertical layout steps the pages share.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace zp::gui {

// Extra room of `points` before the next item, on top of the item spacing.
inline void add_space(float points) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + points));
}

// Reserves a row of `width` x `height` at the layout cursor for painting;
// its rectangle.
inline ImRect reserve_row(float width, float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, height));
  return ImRect(at, ImVec2(at.x + width, at.y + height));
}

}  // namespace zp::gui
