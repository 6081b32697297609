// Our user agent started for a benchmark as a process of its own
// (bench/support/phone: the program without its window), the counterpart
// of BenchBaresip: commands go in through a FIFO, its report lines come out
// stamped with their arrival. launch() returns at once, so that a benchmark
// can time the start itself.
#pragma once

#include "support/child_process.h"
#include "support/output_lines.h"
#include "support/temp_dir.h"
#include "util/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zp::bench {

struct PhoneSetup {
  std::string user = "alice";  // alice, bob or carol at the tests' kamailio
  std::string password = "secret";
  std::uint16_t kamailio_port = 0;
  std::vector<std::string> codecs{};  // "OPUS", "G722", "PCMA", "PCMU"; empty: all, the program's order
  std::optional<std::string> input_device{};   // none: the system's default
  std::optional<std::string> output_device{};
  bool auto_answer = false;
  bool dsp = false;  // echo cancellation and noise suppression
  bool no_audio = false;
};

class BenchPhone {
 public:
  using Clock = std::chrono::steady_clock;

  BenchPhone() = default;
  ~BenchPhone() { stop(); }
  BenchPhone(const BenchPhone&) = delete;
  BenchPhone& operator=(const BenchPhone&) = delete;

  // Starts the process, which registers at once; the same SIP port on every
  // launch of this object.
  [[nodiscard]] Result<void> launch(const PhoneSetup& setup);
  // launch(), then waits for its registration.
  [[nodiscard]] Result<void> start(const PhoneSetup& setup);
  // Unregisters and ends it; returns once it has exited and its port is free.
  void stop();

  // One command line: "dial bob", "hangup".
  void command(const std::string& line);

  Clock::time_point launched_at() const { return launched_at_; }
  std::chrono::system_clock::time_point launched_wall() const { return launched_wall_; }
  std::optional<Clock::time_point> wait_line(std::string_view text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) {
    return output_.wait_line(text, timeout, from);
  }
  std::size_t line_count() const { return output_.line_count(); }
  std::string output() const { return output_.text(); }

  pid_t pid() const { return process_.pid(); }
  std::uint16_t sip_port() const { return sip_port_; }

 private:
  test::TempDir dir_;
  std::uint16_t sip_port_ = 0;
  test::ChildProcess process_;
  int commands_fd_ = -1;
  Clock::time_point launched_at_{};
  std::chrono::system_clock::time_point launched_wall_{};
  OutputLines output_;
};

}  // namespace zp::bench
