/*
 * Paints the ringing call from the top down and sends the user's answer to it. Nothing is kept
 * between frames: the rings follow from the frame's time alone, and the texts are read from the
 * call view each time. A click sends a command and leaves the call view as it is; the screen is
 * drawn for as long as that view stays Incoming.
 */
#include "gui/views/incoming_screen.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/call_panel.h"
#include "gui/views/call_widgets.h"
#include "gui/views/elide.h"
#include "gui/views/paint.h"

#include <cmath>
#include <numbers>

namespace zp::gui {

namespace {

constexpr float kAvatarRadius = 34;
constexpr float kButtonRadius = 27;
constexpr float kButtonApart = 64;  // each button from the middle
constexpr float kSmallSize = 11;
constexpr float kNameSize = 22;

// A circle for the head over a half circle for the shoulders. The offsets are fixed fractions of
// kAvatarRadius (5.44 is 0.16 * 34, 14.28 is 0.42 * 34), so they must be scaled along with it.
void avatar(ImDrawList* draw, ImVec2 c, Color color) {
  constexpr float kLine = 2.5f;
  draw->AddCircle(ImVec2(c.x, c.y - 5.44f), 5.78f, color.im(), 0, kLine);
  const auto shoulders = glyphs::arc_points(ImVec2(c.x, c.y + 14.28f), 11.56f, std::numbers::pi_v<float>,
                                            2 * std::numbers::pi_v<float>, 16);
  draw->AddPolyline(shoulders.data(), static_cast<int>(shoulders.size()), color.im(), ImDrawFlags_None, kLine);
}

// One of the two big buttons, its handset and the label under it.
bool call_button(const Palette& p, const char* id, ImVec2 c, Color fill, bool turned, const char* label) {
  const Response r = round_button(id, c, kButtonRadius, fill);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  glyphs::phone(draw, p.on_accent, turned, c, 22.68f);
  paint_text(draw, ImVec2(c.x, c.y + 38), kCenter, label, kSmallSize, p.weak_text);
  return r.clicked;
}

}  // namespace

// Each ring grows from radius 34 to 66 in 1.25 s (1 / 0.8) while fading out, the second half a
// cycle behind. At t = 0 the radii are 34 and 50 with fades 1 and 0.5. The fade nears 0 just
// before the phase wraps, so the jump back to 34 is not seen.
std::array<Ring, 2> incoming_rings(double t) {
  std::array<Ring, 2> rings;
  const double scaled = t * 0.8;
  for (int i = 0; i < 2; ++i) {
    const double phase = scaled + 0.5 * i;
    const float f = static_cast<float>(phase - std::floor(phase));
    rings[static_cast<std::size_t>(i)] = Ring{kAvatarRadius + 32 * f, 1 - f};
  }
  return rings;
}

void incoming_screen(app::App& app, const Palette& p, app::Frame& frame, const ImRect& area) {
  const auto* call = app.call_view.get<app::CallView::Incoming>();
  if (!call) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float cx = area.GetCenter().x, top = area.Min.y, width = area.GetWidth();

  paint_text(draw, ImVec2(cx, top + 22), kCenter, "Incoming call", kSmallSize, p.weak_text);
  paint_text(draw, ImVec2(cx, top + 50), kCenter, elide_text(caller_name(call->display, call->remote), kNameSize, width),
             kNameSize, p.text);
  paint_text(draw, ImVec2(cx, top + 76), kCenter, elide_text(call->remote, kSmallSize, width), kSmallSize, p.weak_text);

  const ImVec2 centre(cx, top + 170);
  // The rings come before the filled disc, which covers the inner half of a ring's stroke as it
  // starts at the avatar's edge.
  for (const Ring& ring : incoming_rings(frame.time()))
    draw->AddCircle(centre, ring.radius, p.success.faded(ring.fade).im(), 0, 2.0f);
  draw->AddCircleFilled(centre, kAvatarRadius, p.raised.im());
  avatar(draw, centre, p.weak_text);

  // The labels sit 38 below the button centres, which leaves 18 from their middle to the bottom of
  // the area.
  const float y = area.Max.y - 56;
  const bool decline = call_button(p, "decline", ImVec2(cx - kButtonApart, y), p.danger, true, "Decline");
  const bool answer = call_button(p, "answer", ImVec2(cx + kButtonApart, y), p.success, false, "Answer");
  if (decline) app.send(app::UaCommand{app::UaCommand::Decline{}});
  if (answer) app.send(app::UaCommand{app::UaCommand::Answer{}});
}

}  // namespace zp::gui
