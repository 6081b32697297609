// A long-running program started by a test (a server or a phone), its output
// going to a log file, in a process group of its own. It is stopped when the
// object goes. If the test program crashes or is killed, the program gets
// SIGTERM at once (parent death signal, sent when the starting thread ends:
// start peers from the test's own thread) and a sentinel process then kills
// its whole group, so no server is left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zp::test {

// The full path of a program: `name` itself if it holds a "/", else the first
// executable `name` in PATH, /usr/sbin or /sbin; empty if there is none.
std::string find_program(const std::string& name);

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (searched in PATH, then /usr/sbin and /sbin) with standard
  // input from /dev/null and standard output and error appended to `log`.
  // `env` holds NAME=value entries that are added to (or replace in) this
  // process's environment. No other descriptor of this process is inherited.
  [[nodiscard]] Result<void> start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                   const std::vector<std::string>& env = {},
                                   const std::filesystem::path& working_dir = {});

  // Still running (reaps it once it has exited).
  bool running();
  // The exit code, or 128 + signal number, once it has exited.
  std::optional<int> exit_status() const { return status_; }
  pid_t pid() const { return pid_; }

  // Waits for it to exit by itself; false on time-out.
  bool wait_exit(std::chrono::milliseconds timeout);
  // Sends a signal if it is running.
  void signal(int signo);
  // SIGTERM; after `grace` a second SIGTERM (some peers take the second as
  // "now"); after another `grace` SIGKILL. Returns once it has exited.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zp::test
