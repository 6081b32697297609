// baresip started for a benchmark: like the tests' Baresip fixture (same
// config template, tests/peers/baresip/config.in), but with the speaker and
// microphone chosen by the benchmark (a PulseAudio null sink, say), no
// recording, the RTP ports known, and its output read through a pipe so that
// every line carries the moment it arrived. launch() returns at once, so
// that a benchmark can time the start itself.
#pragma once

#include "support/baresip_control.h"
#include "support/child_process.h"
#include "support/output_lines.h"
#include "support/temp_dir.h"
#include "util/error.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::bench {

struct BaresipSetup {
  std::string user = "bob";  // alice, bob or carol at the tests' kamailio
  std::string password = "secret";
  std::uint16_t kamailio_port = 0;  // outbound proxy sip:127.0.0.1:PORT
  std::string player = "alsa,null";
  std::string source = "ausine,440";
  std::vector<std::string> codecs{};  // "opus/48000/2", "G722/16000/1", "PCMU/8000/1"; empty: all
  bool auto_answer = true;
  unsigned regint_s = 300;
  // Config lines, "name value": each replaces the template's line of that
  // name, or is added.
  std::vector<std::string> config_lines{};
};

class BenchBaresip {
 public:
  using Clock = std::chrono::steady_clock;

  BenchBaresip() = default;
  ~BenchBaresip() { stop(); }
  BenchBaresip(const BenchBaresip&) = delete;
  BenchBaresip& operator=(const BenchBaresip&) = delete;

  // Writes the config and starts the process; returns once it has been
  // exec'd. The same ports again on every launch of this object.
  [[nodiscard]] Result<void> launch(const BaresipSetup& setup);
  // launch(), then the control connection and (if it registers) the
  // registration's "200 OK" line.
  [[nodiscard]] Result<void> start(const BaresipSetup& setup);
  // Unregisters (if the registrar is there) and ends it; returns once the
  // process has exited and its SIP port is free.
  void stop();

  // When launch() began: steady clock, and wall clock for packet times.
  Clock::time_point launched_at() const { return launched_at_; }
  std::chrono::system_clock::time_point launched_wall() const { return launched_wall_; }

  // Arrival of the first output line from line index `from` on that holds
  // `text`, waiting up to `timeout`.
  std::optional<Clock::time_point> wait_line(std::string_view text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) {
    return output_.wait_line(text, timeout, from);
  }
  std::size_t line_count() const { return output_.line_count(); }
  std::string output() const { return output_.text(); }

  [[nodiscard]] Result<void> connect_control();
  test::BaresipControl& control() { return control_; }

  pid_t pid() const { return process_.pid(); }
  // Waits for the process to exit by itself; false on time-out.
  bool wait_exit(std::chrono::milliseconds timeout) { return process_.wait_exit(timeout); }
  std::uint16_t sip_port() const { return sip_port_; }
  std::uint16_t rtp_first() const { return rtp_first_; }
  static constexpr unsigned kRtpPorts = 20;
  std::string aor() const { return "sip:" + setup_.user + "@test.local"; }

 private:
  test::TempDir dir_;
  BaresipSetup setup_;
  std::uint16_t sip_port_ = 0;
  std::uint16_t control_port_ = 0;
  std::uint16_t rtp_first_ = 0;
  std::uint16_t dns_port_ = 0;
  test::ChildProcess process_;
  test::BaresipControl control_;
  Clock::time_point launched_at_{};
  std::chrono::system_clock::time_point launched_wall_{};
  OutputLines output_;
};

}  // namespace zp::bench
