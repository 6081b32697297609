#include "gui/app/glfw_input.h"
#include "gui/app/shell_window.h"

#include <backends/imgui_impl_glfw.h>
#include <imgui_internal.h>

#include <cfloat>

namespace zp::gui::app {

void Shell::install_callbacks() {
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int focused) {
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
    of(w).schedule_.input();
  });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
    of(w).schedule_.input();
  });
  // ImGui reads the pointer's position itself at each frame.
  glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { of(w).schedule_.input(); });
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
    of(w).schedule_.input();
  });
  glfwSetScrollCallback(window_, [](GLFWwindow* w, double dx, double dy) {
    ImGui_ImplGlfw_ScrollCallback(w, dx, dy);
    of(w).schedule_.input();
  });
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    of(w).on_key(key, scancode, action, mods);
  });
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
    ImGui_ImplGlfw_CharCallback(w, c);
    char utf8[5] = {};
    ImTextCharToUtf8(utf8, c);
    of(w).events_.push_back(InputEvent::typed(utf8));
    of(w).schedule_.input();
  });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).schedule_.repaint_at(Clock::now()); });
  glfwSetFramebufferSizeCallback(window_,
                                 [](GLFWwindow* w, int, int) { of(w).schedule_.repaint_at(Clock::now()); });
  glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float, float) { of(w).on_content_scale(); });
  glfwSetWindowPosCallback(window_, [](GLFWwindow* w, int, int) { of(w).dirty_ = true; });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).dirty_ = true; });
}

void Shell::on_key(int key, int scancode, int action, int mods) {
  schedule_.input();
  if (key < 0) return;  // a key GLFW has no name for; ImGui ignores it too
  if (action != GLFW_RELEASE) {
    events_.push_back(InputEvent::key_press(key_from_glfw(key), mods_from_glfw(mods), action == GLFW_REPEAT, key));
    // Cmd+V with no text field to take it: the application gets the
    // clipboard's text (a focused field pastes by itself).
    const int held = mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER | GLFW_MOD_ALT);
    if (key == GLFW_KEY_V && held == glfw_cmd_mod() && !text_field_active_)
      events_.push_back(InputEvent::pasted(clipboard_text()));
  }
  keys_for_imgui_.push_back({key, scancode, action, mods});
  feed_keys();
}

void Shell::feed_keys() {
  while (!keys_for_imgui_.empty()) {
    const KeyInput k = keys_for_imgui_.front();
    if (k.action == GLFW_RELEASE && pressed_since_frame_) break;
    if (k.action == GLFW_PRESS) pressed_since_frame_ = true;
    ImGui_ImplGlfw_KeyCallback(window_, k.key, k.scancode, k.action, k.mods);
    keys_for_imgui_.pop_front();
  }
  if (!keys_for_imgui_.empty()) schedule_.input();
}

// ImGui's GLFW backend works in screen coordinates, which are pixels
// outside macOS: the views work in points.
void Shell::to_points() {
  const float u = units_per_point_;
  if (u == 1) return;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(io.DisplaySize.x / u, io.DisplaySize.y / u);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * u, io.DisplayFramebufferScale.y * u);
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / u, io.MousePos.y / u);
}

}  // namespace zp::gui::app
