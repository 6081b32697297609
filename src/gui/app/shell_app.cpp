/*
 * Translates each frame of the window loop into the window and keyboard ports that the App takes.
 * logic() builds both adapters on the stack around one Frame, so the App must not keep them after
 * the call. At closing, on_exit() ends the App and reports through the creator's flag whether the
 * worker finished in time.
 */
#include "gui/app/shell_app.h"

namespace zp::gui::app {

namespace {

using namespace std::chrono_literals;

// The frame's window as the App's port sees it.
class FrameWindow final : public WindowControl {
 public:
  explicit FrameWindow(Frame& frame) : frame_(frame) {}
  void repaint_after(std::chrono::milliseconds delay) override { frame_.request_repaint_after(delay); }
  void request_attention(Attention kind) override { frame_.window().request_attention(kind); }
  void restore() override { frame_.window().restore(); }
  void focus() override { frame_.window().focus(); }

 private:
  Frame& frame_;
};

Shortcut shortcut(AppKey key) {
  switch (key) {
    case AppKey::Enter: return {mods::kNone, Key::Enter};
    case AppKey::Escape: return {mods::kNone, Key::Escape};
    case AppKey::Backspace: return {mods::kNone, Key::Backspace};
    case AppKey::CmdBackspace: return {mods::kCmd, Key::Backspace};
    case AppKey::CmdM: return {mods::kCmd, Key::M};
    case AppKey::Cmd1: return {mods::kCmd, Key::Num1};
    case AppKey::Cmd2: return {mods::kCmd, Key::Num2};
    case AppKey::Cmd3: return {mods::kCmd, Key::Num3};
    case AppKey::Cmd4: return {mods::kCmd, Key::Num4};
  }
  // Reached only by a value outside the enum; without a default case the compiler can warn when a
  // new key is not handled.
  return {};
}

}  // namespace

FrameKeyboard::FrameKeyboard(Frame& frame) : frame_(frame) {
  // Events of other kinds are skipped; text and pastes keep their order.
  for (const InputEvent& e : frame.events()) {
    if (e.kind == InputEvent::Kind::Text) events_.emplace_back(TextTyped{e.text});
    if (e.kind == InputEvent::Kind::Paste) events_.emplace_back(Pasted{e.text});
  }
}

bool FrameKeyboard::consume(AppKey key) { return frame_.consume_shortcut(shortcut(key)); }

void ShellApp::logic(Frame& frame) {
  FrameWindow window(frame);
  FrameKeyboard keys(frame);
  app_->logic(window, keys);
}

void ShellApp::on_exit() {
  // Three seconds in all: the worker's end message, then its last breath.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  app_->on_exit();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // If on_exit() took 1.2 s, 1.8 s are left to wait; if it took 4 s, the negative rest becomes 0.
  worker_finished_ = app_->worker_finished(std::max(left, 0ms));
}

}  // namespace zp::gui::app
