// The shell's window, its OpenGL context and ImGui, and the loop: what
// shell.cpp (lifecycle, loop, window services) and shell_input.cpp (the
// window system's callbacks) share. Only these two files include it.
#pragma once

#include "gui/app/font_texture.h"
#include "gui/app/gl.h"
#include "gui/app/input_queue.h"
#include "gui/app/repaint_schedule.h"
#include "gui/app/shell.h"

#include <imgui.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app {

class Shell final : public Window {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Shell(const WindowOptions& options) : options_(options), waker_([] { glfwPostEmptyEvent(); }) {}
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Result<void> open();
  void run(const AppCreator& create);

  void request_attention(Attention kind) override;
  void restore() override;
  void focus() override;
  std::string clipboard_text() override;
  void set_clipboard_text(const std::string& text) override;

 private:
  static Shell& of(GLFWwindow* w) { return *static_cast<Shell*>(glfwGetWindowUserPointer(w)); }
  void install_callbacks();
  void on_key(int key, int scancode, int action, int mods);
  void feed_input();
  void on_content_scale();
  void install_fonts(std::unique_ptr<ImFontAtlas> atlas);
  void apply_units();
  void restore_geometry();
  void save_geometry();
  void draw_frame(Clock::time_point now);
  void to_points();
  void save_all();

  WindowOptions options_;
  Waker waker_;
  GLFWwindow* window_ = nullptr;
  bool glfw_up_ = false;
  bool imgui_up_ = false;
  float units_per_point_ = 1;   // screen coordinates per point (1 on macOS)
  float pixels_per_point_ = 1;  // framebuffer pixels per point: the fonts' scale

  ImFontAtlas stand_in_atlas_;  // ImGui's until the real fonts are in
  std::unique_ptr<ImFontAtlas> atlas_;
  FontTexture font_texture_;

  std::unique_ptr<Application> app_;
  RepaintSchedule schedule_;
  std::vector<InputEvent> events_;  // for the next frame
  // Keys and typed characters reach ImGui and events_ through this queue,
  // in the order they came, each in a frame that ImGui reads right.
  InputQueue input_;
  // Where the queue hands them on.
  class Feed final : public InputQueue::Sink {
   public:
    explicit Feed(Shell& shell) : shell_(shell) {}
    void key(const KeyInput& key) override;
    void character(unsigned codepoint) override;

   private:
    Shell& shell_;
  };
  bool text_field_active_ = false;                  // in the last frame drawn
  // A paste the application asked for, waiting for a text field to hold
  // the keyboard (one asked to take focus holds it a frame later).
  bool paste_wanted_ = false;
  int paste_waited_ = 0;  // frames
  bool dirty_ = false;                      // something may have changed since the last save
  Clock::time_point next_save_{};
};

}  // namespace zp::gui::app
