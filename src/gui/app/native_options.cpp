/*
 * Builds the fixed window options and decodes the embedded PNG into the RGBA pixels that the
 * window icon takes.
 */
#include "gui/app/native_options.h"

#include "gui/app/embedded.h"

#include <stb_image.h>

namespace zp::gui::app {

std::optional<WindowIcon> decode_icon(std::span<const unsigned char> png) {
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  // Forced to four channels, a 32 x 32 icon is 32 * 32 * 4 = 4096 bytes, copied so that stb's
  // buffer can be freed.
  WindowIcon icon{w, h, std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(pixels);
  return icon;
}

WindowOptions native_options() {
  WindowOptions o;
  o.title = "zemtalPhone";
  o.app_id = "zemtalPhone";
  o.inner_size = {300, 540};
  o.min_inner_size = {280, 500};
  o.max_inner_size = {520, 1000};
  o.icon = decode_icon(embedded::icon_png());  // no icon if it cannot be decoded
  return o;
}

}  // namespace zp::gui::app
