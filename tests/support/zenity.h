// A zenity file dialog on an X display, driven with xdotool as a user does:
// the location typed and confirmed, or the dialog cancelled.
#pragma once

#include "temp_dir.h"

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
  // What the dialog shows: a fingerprint of its pixels, and how many
  // colours they hold (a dialog not drawn yet is one colour).
  struct Look {
    std::string signature;
    int colours = 0;
  };
  Look look();
  // Waits until what the dialog shows differs from `before` and then stays
  // the same for a moment: GTK has taken the keys and done with them.
  bool settles_after(const std::string& before);

  std::string display_;
  std::string window_;
  TempDir dir_;
};

}  // namespace zp::test
