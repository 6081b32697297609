// What the application asks of the world around it, as small interfaces:
// the window (repaints, attention, focus), the keyboard input of a frame,
// the tone players and the clocks. The window loop and the sound system
// provide them; tests record what is asked.
#pragma once

#include "gui/app/frame.h"
#include "media/tones/tone_player.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace zp::gui::app {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // A frame `delay` from now (the earliest request wins).
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
  virtual void request_attention(Attention kind) = 0;
  virtual void restore() = 0;  // un-minimise
  virtual void focus() = 0;
};

// The keyboard shortcuts the application takes before any widget sees them.
// Cmd is the command key on macOS and Ctrl elsewhere.
enum class AppKey : std::uint8_t {
  Enter, Escape, Backspace, CmdBackspace, CmdM, Cmd1, Cmd2, Cmd3, Cmd4,
};

struct TextTyped {
  std::string text;
};
struct Pasted {
  std::string text;
};
using KeyEvent = std::variant<TextTyped, Pasted>;

// One frame's keyboard input as the application sees it.
class KeyboardInput {
 public:
  virtual ~KeyboardInput() = default;
  // A text field has the keyboard focus: typing goes there.
  virtual bool text_field_focused() const = 0;
  // Typed text and pastes, in the order they came.
  virtual const std::vector<KeyEvent>& events() const = 0;
  // Whether the shortcut was pressed this frame; taken out of the input so
  // that no widget sees it.
  virtual bool consume(AppKey key) = 0;
};

// A tone player as the application uses it.
class TonePort {
 public:
  virtual ~TonePort() = default;
  virtual void send(media::tones::ToneCmd command) = 0;  // dropped when the player is gone
  void play(media::tones::Tone tone) { send(media::tones::tone_cmd::Play{tone}); }
  void stop() { send(media::tones::tone_cmd::Stop{}); }
};

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  // Seconds since the Unix epoch, 0 before 1970.
  std::function<std::int64_t()> unix_seconds;
};

}  // namespace zp::gui::app
