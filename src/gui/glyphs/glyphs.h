// The icons of the window, painted from lines, arcs and circles. Every
// proportion is a fixed fraction of the size, so a glyph scales with the
// size its caller passes. Coordinates are points, x to the right and y
// downwards; angles are radians as on the screen (0 points right, pi/2
// down, increasing angles turn clockwise).
#pragma once

#include "gui/views/color.h"

#include <imgui.h>

#include <vector>

namespace zp::gui::glyphs {

// The standard stroke: a tenth of the size, kept within 1.5 to 2.5.
float stroke_width(float size);

// n + 1 points on the circle of radius r about `centre`, from angle a0 to
// a1 in equal steps (the first exactly at a0, the last at a1).
std::vector<ImVec2> arc_points(ImVec2 centre, float r, float a0, float a1, int n);

// Where the painters put their shapes: ImGui's draw list, or a recorder in
// tests. Strokes lie centred on the outline.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void line(ImVec2 a, ImVec2 b, ImU32 color, float width) = 0;
  virtual void polyline(const std::vector<ImVec2>& points, bool closed, ImU32 color, float width) = 0;
  virtual void circle(ImVec2 centre, float radius, ImU32 color, float width) = 0;
  virtual void disc(ImVec2 centre, float radius, ImU32 color) = 0;
  virtual void rounded_rect(ImVec2 min, ImVec2 max, float rounding, ImU32 color, float width) = 0;
};

class DrawListCanvas final : public Canvas {
 public:
  explicit DrawListCanvas(ImDrawList* draw) : draw_(draw) {}
  void line(ImVec2 a, ImVec2 b, ImU32 color, float width) override;
  void polyline(const std::vector<ImVec2>& points, bool closed, ImU32 color, float width) override;
  void circle(ImVec2 centre, float radius, ImU32 color, float width) override;
  void disc(ImVec2 centre, float radius, ImU32 color) override;
  void rounded_rect(ImVec2 min, ImVec2 max, float rounding, ImU32 color, float width) override;

 private:
  ImDrawList* draw_;
};

// The painters, each at centre c with size s. The flag switches a variant.
void eye(Canvas& canvas, Color color, bool struck_through, ImVec2 c, float s);
void mic(Canvas& canvas, Color color, bool struck_through, ImVec2 c, float s);
void call_arrow(Canvas& canvas, Color color, bool outgoing, ImVec2 c, float s);
void clock(Canvas& canvas, Color color, ImVec2 c, float s);
void redial(Canvas& canvas, Color color, ImVec2 c, float s);
// Turned: the hang-up position, the upright handset turned by 135 degrees.
void phone(Canvas& canvas, Color color, bool turned, ImVec2 c, float s);
void speaker(Canvas& canvas, Color color, bool off, ImVec2 c, float s);
void transfer(Canvas& canvas, Color color, ImVec2 c, float s);
void backspace(Canvas& canvas, Color color, ImVec2 c, float s);

// The same on a draw list.
void eye(ImDrawList* draw, Color color, bool struck_through, ImVec2 c, float s);
void mic(ImDrawList* draw, Color color, bool struck_through, ImVec2 c, float s);
void call_arrow(ImDrawList* draw, Color color, bool outgoing, ImVec2 c, float s);
void clock(ImDrawList* draw, Color color, ImVec2 c, float s);
void redial(ImDrawList* draw, Color color, ImVec2 c, float s);
void phone(ImDrawList* draw, Color color, bool turned, ImVec2 c, float s);
void speaker(ImDrawList* draw, Color color, bool off, ImVec2 c, float s);
void transfer(ImDrawList* draw, Color color, ImVec2 c, float s);
void backspace(ImDrawList* draw, Color color, ImVec2 c, float s);

}  // namespace zp::gui::glyphs
