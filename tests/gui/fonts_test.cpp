/*
 * Checks which baked font face serves each text size, which characters the faces contain, how text
 * is measured when its size has no face of its own, and how pixel density scales the atlas. Most
 * tests need a harness for its ImGui context and fonts; the density test builds an atlas of its
 * own.
 */
#include "gui/imgui_fixture.h"
#include "gui/views/fonts.h"

#include <gtest/gtest.h>

namespace zp::gui {
namespace {

TEST(Fonts, EveryTextSizeHasAFaceAtOrJustAboveIt) {
  test::ImGuiHarness ui;
  const struct {
    float size, baked;
  } cases[] = {{9.5f, 10}, {10, 10}, {10.5f, 11}, {11, 11}, {11.5f, 11.5f}, {13, 13}, {14, 15},
               {15, 15},   {18, 18}, {19, 19},    {20, 22}, {22, 22},       {30, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A size between two faces takes the larger, so 14 uses 15 and 20 uses 22. Above the largest
    // face there is nothing to round up to, so 30 stays at 22.
    EXPECT_FLOAT_EQ(fonts::proportional(c.size)->FontSize, c.baked);
  }
  EXPECT_FLOAT_EQ(fonts::monospace()->FontSize, 12);
  EXPECT_EQ(fonts::font(fonts::TextStyle::Monospace), fonts::monospace());
  EXPECT_FLOAT_EQ(fonts::font(fonts::TextStyle::Heading)->FontSize, 18);
  EXPECT_FLOAT_EQ(fonts::font(fonts::TextStyle::Small)->FontSize, 11);
}

TEST(Fonts, LatinExtendedGreekAndCyrillicAreBaked) {
  test::ImGuiHarness ui;
  for (ImWchar c : {ImWchar('A'), ImWchar(0x00e4), ImWchar(0x0219), ImWchar(0x03a9), ImWchar(0x0416)}) {
    SCOPED_TRACE(c);
    // The lookup without fallback returns null for a character that was not baked, where the
    // ordinary one would hand back a substitute glyph and hide the gap.
    EXPECT_NE(fonts::proportional(13)->FindGlyphNoFallback(c), nullptr);
    EXPECT_NE(fonts::monospace()->FindGlyphNoFallback(c), nullptr);
  }
  // Nothing of the font files stays in the atlas.
  EXPECT_TRUE(ImGui::GetIO().Fonts->ConfigData.empty());
}

TEST(Fonts, TextIsMeasuredAtTheAskedSize) {
  test::ImGuiHarness ui;
  const ImVec2 at13 = fonts::text_size("Hello", 13);
  EXPECT_FLOAT_EQ(at13.y, 13);
  // 14 is drawn from the 15 face, scaled: widths keep the proportion.
  EXPECT_NEAR(fonts::text_size("Hello", 14).x, fonts::text_size("Hello", 15).x * 14 / 15, 0.01);
  EXPECT_GT(fonts::text_size("Hello", 22).x, at13.x);
}

TEST(Fonts, DenseScreensBakeMorePixelsPerPoint) {
  ImFontAtlas atlas;
  // Asserted rather than expected, since the next line indexes the fonts a successful build leaves
  // in the atlas.
  ASSERT_TRUE(fonts::build_atlas(atlas, 2.0f));
  EXPECT_FLOAT_EQ(atlas.Fonts[0]->FontSize, 20);  // 10 points at 2 pixels per point
}

}  // namespace
}  // namespace zp::gui
