/*
 * Draws small icons from lines, polylines, circles and discs on a Canvas. Positions are fractions
 * of the size s, measured from the centre c, so an icon scales and moves as a whole; y grows
 * downwards, as on the screen, and growing angles therefore turn clockwise. The drawing functions
 * work on the abstract Canvas; DrawListCanvas passes their strokes on to ImGui, and the overloads
 * at the end wrap an ImDrawList in one for the length of a call.
 */
#include "gui/glyphs/glyphs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zp::gui::glyphs {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// A point at (dx, dy) from the centre.
struct At {
  ImVec2 c;
  ImVec2 operator()(float dx, float dy) const { return ImVec2(c.x + dx, c.y + dy); }
};

}  // namespace

// A tenth of the size, held between 1.5 and 2.5: size 10 gives 1.5, size 20 gives 2, size 30 gives
// 2.5.
float stroke_width(float size) { return std::min(2.5f, std::max(1.5f, 0.1f * size)); }

// Gives n + 1 points for n segments, both ends included. From 0 to pi with n = 2 they lie right
// of, below and left of the centre.
std::vector<ImVec2> arc_points(ImVec2 centre, float r, float a0, float a1, int n) {
  std::vector<ImVec2> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    // The last angle is a1 itself, not a0 plus a sum of rounded steps.
    const float t = i == n ? a1 : a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n);
    points.emplace_back(centre.x + r * std::cos(t), centre.y + r * std::sin(t));
  }
  return points;
}

void DrawListCanvas::line(ImVec2 a, ImVec2 b, ImU32 color, float width) { draw_->AddLine(a, b, color, width); }

// ImGui leaves out lines and circles of a transparent colour, but not
// polylines and paths: these are left out here.
void DrawListCanvas::polyline(const std::vector<ImVec2>& points, bool closed, ImU32 color, float width) {
  if ((color & IM_COL32_A_MASK) == 0) return;
  draw_->AddPolyline(points.data(), static_cast<int>(points.size()), color,
                     closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListCanvas::circle(ImVec2 centre, float radius, ImU32 color, float width) {
  // Zero segments lets ImGui choose the number from the radius.
  draw_->AddCircle(centre, radius, color, 0, width);
}

void DrawListCanvas::disc(ImVec2 centre, float radius, ImU32 color) { draw_->AddCircleFilled(centre, radius, color); }

void DrawListCanvas::rounded_rect(ImVec2 min, ImVec2 max, float rounding, ImU32 color, float width) {
  if ((color & IM_COL32_A_MASK) == 0) return;
  // Through the path rather than AddRect, which moves the outline half a
  // pixel inwards.
  draw_->PathRect(min, max, rounding);
  // PathStroke also empties the path, so the next shape starts afresh.
  draw_->PathStroke(color, ImDrawFlags_Closed, width);
}

// Each lid is an arc of a circle centred beyond the opposite lid. With s = 20 the radius is 11 and
// the centres lie 7 below and above, so the lids reach 4 up and down and meet about 8.5 to either
// side. The upper runs left to right and the lower right to left, so that joined they form one
// closed outline without crossing.
void eye(Canvas& canvas, Color color, bool struck_through, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  std::vector<ImVec2> outline = arc_points(at(0, 0.35f * s), 0.55f * s, -0.78f * kPi, -0.22f * kPi, 12);
  const std::vector<ImVec2> lower = arc_points(at(0, -0.35f * s), 0.55f * s, 0.22f * kPi, 0.78f * kPi, 12);
  outline.insert(outline.end(), lower.begin(), lower.end());
  canvas.polyline(outline, true, col, w);
  canvas.disc(c, 0.1f * s, col);
  if (struck_through) canvas.line(at(-0.36f * s, 0.36f * s), at(0.36f * s, -0.36f * s), col, w);
}

void mic(Canvas& canvas, Color color, bool struck_through, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  // Cut down to a whole number: s = 24 gives 3.6, hence 3; below about 6.7 the corners are square.
  const float rounding = static_cast<float>(std::clamp(static_cast<int>(0.15 * static_cast<double>(s)), 0, 255));
  canvas.rounded_rect(at(-0.15f * s, -0.36f * s), at(0.15f * s, 0.12f * s), rounding, col, w);
  // From 0 to pi the arc passes through the bottom, a cradle open at the top. Its lowest point is
  // at -0.06 + 0.28 = 0.22 of s, just where the stem begins.
  canvas.polyline(arc_points(at(0, -0.06f * s), 0.28f * s, 0, kPi, 16), false, col, w);
  canvas.line(at(0, 0.22f * s), at(0, 0.38f * s), col, w);
  canvas.line(at(-0.14f * s, 0.38f * s), at(0.14f * s, 0.38f * s), col, w);
  if (struck_through) canvas.line(at(-0.36f * s, -0.38f * s), at(0.36f * s, 0.42f * s), col, 1.2f * w);
}

void call_arrow(Canvas& canvas, Color color, bool outgoing, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  // Half the arrow's extent; the head's arms are h long, slightly more than that. With s = 20, d
  // is 6 and h 6.6, so the outgoing head's level arm runs from x = 6 back to -0.6.
  const float d = 0.3f * s;
  const float h = 1.1f * d;
  if (outgoing) {
    canvas.line(at(-d, d), at(d, -d), col, w);
    canvas.polyline({at(d - h, -d), at(d, -d), at(d, -d + h)}, false, col, w);
  } else {
    canvas.line(at(d, -d), at(-d, d), col, w);
    canvas.polyline({at(-d + h, d), at(-d, d), at(-d, d - h)}, false, col, w);
  }
}

void clock(Canvas& canvas, Color color, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  canvas.circle(c, 0.38f * s, col, w);
  // Both hands in one polyline bent at the centre, so that they join there.
  canvas.polyline({at(0, -0.22f * s), c, at(0.16f * s, 0.1f * s)}, false, col, w);
}

void redial(Canvas& canvas, Color color, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  // Sweeps 1.8 pi clockwise and leaves a gap of 0.2 pi, 36 degrees, at the top.
  const std::vector<ImVec2> arc = arc_points(c, 0.32f * s, -0.35f * kPi, 1.45f * kPi, 24);
  canvas.polyline(arc, false, col, w);
  // A V at the arc's end pointing along the direction of travel t, its arms
  // spread along n (t turned a quarter clockwise).
  const ImVec2 e = arc.back();
  const float k = 0.16f * s;
  // The tangent for the end angle 1.45 pi, (-sin, cos), written out as numbers: whoever changes
  // that angle must change t and n too.
  const ImVec2 t(0.987688f, -0.156434f);
  const ImVec2 n(0.156434f, 0.987688f);
  // Each arm goes k back and k sideways, so it stands at 45 degrees to the direction of travel.
  canvas.polyline({ImVec2(e.x - k * t.x - k * n.x, e.y - k * t.y - k * n.y), e,
                   ImVec2(e.x - k * t.x + k * n.x, e.y - k * t.y + k * n.y)},
                  false, col, w);
}

void phone(Canvas& canvas, Color color, bool turned, ImVec2 c, float s) {
  const ImU32 col = color.im();
  // 135 degrees clockwise: the ear end moves from the upper left to the far right, the mouth end
  // to the far left, and the handset lies level with both ends pointing down.
  const float turn = turned ? 0.75f * kPi : 0.0f;
  const float cos_t = std::cos(turn);
  const float sin_t = std::sin(turn);
  // A point given upright, at (dx, dy) from the centre, turned about it.
  auto at = [&](float dx, float dy) { return ImVec2(c.x + dx * cos_t - dy * sin_t, c.y + dx * sin_t + dy * cos_t); };

  // Built around the origin, because at() adds the centre; starting from c would add it twice. The
  // arc runs from (-0.31, -0.31) to (0.31, 0.31) times s, the points where the two end pieces
  // begin.
  std::vector<ImVec2> body = arc_points(ImVec2(0.31f * s, -0.31f * s), 0.62f * s, kPi, kPi / 2, 18);
  for (ImVec2& p : body) p = at(p.x, p.y);
  canvas.polyline(body, false, col, 0.2f * s);

  auto piece = [&](ImVec2 a, ImVec2 b) {
    canvas.line(a, b, col, 0.3f * s);
    // Discs of half the line's width round off its ends, which AddLine leaves square.
    canvas.disc(a, 0.15f * s, col);
    canvas.disc(b, 0.15f * s, col);
  };
  piece(at(-0.31f * s, -0.31f * s), at(-0.15f * s, -0.31f * s));  // ear
  piece(at(0.31f * s, 0.31f * s), at(0.31f * s, 0.15f * s));      // mouth
}

void speaker(Canvas& canvas, Color color, bool off, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  // The corners follow the outline round, from the box at the left to the cone and back.
  canvas.polyline({at(-0.42f * s, -0.13f * s), at(-0.22f * s, -0.13f * s), at(0, -0.34f * s), at(0, 0.34f * s),
                   at(-0.22f * s, 0.13f * s), at(-0.42f * s, 0.13f * s)},
                  true, col, w);
  if (off) {
    canvas.line(at(0.11f * s, -0.13f * s), at(0.37f * s, 0.13f * s), col, w);
    canvas.line(at(0.11f * s, 0.13f * s), at(0.37f * s, -0.13f * s), col, w);
  } else {
    // Two waves, each reaching 54 degrees above and below the level; with s = 20 their radii are 4
    // and 7.2.
    for (float r : {0.2f * s, 0.36f * s})
      canvas.polyline(arc_points(at(0.02f * s, 0), r, -0.3f * kPi, 0.3f * kPi, 8), false, col, w);
  }
}

void transfer(Canvas& canvas, Color color, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  canvas.line(at(-0.4f * s, 0), at(0.18f * s, 0), col, w);
  canvas.polyline({at(0.02f * s, -0.16f * s), at(0.18f * s, 0), at(0.02f * s, 0.16f * s)}, false, col, w);
  // The bar stands 0.2 of s beyond the arrow's tip, so the two do not touch.
  canvas.line(at(0.38f * s, -0.34f * s), at(0.38f * s, 0.34f * s), col, w);
}

void backspace(Canvas& canvas, Color color, ImVec2 c, float s) {
  const ImU32 col = color.im();
  const float w = stroke_width(s);
  const At at{c};
  canvas.polyline({at(-0.475f * s, 0), at(-0.225f * s, -0.32f * s), at(0.5f * s, -0.32f * s),
                   at(0.5f * s, 0.32f * s), at(-0.225f * s, 0.32f * s)},
                  true, col, w);
  // A second origin for the cross, moved right because the key's pointed left end shifts the
  // middle of its body, which spans -0.225 to 0.5 of s.
  const At q{at(0.125f * s, 0)};
  canvas.line(q(-0.13f * s, -0.13f * s), q(0.13f * s, 0.13f * s), col, w);
  canvas.line(q(-0.13f * s, 0.13f * s), q(0.13f * s, -0.13f * s), col, w);
}

// The draw-list forms.
void eye(ImDrawList* draw, Color color, bool struck_through, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  // The first argument is a canvas, not an ImDrawList pointer, so this picks the drawing form
  // above and does not call itself.
  eye(canvas, color, struck_through, c, s);
}
void mic(ImDrawList* draw, Color color, bool struck_through, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  mic(canvas, color, struck_through, c, s);
}
void call_arrow(ImDrawList* draw, Color color, bool outgoing, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  call_arrow(canvas, color, outgoing, c, s);
}
void clock(ImDrawList* draw, Color color, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  clock(canvas, color, c, s);
}
void redial(ImDrawList* draw, Color color, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  redial(canvas, color, c, s);
}
void phone(ImDrawList* draw, Color color, bool turned, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  phone(canvas, color, turned, c, s);
}
void speaker(ImDrawList* draw, Color color, bool off, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  speaker(canvas, color, off, c, s);
}
void transfer(ImDrawList* draw, Color color, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  transfer(canvas, color, c, s);
}
void backspace(ImDrawList* draw, Color color, ImVec2 c, float s) {
  DrawListCanvas canvas(draw);
  backspace(canvas, color, c, s);
}

}  // namespace zp::gui::glyphs
