/*
 * Drives a zenity dialog through command-line tools and judges its state from screenshots.
 * wait_shown must succeed first, since it stores the window id that the keys and screenshots are
 * aimed at. choose then alternates input with waits for the picture to change and come to rest,
 * and wait_gone searches for the window afresh.
 */
#include "zenity.h"

#include "command.h"
#include "wait_until.h"

#include <sstream>

namespace zp::test {

using namespace std::chrono_literals;

std::string ZenityDriver::xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
  return run_command(args).out;
}

std::string ZenityDriver::window() {
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "zenity"}));
  std::string id;
  // Takes the first window listed; with no match the id stays empty, which the waiting functions
  // read as no window.
  std::getline(lines, id);
  return id;
}

ZenityDriver::Look ZenityDriver::look() {
  const auto shot = dir_.path() / "zenity.png";
  run_command({"env", "DISPLAY=" + display_, "import", "-window", window_, shot.string()});
  std::istringstream out(run_command({"convert", shot.string(), "-format", "%# %k", "info:"}).out);
  Look l;
  // If no picture could be taken, the signature stays empty and the count 0, so wait_shown keeps
  // waiting.
  out >> l.signature >> l.colours;
  return l;
}

bool ZenityDriver::settles_after(const std::string& before) {
  std::string last;
  return wait_until(
      [&] {
        const std::string now = look().signature;
        // Needs two equal pictures in a row, taken at least 300 ms apart, that differ from the one
        // before the keys.
        const bool settled = now != before && now == last;
        last = now;
        return settled;
      },
      20s, 300ms);
}

bool ZenityDriver::wait_shown(std::chrono::milliseconds timeout) {
  // GTK takes keys only once the dialog has drawn itself.
  return wait_until([&] { return !(window_ = window()).empty() && look().colours > 16; }, timeout, 100ms);
}

void ZenityDriver::focus() { xdotool({"windowfocus", "--sync", window_}); }

void ZenityDriver::choose(const std::filesystem::path& path) {
  focus();
  // Taken before the keys are sent; a later picture might already show their effect, and the wait
  // would then see no change.
  std::string before = look().signature;
  xdotool({"key", "ctrl+l"});
  settles_after(before);  // the location field is up
  before = look().signature;
  xdotool({"type", "--delay", "20", path.string()});
  settles_after(before);  // its completion settles
  xdotool({"key", "Return"});
}

void ZenityDriver::cancel() {
  focus();
  xdotool({"key", "Escape"});
}

bool ZenityDriver::wait_gone(std::chrono::milliseconds timeout) {
  return wait_until([&] { return window().empty(); }, timeout, 100ms);
}

}  // namespace zp::test
