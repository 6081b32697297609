// The window's position and size as remembered between runs: one line of
// text "x y width height", the position in the window system's screen
// coordinates and the size in points.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zp::gui::app {

struct Size {
  float width = 0, height = 0;
};

struct Geometry {
  int x = 0, y = 0;
  int width = 0, height = 0;  // points
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

std::string format_geometry(const Geometry& g);
// Nothing for a text that is not four whole numbers.
std::optional<Geometry> parse_geometry(std::string_view text);

// A remembered geometry is used only while it is still within the size
// limits and its top-left corner (40 x 40 screen units of it) lies on one
// of the connected monitors, so the window can always be grabbed.
bool can_restore(const Geometry& g, std::span<const ScreenRect> monitors, Size min, Size max);

}  // namespace zp::gui::app
