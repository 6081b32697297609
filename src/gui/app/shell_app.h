// The application as the window's loop drives it: each frame's window and
// keyboard are handed to the App through its ports.
#pragma once

#include "gui/app/app.h"
#include "gui/app/shell.h"

#include <memory>

namespace zp::gui::app {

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
