// The CPU time of one frame of the pages and the in-call panel: the
// program's App (with 50 history entries and 500 log lines) brought to the
// dial page, the Recent list, the Log page and a connected call, each frame
// its logic, its window and ImGui's draw lists, in an ImGui context without
// a window (what the GPU driver then does is not counted). The pointer
// rests off the window. Per-frame CPU time of the thread, over
// ZP_BENCH_FRAMES frames (default 3000) after a warm-up: median and 99th
// percentile, in microseconds.
#include "stage.h"

#include "gui/app/app.h"
#include "gui/views/fonts.h"
#include "support/env_count.h"
#include "support/stats.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace zp::bench {
namespace {

using namespace std::chrono_literals;

unsigned frames_wanted() { return env_count("ZP_BENCH_FRAMES", 3000); }

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// What the window gives the App each frame: nothing asked of it is done.
class QuietWindow final : public gui::app::Window, public gui::app::WindowControl, public gui::app::KeyboardInput {
 public:
  void request_attention(gui::app::Attention) override {}
  void restore() override {}
  void focus() override {}
  std::string clipboard_text() override { return {}; }
  void set_clipboard_text(const std::string&) override {}
  void repaint_after(std::chrono::milliseconds) override {}
  bool text_field_focused() const override { return false; }
  const std::vector<gui::app::KeyEvent>& events() const override { return events_; }
  bool consume(gui::app::AppKey) override { return false; }

 private:
  std::vector<gui::app::KeyEvent> events_;
};

void BM_PageFrame(benchmark::State& state, const std::string& screen) {
  static ImFontAtlas atlas;
  static const bool built = static_cast<bool>(gui::fonts::build_atlas(atlas, 1.0f));
  if (!built) {
    state.SkipWithError("no fonts");
    return;
  }
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(300, 540);
  io.DeltaTime = 1.0f / 60;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

  stage::Stage stage({.dark = true, .history = 50, .log_lines = 500});
  auto app = stage.enter(screen);
  QuietWindow window;
  auto frame = [&] {
    ImGui::NewFrame();
    gui::app::Frame f(window, {}, std::chrono::steady_clock::now());
    app->logic(window, window);
    app->ui(f);
    ImGui::Render();
  };
  frame();
  stage.arrange(screen, *app);
  for (int i = 0; i < 60; ++i) frame();

  const unsigned n = frames_wanted();
  std::vector<double> cpu_us;
  cpu_us.reserve(n);
  for (auto _ : state) {
    cpu_us.clear();
    for (unsigned i = 0; i < n; ++i) {
      const double before = thread_cpu_us();
      frame();
      cpu_us.push_back(thread_cpu_us() - before);
    }
  }
  const Summary s = summarize(cpu_us);
  state.SetIterationTime(s.median / 1e6);
  state.counters["median_us"] = s.median;
  state.counters["p99_us"] = s.p99;
  state.counters["max_us"] = s.max;
  state.counters["frames"] = static_cast<double>(s.n);
  app.reset();
  ImGui::DestroyContext(ctx);
}

const bool registered = [] {
  for (const char* screen : {"dial", "recent", "log", "connected"})
    benchmark::RegisterBenchmark((std::string("page_frame/") + screen).c_str(), BM_PageFrame, std::string(screen))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
}  // namespace zp::bench
