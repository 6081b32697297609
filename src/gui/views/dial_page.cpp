/*
 * Lays out the dial page from top to bottom in each frame and applies what pointer and keyboard
 * did directly to the App object. The dial field, the keypad, redial and backspace all edit the
 * one string app.dial_text. Enter, the call button and redial all end in dial_current_input().
 * What must outlive a frame, such as the press time of the 0 key or a pending focus request, is
 * kept in App, since the functions here hold no state of their own.
 */
#include "gui/views/dial_page.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/call_widgets.h"
#include "gui/views/dial_field.h"
#include "gui/views/elide.h"
#include "gui/views/layout.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"
#include "ua/request.h"
#include "util/text.h"

#include <algorithm>

namespace zp::gui {

namespace {

using namespace std::chrono_literals;
using app::App;
using media::tones::Tone;

constexpr std::size_t kTypingLimitBytes = 64;
constexpr auto kLongPress = 450ms;
constexpr auto kLongPressPoll = 50ms;
constexpr float kKeyHeight = 40;
// From the centre of the call button to those of its neighbours: with radii of 23 and 17, 82 - 40
// = 42 stays free between the discs.
constexpr float kButtonsApart = 82;
constexpr float kSmallRadius = 17;

bool is_dtmf(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

void key_tone(App& app, char c) {
  if (app.settings.sounds && is_dtmf(c)) app.call_tones->play(Tone::dtmf(c));
}

// Drops the last character of `s`, a whole UTF-8 sequence.
void drop_last_character(std::string& s) {
  if (s.empty()) return;
  // Steps back over continuation bytes: for a digit followed by a two-byte letter, start goes from
  // 2 to 1 and the digit alone remains.
  std::size_t start = s.size() - 1;
  while (start > 0 && !text::is_char_boundary(s, start)) --start;
  s.resize(start);
}

// The 0 key types 0 when a short press is released over it and + once when
// it is held for 450 ms.
void zero_key(App& app, app::Frame& frame, const Response& r) {
  // The first held frame only notes the time; later ones compare against it until the + is sent,
  // and the rest of the hold then does nothing.
  if (r.held) {
    const app::Instant now = app.clock().steady();
    if (!app.zero_down_at) {
      app.zero_down_at = now;
      app.zero_plus_sent = false;
    } else if (app.zero_plus_sent) {
      return;
    }
    if (now - *app.zero_down_at < kLongPress) {
      // A resting pointer causes no input, so without this request the + could wait for the next
      // event.
      frame.request_repaint_after(kLongPressPoll);  // another frame while the pointer rests
    } else {
      app.dial_text += '+';
      app.zero_plus_sent = true;
    }
    return;
  }
  // Taking the time out makes the release count once. zero_plus_sent stays set until the next
  // press, which keeps a long press from adding a 0 after its +.
  const bool was_down = std::exchange(app.zero_down_at, std::nullopt).has_value();
  if (r.hovered && was_down && !app.zero_plus_sent) {
    app.dial_text += '0';
    key_tone(app, '0');
  }
}

void keypad(App& app, const Palette& p, app::Frame& frame, float width) {
  // The 10 is the two gaps between three keys: a width of 280 gives keys of 90 and a row 4 x 40 +
  // 15 = 175 high.
  const ImRect rect = reserve_row(width, keypad_size((width - 10) / 3, kKeyHeight).y);
  const KeypadResponses keys = keypad_grid(p, "dial", rect.Min.x, rect.Max.x, rect.Min.y, (width - 10) / 3, kKeyHeight);
  for (const KeypadKey& key : keys) {
    if (key.label == "0") {
      zero_key(app, frame, key.response);
    } else if (key.response.clicked && app.dial_text.size() < kTypingLimitBytes) {
      app.dial_text += key.label;
      key_tone(app, key.label.front());
    }
  }
}

// Redial and backspace: a ring on the surface colour around a glyph.
Response ring_button(const Palette& p, const char* id, ImVec2 c) {
  const Response r = interact(id, ImRect(ImVec2(c.x - kSmallRadius, c.y - kSmallRadius),
                                         ImVec2(c.x + kSmallRadius, c.y + kSmallRadius)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddCircleFilled(c, kSmallRadius, (r.hovered ? p.raised : p.surface).im());
  // Half a unit inside the disc's edge, so the stroke, 1 thick, ends exactly at radius 17.
  draw->AddCircle(c, 16.5f, p.border.im(), 0, 1.0f);
  pointing_hand_if(r.hovered);
  return r;
}

void redial(App& app) {
  if (!app.reg_state.get<ua::RegState::Registered>()) return;
  // Takes the first outgoing record in the list's order; without one, the dial text stays as it
  // is.
  const auto it = std::find_if(app.history.begin(), app.history.end(),
                               [](const settings::CallRecord& r) { return r.direction == settings::Direction::Outgoing; });
  if (it == app.history.end()) return;
  app.dial_text = app::display_remote(it->remote, app.active_profile().host());
  app.dial_current_input();
}

void call_row(App& app, const Palette& p, float width) {
  const ImRect row = reserve_row(width, 50);
  const ImVec2 c = row.GetCenter();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const ImVec2 redial_at(c.x - kButtonsApart, c.y);
  const Response re = ring_button(p, "redial", redial_at);
  glyphs::redial(draw, p.text, redial_at, 13.6f);
  if (re.hovered) ImGui::SetTooltip("Redial");

  // Text of nothing but white space does not enable the button. This gates the button alone: Enter
  // in the field calls dial_current_input() without it.
  const bool can_call = app.reg_state.get<ua::RegState::Registered>() && !text::trim(app.dial_text).empty() &&
                        app.call_view.idle();
  const Response call = round_button("call", c, 23, p.success, can_call);
  glyphs::phone(draw, can_call ? p.on_accent : p.on_accent.faded(0.45f), false, c, 19.32f);

  const ImVec2 back_at(c.x + kButtonsApart, c.y);
  const Response back = ring_button(p, "back", back_at);
  glyphs::backspace(draw, p.text, back_at, 14.96f);

  if (re.clicked) redial(app);
  if (call.clicked) app.dial_current_input();
  // A secondary click empties the whole text and wins over a plain click in the same frame.
  if (back.secondary_clicked)
    app.dial_text.clear();
  else if (back.clicked)
    drop_last_character(app.dial_text);
}

void pills(App& app, const Palette& p, float width) {
  const ImRect row = reserve_row(width, 24);
  const float w = (width - 12) / 3;
  struct Pill {
    const char* label;
    // Refers to the setting itself, so flipping it below changes app.settings with no copying
    // back.
    bool& on;
    Color color;
    const char* tooltip;
  };
  Pill all[] = {{"DND", app.settings.dnd, p.warning, "Do not disturb"},
                {"AA", app.settings.auto_answer, p.accent, "Auto-answer"},
                {"REC", app.settings.record_calls, p.danger, "Record calls"}};
  for (int i = 0; i < 3; ++i) {
    Pill& pill = all[i];
    const float x = row.Min.x + static_cast<float>(i) * (w + 6);
    const Response r = pill_toggle(p, ImRect(ImVec2(x, row.Min.y), ImVec2(x + w, row.Max.y)), pill.label, pill.on,
                                   pill.color);
    if (r.hovered) ImGui::SetTooltip("%s", pill.tooltip);
    if (!r.clicked) continue;
    // Flipped before the commands are built, so that they carry the new state.
    pill.on = !pill.on;
    // Recording is read when a call connects; the other two go to the user
    // agent at once.
    if (i == 0) app.send(app::UaCommand{app::UaCommand::SetDnd{pill.on}});
    if (i == 1) app.send(app::UaCommand{app::UaCommand::SetAutoAnswer{pill.on}});
  }
}

}  // namespace

std::optional<std::string> dial_preview(std::string_view text, std::string_view host) {
  if (text::trim(text).empty() || host.empty()) return std::nullopt;
  auto address = ua::normalize_target(text, host);
  if (!address) return std::nullopt;  // nothing to show; the reason does not matter here
  return std::move(*address);
}

void dial_page(App& app, const Palette& p, app::Frame& frame) {
  const float width = ImGui::GetContentRegionAvail().x;
  const std::vector<std::string> suggestions = app.recent_suggestions();
  // Reading the request also clears it; otherwise the field would grab the keyboard again in every
  // frame.
  const bool take_focus = std::exchange(app.focus_field, false);
  // The field holds the keyboard from the next frame on: draw it now rather
  // than at the next input.
  if (take_focus) frame.request_repaint();
  const bool entered =
      dial_input(frame, p, DialInput{"dial", app.dial_text, suggestions, 36, app.history_open, take_focus});
  if (entered) app.dial_current_input();

  // Reserved even when there is no address to show, so the keypad does not jump as the text
  // becomes dialable.
  const ImRect preview_row = reserve_row(width, 14);
  if (const auto address = dial_preview(app.dial_text, app.active_profile().host()))
    paint_text(ImGui::GetWindowDrawList(), preview_row.GetCenter(), kCenter, elide_text(*address, 11, width), 10.5f,
               p.weak_text);

  add_space(2);
  // Runs before call_row(), so a key clicked in this frame already counts when the call button is
  // enabled.
  keypad(app, p, frame, width);
  add_space(8);
  call_row(app, p, width);
  add_space(4);
  volume_sliders(app, p, width);
  add_space(6);
  pills(app, p, width);

  // Drawn last, so a notice that comes or goes moves none of the controls above it.
  if ((!app.reg_state.get<ua::RegState::Registered>() || app.notice_answers_dial) && app.notice) {
    add_space(4);
    const ImRect row = reserve_row(width, 14);
    paint_text(ImGui::GetWindowDrawList(), row.GetCenter(), kCenter, elide_text(*app.notice, 11, width), 11, p.danger);
  }
}

}  // namespace zp::gui
