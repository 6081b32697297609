// A private X server (Xvfb with GLX, Mesa's software OpenGL) on a free
// display number, for tests of the window. It stops when the object goes.
#pragma once

#include "child_process.h"
#include "util/error.h"

#include <string>
#include <utility>
#include <vector>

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
  // What a client of this server, the program or any other OpenGL client,
  // has in its environment: DISPLAY, and Mesa's shader disk cache off. A
  // client closing its display waits for Mesa's lowest-priority thread to
  // write that cache, many seconds on a busy machine, and a test gains
  // nothing from it.
  std::vector<std::pair<std::string, std::string>> client_env() const;

 private:
  ChildProcess server_;
  std::string display_;
  std::string log_;
};

}  // namespace zp::test
