#include "gui/views/fonts.h"

#include "gui/app/embedded.h"

#include <array>
#include <cfloat>

namespace zp::gui::fonts {
namespace {

// Every text size of the pages, except those scaled from the next size up.
constexpr std::array<float, 8> kSizes{10, 11, 11.5f, 13, 15, 18, 19, 22};

// Basic Latin to Latin Extended-B, Greek, and Cyrillic with its supplement.
// Each face keeps lookup tables as long as its highest character: a glyph
// far above these (the replacement character U+FFFD) would cost 380 KiB per
// face, so text outside them shows ImGui's fallback "?".
constexpr ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0};

ImFontConfig face_config(float pixels_per_point) {
  ImFontConfig c;
  // Horizontal oversampling places glyphs at fractional positions evenly; on
  // dense screens the pixels are small enough without it.
  c.OversampleH = pixels_per_point < 1.5f ? 2 : 1;
  c.OversampleV = 1;
  // The atlas reads the program's own bytes in place instead of copying them
  // once per size; build_atlas lets go of them before the atlas could free
  // them.
  c.FontDataOwnedByAtlas = true;
  return c;
}

void add_face(ImFontAtlas& atlas, std::span<const unsigned char> ttf, float size_pt, float pixels_per_point) {
  ImFontConfig c = face_config(pixels_per_point);
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(ttf.data()), static_cast<int>(ttf.size()),
                             size_pt * pixels_per_point, &c, kRanges);
}

ImFont* font_at(int index) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  IM_ASSERT(atlas->Fonts.Size == static_cast<int>(kSizes.size()) + 1 && "the atlas was not built by build_atlas");
  return atlas->Fonts[index];
}

}  // namespace

std::span<const float> proportional_sizes() { return kSizes; }

Result<void> build_atlas(ImFontAtlas& atlas, float pixels_per_point) {
  atlas.Clear();
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  for (float s : kSizes) add_face(atlas, embedded::sans(), s, pixels_per_point);
  add_face(atlas, embedded::sans_mono(), kMonospaceSize, pixels_per_point);
  const bool built = atlas.Build();
  // The font data is the program's own: the atlas must never free it.
  for (ImFontConfig& c : atlas.ConfigData) {
    c.FontData = nullptr;
    c.FontDataOwnedByAtlas = false;
  }
  atlas.ClearInputData();
  if (!built) return fail("cannot build the font atlas");
  return {};
}

ImFont* proportional(float size) {
  for (std::size_t i = 0; i < kSizes.size(); ++i)
    if (kSizes[i] >= size - 0.01f) return font_at(static_cast<int>(i));
  return font_at(static_cast<int>(kSizes.size()) - 1);
}

ImFont* monospace() { return font_at(static_cast<int>(kSizes.size())); }

float size(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return 11;
    case TextStyle::Body: return 13;
    case TextStyle::Button: return 13;
    case TextStyle::Heading: return 18;
    case TextStyle::Monospace: return kMonospaceSize;
  }
  return 13;
}

ImFont* font(TextStyle style) { return style == TextStyle::Monospace ? monospace() : proportional(size(style)); }

ImVec2 text_size(std::string_view text, float size) {
  return proportional(size)->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace zp::gui::fonts
