/*
 * Pins down the colour arithmetic, the two palettes and the ImGui style made from them. The Color
 * tests fix the rounding of each operation, and the palette test walks a table of light and dark
 * values through pointers to members. The ApplyTheme tests read the style of the current ImGui
 * context, so they create a harness before they look at it. There col() packs a style colour into
 * 32 bits, the form that Color::im() returns.
 */
#include "gui/imgui_fixture.h"
#include "gui/views/color.h"
#include "gui/views/fonts.h"
#include "gui/views/theme.h"

#include <gtest/gtest.h>

namespace zp::gui {
namespace {

// The colour channels shrink together with alpha because a Color holds them already multiplied by
// it. At 0.35, 51 becomes 17.85 and rounds to 18, while 255 becomes 89.25 and rounds to 89.
TEST(Color, FadedMultipliesAllFourChannelsToTheNearestInteger) {
  const Color c{200, 100, 51, 255};
  EXPECT_EQ(c.faded(0.35f), (Color{70, 35, 18, 89}));
  EXPECT_EQ(c.faded(0), (Color{0, 0, 0, 0}));
  EXPECT_EQ(c.faded(1), c);
}

TEST(Color, LighterMovesEveryChannelEightPercentTowardWhite) {
  // success #22a559: 34 + 221 * 0.08 = 51.68, 165 + 90 * 0.08 = 172.2, 89 + 166 * 0.08 = 102.28
  EXPECT_EQ(Color::hex(0x22a559).lighter(), (Color{52, 172, 102, 255}));
  // Alpha moves by the same rule as the colours: 100 + 155 * 0.08 = 112.4 gives 112, and 0 + 255 *
  // 0.08 = 20.4 gives 20.
  EXPECT_EQ((Color{0, 0, 0, 100}).lighter(), (Color{20, 20, 20, 112}));
}

TEST(Color, DarkerMovesColourTowardBlackAndAlphaTowardOpaque) {
  // The step is 12 percent: 34 * 0.88 = 29.92 gives 30. In the next check alpha goes the other
  // way, 100 + 155 * 0.12 = 118.6, which gives 119.
  EXPECT_EQ(Color::hex(0x22a559).darker(), (Color{30, 145, 78, 255}));
  EXPECT_EQ((Color{100, 100, 100, 100}).darker(), (Color{88, 88, 88, 119}));
}

// im() has to divide the colour channels by alpha again: 100 * 255 / 128 = 199.2 gives 199. Opaque
// colours pass unchanged.
TEST(Color, ImGuiGetsStraightAlpha) {
  EXPECT_EQ(Color::hex(0x2563eb).im(), IM_COL32(0x25, 0x63, 0xeb, 255));
  // A faded colour keeps its hue: only the alpha drops.
  EXPECT_EQ((Color{100, 50, 20, 128}).im(), IM_COL32(199, 100, 40, 128));
  // With alpha 0 there is nothing to divide by, and the result is zero in all channels.
  EXPECT_EQ((Color{10, 10, 10, 0}).im(), 0u);
}

struct Role {
  const char* name;
  // A pointer to member lets one row check the same field in both palettes.
  Color Palette::*field;
  std::uint32_t light, dark;
};

TEST(Palette, BothThemesAsTabled) {
  const Role roles[] = {
      {"background", &Palette::background, 0xf4f5f7, 0x121417}, {"surface", &Palette::surface, 0xffffff, 0x1c1f24},
      {"raised", &Palette::raised, 0xe9ebef, 0x262a31},         {"sunken", &Palette::sunken, 0xdde0e5, 0x15181c},
      {"border", &Palette::border, 0xd4d7dd, 0x2c3139},         {"text", &Palette::text, 0x1b1e23, 0xe8eaed},
      {"weak_text", &Palette::weak_text, 0x6b717b, 0x8a9099},   {"accent", &Palette::accent, 0x2563eb, 0x3b82f6},
      {"success", &Palette::success, 0x1e9e52, 0x22a559},       {"danger", &Palette::danger, 0xd63b37, 0xe0433f},
      {"warning", &Palette::warning, 0xc58f12, 0xd9a021},       {"on_accent", &Palette::on_accent, 0xffffff, 0xffffff},
  };
  const Palette light = light_palette();
  const Palette dark = dark_palette();
  for (const Role& r : roles) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(light.*(r.field), Color::hex(r.light));
    EXPECT_EQ(dark.*(r.field), Color::hex(r.dark));
  }
  // The flag is separate from the colours, so the table above can't catch a wrong one.
  EXPECT_FALSE(light.dark);
  EXPECT_TRUE(dark.dark);
  EXPECT_TRUE(palette(true).dark);
}

ImU32 col(ImGuiCol which) { return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[which]); }

TEST(ApplyTheme, SpacingCornersAndOutlines) {
  test::ImGuiHarness ui;
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(s.ItemSpacing.x, 6);
  EXPECT_EQ(s.ItemSpacing.y, 6);
  EXPECT_EQ(s.FramePadding.x, 10);
  // Body text (13) plus twice the padding is the least widget height, 26.
  EXPECT_EQ(13 + 2 * s.FramePadding.y, 26);
  EXPECT_EQ(s.FrameRounding, 8);
  EXPECT_EQ(s.GrabRounding, 8);
  EXPECT_EQ(s.FrameBorderSize, 1);
  EXPECT_EQ(s.WindowBorderSize, 1);
  EXPECT_EQ(s.PopupBorderSize, 1);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts::font(fonts::TextStyle::Body));
}

TEST(ApplyTheme, WidgetColoursByStateInBothThemes) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The theme is chosen when the harness is built, so each pass needs its own.
    test::ImGuiHarness ui(dark);
    const Palette p = palette(dark);
    EXPECT_EQ(col(ImGuiCol_Text), p.text.im());
    EXPECT_EQ(col(ImGuiCol_Button), p.surface.im());
    EXPECT_EQ(col(ImGuiCol_ButtonHovered), p.raised.im());
    EXPECT_EQ(col(ImGuiCol_ButtonActive), p.sunken.im());
    EXPECT_EQ(col(ImGuiCol_FrameBgHovered), p.raised.im());
    EXPECT_EQ(col(ImGuiCol_FrameBgActive), p.sunken.im());
    EXPECT_EQ(col(ImGuiCol_Header), p.raised.im());
    EXPECT_EQ(col(ImGuiCol_Border), p.border.im());
    EXPECT_EQ(col(ImGuiCol_PopupBg), p.surface.im());
    EXPECT_EQ(col(ImGuiCol_WindowBg), p.background.im());
    // The field background follows a different role in each theme: the sunken colour in the dark
    // one, the surface colour in the light one.
    EXPECT_EQ(col(ImGuiCol_FrameBg), dark ? IM_COL32(0x15, 0x18, 0x1c, 255) : IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(col(ImGuiCol_TableRowBgAlt), dark ? IM_COL32(0x26, 0x2a, 0x31, 255) : IM_COL32(0xe9, 0xeb, 0xef, 255));
    // The selection: the accent at alpha 115.
    const ImU32 sel = col(ImGuiCol_TextSelectedBg);
    EXPECT_EQ(sel >> IM_COL32_A_SHIFT, 115u);
    // The tolerance allows for 8-bit rounding. Red 37 multiplied by alpha 115 / 255 is 16.7, kept
    // as 17, and dividing that again gives 37.7, so 38.
    EXPECT_NEAR(static_cast<int>(sel & 0xff), p.accent.r, 1);
    EXPECT_NEAR(static_cast<int>((sel >> 16) & 0xff), p.accent.b, 1);
  }
}

}  // namespace
}  // namespace zp::gui
