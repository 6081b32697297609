// Painting and sensing helpers for the controls the views draw themselves:
// text at a size anchored at a point, strokes inside a rectangle's edge, and
// a rectangle that senses the pointer.
#pragma once

#include "gui/views/color.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

namespace zp::gui {

// Where a text's box sits relative to its anchor point, as fractions of its
// size: {0, 0} puts the box's top left at the point, {0.5, 0.5} centres it,
// {1, 0.5} right-aligns it and centres it vertically.
struct Anchor {
  float x = 0, y = 0;
};
inline constexpr Anchor kLeftTop{0, 0};
inline constexpr Anchor kLeftCenter{0, 0.5f};
inline constexpr Anchor kCenter{0.5f, 0.5f};
inline constexpr Anchor kRightCenter{1, 0.5f};

// Paints `text` on one line in the proportional font at `size` points and
// returns the rectangle it takes.
ImRect paint_text(ImDrawList* draw, ImVec2 at, Anchor anchor, std::string_view text, float size, Color color);

// A stroke of `width` lying inside the rectangle's edge, corners rounded by
// `rounding` on the outside.
void stroke_inside(ImDrawList* draw, const ImRect& rect, float rounding, Color color, float width);

// What the pointer did to a control in this frame.
struct Response {
  ImRect rect;
  bool hovered = false;            // the pointer is over it (and no other control holds the pointer)
  bool clicked = false;            // primary button pressed and released on it
  bool held = false;               // the primary button went down on it and is still down
  bool secondary_clicked = false;  // secondary button released over it
};

// Senses the pointer on `rect`, an item of its own named `id` that takes no
// room in the layout (the layout cursor is left where it was).
Response interact(const char* id, const ImRect& rect);
// Senses the pointer on the next `size` of the layout, which it takes.
Response interact_here(const char* id, ImVec2 size);

// The pointing-hand cursor for this frame when `hovered`.
void pointing_hand_if(bool hovered);

}  // namespace zp::gui
