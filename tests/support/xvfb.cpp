#include "xvfb.h"

#include "command.h"
#include "wait_until.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <random>

namespace zp::test {
namespace {

// Mesa's software driver is loaded with the first OpenGL context and
// unloaded with the last; what it still holds then looks leaked to
// LeakSanitizer, which no longer sees the driver's own data. Tests keep it
// loaded for the life of the program.
void keep_gl_driver_loaded() {
  static const bool done = [] {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib/dri/swrast_dri.so", "/usr/lib64/dri/swrast_dri.so"})
      if (dlopen(path, RTLD_LAZY | RTLD_NODELETE)) break;
    return true;
  }();
  (void)done;
}

}  // namespace

Result<void> Xvfb::start(const std::string& screen) {
  keep_gl_driver_loaded();
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Test programs run in parallel: a random number in a wide range rarely
    // meets another's, and a taken one is seen by its lock file or socket.
    const int n = 200 + static_cast<int>(rng() % 4000);
    if (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", n)) ||
        std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", n)))
      continue;
    display_ = fmt::format(":{}", n);
    log_ = fmt::format("/tmp/zp-xvfb-{}.log", n);
    if (auto r = server_.start({"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension",
                                "GLX", "+extension", "RANDR"},
                               log_);
        !r)
      return fail(r.error().context("cannot start Xvfb"));
    // Its socket first (asking earlier makes xdpyinfo complain), then an
    // answer.
    const std::string socket = fmt::format("/tmp/.X11-unix/X{}", n);
    const bool up = wait_until(
        [&] {
          return !server_.running() || (std::filesystem::exists(socket) &&
                                        run_command({"xdpyinfo", "-display", display_}).exit_code == 0);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    if (up && server_.running()) return {};
    server_.stop();  // lost a race for the number: try another
  }
  return fail("cannot start Xvfb: no free display found");
}

std::vector<std::pair<std::string, std::string>> Xvfb::client_env() const {
  return {{"DISPLAY", display_}, {"MESA_SHADER_CACHE_DISABLE", "true"}};
}

void Xvfb::stop() {
  server_.stop();
  if (!log_.empty()) std::filesystem::remove(log_);
}

}  // namespace zp::test
