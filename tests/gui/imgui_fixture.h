// A real ImGui context without a window: the program's font atlas, the
// theme applied, frames run with scripted pointer, keys and characters. As
// with the window, a click pressed in frame N is reported in frame N + 1.
#pragma once

#include "gui/app/frame.h"
#include "gui/app/input_queue.h"
#include "gui/views/theme.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::test {

// The window's services, recorded.
class FakeWindow final : public app::Window {
 public:
  void request_attention(app::Attention kind) override { attention.push_back(kind); }
  void restore() override { ++restores; }
  void focus() override { ++focuses; }
  std::string clipboard_text() override { return clipboard; }
  void set_clipboard_text(const std::string& text) override { clipboard = text; }

  std::vector<app::Attention> attention;
  int restores = 0;
  int focuses = 0;
  std::string clipboard;
};

class ImGuiHarness {
 public:
  explicit ImGuiHarness(bool dark = false, ImVec2 display = ImVec2(300, 540));
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  using Body = std::function<void(app::Frame&)>;
  // One frame: `body` draws inside a window that covers the display.
  void frame(const Body& body = {});
  // One frame in which `body` makes windows of its own, as the application
  // does; no window of the harness's is in the way.
  void bare_frame(const Body& body);

  // Input for the next frame.
  void move_mouse(ImVec2 at) { io().MousePos = at; }
  void mouse_down(int button = 0) { io().MouseDown[button] = true; }
  void mouse_up(int button = 0) { io().MouseDown[button] = false; }
  // Presses at `at` in one frame and releases in the next, drawing `body`
  // in both.
  void click(ImVec2 at, const Body& body, int button = 0);
  // A key (GLFW code) goes down with modifiers (GLFW_MOD_* bits), or up.
  void key_down(int glfw_key, int glfw_mods = 0);
  void key_up(int glfw_key);
  // Characters typed (UTF-8).
  void type(const std::string& text);
  void paste_event(const std::string& text) { pending_.push_back(app::InputEvent::pasted(text)); }
  // Keys and characters as the window system reports them, through the
  // window's input queue: each reaches ImGui and the frame's events in the
  // frame the window would hand it on in. A key is pressed with the
  // modifiers (GLFW_MOD_* bits) and released.
  void queue_key(int glfw_key, int glfw_mods = 0);
  void queue_text(const std::string& text);
  // Some queued input waits for a later frame.
  bool input_waiting() const { return input_.waiting(); }

  const Palette& palette() const { return palette_; }
  FakeWindow& window() { return window_; }
  // What the last frame asked for.
  std::optional<app::Frame::Clock::time_point> repaint_at() const { return repaint_at_; }
  bool paste_requested() const { return paste_requested_; }
  app::Frame::Clock::time_point now() const { return now_; }

 private:
  void run(const Body& body, bool in_window);
  // This harness's input, also while another harness's context is current.
  ImGuiIO& io() {
    ImGui::SetCurrentContext(context_);
    return ImGui::GetIO();
  }

  // Hands queued input to ImGui as the GLFW backend does, and to the
  // frame's events as the window does.
  class Feed final : public app::InputQueue::Sink {
   public:
    explicit Feed(ImGuiHarness& h) : h_(h) {}
    void key(const app::KeyInput& key) override;
    void character(unsigned codepoint) override;

   private:
    ImGuiHarness& h_;
  };
  void feed();

  Palette palette_;
  FakeWindow window_;
  app::InputQueue input_;
  ImGuiContext* context_ = nullptr;
  std::vector<app::InputEvent> pending_;
  app::Frame::Clock::time_point now_;
  std::optional<app::Frame::Clock::time_point> repaint_at_;
  bool paste_requested_ = false;
};

// Colours used by the vertices of the last frame's draw data.
std::vector<ImU32> drawn_colors();
bool drawn(ImU32 color);

// A text of the last frame, read back from what was drawn: each glyph is a
// quad whose texture corners name it in the font atlas, and the pen's
// advance from one glyph to the next tells the spaces between them (a space
// draws nothing). Texts drawn one after the other on the same line, in the
// same font, size and colour, read as one text only when the second starts
// where the pen of the first stopped, give or take a few spaces.
struct DrawnText {
  std::string text;
  ImVec2 pos;        // the pen's start: the left end of the line's top
  float width = 0;   // how far the pen went
  ImRect rect;       // what its glyphs cover
  float size = 0;    // the font height it was drawn at (the line's height)
  ImU32 color = 0;
  std::string window;  // the window whose draw list holds it

  // The middle of the box the text was laid out in.
  ImVec2 center() const { return ImVec2(pos.x + width / 2, pos.y + size / 2); }
};
// In drawing order.
std::vector<DrawnText> drawn_texts();
// The texts of the windows whose name begins with `window` ("" for all).
std::vector<std::string> texts_of(const std::vector<DrawnText>& texts, const std::string& window = "");
// The first text equal to `text` in a window whose name begins with
// `window`, or none.
const DrawnText* find_text(const std::vector<DrawnText>& texts, const std::string& text, const std::string& window = "");
// The windows that drew anything in the last frame, in drawing order.
std::vector<std::string> drawn_windows();

}  // namespace zp::gui::test
