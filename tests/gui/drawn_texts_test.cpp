// The harness reads back the texts a frame drew, from their glyphs.
#include "gui/imgui_fixture.h"
#include "gui/views/paint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::gui {
namespace {

using test::drawn_texts;
using test::DrawnText;
using testing::ElementsAre;

TEST(DrawnTexts, ReadsTextsWithTheirSpacesPlacesSizesColoursAndWindows) {
  test::ImGuiHarness h(true);
  const Palette& p = h.palette();
  h.frame([&](app::Frame&) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    paint_text(draw, ImVec2(150, 104), kCenter, "On hold  1:00:00", 15, p.warning);
    paint_text(draw, ImVec2(20, 200), kLeftCenter, " spaced  out ", 13, p.text);
    // One after the other on a line, but not where the pen stopped.
    paint_text(draw, ImVec2(20, 300), kLeftCenter, "2", 19, p.text);
    paint_text(draw, ImVec2(33, 300), kLeftCenter, "ABC", 9.5f, p.weak_text);
    paint_text(draw, ImVec2(60, 300), kLeftCenter, "Dial", 13, p.text);
    paint_text(draw, ImVec2(120, 300), kLeftCenter, "Log", 13, p.text);
    ImGui::TextUnformatted("No calls");
  });
  const auto texts = drawn_texts();
  std::vector<std::string> read;
  for (const DrawnText& t : texts) read.push_back(t.text);
  // Spaces at either end draw nothing and move nothing that can be seen.
  EXPECT_THAT(read, ElementsAre("On hold  1:00:00", "spaced  out", "2", "ABC", "Dial", "Log", "No calls"));

  const DrawnText& hold = texts[0];
  EXPECT_NEAR(hold.center().x, 150, 1.0f);
  EXPECT_NEAR(hold.center().y, 104, 1.0f);
  EXPECT_NEAR(hold.size, 15, 0.01f);
  EXPECT_EQ(hold.color, p.warning.im());
  EXPECT_EQ(hold.window, "root");
  EXPECT_LT(hold.rect.Min.x, hold.rect.Max.x);
  EXPECT_NEAR(texts[3].size, 9.5f, 0.01f);
  EXPECT_EQ(texts[3].color, p.weak_text.im());
  EXPECT_EQ(texts[6].color, ImGui::GetColorU32(ImGuiCol_Text));
}

}  // namespace
}  // namespace zp::gui
