#include "zenity.h"

#include "command.h"
#include "wait_until.h"

#include <sstream>
#include <thread>

namespace zp::test {

using namespace std::chrono_literals;

std::string ZenityDriver::xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
  return run_command(args).out;
}

std::string ZenityDriver::window() {
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--class", "zenity"}));
  std::string id;
  std::getline(lines, id);
  return id;
}

bool ZenityDriver::wait_shown(std::chrono::milliseconds timeout) {
  if (!wait_until([&] { return !(window_ = window()).empty(); }, timeout, 100ms)) return false;
  // GTK takes keys only once the dialog has drawn itself.
  std::this_thread::sleep_for(500ms);
  return true;
}

void ZenityDriver::focus() {
  xdotool({"windowfocus", "--sync", window_});
  std::this_thread::sleep_for(200ms);
}

void ZenityDriver::choose(const std::filesystem::path& path) {
  focus();
  xdotool({"key", "ctrl+l"});
  std::this_thread::sleep_for(200ms);
  xdotool({"type", "--delay", "20", path.string()});
  std::this_thread::sleep_for(400ms);  // its completion settles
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
