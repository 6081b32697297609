/*
 * Answers a frame's questions about its key events and ImGui's input state, and collects the
 * earliest repaint time. Consuming a shortcut changes both the event list and ImGui's key table,
 * so the two agree on what was pressed.
 */
#include "gui/app/frame.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>

namespace zp::gui::app {

// Shift is masked from both sides: Cmd+Shift+M (1|2 = 3) becomes 1 and matches Cmd+M.
bool matches(const Shortcut& shortcut, const InputEvent& event) {
  return event.kind == InputEvent::Kind::Key && event.key == shortcut.key &&
         (event.mods & ~mods::kShift) == (shortcut.mods & ~mods::kShift);
}

bool Frame::key_pressed(Key key) const {
  return std::any_of(events_.begin(), events_.end(),
                     [key](const InputEvent& e) { return e.kind == InputEvent::Kind::Key && e.key == key; });
}

bool Frame::wants_keyboard() const { return ImGui::GetIO().WantTextInput; }

bool Frame::consume_shortcut(Shortcut shortcut) {
  auto it = std::find_if(events_.begin(), events_.end(), [&](const InputEvent& e) { return matches(shortcut, e); });
  if (it == events_.end()) return false;
  // ImGui reads keys from its key-down table: a key up with no time held is
  // a key nobody pressed. It stays so until pressed again.
  ImGuiIO& io = ImGui::GetIO();
  // The default native code of -1, or one past the table, has no entry to reset; the event is
  // still removed.
  if (it->native >= 0 && it->native < static_cast<int>(std::size(io.KeysDown))) {
    io.KeysDown[it->native] = false;
    io.KeysDownDuration[it->native] = -1.0f;
  }
  events_.erase(it);
  return true;
}

void Frame::request_repaint_after(std::chrono::milliseconds delay) {
  const Clock::time_point at = now_ + delay;
  if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

double Frame::time() const { return ImGui::GetTime(); }

void Frame::set_pointing_hand() const { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

}  // namespace zp::gui::app
