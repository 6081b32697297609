/*
 * Drives the account page frame by frame and works out where its controls lie. The constructor
 * runs a bare frame to learn the content's origin and width, then opens the page; the input
 * methods pass events to the harness and end with a draw, so a test sees the page after it has
 * reacted. Most points are pure arithmetic on origin_, width_ and the constants below, which
 * repeat the page's layout and must change along with it. combo_row and menu_row read the open
 * popup from ImGui's internals instead.
 */
#include "gui_app/account_page_fixture.h"

#include "gui/views/account_page.h"
#include "gui/views/fonts.h"
#include "gui/views/settings_controls.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

namespace zp::gui::app::test {

namespace {

constexpr float kSegmentTop = 4, kSegmentHeight = 34, kAfterSegments = 10, kGap = 6;
// The step from row to row is the row's height plus kGap: 26 + 6 = 32.
constexpr float kRow = 26, kRowStep = 32;
constexpr float kLabelColumn = 86;

}  // namespace

// Fields not set here, such as the domain, the transport and the auth user, keep what
// Profile::custom() gives them.
settings::Profile account(std::string name, std::string user, std::string server) {
  settings::Profile p = settings::Profile::custom();
  p.name = std::move(name);
  p.username = std::move(user);
  p.server = std::move(server);
  p.remember_password = true;
  return p;
}

// active is stored unchecked and must be an index into profiles.
settings::Settings accounts(std::vector<settings::Profile> profiles, std::size_t active) {
  settings::Settings s;
  s.profiles = std::move(profiles);
  s.active = active;
  s.onboarded = true;
  return s;
}

// f is declared before ui, so the App is built before the harness and outlives it. The measuring
// frame draws no page, which leaves the cursor at the top left of the content.
AccountPageFixture::AccountPageFixture(Given given, bool dark) : f(std::move(given)), ui(dark) {
  ui.frame([&](Frame&) {
    origin_ = ImGui::GetCursorScreenPos();
    width_ = ImGui::GetContentRegionAvail().x;
  });
  app().page = Page::Account;
  draw();
}

void AccountPageFixture::draw() {
  ui.frame([&](Frame& frame) { account_page(app(), ui.palette(), frame); });
}

void AccountPageFixture::click(ImVec2 at) {
  ui.click(at, [&](Frame& frame) { account_page(app(), ui.palette(), frame); });
  // The click takes effect during the release frame; this frame shows its outcome, such as a list
  // that has just opened.
  draw();
}

void AccountPageFixture::type(const std::string& text) {
  ui.type(text);
  draw();
}

// Press and release get a frame each, so the page sees the key go down and come up before the next
// input.
void AccountPageFixture::key(int glfw_key, int glfw_mods) {
  ui.key_down(glfw_key, glfw_mods);
  draw();
  ui.key_up(glfw_key);
  draw();
}

void AccountPageFixture::retype(ImVec2 field, const std::string& text) {
  click(field);
  key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  type(text);
}

void AccountPageFixture::choose(ImVec2 combo, int entry) {
  click(combo);
  // The row can be located only now: the first click has opened the list and drawn it, so its
  // window exists.
  click(combo_row(entry));
}

void AccountPageFixture::enter_number(ImVec2 field, const std::string& text) {
  // Longer than a double click since the last click, so that the next two
  // clicks are the double click.
  for (int i = 0; i < 25; ++i) draw();
  click(field);
  click(field);
  key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  type(text);
  // Enter ends the text editing and commits the number.
  key(GLFW_KEY_ENTER);
}

float AccountPageFixture::field_width() const { return gui::field_width(width_); }

// Each segment takes half the width, so the centres lie at a quarter and three quarters: 69 and
// 207 for a width of 276. Vertically that is 4 + 17 = 21 below the origin.
ImVec2 AccountPageFixture::segment(int i) const {
  return ImVec2(origin_.x + width_ / 2 * (static_cast<float>(i) + 0.5f), origin_.y + kSegmentTop + kSegmentHeight / 2);
}

// Adds up to 94 below the origin: 4 + 34 + 6 + 10 + 26 + 6 + 8.
float AccountPageFixture::section_top() const {
  // The page's selector, then the sections' selector (26 high) and 8.
  return origin_.y + kSegmentTop + kSegmentHeight + kGap + kAfterSegments + 26 + kGap + 8;
}

// Five equal segments, so the first centre lies at a tenth of the width. The row starts 54 below
// the origin and its middle is at 67.
ImVec2 AccountPageFixture::section(int i) const {
  const float top = origin_.y + kSegmentTop + kSegmentHeight + kGap + kAfterSegments;
  return ImVec2(origin_.x + width_ / 5 * (static_cast<float>(i) + 0.5f), top + 13);
}

// The two buttons take the last 68 pixels of the row, and the chooser fills the rest: at a width
// of 276 its centre is at x = 104.
ImVec2 AccountPageFixture::profile_chooser() const {
  return ImVec2(origin_.x + (width_ - 68) / 2, origin_.y + kSegmentTop + kSegmentHeight + kGap + kAfterSegments + 13);
}

ImVec2 AccountPageFixture::add_button() const {
  const ImVec2 c = profile_chooser();
  return ImVec2(origin_.x + width_ - 68 + 4 + 13, c.y);
}

ImVec2 AccountPageFixture::delete_button() const {
  // Right of "+": wider when armed, so its left part is where to click.
  const ImVec2 c = profile_chooser();
  return ImVec2(origin_.x + width_ - 68 + 4 + 26 + 4 + 10, c.y);
}

// The first row starts 25 below the chooser's centre: half a row, 13, and two gaps of 6. Row
// centres then lie 105, 137, 169 and so on below the origin. The x is 20 pixels into the control,
// which hits it at any width.
ImVec2 AccountPageFixture::form_field(int row) const {
  const float top = profile_chooser().y + 13 + kGap + kGap;
  return ImVec2(origin_.x + kLabelColumn + 20, top + kRowStep * static_cast<float>(row) + kRow / 2);
}

ImVec2 AccountPageFixture::form_check(int row) const {
  const ImVec2 f = form_field(row);
  return ImVec2(origin_.x + kLabelColumn + 13, f.y);
}

// grid_top is a screen coordinate here; section_top() isn't added to it. A negative x_in_field
// means the usual 20 pixels into the control.
ImVec2 AccountPageFixture::section_field(float grid_top, int row, float x_in_field) const {
  const float x = x_in_field < 0 ? 20 : x_in_field;
  return ImVec2(origin_.x + kLabelColumn + x, grid_top + kRowStep * static_cast<float>(row) + kRow / 2);
}

// Measured from the page's left edge, not from the label column as in form_check.
ImVec2 AccountPageFixture::section_check(float top, int line) const {
  return ImVec2(origin_.x + 13, top + kRowStep * static_cast<float>(line) + kRow / 2);
}

ImVec2 AccountPageFixture::combo_row(int i) const {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  EXPECT_FALSE(g.OpenPopupStack.empty()) << "no list is open";
  // EXPECT_FALSE records the failure but goes on, so this return keeps back() from being called on
  // an empty stack. The point outside the window makes the click that follows hit nothing.
  if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return ImVec2(-1, -1);
  const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  // List entries are plain text lines, 13 + 6 = 19 apart with the app's style, while the buttons
  // in menu_row have frames and lie 26 + 6 = 32 apart.
  const float line = ImGui::GetTextLineHeight() + g.Style.ItemSpacing.y;
  return ImVec2(popup->Pos.x + popup->Size.x / 2,
                popup->Pos.y + g.Style.WindowPadding.y + line * static_cast<float>(i) + ImGui::GetTextLineHeight() / 2);
}

ImVec2 AccountPageFixture::menu_row(int i) const {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  EXPECT_FALSE(g.OpenPopupStack.empty()) << "no menu is open";
  if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return ImVec2(-1, -1);
  const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  const float row = ImGui::GetFrameHeight() + g.Style.ItemSpacing.y;
  return ImVec2(popup->Pos.x + popup->Size.x / 2,
                popup->Pos.y + g.Style.WindowPadding.y + row * static_cast<float>(i) + ImGui::GetFrameHeight() / 2);
}

}  // namespace zp::gui::app::test
