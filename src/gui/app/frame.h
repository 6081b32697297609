// What the window offers the application during one frame: the input
// events of the frame in order, the keyboard shortcuts it may take for
// itself, repaint requests, and the window's services (attention, restore,
// focus, clipboard). Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app {

// The keys the program reacts to by itself; every other key is Other.
enum class Key { Enter, Escape, Backspace, M, V, Num1, Num2, Num3, Num4, Other };

// Modifier bits. Cmd is the command key on macOS and Ctrl elsewhere; Ctrl
// is the control key where it is not Cmd (macOS).
namespace mods {
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kCmd = 1;
inline constexpr unsigned kShift = 2;
inline constexpr unsigned kAlt = 4;
inline constexpr unsigned kCtrl = 8;
}  // namespace mods

struct InputEvent {
  enum class Kind { Text, Paste, Key };
  Kind kind = Kind::Text;
  std::string text;   // Text: one typed character (UTF-8); Paste: the pasted text
  Key key = Key::Other;
  unsigned mods = 0;  // mods:: bits held with the key
  bool repeat = false;
  int native = -1;    // the window system's key code (ImGui's key index)

  static InputEvent typed(std::string text) { return {Kind::Text, std::move(text)}; }
  static InputEvent pasted(std::string text) { return {Kind::Paste, std::move(text)}; }
  static InputEvent key_press(Key key, unsigned mods, bool repeat, int native) {
    return {Kind::Key, {}, key, mods, repeat, native};
  }
};

// A key with its modifiers. Shift is ignored when matching, as shortcuts
// are taken by the key's meaning; the other modifiers must match exactly.
struct Shortcut {
  unsigned mods = mods::kNone;
  Key key = Key::Other;
};
bool matches(const Shortcut& shortcut, const InputEvent& event);

enum class Attention { Critical, Informational };

// The window's services, for the application's whole run.
class Window {
 public:
  virtual ~Window() = default;
  virtual void request_attention(Attention kind) = 0;
  // Un-minimises the window (a window that is not minimised stays as it is).
  virtual void restore() = 0;
  virtual void focus() = 0;
  // Empty when the clipboard holds no text.
  virtual std::string clipboard_text() = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
};

class Frame {
 public:
  using Clock = std::chrono::steady_clock;

  Frame(Window& window, std::vector<InputEvent> events, Clock::time_point now)
      : window_(window), events_(std::move(events)), now_(now) {}

  // Typed characters, pastes and key presses (repeats included) since the
  // last frame, in order, less the shortcuts consumed so far.
  const std::vector<InputEvent>& events() const { return events_; }
  // A key press of `key` (any modifiers, repeats included) is among them.
  bool key_pressed(Key key) const;

  // A text field holds the keyboard: typing goes to it.
  bool wants_keyboard() const;

  // Takes the first press of `shortcut` out of this frame's events and out
  // of ImGui's key state, so that no widget sees it in this frame. Call it
  // after ImGui::NewFrame and before the widgets; true when it was pressed.
  bool consume_shortcut(Shortcut shortcut);

  // Another frame right after this one, or after `delay`. The earliest
  // request wins until it is served.
  void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
  void request_repaint_after(std::chrono::milliseconds delay);
  std::optional<Clock::time_point> repaint_at() const { return repaint_at_; }

  // Types the clipboard's text into the text field that holds the keyboard
  // (a field this frame asks to take focus holds it a frame later); when no
  // field holds it within two frames, it arrives as a Paste event.
  void request_paste() { paste_requested_ = true; }
  bool paste_requested() const { return paste_requested_; }

  Window& window() { return window_; }
  // The frame's start.
  Clock::time_point now() const { return now_; }
  // ImGui's input time in seconds (the time of this frame since start).
  double time() const;
  // The pointing-hand cursor for this frame.
  void set_pointing_hand() const;

 private:
  Window& window_;
  std::vector<InputEvent> events_;
  Clock::time_point now_;
  std::optional<Clock::time_point> repaint_at_;
  bool paste_requested_ = false;
};

}  // namespace zp::gui::app
