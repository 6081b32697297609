// zp_screens SCREEN [light|dark]: the application's window showing one page
// or call screen, for screenshots (tools/screenshots.sh). The App is the
// program's own, brought to the screen by the events of the worker that
// stage.h plays to it; its commands go nowhere. It closes itself on SIGTERM
// or SIGINT.
#include "stage.h"

#include "gui/app/native_options.h"
#include "gui/app/shell.h"
#include "gui/app/shell_app.h"

#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using namespace zp;
using namespace std::chrono_literals;

volatile std::sig_atomic_t stop_requested = 0;

class Screen final : public gui::app::Application {
 public:
  Screen(stage::Stage& stage, std::unique_ptr<gui::app::ShellApp> shell, std::string screen)
      : stage_(stage), shell_(std::move(shell)), screen_(std::move(screen)) {}
  void logic(gui::app::Frame& frame) override {
    shell_->logic(frame);
    if (!arranged_) stage_.arrange(screen_, shell_->app());
    arranged_ = true;
    if (stop_requested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    frame.request_repaint_after(200ms);  // to notice the signal
  }
  void ui(gui::app::Frame& frame) override { shell_->ui(frame); }
  void save() override {}
  void on_exit() override { shell_->on_exit(); }

 private:
  stage::Stage& stage_;
  std::unique_ptr<gui::app::ShellApp> shell_;
  std::string screen_;
  bool arranged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !stage::screens().contains(argv[1])) {
    std::fprintf(stderr, "usage: zp_screens SCREEN [light|dark]\n");
    return 2;
  }
  const std::string screen = argv[1];
  const bool dark = !(argc > 2 && std::strcmp(argv[2], "light") == 0);
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });

  stage::Stage stage({.dark = dark});
  bool worker_finished = true;
  auto ran = gui::app::run_native(gui::app::native_options(), [&](gui::app::CreationContext&) {
    auto shell = std::make_unique<gui::app::ShellApp>(stage.enter(screen), worker_finished);
    return std::make_unique<Screen>(stage, std::move(shell), screen);
  });
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
    return 1;
  }
  return 0;
}
