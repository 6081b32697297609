/*
 * Checks the geometry of the icon painters by letting them draw on a canvas that records shapes
 * instead of rendering them. Each painter gets a centre and a size, and the tests compare the
 * recorded points, widths and radii with fractions of that size. Shapes are looked up by index, so
 * the order in which a painter draws its parts is tested too. The last test uses a real ImGui draw
 * list to see that a transparent colour adds no vertices.
 */
#include "gui/glyphs/glyphs.h"
#include "gui/imgui_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zp::gui::glyphs {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Records the shapes a painter makes.
struct Shape {
  // Tells which of the fields below carry meaning, since one struct holds every sort of shape.
  enum Kind { Line, Polyline, Circle, Disc, RoundedRect } kind;
  std::vector<ImVec2> points;  // line: both ends; rect: min, max; circles: the centre
  bool closed = false;
  float width = 0;   // stroke width; 0 for filled shapes
  float radius = 0;  // circles; rounding of rects
};

// Keeps each call as a Shape in call order and drops the colour, so these tests see geometry only.
class Recorder final : public Canvas {
 public:
  void line(ImVec2 a, ImVec2 b, ImU32, float width) override { shapes.push_back({Shape::Line, {a, b}, false, width}); }
  void polyline(const std::vector<ImVec2>& points, bool closed, ImU32, float width) override {
    shapes.push_back({Shape::Polyline, points, closed, width});
  }
  void circle(ImVec2 c, float r, ImU32, float width) override { shapes.push_back({Shape::Circle, {c}, false, width, r}); }
  void disc(ImVec2 c, float r, ImU32) override { shapes.push_back({Shape::Disc, {c}, false, 0, r}); }
  void rounded_rect(ImVec2 min, ImVec2 max, float rounding, ImU32, float width) override {
    shapes.push_back({Shape::RoundedRect, {min, max}, false, width, rounding});
  }
  std::vector<Shape> shapes;
};

const Color kInk = Color::hex(0x000000);
// The two coordinates differ, so a painter that mixes up x and y does not pass by accident.
const ImVec2 kC(50, 40);

void expect_near(ImVec2 a, ImVec2 b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
}

TEST(Glyphs, StrokeIsATenthOfTheSizeWithinOneAndAHalfToTwoAndAHalf) {
  // A tenth of 10 would be 1.0 and is raised to 1.5; a tenth of 30 would be 3.0 and is lowered to
  // 2.5. Only 20 falls inside the limits.
  EXPECT_FLOAT_EQ(stroke_width(10), 1.5f);
  EXPECT_FLOAT_EQ(stroke_width(20), 2.0f);
  EXPECT_FLOAT_EQ(stroke_width(30), 2.5f);
  Recorder r;
  clock(r, kInk, kC, 20);
  for (const Shape& s : r.shapes) EXPECT_FLOAT_EQ(s.width, 2.0f);
}

TEST(Glyphs, ArcPointsRunFromStartToEndAngle) {
  const auto p = arc_points(ImVec2(10, 20), 5, -0.78f * kPi, -0.22f * kPi, 12);
  // Twelve segments have thirteen points, both ends included, which puts the middle of the arc at
  // index 6.
  ASSERT_EQ(p.size(), 13u);
  expect_near(p.front(), ImVec2(10 + 5 * std::cos(-0.78f * kPi), 20 + 5 * std::sin(-0.78f * kPi)));
  expect_near(p.back(), ImVec2(10 + 5 * std::cos(-0.22f * kPi), 20 + 5 * std::sin(-0.22f * kPi)));
  expect_near(p[6], ImVec2(10, 15));  // halfway: straight up (y grows downwards)
}

TEST(Glyphs, PhoneStrokesScaleWithTheSizeNotTheStandardStroke) {
  Recorder r;
  phone(r, kInk, false, kC, 30);
  ASSERT_EQ(r.shapes.size(), 7u);
  EXPECT_EQ(r.shapes[0].kind, Shape::Polyline);
  EXPECT_EQ(r.shapes[0].points.size(), 19u);
  // A fifth of the size, 0.2 * 30 = 6, where the standard stroke would stop at 2.5.
  EXPECT_FLOAT_EQ(r.shapes[0].width, 6);
  expect_near(r.shapes[0].points.front(), ImVec2(kC.x - 9.3f, kC.y - 9.3f));
  expect_near(r.shapes[0].points.back(), ImVec2(kC.x + 9.3f, kC.y + 9.3f));
  // The lower left of the handset: the arc passes through the corner side.
  expect_near(r.shapes[0].points[9],
              ImVec2(kC.x + 9.3f + 18.6f * std::cos(0.75f * kPi), kC.y - 9.3f + 18.6f * std::sin(0.75f * kPi)));
  // Each end piece is a line followed by a disc on either end. The disc radius is half the line
  // width, 4.5 for 9, which gives the thick line round ends. The pieces start at index 1 and 4,
  // after the arc at 0.
  for (int piece : {1, 4}) {
    EXPECT_EQ(r.shapes[piece].kind, Shape::Line);
    EXPECT_FLOAT_EQ(r.shapes[piece].width, 9);
    EXPECT_EQ(r.shapes[piece + 1].kind, Shape::Disc);
    EXPECT_FLOAT_EQ(r.shapes[piece + 1].radius, 4.5f);
    expect_near(r.shapes[piece + 1].points[0], r.shapes[piece].points[0]);
    expect_near(r.shapes[piece + 2].points[0], r.shapes[piece].points[1]);
  }
  expect_near(r.shapes[1].points[0], ImVec2(kC.x - 9.3f, kC.y - 9.3f));
  expect_near(r.shapes[1].points[1], ImVec2(kC.x - 4.5f, kC.y - 9.3f));
  expect_near(r.shapes[4].points[1], ImVec2(kC.x + 9.3f, kC.y + 4.5f));
}

TEST(Glyphs, TurnedPhoneIsTheUprightOneTurnedByThreeEighthsOfATurn) {
  Recorder upright, turned;
  phone(upright, kInk, false, kC, 24);
  phone(turned, kInk, true, kC, 24);
  // Asserted because the loop below uses one index for both recordings.
  ASSERT_EQ(upright.shapes.size(), turned.shapes.size());
  const float a = 0.75f * kPi;
  for (std::size_t i = 0; i < upright.shapes.size(); ++i) {
    SCOPED_TRACE(i);
    const Shape& u = upright.shapes[i];
    const Shape& t = turned.shapes[i];
    EXPECT_EQ(u.kind, t.kind);
    EXPECT_FLOAT_EQ(u.width, t.width);
    EXPECT_FLOAT_EQ(u.radius, t.radius);
    ASSERT_EQ(u.points.size(), t.points.size());
    for (std::size_t k = 0; k < u.points.size(); ++k) {
      const float dx = u.points[k].x - kC.x, dy = u.points[k].y - kC.y;
      // The usual rotation about the centre. With y growing downwards a positive angle turns
      // clockwise on the screen: the offset (-d, -d) turned by 135 degrees becomes (1.41 d, 0).
      expect_near(t.points[k], ImVec2(kC.x + dx * std::cos(a) - dy * std::sin(a), kC.y + dx * std::sin(a) + dy * std::cos(a)));
    }
  }
  // Clockwise on the screen: the ear piece at the upper left comes round to
  // the right, the mouth piece at the lower right to the left.
  EXPECT_NEAR(turned.shapes[1].points[0].y, kC.y, 1e-3);
  EXPECT_GT(turned.shapes[1].points[0].x, kC.x);
  EXPECT_NEAR(turned.shapes[4].points[0].y, kC.y, 1e-3);
  EXPECT_LT(turned.shapes[4].points[0].x, kC.x);
}

TEST(Glyphs, EyeOutlineIsOneClosedLineOfBothLids) {
  Recorder r;
  eye(r, kInk, true, kC, 20);
  ASSERT_EQ(r.shapes.size(), 3u);
  const Shape& outline = r.shapes[0];
  EXPECT_TRUE(outline.closed);
  // Thirteen points for each lid, the upper one first, so the lids' middles are at 6 and at 13 + 6
  // = 19.
  ASSERT_EQ(outline.points.size(), 26u);
  // Corners at about (cx -+ 0.42 s, cy), top at cy - 0.2 s.
  EXPECT_NEAR(outline.points.front().x, kC.x - 8.4f, 0.2);
  EXPECT_NEAR(outline.points.front().y, kC.y, 0.2);
  expect_near(outline.points[6], ImVec2(kC.x, kC.y - 4));
  expect_near(outline.points[19], ImVec2(kC.x, kC.y + 4));
  EXPECT_EQ(r.shapes[1].kind, Shape::Disc);
  EXPECT_FLOAT_EQ(r.shapes[1].radius, 2);
  // The slash from lower left to upper right.
  expect_near(r.shapes[2].points[0], ImVec2(kC.x - 7.2f, kC.y + 7.2f));
  expect_near(r.shapes[2].points[1], ImVec2(kC.x + 7.2f, kC.y - 7.2f));
  Recorder plain;
  eye(plain, kInk, false, kC, 20);
  // Outline and pupil remain; the slash is the third shape and comes last.
  EXPECT_EQ(plain.shapes.size(), 2u);
}

TEST(Glyphs, MicCapsuleRoundingIsTruncatedAndTheSlashIsWider) {
  Recorder r;
  mic(r, kInk, true, kC, 16);
  ASSERT_EQ(r.shapes.size(), 5u);
  EXPECT_EQ(r.shapes[0].kind, Shape::RoundedRect);
  EXPECT_FLOAT_EQ(r.shapes[0].radius, 2);  // 2.4 truncated
  // Fractions of the size 16: 0.15 gives 2.4 for half the width, 0.36 gives 5.76 above the centre
  // and 0.12 gives 1.92 below it.
  expect_near(r.shapes[0].points[0], ImVec2(kC.x - 2.4f, kC.y - 5.76f));
  expect_near(r.shapes[0].points[1], ImVec2(kC.x + 2.4f, kC.y + 1.92f));
  EXPECT_EQ(r.shapes[1].points.size(), 17u);
  // The standard stroke for 16 is 1.6, so the slash is 1.92 wide.
  EXPECT_FLOAT_EQ(r.shapes[4].width, 1.2f * stroke_width(16));
  Recorder plain;
  mic(plain, kInk, false, kC, 16);
  EXPECT_EQ(plain.shapes.size(), 4u);
}

TEST(Glyphs, CallArrowPointsOutUpRightAndInDownLeft) {
  Recorder out, in;
  call_arrow(out, kInk, true, kC, 20);
  call_arrow(in, kInk, false, kC, 20);
  // The head is a line of three points with the tip in the middle. At size 20 the tip is 0.3 * 20
  // = 6 from the centre on both axes, and each arm is 0.33 * 20 = 6.6 long.
  expect_near(out.shapes[1].points[1], ImVec2(kC.x + 6, kC.y - 6));  // the head's corner
  expect_near(out.shapes[1].points[0], ImVec2(kC.x + 6 - 6.6f, kC.y - 6));
  expect_near(in.shapes[1].points[1], ImVec2(kC.x - 6, kC.y + 6));
  expect_near(in.shapes[1].points[2], ImVec2(kC.x - 6, kC.y + 6 - 6.6f));
}

TEST(Glyphs, RedialHeadPointsAlongTheArcAtItsEnd) {
  Recorder r;
  redial(r, kInk, kC, 25);
  ASSERT_EQ(r.shapes.size(), 2u);
  ASSERT_EQ(r.shapes[0].points.size(), 25u);
  const ImVec2 e = r.shapes[0].points.back();
  // The arc has radius 0.32 * 25 = 8 and ends at 1.45 pi, a little short of straight up.
  expect_near(e, ImVec2(kC.x + 8 * std::cos(1.45f * kPi), kC.y + 8 * std::sin(1.45f * kPi)));
  expect_near(r.shapes[1].points[1], e);
  // Both arms lie behind the tip, against the direction of travel (0.988, -0.156).
  for (int arm : {0, 2}) {
    const ImVec2 p = r.shapes[1].points[arm];
    // The direction of travel at angle t is (-sin t, cos t), here for t = 1.45 pi. A negative dot
    // product means the arm's end lies behind the tip.
    EXPECT_LT((p.x - e.x) * 0.987688f + (p.y - e.y) * -0.156434f, 0);
  }
}

TEST(Glyphs, SpeakerWavesOrCross) {
  Recorder on, off;
  speaker(on, kInk, false, kC, 20);
  speaker(off, kInk, true, kC, 20);
  ASSERT_EQ(on.shapes.size(), 3u);
  EXPECT_TRUE(on.shapes[0].closed);
  EXPECT_EQ(on.shapes[0].points.size(), 6u);
  EXPECT_EQ(on.shapes[1].points.size(), 9u);
  // The middle of nine points is the wave's rightmost one, level with the centre.
  expect_near(on.shapes[2].points[4], ImVec2(kC.x + 0.4f + 7.2f, kC.y));
  // Both states make three shapes, so the kinds and not the count tell waves from a cross.
  ASSERT_EQ(off.shapes.size(), 3u);
  EXPECT_EQ(off.shapes[1].kind, Shape::Line);
  EXPECT_EQ(off.shapes[2].kind, Shape::Line);
}

TEST(Glyphs, TransferBackspaceAndClockGeometry) {
  Recorder t, b, c;
  transfer(t, kInk, kC, 10);
  backspace(b, kInk, kC, 20);
  clock(c, kInk, kC, 10);
  ASSERT_EQ(t.shapes.size(), 3u);
  expect_near(t.shapes[2].points[0], ImVec2(kC.x + 3.8f, kC.y - 3.4f));
  ASSERT_EQ(b.shapes.size(), 3u);
  EXPECT_TRUE(b.shapes[0].closed);
  EXPECT_EQ(b.shapes[0].points.size(), 5u);
  // The cross sits 2.5 right of the icon's centre, and its arms reach 2.6 from there on each axis.
  expect_near(b.shapes[1].points[0], ImVec2(kC.x + 2.5f - 2.6f, kC.y - 2.6f));
  EXPECT_FLOAT_EQ(c.shapes[0].radius, 3.8f);
  expect_near(c.shapes[1].points[2], ImVec2(kC.x + 1.6f, kC.y + 1.0f));
}

TEST(Glyphs, TransparentColourDrawsNothing) {
  test::ImGuiHarness ui;
  ui.frame([](app::Frame&) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Taken inside the frame, after the window has added its own vertices, so only the painters
    // can change the count.
    const int before = draw->VtxBuffer.Size;
    const Color clear{};
    phone(draw, clear, true, kC, 30);
    eye(draw, clear, true, kC, 30);
    speaker(draw, clear, false, kC, 30);
    EXPECT_EQ(draw->VtxBuffer.Size, before);
    // An opaque colour does add vertices, which shows that the count would have caught the calls
    // above.
    phone(draw, kInk, false, kC, 30);
    EXPECT_GT(draw->VtxBuffer.Size, before);
  });
}

}  // namespace
}  // namespace zp::gui::glyphs
