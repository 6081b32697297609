/*
 * Draws single widgets in a headless ImGui frame and checks both the Response they return and the
 * colours they draw. A test places the mouse, runs one frame whose body calls the widget, then
 * asks drawn() about the result; the mouse has to move before the frame whose hover state is
 * tested. Clicks go through ui.click, which runs the body once for the press and once for the
 * release.
 */
#include "gui/imgui_fixture.h"
#include "gui/views/fonts.h"
#include "gui/views/widgets.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace zp::gui {
namespace {

using test::drawn;

// 90 by 24 pixels with its centre at (65, 112). The tests park the mouse at (200, 300), well
// outside, when the pill must not be hovered.
const ImRect kPill(ImVec2(20, 100), ImVec2(110, 124));

TEST(PillToggle, OnIsFilledWithItsColourWithoutOutline) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  ui.move_mouse(ImVec2(200, 300));
  ui.frame([&](app::Frame&) { pill_toggle(p, kPill, "DND", true, p.warning); });
  EXPECT_TRUE(drawn(p.warning.im()));
  EXPECT_TRUE(drawn(p.on_accent.im()));  // the label
  EXPECT_FALSE(drawn(p.border.im()));
  // Hovered, an on pill looks the same.
  ui.move_mouse(kPill.GetCenter());
  ui.frame([&](app::Frame&) { pill_toggle(p, kPill, "DND", true, p.warning); });
  EXPECT_TRUE(drawn(p.warning.im()));
  EXPECT_FALSE(drawn(p.raised.im()));
  EXPECT_FALSE(drawn(p.border.im()));
}

TEST(PillToggle, OffHasAnOutlineAndRisesUnderThePointer) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    test::ImGuiHarness ui(dark);
    const Palette& p = ui.palette();
    ui.move_mouse(ImVec2(200, 300));
    ui.frame([&](app::Frame&) { pill_toggle(p, kPill, "AA", false, p.accent); });
    EXPECT_TRUE(drawn(p.surface.im()));
    EXPECT_TRUE(drawn(p.border.im()));
    EXPECT_TRUE(drawn(p.weak_text.im()));
    ui.move_mouse(kPill.GetCenter());
    // ImGui sets the cursor back to the arrow at the start of each frame, so the shape is read
    // inside the body, right after the pill has asked for the hand.
    ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
    ui.frame([&](app::Frame&) {
      EXPECT_TRUE(pill_toggle(p, kPill, "AA", false, p.accent).hovered);
      cursor = ImGui::GetMouseCursor();
    });
    EXPECT_TRUE(drawn(p.raised.im()));
    EXPECT_TRUE(drawn(p.border.im()));
    EXPECT_TRUE(drawn(p.text.im()));
    EXPECT_EQ(cursor, ImGuiMouseCursor_Hand);
  }
}

TEST(PillToggle, AClickIsReportedTheFrameAfterThePress) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  // One entry per frame: false for the press, true for the release. A second true would mean that
  // one click acts twice.
  std::vector<bool> clicks;
  ui.click(kPill.GetCenter(), [&](app::Frame&) { clicks.push_back(pill_toggle(p, kPill, "REC", false, p.danger).clicked); });
  EXPECT_EQ(clicks, (std::vector<bool>{false, true}));
  // Two pills with other labels are other widgets.
  clicks.clear();
  ui.click(kPill.GetCenter(), [&](app::Frame&) {
    // Lies to the right of the clicked point and is drawn first, so that the REC pill has to get
    // its click with another pill in the same window.
    pill_toggle(p, ImRect(ImVec2(130, 100), ImVec2(200, 124)), "AA", false, p.accent);
    clicks.push_back(pill_toggle(p, kPill, "REC", false, p.danger).clicked);
  });
  EXPECT_EQ(clicks, (std::vector<bool>{false, true}));
}

TEST(TextButton, IsItsTextPlusTwelveByEightAndOnlyThatReacts) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  const ImVec2 text = fonts::text_size("Other provider", 11);
  // Captured by reference and overwritten in each frame. After ui.click it therefore holds the
  // answer of the release frame, the one that can report a click.
  Response r;
  auto body = [&](app::Frame&) {
    ImGui::SetCursorScreenPos(ImVec2(40, 60));
    r = text_button(p.text, p.accent, "Other provider");
  };
  ui.frame(body);
  EXPECT_FLOAT_EQ(r.rect.GetWidth(), text.x + 12);
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), text.y + 8);
  // The text is 11 high, and 11 + 8 = 19.
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), 19);
  EXPECT_TRUE(drawn(p.accent.im()));
  EXPECT_FALSE(drawn(p.text.im()));

  // Just outside its right edge: no hover, no click.
  ui.click(ImVec2(r.rect.Max.x + 1, r.rect.GetCenter().y), body);
  EXPECT_FALSE(r.clicked);
  EXPECT_FALSE(r.hovered);
  // One pixel inside the edge, against one pixel outside before: together the two clicks pin down
  // where the reacting area ends.
  ui.click(ImVec2(r.rect.Max.x - 1, r.rect.GetCenter().y), body);
  EXPECT_TRUE(r.clicked);
  EXPECT_TRUE(drawn(p.text.im()));  // the hover colour
}

TEST(CaptionLabel, SmallWeakText) {
  test::ImGuiHarness ui;
  float height = 0;
  ui.frame([&](app::Frame&) {
    caption_label(ui.palette(), "Username");
    // Refers to the last item submitted, so it has to follow the label directly.
    height = ImGui::GetItemRectSize().y;
  });
  EXPECT_FLOAT_EQ(height, 11);
  EXPECT_TRUE(drawn(ui.palette().weak_text.im()));
}

TEST(NoCallsLabel, BodySizeWeakText) {
  test::ImGuiHarness ui;
  Response r;
  ui.frame([&](app::Frame&) { r = no_calls_label(ui.palette()); });
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), 13);
  // The tolerance of one leaves room for rounding the width to whole pixels.
  EXPECT_NEAR(r.rect.GetWidth(), fonts::text_size("No calls", 13).x, 1);
  EXPECT_TRUE(drawn(ui.palette().weak_text.im()));
}

TEST(EnterPressed, AnyEnterPressOfTheFrame) {
  test::ImGuiHarness ui;
  std::vector<bool> seen;
  auto body = [&](app::Frame& f) { seen.push_back(enter_pressed(f)); };
  ui.frame(body);
  ui.key_down(GLFW_KEY_ENTER, GLFW_MOD_SHIFT);
  ui.frame(body);
  // Each key is released before the next is pressed, so every later frame has exactly one new
  // press. The third entry can then come only from the keypad's Enter, and the last shows that a
  // letter doesn't count.
  ui.key_up(GLFW_KEY_ENTER);
  ui.key_down(GLFW_KEY_KP_ENTER);
  ui.frame(body);
  ui.key_up(GLFW_KEY_KP_ENTER);
  ui.key_down(GLFW_KEY_A);
  ui.frame(body);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false}));
}

}  // namespace
}  // namespace zp::gui
