// The application as the window's loop drives it: each frame's window and
// keyboard are handed to the App through its ports.
#pragma once

#include "gui/app/app.h"
#include "gui/app/shell.h"

#include <memory>
#include <vector>

namespace zp::gui::app {

// A frame's keyboard as the App reads it: the typed text and pastes of the
// frame in order, and the shortcuts, taken out of the frame.
class FrameKeyboard final : public KeyboardInput {
 public:
  explicit FrameKeyboard(Frame& frame);
  bool text_field_focused() const override { return frame_.wants_keyboard(); }
  const std::vector<KeyEvent>& events() const override { return events_; }
  bool consume(AppKey key) override;

 private:
  Frame& frame_;
  std::vector<KeyEvent> events_;
};

class ShellApp final : public Application {
 public:
  // `worker_finished` is set when the window closes: whether the worker
  // had finished altogether. If not, the process must leave without its
  // static destructors (bridge::leave_without_worker).
  ShellApp(std::unique_ptr<App> app, bool& worker_finished) : app_(std::move(app)), worker_finished_(worker_finished) {}

  void logic(Frame& frame) override;
  void ui(Frame& frame) override { app_->ui(frame); }
  void save() override { app_->save(); }
  void on_exit() override;

  App& app() { return *app_; }

 private:
  std::unique_ptr<App> app_;
  bool& worker_finished_;
};

}  // namespace zp::gui::app
