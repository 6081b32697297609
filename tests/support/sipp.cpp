/*
 * Runs a SIPp process for a test and collects how it ended. start() turns the options into a
 * command line, launches it with its logs in a temporary directory and waits for its port to be
 * taken. wait() spends what is left of the deadline that start() set, then reads both logs.
 * run_sipp chains the two.
 */
#include "sipp.h"

#include "peer_files.h"
#include "ports.h"
#include "wait_until.h"

#include <algorithm>

namespace zp::test {

using namespace std::chrono_literals;

Result<void> Sipp::start(const SippOptions& options) {
  if (process_.running()) return fail("sipp is already running");
  // Equal emptiness means both or neither were given; exactly one is required.
  if (options.scenario.empty() == options.builtin.empty())
    return fail("sipp: give a scenario file or a built-in name");
  options_ = options;
  dir_.emplace();
  port_ = free_port();
  // Its own control and media ports too: by default every SIPp takes 8888
  // (on all interfaces) and 6000 and 6002, and parallel ones then collide.
  const std::string media = std::to_string(free_port_block(4));
  const std::string control = std::to_string(free_port());
  std::vector<std::string> argv = {"sipp", "-i", "127.0.0.1", "-mi", "127.0.0.1", "-t", options.transport};
  argv.insert(argv.end(), {"-p", std::to_string(port_), "-mp", media, "-cp", control});
  argv.insert(argv.end(), {"-m", std::to_string(options.calls), "-nostdin", "-trace_err"});
  argv.insert(argv.end(), {"-error_file", (dir_->path() / "errors.log").string()});
  if (!options.scenario.empty())
    argv.insert(argv.end(), {"-sf", std::filesystem::absolute(options.scenario).string()});
  else
    argv.insert(argv.end(), {"-sn", options.builtin});
  if (!options.service.empty()) argv.insert(argv.end(), {"-s", options.service});
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  if (options.target) argv.push_back(options.target->to_string());
  // Set before the launch, so the time spent binding counts too: if that takes 2 s of a 10 s
  // timeout, wait() has 8 s left.
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
  if (auto r = process_.start(argv, dir_->path() / "sipp.log", {}, dir_->path()); !r)
    return std::unexpected(std::move(r.error()).context("sipp"));
  // A short client run may well have ended already; wait() reports how.
  if (!wait_until([&] { return !process_.running() || !port_is_free(port_); }, 5s)) {
    // Reached when it still runs after 5 s without having taken its port.
    process_.stop(500ms);
    return fail("sipp did not bind 127.0.0.1:" + std::to_string(port_) + ":\n" +
                tail_lines(read_text_file(dir_->path() / "sipp.log")));
  }
  return {};
}

SippResult Sipp::wait() {
  SippResult result;
  if (!dir_) {
    result.output = "sipp was never started";
    return result;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Once the deadline has passed the remainder is negative, so it is raised to zero.
  if (!process_.wait_exit(std::max(left, 0ms))) {
    result.timed_out = true;
    process_.stop(500ms);
  } else if (process_.exit_status()) {
    // If it ended without an exit status, exit_code stays -1 while timed_out stays false.
    result.exit_code = *process_.exit_status();
  }
  // Read after the process has ended or been stopped, so that the logs include its last lines.
  result.output = read_text_file(dir_->path() / "sipp.log");
  result.errors = read_text_file(dir_->path() / "errors.log");
  return result;
}

SippResult run_sipp(const SippOptions& options) {
  Sipp sipp;
  if (auto r = sipp.start(options); !r) {
    // exit_code keeps its -1 and timed_out its false, which tells a failed start from a time-out.
    SippResult result;
    result.output = r.error().to_string();
    return result;
  }
  return sipp.wait();
}

}  // namespace zp::test
