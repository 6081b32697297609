/*
 * Carries GLFW's callbacks to ImGui and to the application's event list, and asks the schedule for
 * a frame. Focus, pointer buttons and scrolling go straight to ImGui. Keys and characters pass
 * through one queue, which may hold some back until a frame has been drawn, so both receivers get
 * them in the same order.
 */
#include "gui/app/glfw_input.h"
#include "gui/app/shell_window.h"

#include <backends/imgui_impl_glfw.h>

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
    of(w).input_.push_character(c);
    of(w).feed_input();
    of(w).schedule_.input();
  });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { of(w).schedule_.repaint_at(Clock::now()); });
  glfwSetFramebufferSizeCallback(window_,
                                 [](GLFWwindow* w, int, int) { of(w).schedule_.repaint_at(Clock::now()); });
  glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float, float) { of(w).on_content_scale(); });
  // Moving the window needs no new frame, but its geometry has to reach the next autosave.
  glfwSetWindowPosCallback(window_, [](GLFWwindow* w, int, int) { of(w).dirty_ = true; });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { of(w).dirty_ = true; });
}

void Shell::on_key(int key, int scancode, int action, int mods) {
  schedule_.input();
  if (key < 0) return;  // a key GLFW has no name for; ImGui ignores it too
  input_.push(KeyInput{key, scancode, action, mods});
  feed_input();
}

void Shell::feed_input() {
  Feed feed(*this);
  input_.feed(feed);
  // What the queue still holds needs another frame: draw_frame() feeds it again when that frame is
  // done.
  if (input_.waiting()) schedule_.input();
}

void Shell::Feed::key(const KeyInput& k) {
  // ImGui gets each key, also one that makes no event for the application.
  ImGui_ImplGlfw_KeyCallback(shell_.window_, k.key, k.scancode, k.action, k.mods);
  const std::optional<InputEvent> event = key_event(k);
  if (!event) return;
  shell_.events_.push_back(*event);
  // Cmd+V with no text field to take it: the application gets the
  // clipboard's text (a focused field pastes by itself).
  const int held = k.mods & (GLFW_MOD_CONTROL | GLFW_MOD_SUPER | GLFW_MOD_ALT);
  // Shift and the lock keys are masked out, so Cmd+Shift+V counts too, while an added Alt does not
  // match.
  if (k.key == GLFW_KEY_V && held == glfw_cmd_mod() && !shell_.text_field_active_)
    shell_.events_.push_back(InputEvent::pasted(shell_.clipboard_text()));
}

void Shell::Feed::character(unsigned codepoint) {
  ImGui_ImplGlfw_CharCallback(shell_.window_, codepoint);
  shell_.events_.push_back(typed_event(codepoint));
}

// ImGui's GLFW backend works in screen coordinates, which are pixels
// outside macOS: the views work in points.
void Shell::to_points() {
  const float u = units_per_point_;
  if (u == 1) return;
  ImGuiIO& io = ImGui::GetIO();
  // At 2 units per point a 600 x 1080 display with a framebuffer scale of 1 becomes 300 x 540 with
  // a scale of 2: the same number of pixels.
  io.DisplaySize = ImVec2(io.DisplaySize.x / u, io.DisplaySize.y / u);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * u, io.DisplayFramebufferScale.y * u);
  // ImGui marks an absent pointer with -FLT_MAX; divided, it would look like a real position.
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / u, io.MousePos.y / u);
}

}  // namespace zp::gui::app
