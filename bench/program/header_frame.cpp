// The CPU time of one frame of the header and the tab bar: a real App with
// a registered account (its per-frame logic included) drawn in an ImGui
// context without a window, ZP_BENCH_FRAMES frames (default 2000) after a
// few to warm up. Each frame is timed on the thread's CPU clock.
#include "gui/imgui_fixture.h"
#include "gui/views/header.h"
#include "gui/views/tab_bar.h"
#include "gui_app/app_fixture.h"
#include "support/series.h"
#include "util/text.h"

#include <ctime>

namespace zp::bench {
namespace {

namespace settings = gui::settings;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

SeriesResults measure_header_frames() {
  settings::Settings s;
  settings::Profile p = settings::Profile::custom();
  p.name = "Office";
  p.server = "pbx.example.com";
  p.username = "alice";
  p.remember_password = true;
  s.profiles.push_back(p);
  s.onboarded = true;
  gui::app::test::AppFixture f(gui::app::test::Given{s, {}, "secret"});
  f.registered();
  gui::test::ImGuiHarness h;
  const ImRect header(ImVec2(12, 0), ImVec2(288, 34));
  const ImRect tabs(ImVec2(0, 496), ImVec2(300, 540));
  auto frame = [&] {
    f.frame();
    h.frame([&](gui::app::Frame& fr) {
      gui::header_bar(f.app(), h.palette(), fr, header);
      gui::tab_bar(f.app(), h.palette(), fr, tabs);
    });
  };
  for (int i = 0; i < 10; ++i) frame();
  unsigned frames = 2000;
  if (const char* v = std::getenv("ZP_BENCH_FRAMES"))
    if (auto n = text::parse_unsigned<unsigned>(v); n && *n > 0) frames = *n;
  SeriesResults r;
  auto& out = r.series["header_tabs_cpu"];
  out.reserve(frames);
  for (unsigned i = 0; i < frames; ++i) {
    const double t0 = thread_cpu_ms();
    frame();
    out.push_back(thread_cpu_ms() - t0);
  }
  std::printf("\n%s\n", r.table().c_str());
  return r;
}

const bool registered = [] {
  register_series_of("frame", {"header_tabs_cpu"}, measure_header_frames);
  return true;
}();

}  // namespace
}  // namespace zp::bench
