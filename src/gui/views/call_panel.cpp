/*
 * Draws the panel of an outgoing, connected or just ended call and turns clicks on it into App
 * changes and user agent commands. call_panel takes the time once, computes the layout, paints
 * three text lines and a fourth that depends on the situation, and then, for a connected call,
 * either the round buttons or the transfer bar above the volume sliders; the hang-up button comes
 * last. Nothing is kept here between frames: the open keypad, the transfer text and the recording
 * start live in the App. Recording and speaker state also pass through app.controls, whose values
 * are loaded and stored atomically.
 */
#include "gui/views/call_panel.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/call_widgets.h"
#include "gui/views/dial_field.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"
#include "util/text.h"

#include <fmt/format.h>

#include <cmath>

namespace zp::gui {

namespace {

using namespace std::chrono_literals;
using app::App;
using app::CallView;
using app::Instant;

constexpr float kNameSize = 20;
constexpr float kAddressSize = 11;
constexpr float kSmallSize = 11;
constexpr float kButtonRadius = 22;
constexpr float kGlyphSize = 17.6f;
constexpr float kRowOffset = 84;        // the buttons left and right of the middle
constexpr float kFirstRow = 126;        // below the top
constexpr float kSecondRow = 200;
constexpr float kControlsTop = 104;
constexpr float kHangUpAbove = 30;      // the hang-up button's centre above the bottom
constexpr float kSlidersClearance = 6;  // between the sliders and the hang-up button
// Two slider rows of 24 with kSliderGap between them, 52 in all. A change of the row height in
// volume_sliders or of the gap has to be made here too, or the sliders leave their place above the
// hang-up button.
constexpr float kSliderRows = 24 + 4 + 24;
constexpr float kSliderGap = 4;
constexpr auto kTransferNote = 6s;

// Whole seconds are cut, not rounded, so 59.9 s still counts as 59. A start later than `to` gives
// 0.
std::int64_t whole_seconds(Instant from, Instant to) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

// The three text lines at the top of the panel. A running call's time is set at 15; the other
// states keep the default status size.
struct Lines {
  std::string name, address, status;
  Color status_color;
  float status_size = 14;
};

// Builds the lines from whichever state the call view holds. Each branch assigns the whole struct,
// so a member it leaves out, such as status_size, falls back to its default.
Lines who_and_how(const App& app, const Palette& p, Instant now) {
  Lines l;
  l.status_color = p.weak_text;
  if (const auto* d = app.call_view.get<CallView::Dialing>()) {
    l = {settings::user_part(d->target), d->target, "Calling", p.weak_text};
  } else if (const auto* r = app.call_view.get<CallView::Ringing>()) {
    l = {settings::user_part(r->target), r->target, r->early ? "Progress" : "Ringing", p.weak_text};
  } else if (const auto* c = app.call_view.get<CallView::Connected>()) {
    const std::string time = call_time_text(whole_seconds(c->since, now));
    l = {caller_name(c->display, c->remote), c->remote, app.on_hold ? "On hold  " + time : time, p.text, 15};
  } else if (const auto* e = app.call_view.get<CallView::Ended>()) {
    l = {settings::user_part(e->remote), e->remote, e->text, p.weak_text};
    // A failed call returns here so that the hold colour below cannot replace the danger colour.
    if (e->failed) {
      l.status_color = p.danger;
      return l;
    }
  }
  if (app.on_hold) l.status_color = p.warning;
  return l;
}

// The text is cut to the area's width before it is centred, so a long name or address cannot run
// over the edges.
void centred_line(ImDrawList* draw, const ImRect& area, float y, std::string_view text, float size, Color color) {
  paint_text(draw, ImVec2(area.GetCenter().x, y), kCenter, elide_text(text, size, area.GetWidth()), size, color);
}

// A toolkit button filled with `fill`, its text in on_accent.
bool filled_button(const Palette& p, const char* label, ImVec2 at, Color fill) {
  ImGui::SetCursorScreenPos(at);
  ImGui::PushStyleColor(ImGuiCol_Button, fill.im());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill.lighter().im());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill.darker().im());
  ImGui::PushStyleColor(ImGuiCol_Text, p.on_accent.im());
  // A zero colour is fully transparent, which hides the border. It is one of the five pushes that
  // the single pop below takes back.
  ImGui::PushStyleColor(ImGuiCol_Border, 0);
  const bool clicked = ImGui::Button(label, ImVec2(58, 20));
  pointing_hand_if(ImGui::IsItemHovered());
  ImGui::PopStyleColor(5);
  return clicked;
}

// Needs app.waiting_call to be set, which fourth_line checks. The buttons are 58 wide: Answer
// spans right - 122 to right - 64, Reject right - 61 to right - 3, leaving 3 between them and 3 at
// the edge.
void waiting_row(App& app, const Palette& p, const ImRect& area) {
  const float left = area.Min.x, right = area.Max.x, top = area.Min.y;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(ImVec2(left, top + 74), ImVec2(right, top + 100), p.raised.im(), 8);
  // The 136 taken off the width are 8 before the name, 122 for the buttons and 6 between name and
  // buttons.
  const std::string who = elide_text(caller_name(app.waiting_call->display, app.waiting_call->remote), kSmallSize,
                                     area.GetWidth() - 136);
  paint_text(draw, ImVec2(left + 8, top + 87), kLeftCenter, who, kSmallSize, p.text);
  ImGui::PushFont(fonts::proportional(kSmallSize));
  const bool answer = filled_button(p, "Answer", ImVec2(right - 122, top + 77), p.success);
  const bool reject = filled_button(p, "Reject", ImVec2(right - 61, top + 77), p.danger);
  ImGui::PopFont();
  // The clicks take effect only after the row is drawn, as both calls may change the waiting call
  // that it shows.
  if (answer) app.answer_waiting();
  if (reject) app.reject_waiting();
}

// One line serves four uses, and the first that applies wins: a waiting call, a held call, the
// transfer note until its time is up, and the calling dots. The first two also need a connected
// call, so a waiting call hides the transfer note while it lasts.
void fourth_line(App& app, const Palette& p, const ImRect& area, Instant now, double t) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float y = area.Min.y + 84;
  const bool connected = app.call_view.is<CallView::Connected>();
  if (connected && app.waiting_call) {
    waiting_row(app, p, area);
  } else if (connected && app.held_call) {
    centred_line(draw, area, y, "On hold: " + settings::user_part(*app.held_call), kSmallSize, p.warning);
  } else if (app.transfer_status && now < app.transfer_status->until) {
    const std::string& text = app.transfer_status->text;
    // The colour hangs on the wording: a failure text that does not begin with "Transfer failed"
    // would appear as an ordinary note.
    centred_line(draw, area, y, text, kSmallSize, text.starts_with("Transfer failed") ? p.danger : p.weak_text);
  } else if (app.call_view.is<CallView::Dialing>() || app.call_view.is<CallView::Ringing>()) {
    const float cx = area.GetCenter().x;
    for (int k = 0; k < 3; ++k)
      draw->AddCircleFilled(ImVec2(cx + 10.0f * static_cast<float>(k - 1), y), 2.5f,
                            p.weak_text.faded(calling_dot_fade(t, k)).im());
  }
}

// A round control of the connected call: its disc, outline and label; the
// caller paints the glyph.
Response circle_button(const Palette& p, const char* id, ImVec2 c, bool active, std::string_view label) {
  // The sensitive area is the 44 by 44 square around the disc, so its corners react too.
  const Response r = interact(id, ImRect(ImVec2(c.x - kButtonRadius, c.y - kButtonRadius),
                                         ImVec2(c.x + kButtonRadius, c.y + kButtonRadius)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Color fill = active ? p.accent.faded(0.22f) : r.hovered ? p.raised : p.surface;
  draw->AddCircleFilled(c, kButtonRadius, fill.im());
  draw->AddCircle(c, 21.5f, (active ? p.accent : p.border).im(), 0, 1.0f);
  paint_text(draw, ImVec2(c.x, c.y + 27), kCenter, label, kSmallSize, active ? p.accent : p.weak_text);
  pointing_hand_if(r.hovered);
  return r;
}

// Nine dots, 0.3 of the glyph size apart: at 17.6 the pitch is 5.28 and the dot radius about 1.23.
void keypad_glyph(ImDrawList* draw, ImVec2 c, Color color) {
  const float pitch = 0.3f * kGlyphSize;
  for (int row = -1; row <= 1; ++row)
    for (int col = -1; col <= 1; ++col)
      draw->AddCircleFilled(ImVec2(c.x + pitch * static_cast<float>(col), c.y + pitch * static_cast<float>(row)),
                            0.07f * kGlyphSize, color.im());
}

// The bars' centres lie 0.15 of the size off the middle and each half width is 0.07, which leaves
// a gap of 0.16, or about 2.8 at 17.6.
void hold_glyph(ImDrawList* draw, ImVec2 c, Color color) {
  const float half_w = 0.07f * kGlyphSize, half_h = 0.31f * kGlyphSize, off = 0.15f * kGlyphSize;
  for (float x : {c.x - off, c.x + off})
    draw->AddRectFilled(ImVec2(x - half_w, c.y - half_h), ImVec2(x + half_w, c.y + half_h), color.im(), 1);
}

void record_glyph(ImDrawList* draw, ImVec2 c, Color ring, Color dot) {
  draw->AddCircle(c, 0.36f * kGlyphSize, ring.im(), 0, 0.1f * kGlyphSize);
  draw->AddCircleFilled(c, 0.2f * kGlyphSize, dot.im());
}

// Takes the place of the second button row. The typed digits stand at 174 below the area's top,
// clear of the first row's labels at 153, and the keys begin at 186.
void in_call_keypad(App& app, const Palette& p, const ImRect& area) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float digits_y = area.Min.y + kFirstRow + kButtonRadius + 26;
  if (!app.dtmf_digits.empty()) paint_text(draw, ImVec2(area.GetCenter().x, digits_y), kCenter, app.dtmf_digits, 15, p.text);
  const float w = (area.GetWidth() - 10) / 3;
  const KeypadResponses keys = keypad_grid(p, "dtmf", area.Min.x, area.Max.x, digits_y + 12, w, 32);
  // Every key label is a single character, so its front is the whole tone.
  for (const KeypadKey& key : keys)
    if (key.response.clicked) app.send_dtmf(key.label.front());
}

void call_buttons(App& app, const Palette& p, const ImRect& area, Instant now) {
  const float cx = area.GetCenter().x;
  const float row1 = area.Min.y + kFirstRow, row2 = area.Min.y + kSecondRow;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  auto glyph_color = [&](bool active) { return active ? p.accent : p.text; };

  // Mute flips at once and then tells the user agent. The disc and label have already been drawn
  // with the old state, while the glyph below uses the new one; the next frame brings them
  // together.
  if (circle_button(p, "mute", ImVec2(cx - kRowOffset, row1), app.muted, app.muted ? "Unmute" : "Mute").clicked) {
    app.muted = !app.muted;
    app.send(app::UaCommand{app::UaCommand::SetMute{app.muted}});
  }
  glyphs::mic(draw, glyph_color(app.muted), app.muted, ImVec2(cx - kRowOffset, row1), kGlyphSize);

  if (circle_button(p, "kp", ImVec2(cx, row1), app.show_keypad, "Keypad").clicked) app.show_keypad = !app.show_keypad;
  keypad_glyph(draw, ImVec2(cx, row1), glyph_color(app.show_keypad));

  // The label follows the user agent's report, not the click.
  if (circle_button(p, "hold", ImVec2(cx + kRowOffset, row1), app.on_hold, app.on_hold ? "Resume" : "Hold").clicked)
    app.send(app::UaCommand{app::UaCommand::Hold{!app.on_hold}});
  hold_glyph(draw, ImVec2(cx + kRowOffset, row1), glyph_color(app.on_hold));

  // With the keypad open the second row is neither drawn nor clickable, so its space is free for
  // the keys.
  if (app.show_keypad) {
    in_call_keypad(app, p, area);
    return;
  }

  // Each opening starts with an empty target. call_panel consumes focus_field when it draws the
  // bar, so the field asks for the keyboard once and not in every frame.
  if (circle_button(p, "xfer", ImVec2(cx - kRowOffset, row2), false, "Transfer").clicked) {
    app.transfer_open = true;
    app.transfer_target.clear();
    app.focus_field = true;
  }
  glyphs::transfer(draw, p.text, ImVec2(cx - kRowOffset, row2), kGlyphSize);

  // Read once, so that the click, the disc and the glyph all go by the same value in this frame.
  const bool recording_wanted = app.controls->record.load();
  if (circle_button(p, "rec", ImVec2(cx, row2), recording_wanted, "Record").clicked) {
    app.controls->record.store(!recording_wanted);
    // The start time is that of the click; the indicator still waits until the media side reports
    // that it records.
    if (recording_wanted)
      app.recording_since.reset();
    else
      app.recording_since = now;
  }
  record_glyph(draw, ImVec2(cx, row2), glyph_color(recording_wanted), recording_wanted ? Color::hex(0xe0433f) : p.text);

  if (circle_button(p, "spk", ImVec2(cx + kRowOffset, row2), app.speaker_off, "Speaker").clicked) {
    app.speaker_off = !app.speaker_off;
    app.controls->speaker_off.store(app.speaker_off);
  }
  glyphs::speaker(draw, glyph_color(app.speaker_off), app.speaker_off, ImVec2(cx + kRowOffset, row2), kGlyphSize);
}

void transfer_bar(App& app, const Palette& p, app::Frame& frame, const ImRect& rect, bool take_focus, Instant now) {
  ImGui::SetCursorScreenPos(rect.Min);
  // The ID scope keeps the bar's button and field names from clashing with equal ones elsewhere in
  // the window.
  ImGui::PushID("transfer_bar");
  caption_label(p, "Transfer to");
  const std::vector<std::string> suggestions = app.recent_suggestions();
  if (take_focus) frame.request_repaint();  // the field holds the keyboard from the next frame on
  const bool entered =
      dial_input(frame, p, DialInput{"transfer", app.transfer_target, suggestions, 34, app.history_open, take_focus});
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + 8));
  const float width = (rect.GetWidth() - 8) / 2;
  // Trimmed after the field has run, so that a target of blanks alone leaves the Transfer button
  // disabled.
  const std::string target(text::trim(app.transfer_target));
  const Response cancel = outline_button(p.raised, p.border, "Cancel", width, p.text);
  ImGui::SameLine(0, 8);
  const Response go = primary_button(p, "Transfer", !target.empty(), width);
  ImGui::PopID();

  if (cancel.clicked) {
    app.transfer_open = false;
    app.history_open = false;
  }
  // Enter can arrive with an empty target even though the button is disabled then, so the target
  // is tested again. In that case only the history closes and the bar stays open.
  if (go.clicked || entered) {
    app.history_open = false;
    if (!target.empty() && app.call_view.is<CallView::Connected>()) {
      app.send(app::UaCommand{app::UaCommand::Transfer{target}});
      app.transfer_open = false;
      app.transfer_status = app::TransferStatus{"Transferring", now + kTransferNote};
    }
  }
}

// The caller must have checked that recording_since is set, as it is dereferenced here.
void recording_indicator(const App& app, const Palette& p, const ImRect& area, Instant now, double t) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float y = area.Min.y + 8;
  // Swings between 0.5 and 1, so the dot dims but does not vanish.
  const float pulse = static_cast<float>(std::abs(std::sin(3 * t)) * 0.5 + 0.5);
  draw->AddCircleFilled(ImVec2(area.Max.x - 44, y), 4, p.danger.faded(pulse).im());
  paint_text(draw, ImVec2(area.Max.x - 36, y), kLeftCenter, call_time_text(whole_seconds(*app.recording_since, now)),
             10.5f, p.danger);
}

// After the call has ended the button stays in place, faded and without reacting, so a late click
// sends no HangUp.
void hang_up_button(App& app, const Palette& p, const CallPanelLayout& layout) {
  const bool ended = app.call_view.is<CallView::Ended>();
  const Response r = round_button("hangup", layout.hang_up_centre, layout.hang_up_radius, p.danger, !ended);
  glyphs::phone(ImGui::GetWindowDrawList(), ended ? p.on_accent.faded(0.45f) : p.on_accent, true, layout.hang_up_centre,
                21);
  if (r.clicked) app.send(app::UaCommand{app::UaCommand::HangUp{}});
}

}  // namespace

std::string caller_name(const std::optional<std::string>& display, std::string_view remote) {
  if (display && !display->empty()) return *display;
  return settings::user_part(remote);
}

// Works upwards from the bottom edge. With the bottom at 500 the hang-up centre is at 470 and its
// upper edge at 445; the sliders run from 387 to 439 and the transfer bar ends at 381.
CallPanelLayout call_panel_layout(const ImRect& area) {
  CallPanelLayout l;
  l.hang_up_centre = ImVec2(area.GetCenter().x, area.Max.y - kHangUpAbove);
  const float sliders_bottom = l.hang_up_centre.y - l.hang_up_radius - kSlidersClearance;
  l.sliders = ImRect(ImVec2(area.Min.x, sliders_bottom - kSliderRows), ImVec2(area.Max.x, sliders_bottom));
  l.transfer_bar = ImRect(ImVec2(area.Min.x, area.Min.y + kControlsTop), ImVec2(area.Max.x, l.sliders.Min.y - 6));
  return l;
}

// For 3725 the hour form applies: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5, giving
// 1:02:05. Below an hour the minutes have no leading zero.
std::string call_time_text(std::int64_t s) {
  s = std::max<std::int64_t>(s, 0);
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

float calling_dot_fade(double t, int k) {
  return static_cast<float>((std::sin(4 * t - 0.7 * k) * 0.5 + 0.5) * 0.75 + 0.25);
}

void call_panel(App& app, const Palette& p, app::Frame& frame, const ImRect& area) {
  if (app.call_view.idle() || app.call_view.is<CallView::Incoming>()) return;
  // One reading of the clock serves the whole frame, so the call time, the note's expiry and the
  // recording time agree.
  const Instant now = app.clock().steady();
  const double t = frame.time();
  const bool connected = app.call_view.is<CallView::Connected>();
  const CallPanelLayout layout = call_panel_layout(area);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const Lines lines = who_and_how(app, p, now);
  centred_line(draw, area, area.Min.y + 20, lines.name, kNameSize, p.text);
  centred_line(draw, area, area.Min.y + 42, lines.address, kAddressSize, p.weak_text);
  centred_line(draw, area, area.Min.y + 64, lines.status, lines.status_size, lines.status_color);

  fourth_line(app, p, area, now, t);
  // Only while the media side really records: a recorder that could not
  // start shows nothing.
  if (connected && app.recording_since && app.controls->recording.load()) recording_indicator(app, p, area, now, t);

  if (connected) {
    if (app.transfer_open)
      transfer_bar(app, p, frame, layout.transfer_bar, std::exchange(app.focus_field, false), now);
    else
      call_buttons(app, p, area, now);
    ImGui::SetCursorScreenPos(layout.sliders.Min);
    // volume_sliders lets the toolkit place its second row below the first, so the vertical item
    // spacing has to equal the gap that the layout counted on.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kSliderGap));
    volume_sliders(app, p, area.GetWidth());
    ImGui::PopStyleVar();
  }
  // Outside the connected branch, because a call that is still dialling or ringing must be able to
  // end as well.
  hang_up_button(app, p, layout);
}

}  // namespace zp::gui
