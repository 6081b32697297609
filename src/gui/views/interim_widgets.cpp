/*
 * Draws two kinds of action button and a password row on top of ImGui's layout. Each call reserves
 * its space at the layout cursor, reads the mouse there and then paints by that result, so the
 * colours match the same frame's input.
 */
#include "gui/views/interim_widgets.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/widgets.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace zp::gui {
namespace {

constexpr float kButtonHeight = 32;
constexpr float kButtonText = 13;
constexpr float kRounding = 8;

}  // namespace

Response primary_button(const Palette& p, std::string_view text, bool enabled, float width) {
  // The copy gives the text the terminating null a string_view may lack. It also serves as the id,
  // so buttons with equal texts need different ID scopes.
  const std::string id(text);
  Response r;
  if (enabled) {
    r = interact_here(id.c_str(), ImVec2(width, kButtonHeight));
  } else {
    // Takes the same space as the enabled button, so the layout does not shift. Only rect and
    // hovered are filled in; the other fields keep their defaults.
    ImGui::Dummy(ImVec2(width, kButtonHeight));
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.hovered = ImGui::IsItemHovered();
  }
  Color fill = p.accent.faded(0.35f);
  if (enabled) fill = r.held ? p.accent.darker() : r.hovered ? p.accent.lighter() : p.accent;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.rect.Min, r.rect.Max, fill.im(), kRounding);
  paint_text(draw, r.rect.GetCenter(), kCenter, text, kButtonText, p.on_accent);
  pointing_hand_if(enabled && r.hovered);
  return r;
}

Response outline_button(Color hover_fill, Color outline, std::string_view text, float width, Color text_color) {
  const std::string id(text);
  const Response r = interact_here(id.c_str(), ImVec2(width, kButtonHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (r.hovered) draw->AddRectFilled(r.rect.Min, r.rect.Max, hover_fill.im(), kRounding);
  stroke_inside(draw, r.rect, kRounding, outline, 1.0f);
  paint_text(draw, r.rect.GetCenter(), kCenter, text, kButtonText, text_color);
  pointing_hand_if(r.hovered);
  return r;
}

// `submit` is set but never cleared here, so the caller has to start it at false.
void password_field(const app::Frame& frame, std::string& password, bool& show_password, float width, bool& submit,
                    const Palette& p, PasswordFieldSize size) {
  const bool wide = size == PasswordFieldSize::Wide;
  ImGui::PushID("password");
  // The rest of the row is the gap of 4 plus the eye, 32 or 28 wide: at width 240 the wide form
  // gives 204 + 4 + 32.
  ImGui::SetNextItemWidth(width - (wide ? 36 : 32));
  ImGui::InputText("##field", &password, show_password ? 0 : ImGuiInputTextFlags_Password);
  // Asks about the last item, so it must directly follow the field. Clicking elsewhere ends the
  // editing too, hence the check for Enter.
  if (ImGui::IsItemDeactivated() && enter_pressed(frame)) submit = true;
  ImGui::SameLine(0, 4);
  const Response eye = interact_here("eye", ImVec2(wide ? 32 : 28, 26));
  glyphs::DrawListCanvas canvas(ImGui::GetWindowDrawList());
  glyphs::eye(canvas, eye.hovered ? p.text : p.weak_text, !show_password, eye.rect.GetCenter(), wide ? 20 : 18);
  pointing_hand_if(eye.hovered);
  if (eye.clicked) show_password = !show_password;
  ImGui::PopID();
}

}  // namespace zp::gui
