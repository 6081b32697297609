// The fonts of the window: DejaVu Sans at the sizes the views draw at and
// DejaVu Sans Mono at 12, built into the program and baked into ImGui's font
// atlas for the window's pixel density. Sizes are font heights in points.
//
// Text drawn at a size that is not baked (9.5, 10.5, 14, 20) is scaled down
// from the next larger baked size: a slight reduction stays sharp, while
// scaling up would blur.
#pragma once

#include "util/error.h"

#include <imgui.h>

#include <span>
#include <string_view>

namespace zp::gui::fonts {

// The toolkit's text styles and their sizes: Small 11, Body 13, Button 13,
// Heading 18, Monospace 12 (the monospace face).
enum class TextStyle { Small, Body, Button, Heading, Monospace };

inline constexpr float kMonospaceSize = 12.0f;

// The proportional sizes in the atlas, ascending.
std::span<const float> proportional_sizes();

// Adds every face at every size, rasterised for `pixels_per_point` pixels
// per point, and builds the atlas (no ImGui context needed, so it may run on
// another thread). The atlas keeps no font file data afterwards; its pixels
// stay until the texture is uploaded. ImGui draws the fonts at their size in
// points when io.FontGlobalScale is 1 / pixels_per_point.
[[nodiscard]] Result<void> build_atlas(ImFontAtlas& atlas, float pixels_per_point);

// The baked proportional face to draw `size` with (the smallest at or above
// it, else the largest), from the current context's atlas. Draw with the
// size itself: ImDrawList::AddText(font, size, ...).
ImFont* proportional(float size);
ImFont* monospace();

float size(TextStyle style);
ImFont* font(TextStyle style);

// The size of `text` on one line in the proportional face at `size`.
ImVec2 text_size(std::string_view text, float size);

}  // namespace zp::gui::fonts
