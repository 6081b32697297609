/*
 * Puts ImGui's font atlas into a GL texture and has ImGui's OpenGL backend build its other objects
 * without one of its own. upload() replaces the texture named by id_ and gives its name to the
 * atlas. The destructor also goes through destroy(), so an uploaded texture needs its context
 * still current then.
 */
#include "gui/app/font_texture.h"

#include "gui/app/gl.h"

#include <backends/imgui_impl_opengl3.h>

#include <cstdint>

namespace zp::gui::app {

FontTexture::~FontTexture() { destroy(); }

void FontTexture::upload(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);

  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  destroy();
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
  // Rows are packed bytes: under GL's default alignment of 4, a 510-byte row would be read as 512.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  id_ = id;

  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id)));
  atlas.ClearTexData();
}

void FontTexture::destroy() {
  if (id_ == 0) return;
  GLuint id = id_;
  glDeleteTextures(1, &id);
  id_ = 0;
}

void create_backend_objects() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* fonts = io.Fonts;
  ImFontAtlas stand_in;
  // Ready-made RGBA pixels keep the backend from building a font here; the atlas's destructor
  // frees them, hence IM_ALLOC.
  stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
  *stand_in.TexPixelsRGBA32 = 0xFFFFFFFFu;
  stand_in.TexWidth = stand_in.TexHeight = 1;
  io.Fonts = &stand_in;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  // Must precede restoring io.Fonts, since it clears the texture id of the current atlas.
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  io.Fonts = fonts;
}

}  // namespace zp::gui::app
