// The font atlas on the GPU as a one-channel texture that samples as white
// with the glyph coverage in alpha: a quarter of the RGBA texture ImGui's
// OpenGL backend would make (with a software renderer, a quarter of the
// memory in this process).
#pragma once

#include <imgui.h>

namespace zp::gui::app {

class FontTexture {
 public:
  FontTexture() = default;
  ~FontTexture();
  FontTexture(const FontTexture&) = delete;
  FontTexture& operator=(const FontTexture&) = delete;

  // Uploads the atlas's pixels, sets its texture id and frees its CPU copy.
  // Needs the OpenGL context current.
  void upload(ImFontAtlas& atlas);
  void destroy();

 private:
  unsigned int id_ = 0;
};

// Makes the OpenGL backend's shaders and buffers without its RGBA font
// texture (it is given a one-pixel stand-in atlas, whose texture is then
// dropped). Needs the backend initialised and the context current.
void create_backend_objects();

}  // namespace zp::gui::app
