// The shell as the program will start it, with an application that draws an
// empty page: the window, the fonts, the theme. Prints "frame N" on
// standard output for every frame it draws, so that a benchmark can count
// frames drawn while idle.
#include "gui/app/native_options.h"
#include "gui/app/shell.h"
#include "gui/views/theme.h"

#include <imgui.h>

#include <cstdio>

namespace {

using namespace zp::gui;

class Empty final : public app::Application {
 public:
  void logic(app::Frame&) override {
    if (!themed_) apply_theme(light_palette());
    themed_ = true;
    std::printf("frame %ld\n", ++frames_);
    std::fflush(stdout);
  }
  void ui(app::Frame&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
  }
  void save() override {}
  void on_exit() override {}

 private:
  bool themed_ = false;
  long frames_ = 0;
};

}  // namespace

int main() {
  auto r = app::run_native(app::native_options(), [](app::CreationContext&) { return std::make_unique<Empty>(); });
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}
