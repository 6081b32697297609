// zp_gallery [light|dark]: a window with the gallery page, for screenshots
// (tools/gallery.sh). It closes itself when sent SIGTERM or SIGINT.
#include "gallery_page.h"

#include "gui/app/native_options.h"
#include "gui/app/shell.h"

#include <GLFW/glfw3.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

using namespace zp;

// A signal handler may do very little, but writing a flag of this type is allowed. The handlers
// set it and logic() polls it.
volatile std::sig_atomic_t stop_requested = 0;

// Shows the one page: logic() sets the theme and watches for the stop flag, ui() draws, and there
// is no state to save.
class Gallery final : public gui::app::Application {
 public:
  explicit Gallery(bool dark) : palette_(gui::palette(dark)) {}
  void logic(gui::app::Frame& frame) override {
    // Done on the first call only; themed_ keeps later frames from repeating it.
    if (!themed_) gui::apply_theme(palette_);
    themed_ = true;
    // This only marks the window for closing; ending the loop is left to whoever runs it.
    if (stop_requested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    frame.request_repaint_after(std::chrono::milliseconds(200));  // to notice the signal
  }
  void ui(gui::app::Frame&) override {
    const ImGuiIO& io = ImGui::GetIO();
    // Placed at the origin with the size of the display, the ImGui window fills the native one.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    gallery::draw_gallery(palette_);
    ImGui::End();
  }
  void save() override {}
  void on_exit() override {}

 private:
  gui::Palette palette_;
  bool themed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Any other argument, or none, gives the light palette.
  const bool dark = argc > 1 && std::strcmp(argv[1], "dark") == 0;
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  gui::app::WindowOptions options = gui::app::native_options();
  options.title = "zemtalPhone gallery";
  // Equal minimum and maximum sizes fix the window at 660 by 880, so screenshots match in size.
  options.inner_size = options.min_inner_size = options.max_inner_size = {660, 880};
  auto r = gui::app::run_native(options, [dark](gui::app::CreationContext&) { return std::make_unique<Gallery>(dark); });
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}
