/*
 * Checks the geometry helpers of the keypad and volume slider by plain arithmetic, and the widgets
 * themselves by running frames through a test harness. A widget test places the mouse, runs a
 * frame with a body that draws the widget, then looks at the returned response and at the colours
 * in that frame's draw data. Colour checks therefore have to follow the frame they are about,
 * before another one replaces it.
 */
#include "gui/imgui_fixture.h"
#include "gui/views/call_widgets.h"

#include <gtest/gtest.h>

namespace zp::gui {
namespace {

using test::drawn;

TEST(KeypadGrid, KeysAndGapsMakeTheGridCentredBetweenItsEdges) {
  // Three keys and two gaps of 5 across give 3 * 60 + 2 * 5 = 190; four keys and three gaps down
  // give 4 * 32 + 3 * 5 = 143.
  EXPECT_EQ(keypad_size(60, 32).x, 190);
  EXPECT_EQ(keypad_size(60, 32).y, 143);
  // Key 10 ("0") is in column 1, row 3.
  const ImRect zero = keypad_key_rect(0, 250, 100, 60, 32, 10);
  // The grid is 190 wide in a space of 250, which leaves (250 - 190) / 2 = 30 on the left; one
  // column on is a key and a gap, 60 + 5.
  EXPECT_FLOAT_EQ(zero.Min.x, 30 + 65);
  EXPECT_FLOAT_EQ(zero.Min.y, 100 + 3 * 37);
  EXPECT_FLOAT_EQ(zero.GetWidth(), 60);
  EXPECT_FLOAT_EQ(zero.GetHeight(), 32);
  const ImRect first = keypad_key_rect(0, 250, 100, 60, 32, 0);
  const ImRect last = keypad_key_rect(0, 250, 100, 60, 32, 11);
  EXPECT_FLOAT_EQ(first.Min.x - 0, 250 - last.Max.x);  // as much room on either side
}

TEST(KeypadGrid, LabelsInGridOrderAndAClickTheFrameAfterThePress) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  KeypadResponses keys;
  auto body = [&](app::Frame&) { keys = keypad_grid(p, "dial", 10, 290, 50, 90, 40); };
  ui.frame(body);
  std::string labels;
  for (const auto& k : keys) labels += k.label;
  EXPECT_EQ(labels, "123456789*0#");

  // The place comes from the same helper the first test pins down, so the pointer lands on index
  // 4, the "5", whatever the layout.
  const ImVec2 five = keypad_key_rect(10, 290, 50, 90, 40, 4).GetCenter();
  ui.move_mouse(five);
  ui.mouse_down();
  ui.frame(body);
  EXPECT_TRUE(keys[4].response.held);
  EXPECT_FALSE(keys[4].response.clicked);
  EXPECT_TRUE(drawn(p.sunken.im()));  // the pressed look
  ui.mouse_up();
  ui.frame(body);
  // The release is reported as a click by the pressed key alone; the other eleven must stay quiet.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].response.clicked, i == 4) << i;
}

TEST(VolumeSlider, ThePointerSetsHundredthsFromZeroTo150) {
  struct Case {
    float x;
    float volume;
  };
  // Track from 100 to 250: 150 points, one point per percent.
  for (const Case& c : {Case{100, 0.0f}, Case{250, 1.5f}, Case{50, 0.0f}, Case{400, 1.5f}, Case{200, 1.0f},
                        Case{175.4f, 0.75f}, Case{175.6f, 0.76f}}) {
    SCOPED_TRACE(c.x);
    // Positions beyond the track clamp to its ends, and those between round to the nearest
    // hundredth: 175.4 is 75.4 percent and gives 0.75, 175.6 gives 0.76.
    EXPECT_FLOAT_EQ(volume_at(c.x, 100, 250), c.volume);
  }
}

TEST(VolumeSlider, FillAndTooltipOfStoredValuesOutsideTheRange) {
  EXPECT_FLOAT_EQ(volume_fill_x(2.0f, 100, 250), 250);  // to the end of the track
  EXPECT_FLOAT_EQ(volume_fill_x(-0.5f, 100, 250), 100);  // no fill
  // The track spans 0 to 1.5, so 1.0 lies two thirds along it: 100 + 150 / 1.5 = 200.
  EXPECT_FLOAT_EQ(volume_fill_x(1.0f, 100, 250), 200);
  EXPECT_EQ(volume_percent_text(1.5f), "150%");
  EXPECT_EQ(volume_percent_text(0.0f), "0%");
  EXPECT_EQ(volume_percent_text(0.996f), "100%");
}

TEST(PrimaryButton, DisabledIsFadedAndIgnoresClicks) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    std::vector<bool> clicks;
    auto body = [&](app::Frame&) {
      ImGui::SetCursorScreenPos(ImVec2(20, 100));
      clicks.push_back(primary_button(p, "Sign in", enabled, 200).clicked);
    };
    // Away from the button, because hovering would change the accent colour looked for below.
    ui.move_mouse(ImVec2(5, 5));
    ui.frame(body);
    EXPECT_EQ(drawn(p.accent.im()), enabled);
    EXPECT_EQ(drawn(p.accent.faded(0.35f).im()), !enabled);
    // The frame above has already recorded an entry; only the press and release frames of the
    // click should be compared.
    clicks.clear();
    ui.click(ImVec2(120, 116), body);
    EXPECT_EQ(clicks, (std::vector<bool>{false, enabled}));
  }
}

TEST(PrimaryButton, IsThirtyTwoHighAndDarkerWhilePressed) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  Response r;
  auto body = [&](app::Frame&) {
    ImGui::SetCursorScreenPos(ImVec2(20, 100));
    r = primary_button(p, "Transfer", true, 120);
  };
  ui.move_mouse(ImVec2(60, 110));
  ui.frame(body);
  EXPECT_FLOAT_EQ(r.rect.GetHeight(), 32);
  EXPECT_FLOAT_EQ(r.rect.GetWidth(), 120);
  EXPECT_TRUE(drawn(p.accent.lighter().im()));
  ui.mouse_down();
  ui.frame(body);
  EXPECT_TRUE(drawn(p.accent.darker().im()));
  ui.mouse_up();
}

TEST(OutlineButton, FilledOnlyWhileHovered) {
  test::ImGuiHarness ui(true);
  const Palette& p = ui.palette();
  auto body = [&](app::Frame&) {
    ImGui::SetCursorScreenPos(ImVec2(20, 100));
    outline_button(p.raised, p.border, "Cancel", 120, p.text);
  };
  ui.move_mouse(ImVec2(5, 5));
  ui.frame(body);
  EXPECT_TRUE(drawn(p.border.im()));
  EXPECT_FALSE(drawn(p.raised.im()));
  ui.move_mouse(ImVec2(60, 110));
  ui.frame(body);
  EXPECT_TRUE(drawn(p.raised.im()));
}

TEST(RoundButton, ShrinksAndDarkensWhileHeldAndSensesNothingDisabled) {
  test::ImGuiHarness ui;
  const Palette& p = ui.palette();
  bool enabled = true;
  Response r;
  auto body = [&](app::Frame&) { r = round_button("b", ImVec2(150, 300), 27, p.success, enabled); };
  ui.move_mouse(ImVec2(150, 300));
  ui.frame(body);
  EXPECT_TRUE(drawn(p.success.lighter().im()));
  ui.mouse_down();
  ui.frame(body);
  EXPECT_TRUE(r.held);
  EXPECT_TRUE(drawn(p.success.darker().im()));
  ui.mouse_up();
  ui.frame(body);
  EXPECT_TRUE(r.clicked);

  // The body captures this flag by reference, so the same lambda draws a disabled button from here
  // on.
  enabled = false;
  std::vector<bool> clicks;
  ui.click(ImVec2(150, 300), [&](app::Frame& f) {
    body(f);
    clicks.push_back(r.clicked || r.hovered);
  });
  EXPECT_EQ(clicks, (std::vector<bool>{false, false}));
  EXPECT_TRUE(drawn(p.success.faded(0.35f).im()));
}

}  // namespace
}  // namespace zp::gui
