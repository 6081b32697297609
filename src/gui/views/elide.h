// Shortening a text with "..." so that it fits a width.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zp::gui {

// `text` itself when it fits `max_width` on one line in the proportional
// font at `size` points; otherwise its longest prefix (whole characters)
// followed by "..." that fits; otherwise "..." alone. Needs the current
// ImGui context's fonts.
std::string elide_text(std::string_view text, float size, float max_width);

// The same with any measure of a text's width (one that never shrinks as a
// text grows): about log2(length) + 1 measurements.
std::string elide_with(std::string_view text, float max_width, const std::function<float(std::string_view)>& width);

}  // namespace zp::gui
