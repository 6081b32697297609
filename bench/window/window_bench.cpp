// The window, measured in one run beside its floor, on a private Xvfb with
// Mesa's software renderer:
// - floor: a bare GLFW window with an OpenGL 3.3 core context that draws
//   nothing (bench/window/floor); floor_draw: the same drawing one triangle
//   with a GLSL program, shown after its first frame (bench/window/
//   floor_draw); shell: the shell with the program's options, fonts and
//   theme, drawing an empty page (bench/window/empty).
// - map: from the spawn to the MapNotify of the first top-level window;
//   ZP_BENCH_ROUNDS rounds (default 10), the programs taking turns.
// - memory: VmRSS and RssAnon 5 s after the spawn; idle: CPU time,
//   voluntary context switches (all threads) and frames drawn over the next
//   20 s with no input (ZP_BENCH_IDLE_S sets it).
// - gallery frame: the CPU time of one frame of the gallery page, in the
//   shell under Xvfb (the whole process, software rendering included), and
//   ImGui's part alone in a context without a window.
#include "gallery_page.h"
#include "gui/app/native_options.h"
#include "gui/app/shell.h"
#include "gui/views/fonts.h"
#include "support/process_cpu.h"
#include "support/series.h"
#include "support/stats.h"
#include "support/x11/x_window.h"
#include "util/text.h"
#include "xvfb.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

extern char** environ;

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

unsigned env_count(const char* name, unsigned fallback) {
  if (const char* v = std::getenv(name))
    if (auto n = text::parse_unsigned<unsigned>(v); n && *n > 0) return *n;
  return fallback;
}

test::Xvfb& display() {
  static test::Xvfb* xvfb = [] {
    auto* x = new test::Xvfb();
    if (auto r = x->start(); !r) {
      std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
      std::exit(1);
    }
    ::setenv("DISPLAY", x->display().c_str(), 1);
    return x;
  }();
  return *xvfb;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Child spawn(const char* path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(path), nullptr};
  Child c;
  if (posix_spawn(&c.pid, path, &actions, nullptr, argv, environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

void stop(Child& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
  }
  if (c.out >= 0) ::close(c.out);
  c = {};
}

std::optional<double> time_to_map(const char* path) {
  Child c;
  auto ms = bench::time_to_map(display().display(), [&] {
    c = spawn(path);
    return c.pid > 0;
  });
  stop(c);
  return ms;
}

struct Idle {
  double rss_mib = 0, anon_mib = 0, cpu_percent = 0, switches_per_s = 0, frames = 0;
};

// Starts the program, leaves it alone, and reads what it costs.
Idle measure_idle(const char* path) {
  Idle m;
  const auto t0 = Clock::now();
  Child c = spawn(path);
  // Counts the "frame" lines the shell prints (the floor prints none).
  std::atomic<long> frames{0};
  std::thread reader([fd = c.out, &frames] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) frames += buf[i] == '\n';
    }
  });
  std::this_thread::sleep_until(t0 + 5s);
  m.rss_mib = status_mib(c.pid, "VmRSS");
  m.anon_mib = status_mib(c.pid, "RssAnon");
  const double idle_s = env_count("ZP_BENCH_IDLE_S", 20);
  const auto cpu0 = process_cpu_s(c.pid);
  const auto sw0 = voluntary_switches(c.pid);
  const long f0 = frames;
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
  const auto cpu1 = process_cpu_s(c.pid);
  m.switches_per_s = switches_between(sw0, voluntary_switches(c.pid)) / idle_s;
  m.frames = static_cast<double>(frames - f0);
  if (cpu0 && cpu1) m.cpu_percent = (*cpu1 - *cpu0) / idle_s * 100;
  ::kill(c.pid, SIGTERM);
  ::waitpid(c.pid, nullptr, 0);
  reader.join();
  ::close(c.out);
  return m;
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The gallery in the shell, a frame after another: the process's CPU time
// between frame starts.
class GalleryFrames final : public gui::app::Application {
 public:
  explicit GalleryFrames(std::vector<double>& out, unsigned frames) : out_(out), left_(frames + 10) {}
  void logic(gui::app::Frame& frame) override {
    if (!themed_) gui::apply_theme(palette_);
    themed_ = true;
    const double now = process_cpu_ms();
    // The first frames build ImGui's windows and compile shaders.
    if (last_ >= 0 && left_ <= out_.capacity()) out_.push_back(now - last_);
    last_ = now;
    if (--left_ == 0) glfwSetWindowShouldClose(glfwGetCurrentContext(), 1);
    frame.request_repaint();
  }
  void ui(gui::app::Frame&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
    gallery::draw_gallery(palette_);
    ImGui::End();
  }
  void save() override {}
  void on_exit() override {}

 private:
  std::vector<double>& out_;
  std::size_t left_;
  gui::Palette palette_ = gui::light_palette();
  bool themed_ = false;
  double last_ = -1;
};

SeriesResults measure_windows() {
  SeriesResults r;
  display();
  const unsigned rounds = env_count("ZP_BENCH_ROUNDS", 10);
  for (unsigned i = 0; i < rounds; ++i) {
    for (auto [name, path] : {std::pair{"map_floor", ZP_WINDOW_FLOOR}, std::pair{"map_floor_draw", ZP_WINDOW_FLOOR_DRAW},
                              std::pair{"map_shell", ZP_WINDOW_SHELL}}) {
      if (auto ms = time_to_map(path))
        r.series[name].push_back(*ms);
      else
        r.failure = fmt::format("{} mapped no window", path);
    }
  }

  const unsigned frames = env_count("ZP_BENCH_FRAMES", 300);
  std::vector<double> per_frame;
  per_frame.reserve(frames);
  gui::app::WindowOptions options = gui::app::native_options();
  options.inner_size = options.min_inner_size = options.max_inner_size = {660, 880};
  auto run = gui::app::run_native(
      options, [&](gui::app::CreationContext&) { return std::make_unique<GalleryFrames>(per_frame, frames); });
  if (!run) r.failure = run.error().to_string();
  r.series["gallery_frame_cpu"] = per_frame;

  const Idle floor = measure_idle(ZP_WINDOW_FLOOR);
  const Idle floor_draw = measure_idle(ZP_WINDOW_FLOOR_DRAW);
  const Idle shell = measure_idle(ZP_WINDOW_SHELL);
  std::vector<std::vector<std::string>> rows{
      {"after 5 s / idle", "VmRSS MiB", "RssAnon MiB", "CPU % idle", "vol. switches/s", "frames idle"}};
  for (auto [name, m] : {std::pair{"floor", floor}, std::pair{"floor_draw", floor_draw}, std::pair{"shell", shell}})
    rows.push_back({name, fmt::format("{:.1f}", m.rss_mib), fmt::format("{:.1f}", m.anon_mib),
                    fmt::format("{:.3f}", m.cpu_percent), fmt::format("{:.2f}", m.switches_per_s),
                    fmt::format("{:.0f}", m.frames)});
  std::printf("\n%s\n%s\n", r.table().c_str(), table_text(rows).c_str());
  std::fflush(stdout);
  return r;
}

// ImGui's part of a gallery frame: NewFrame, the page, Render, no window.
void BM_GalleryFrameImGuiOnly(benchmark::State& state) {
  static ImFontAtlas atlas;
  static const bool built = static_cast<bool>(gui::fonts::build_atlas(atlas, 1.0f));
  if (!built) {
    state.SkipWithError("no fonts");
    return;
  }
  ImGuiContext* ctx = ImGui::CreateContext(&atlas);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(660, 880);
  io.DeltaTime = 1.0f / 60;
  const gui::Palette palette = gui::light_palette();
  gui::apply_theme(palette);
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
    gallery::draw_gallery(palette);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_GalleryFrameImGuiOnly)->Unit(benchmark::kMicrosecond);

const bool registered = [] {
  register_series_of("window", {"map_floor", "map_floor_draw", "map_shell", "gallery_frame_cpu"}, measure_windows);
  return true;
}();

}  // namespace
}  // namespace zp::bench
