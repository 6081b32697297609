// A private X server (Xvfb with GLX, Mesa's software OpenGL) on a free
// display number, for tests of the window. It stops when the object goes.
#pragma once

#include "child_process.h"
#include "util/error.h"

#include <string>

namespace zp::test {

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts the server on a display nobody uses and waits until it answers.
  [[nodiscard]] Result<void> start(const std::string& screen = "1280x1024x24");
  void stop();

  // ":N"
  const std::string& display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
  std::string log_;
};

}  // namespace zp::test
