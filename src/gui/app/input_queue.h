// Keys and typed characters on their way from the window system to ImGui
// and the application, in the order they came.
//
// ImGui 1.86 keeps keys as a table of what is down, and its text field
// takes a frame's typed characters before the frame's keys. So an input
// that ImGui would misread in the same frame as an earlier one waits for
// the next frame, and everything after it waits too:
// - a release after a press that no frame has seen: the press would never
//   be seen, nor a shortcut whose modifier is let go before the next frame;
// - a press of a key whose release no frame has seen: the key would seem
//   held down, and the second press would never be seen;
// - a character after a press or repeat that no frame has seen: typed after
//   Backspace or Enter, it would land before it.
// The application's events of a frame are the inputs handed on for it, so
// the application sees them in the same frames as ImGui.
#pragma once

#include <deque>
#include <variant>
#include <vector>

namespace zp::gui::app {

// A key event as GLFW reports it.
struct KeyInput {
  int key = 0, scancode = 0, action = 0, mods = 0;
};

class InputQueue {
 public:
  // Takes the inputs when their frame comes, in order.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void key(const KeyInput& key) = 0;
    virtual void character(unsigned codepoint) = 0;
  };

  void push(const KeyInput& key) { inputs_.emplace_back(key); }
  void push_character(unsigned codepoint) { inputs_.emplace_back(codepoint); }
  // Hands `sink` every input that may go in before the next frame.
  void feed(Sink& sink);
  // A frame has seen everything fed so far.
  void frame_drawn() {
    pressed_ = keyed_ = false;
    released_.clear();
  }
  // Some input waits for a later frame.
  bool waiting() const { return !inputs_.empty(); }

 private:
  using Input = std::variant<KeyInput, unsigned>;  // a key, or a typed code point
  // Whether `input` may go in before the next frame.
  bool goes_now(const Input& input) const;

  std::deque<Input> inputs_;
  bool pressed_ = false;       // a press was fed since the last frame
  bool keyed_ = false;         // a press or a repeat was
  std::vector<int> released_;  // the keys released since the last frame
};

}  // namespace zp::gui::app
