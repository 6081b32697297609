// The App's window in the headless ImGui harness: every frame runs the App's
// logic (the test holds its bridge, clock and tone players, see AppFixture)
// with the frame's keyboard, as the window hands it on, and then draws the
// whole window, header and tab bar included, so the pages sit where the
// program puts them in a 300 x 540 window.
#pragma once

#include "gui/imgui_fixture.h"
#include "gui_app/app_fixture.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

namespace zp::gui::app::test {

// One custom account (alice at pbx.example.com, password remembered), past
// the sign-in page.
settings::Settings signed_in();

class ViewFixture {
 public:
  // The harness takes the theme the App's settings name (dark by default).
  explicit ViewFixture(Given given = {});

  App& app() { return fx_.app(); }
  AppFixture& fx() { return fx_; }
  gui::test::ImGuiHarness& ui() { return ui_; }
  // The App's palette, which its views draw with.
  Palette palette() { return gui::palette(app().settings.theme == settings::Theme::Dark); }

  // The App's logic, then its window.
  void frame();
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // The pointer moves there (a frame), the button goes down (a frame) and
  // up (a frame): the click is reported in the last one.
  void click(ImVec2 at, int button = 0);
  void double_click(ImVec2 at);
  void hover(ImVec2 at);
  // The pointer moves there and the primary button goes down (a frame).
  void press(ImVec2 at);
  void drag_to(ImVec2 at);  // with the button down (a frame)
  void release();           // a frame
  // A key goes down for a frame and up again.
  void key(int glfw_key, int glfw_mods = 0);
  // Characters typed, in one frame.
  void type(const std::string& text);

  // The central area, as the window lays it out for the App's state.
  ImRect central();

 private:
  gui::test::ImGuiHarness ui_;
  AppFixture fx_;
};

// Something of `color` was drawn inside `rect` in the last frame.
bool drawn_in(const ImRect& rect, ImU32 color);
// Something visible was drawn inside `rect` by the window named `window`.
bool anything_drawn_in(const ImRect& rect, const char* window);

}  // namespace zp::gui::app::test
