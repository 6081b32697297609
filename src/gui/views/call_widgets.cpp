/*
 * Provides the keypad, the volume sliders and the buttons of the call views, painted by hand over
 * invisible interaction areas. The keypad and button functions only draw and return a Response,
 * leaving the action to the caller. The slider rows act for themselves: they write the volume into
 * the settings, copy it to app.controls in every frame, and toggle mute or speaker when their icon
 * is clicked. The small volume functions convert between position, value and text, so that knob,
 * fill and tooltip rest on the same scale.
 */
#include "gui/views/call_widgets.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/fonts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zp::gui {

namespace {

struct KeyFace {
  std::string_view label;
  std::string_view letters;
};
// Row by row from the top left; the position in this table is the index that keypad_key_rect
// places.
constexpr KeyFace kKeys[12] = {{"1", ""},    {"2", "ABC"}, {"3", "DEF"},  {"4", "GHI"}, {"5", "JKL"}, {"6", "MNO"},
                               {"7", "PQRS"}, {"8", "TUV"}, {"9", "WXYZ"}, {"*", ""},    {"0", "+"},   {"#", ""}};

constexpr float kKeyLabelSize = 19;
constexpr float kKeyLettersSize = 9.5f;
constexpr float kKeyRounding = 6;
constexpr float kKeyPressInset = 1.5f;

constexpr float kRowHeight = 24;
constexpr float kIconSize = 16;
constexpr float kButtonTextSize = 13;

void paint_key(ImDrawList* draw, const Palette& p, const KeyFace& face, const ImRect& rect, const Response& r) {
  ImRect shape = rect;
  Color fill = r.hovered ? p.raised : p.surface;
  // A held key shrinks by 1.5 on each side. Its text is centred in the shrunken shape, whose
  // centre has not moved.
  if (r.held) {
    shape.Expand(-kKeyPressInset);
    fill = p.sunken;
  }
  draw->AddRectFilled(shape.Min, shape.Max, fill.im(), kKeyRounding);
  stroke_inside(draw, shape, kKeyRounding, p.border, 1.0f);

  // The label and its letters side by side, centred together.
  const float label_w = fonts::text_size(face.label, kKeyLabelSize).x;
  // The gap of 3 counts only when there are letters, so a bare label such as "1" sits exactly in
  // the middle. The same 3 is added again when the letters are painted.
  const float letters_w = face.letters.empty() ? 0 : 3 + fonts::text_size(face.letters, kKeyLettersSize).x;
  const ImVec2 c = shape.GetCenter();
  const float x = c.x - (label_w + letters_w) / 2;
  paint_text(draw, ImVec2(x, c.y), kLeftCenter, face.label, kKeyLabelSize, p.text);
  if (!face.letters.empty())
    paint_text(draw, ImVec2(x + label_w + 3, c.y + 2), kLeftCenter, face.letters, kKeyLettersSize, p.weak_text);
}

// One row of the sliders: its icon, the track with its fill and level
// meter, and the knob.
void slider_row(app::App& app, const Palette& p, const char* id, float width, bool speaker) {
  // Both rows use the names "icon" and "slider"; this scope keeps them apart.
  ImGui::PushID(id);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserves the row in the toolkit's layout and moves the cursor on, while the parts below are
  // placed by hand inside it.
  ImGui::Dummy(ImVec2(width, kRowHeight));
  const ImRect row(min, ImVec2(min.x + width, min.y + kRowHeight));
  const float cy = row.GetCenter().y;
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const ImRect icon_rect(row.Min, ImVec2(row.Min.x + kRowHeight, row.Max.y));
  const Response icon = interact("icon", icon_rect);
  // Taken before the click is handled, so the icon and the fill change together in the next frame.
  const bool flag = speaker ? app.speaker_off : app.muted;
  const Color icon_color = flag ? p.danger : icon.hovered ? p.text : p.weak_text;
  if (speaker)
    glyphs::speaker(draw, icon_color, flag, icon_rect.GetCenter(), kIconSize);
  else
    glyphs::mic(draw, icon_color, flag, icon_rect.GetCenter(), kIconSize);
  pointing_hand_if(icon.hovered);

  const float tl = icon_rect.Max.x + 8;
  const float tr = row.Max.x - 6;
  // Reaches 6 beyond the track on each side, the radius of the resting knob, so that the knob can
  // be gripped at both ends. volume_at clamps positions out there to the ends.
  const Response slider = interact("slider", ImRect(ImVec2(tl - 6, row.Min.y), ImVec2(tr + 6, row.Max.y)));
  float& setting = speaker ? app.settings.speaker_volume : app.settings.mic_volume;
  // The toolkit marks a missing mouse by a huge negative position, which would clamp to volume 0;
  // the check keeps the old value instead. `setting` is a reference, so this writes straight into
  // the settings.
  if ((slider.held || slider.clicked) && ImGui::IsMousePosValid()) setting = volume_at(ImGui::GetIO().MousePos.x, tl, tr);

  const float v = setting;
  const float xv = volume_fill_x(v, tl, tr);
  draw->AddRectFilled(ImVec2(tl, cy - 2), ImVec2(tr, cy + 2), p.raised.im(), 2);
  if (xv > tl) draw->AddRectFilled(ImVec2(tl, cy - 2), ImVec2(xv, cy + 2), (flag ? p.weak_text : p.accent).im(), 2);
  // A small mark where the volume is 1, the unchanged level; the track beyond it amplifies.
  const float unity = tl + (tr - tl) / kVolumeMax;
  draw->AddLine(ImVec2(unity, cy - 1), ImVec2(unity, cy + 1), p.weak_text.im(), 1.0f);
  draw->AddRectFilled(ImVec2(tl, cy + 5), ImVec2(tr, cy + 8), p.sunken.im(), 1);
  // Clamped so that a level above 1 cannot draw the meter past the end of the track.
  const float level = std::clamp(speaker ? app.controls->speaker_level.load() : app.controls->mic_level.load(), 0.0f, 1.0f);
  if (level > 0.002f)
    draw->AddRectFilled(ImVec2(tl, cy + 5), ImVec2(tl + level * (tr - tl), cy + 8),
                        (level > 0.8f ? p.warning : p.success).im(), 1);
  draw->AddCircleFilled(ImVec2(xv, cy), slider.hovered || slider.held ? 7.0f : 6.0f, p.text.im());
  if (slider.hovered) ImGui::SetTooltip("%s", volume_percent_text(v).c_str());
  pointing_hand_if(slider.hovered);

  // The speaker can be switched off at any time, but the microphone icon works only during a
  // connected call, since muting is a command to the user agent. Otherwise a click on it does
  // nothing.
  if (icon.clicked) {
    if (speaker) {
      app.speaker_off = !app.speaker_off;
      app.controls->speaker_off.store(app.speaker_off);
    } else if (app.call_view.is<app::CallView::Connected>()) {
      app.muted = !app.muted;
      app.send(app::UaCommand{app::UaCommand::SetMute{app.muted}});
    }
  }
  // The media tasks follow the settings at once.
  const float gain = std::clamp(setting, 0.0f, kVolumeMax);
  (speaker ? app.controls->speaker_volume : app.controls->mic_volume).store(gain);
  ImGui::PopID();
}

}  // namespace

ImVec2 keypad_size(float w, float h) { return ImVec2(3 * w + 2 * kKeypadGap, 4 * h + 3 * kKeypadGap); }

// The grid is centred between `left` and `right`. Index 7 is column 7 % 3 = 1 and row 7 / 3 = 2,
// the "8" key.
ImRect keypad_key_rect(float left, float right, float top, float w, float h, int index) {
  const float x0 = (left + right - keypad_size(w, h).x) / 2;
  const float x = x0 + static_cast<float>(index % 3) * (w + kKeypadGap);
  const float y = top + static_cast<float>(index / 3) * (h + kKeypadGap);
  return ImRect(ImVec2(x, y), ImVec2(x + w, y + h));
}

KeypadResponses keypad_grid(const Palette& p, std::string_view id, float left, float right, float top, float w,
                            float h) {
  KeypadResponses out;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // A string_view need not end in a null character, so the ID is passed as a range.
  ImGui::PushID(id.data(), id.data() + id.size());
  for (int i = 0; i < 12; ++i) {
    const ImRect rect = keypad_key_rect(left, right, top, w, h, i);
    // All keys share the name "key"; the index makes each one distinct.
    ImGui::PushID(i);
    const Response r = interact("key", rect);
    ImGui::PopID();
    paint_key(draw, p, kKeys[i], rect, r);
    pointing_hand_if(r.hovered);
    out[static_cast<std::size_t>(i)] = KeypadKey{kKeys[i].label, r};
  }
  ImGui::PopID();
  return out;
}

// Snaps to whole percents: the middle of the track gives 0.5 * 150 = 75, so 0.75, and the right
// end gives 1.5. A track without width gives 0 and avoids the division by zero. The 150 has to
// agree with kVolumeMax, which volume_fill_x divides by.
float volume_at(float x, float tl, float tr) {
  const float fraction = tr > tl ? std::clamp((x - tl) / (tr - tl), 0.0f, 1.0f) : 0.0f;
  return std::round(fraction * 150.0f) / 100.0f;
}

// The way back from value to position. The clamp keeps the knob on the track when the stored
// volume is out of range.
float volume_fill_x(float v, float tl, float tr) { return tl + std::clamp(v / kVolumeMax, 0.0f, 1.0f) * (tr - tl); }

std::string volume_percent_text(float v) { return fmt::format("{}%", std::lround(v * 100.0f)); }

void volume_sliders(app::App& app, const Palette& p, float width) {
  slider_row(app, p, "vol_speaker", width, true);
  slider_row(app, p, "vol_mic", width, false);
}

// The text is also the ID, so two buttons with the same text need different ID scopes. A disabled
// button takes up the same space but goes through no interaction, so it reports hovering and no
// click.
Response primary_button(const Palette& p, std::string_view text, bool enabled, float width) {
  const std::string id(text);
  const ImVec2 size(width, kButtonHeight);
  Response r;
  if (enabled) {
    r = interact_here(id.c_str(), size);
  } else {
    ImGui::Dummy(size);
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.hovered = ImGui::IsItemHovered();
  }
  Color fill = p.accent.faded(0.35f);
  if (enabled) fill = r.held ? p.accent.darker() : r.hovered ? p.accent.lighter() : p.accent;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.rect.Min, r.rect.Max, fill.im(), kCornerRadius);
  paint_text(draw, r.rect.GetCenter(), kCenter, text, kButtonTextSize, p.on_accent);
  pointing_hand_if(enabled && r.hovered);
  return r;
}

// Filled only under the mouse; otherwise the background shows through inside the outline.
Response outline_button(Color hover_fill, Color outline, std::string_view text, float width, Color text_color) {
  const std::string id(text);
  const Response r = interact_here(id.c_str(), ImVec2(width, kButtonHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (r.hovered) draw->AddRectFilled(r.rect.Min, r.rect.Max, hover_fill.im(), kCornerRadius);
  stroke_inside(draw, r.rect, kCornerRadius, outline, 1.0f);
  paint_text(draw, r.rect.GetCenter(), kCenter, text, kButtonTextSize, text_color);
  pointing_hand_if(r.hovered);
  return r;
}

// A disabled button returns before interact and hands back just its rectangle, so it shows no
// hover either. Held, the disc shrinks by 2 in radius while the sensitive square keeps its size.
Response round_button(const char* id, ImVec2 centre, float radius, Color fill, bool enabled) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (!enabled) {
    draw->AddCircleFilled(centre, radius, fill.faded(0.35f).im());
    Response r;
    r.rect = ImRect(ImVec2(centre.x - radius, centre.y - radius), ImVec2(centre.x + radius, centre.y + radius));
    return r;
  }
  const Response r =
      interact(id, ImRect(ImVec2(centre.x - radius, centre.y - radius), ImVec2(centre.x + radius, centre.y + radius)));
  if (r.held)
    draw->AddCircleFilled(centre, radius - 2, fill.darker().im());
  else
    draw->AddCircleFilled(centre, radius, (r.hovered ? fill.lighter() : fill).im());
  pointing_hand_if(r.hovered);
  return r;
}

}  // namespace zp::gui
