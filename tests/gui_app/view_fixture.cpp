/*
 * Drives an App one whole frame at a time: each pointer or key call changes the harness's input,
 * and frame() then runs the App's logic with that input before it draws the window. The checks at
 * the end read ImGui's draw data of the last frame, so a state changed between frames is seen only
 * after another one. The constructor already draws one, so there is something to read from the
 * start.
 */
#include "gui_app/view_fixture.h"

#include "gui/app/shell_app.h"

#include <imgui_internal.h>

#include <cstring>

namespace zp::gui::app::test {

settings::Settings signed_in() {
  settings::Settings s;
  settings::Profile p = settings::Profile::custom();
  p.server = "pbx.example.com";
  p.username = "alice";
  p.remember_password = true;
  s.profiles.push_back(p);
  s.onboarded = true;
  return s;
}

namespace {

bool dark_theme(const Given& given) { return !given.settings || given.settings->theme == settings::Theme::Dark; }

}  // namespace

// The theme is read from given before given is moved away. This relies on ui_ being declared
// before fx_ in the class, as members are built in that order.
ViewFixture::ViewFixture(Given given) : ui_(dark_theme(given)), fx_(std::move(given)) { frame(); }

void ViewFixture::frame() {
  ui_.bare_frame([&](Frame& f) {
    FrameKeyboard keys(f);  // the keyboard as the window hands it to the App
    fx_.frame_with(keys);
    fx_.app().ui(f);
  });
}

void ViewFixture::hover(ImVec2 at) {
  ui_.move_mouse(at);
  frame();
}

void ViewFixture::click(ImVec2 at, int button) {
  hover(at);
  ui_.mouse_down(button);
  frame();
  ui_.mouse_up(button);
  frame();
}

void ViewFixture::double_click(ImVec2 at) {
  click(at);
  ui_.mouse_down();
  frame();
  ui_.mouse_up();
  frame();
}

void ViewFixture::press(ImVec2 at) {
  hover(at);
  ui_.mouse_down();
  frame();
}

void ViewFixture::drag_to(ImVec2 at) {
  ui_.move_mouse(at);
  frame();
}

void ViewFixture::release() {
  ui_.mouse_up();
  frame();
}

void ViewFixture::key(int glfw_key, int glfw_mods) {
  ui_.key_down(glfw_key, glfw_mods);
  frame();
  ui_.key_up(glfw_key);
  frame();
}

void ViewFixture::type(const std::string& text) {
  ui_.type(text);
  frame();
}

// On the dial page of a 300 x 540 window this gives (12, 40) to (288, 490); a call hides the tabs
// and moves the bottom to 534.
ImRect ViewFixture::central() {
  const bool call_shown = !app().call_view.idle();
  const bool header = call_shown || app().page != Page::SignIn;
  const bool tabs = header && !call_shown;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float top = header ? 34 : 0;
  const float bottom = tabs ? display.y - 44 : display.y;
  return ImRect(ImVec2(12, top + 6), ImVec2(display.x - 12, bottom - 6));
}

namespace {

template <class Fn>
bool any_vertex(const ImRect& rect, const char* window, Fn&& fn) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    if (window && (!list->_OwnerName || std::strcmp(list->_OwnerName, window) != 0)) continue;
    // Only vertices count: a shape that covers rect with all its corners outside is not found.
    for (const ImDrawVert& v : list->VtxBuffer)
      if (rect.Contains(v.pos) && fn(v.col)) return true;
  }
  return false;
}

}  // namespace

bool drawn_in(const ImRect& rect, ImU32 color) {
  return any_vertex(rect, nullptr, [&](ImU32 c) { return c == color; });
}

bool anything_drawn_in(const ImRect& rect, const char* window) {
  return any_vertex(rect, window, [](ImU32 c) { return (c & IM_COL32_A_MASK) != 0; });
}

}  // namespace zp::gui::app::test
