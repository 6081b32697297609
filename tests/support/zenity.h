// A zenity file dialog on an X display, driven with xdotool as a user does:
// the location typed and confirmed, or the dialog cancelled.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zp::test {

class ZenityDriver {
 public:
  explicit ZenityDriver(std::string display) : display_(std::move(display)) {}

  // Waits until a zenity window is shown; false when none comes in time.
  bool wait_shown(std::chrono::milliseconds timeout);
  // Types `path` into the dialog's location field and confirms it.
  void choose(const std::filesystem::path& path);
  // Escape.
  void cancel();
  // Waits until no zenity window is shown.
  bool wait_gone(std::chrono::milliseconds timeout);

 private:
  std::string window();
  void focus();
  std::string xdotool(std::vector<std::string> args);

  std::string display_;
  std::string window_;
};

}  // namespace zp::test
