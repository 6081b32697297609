/*
 * Lays out a text field and an eye button side by side in one row. The caller owns both the
 * password and the reveal flag, which are edited in place; the result only tells whether Enter
 * ended the editing.
 */
#include "gui/views/password_field.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace zp::gui {

namespace {

// field_less is the eye's width plus kGap (32 + 4 = 36, 28 + 4 = 32), so field, gap and eye fill
// the row exactly.
struct Dimensions {
  float field_less;  // the field is the row's width less this
  float eye_width;
  float glyph_size;
};

constexpr float kEyeHeight = 26;
constexpr float kGap = 4;

constexpr Dimensions dimensions(PasswordFieldSize size) {
  return size == PasswordFieldSize::Wide ? Dimensions{36, 32, 20} : Dimensions{32, 28, 18};
}

}  // namespace

bool password_field(const Palette& p, const app::Frame& frame, std::string& password, bool& show_password, float width,
                    PasswordFieldSize size) {
  const Dimensions d = dimensions(size);
  ImGui::PushID("password");
  ImGui::SetNextItemWidth(width - d.field_less);
  ImGui::InputText("##field", &password, show_password ? ImGuiInputTextFlags_None : ImGuiInputTextFlags_Password);
  // Tab or a click elsewhere ends the editing as well, so the Enter key is asked for separately.
  const bool submitted = ImGui::IsItemDeactivated() && enter_pressed(frame);
  const float field_height = ImGui::GetItemRectSize().y;

  ImGui::SameLine(0, kGap);
  // The eye sits level with the field's middle.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect eye_rect(ImVec2(at.x, at.y + (field_height - kEyeHeight) / 2),
                        ImVec2(at.x + d.eye_width, at.y + (field_height + kEyeHeight) / 2));
  const Response eye = interact("eye", eye_rect);
  // interact() put the cursor back, so this takes the eye's room in the row.
  ImGui::Dummy(ImVec2(d.eye_width, field_height));
  glyphs::eye(ImGui::GetWindowDrawList(), eye.hovered ? p.text : p.weak_text, !show_password, eye_rect.GetCenter(),
              d.glyph_size);
  pointing_hand_if(eye.hovered);
  // Flipped after the field and the glyph are drawn: the change shows in the next frame.
  if (eye.clicked) show_password = !show_password;
  ImGui::PopID();
  return submitted;
}

}  // namespace zp::gui
