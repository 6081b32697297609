/*
 * Paints the pages' small controls and reports what the pointer did to them. The clickable ones
 * claim their area first and pick colours from the answer, so hover shows in the same frame. Plain
 * labels go through ImGui's text item, with font and colour pushed around it.
 */
#include "gui/views/widgets.h"

#include "gui/views/fonts.h"

#include <string>

namespace zp::gui {
namespace {

constexpr float kPillTextSize = 11.5f;
constexpr float kCaptionSize = 11;
constexpr float kLinkSize = 11;

}  // namespace

Response pill_toggle(const Palette& palette, const ImRect& rect, std::string_view label, bool on, Color on_color) {
  // Keeps a pill's ID apart from that of another widget with the same label; pills within one ID
  // scope need distinct labels.
  ImGui::PushID("pill");
  const std::string id(label);
  const Response r = interact(id.c_str(), rect);
  ImGui::PopID();

  Color fill = palette.surface;
  Color text = palette.weak_text;
  // On wins over hovered: an on pill keeps its colours under the pointer, and only the cursor
  // changes.
  if (on) {
    fill = on_color;
    text = palette.on_accent;
  } else if (r.hovered) {
    fill = palette.raised;
    text = palette.text;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, fill.im(), kCornerRadius);
  if (!on) stroke_inside(draw, rect, kCornerRadius, palette.border, 1.0f);
  paint_text(draw, rect.GetCenter(), kCenter, label, kPillTextSize, text);
  pointing_hand_if(r.hovered);
  return r;
}

void caption_label(const Palette& palette, std::string_view text) {
  ImGui::PushFont(fonts::proportional(kCaptionSize));
  ImGui::PushStyleColor(ImGuiCol_Text, palette.weak_text.im());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

Response text_button(Color hover_color, Color color, std::string_view text) {
  const ImVec2 box = fonts::text_size(text, kLinkSize);
  const std::string id(text);
  // The text is centred, so the padding comes to 6 at each side and 4 above and below: a 40 by 11
  // text gets a 52 by 19 target.
  const Response r = interact_here(id.c_str(), ImVec2(box.x + 12, box.y + 8));
  paint_text(ImGui::GetWindowDrawList(), r.rect.GetCenter(), kCenter, text, kLinkSize, r.hovered ? hover_color : color);
  pointing_hand_if(r.hovered);
  return r;
}

bool enter_pressed(const app::Frame& frame) { return frame.key_pressed(app::Key::Enter); }

Response no_calls_label(const Palette& palette) {
  ImGui::PushFont(fonts::font(fonts::TextStyle::Body));
  ImGui::PushStyleColor(ImGuiCol_Text, palette.weak_text.im());
  ImGui::TextUnformatted("No calls");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // ImGui's item queries refer to the last item submitted, so they must run before anything else
  // is laid out.
  Response r;
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  return r;
}

}  // namespace zp::gui
