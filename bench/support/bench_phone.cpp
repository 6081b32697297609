/*
 * Runs the phone program as a child process and talks to it through two FIFOs in a temporary
 * directory: command lines go in, and report lines come back with their arrival times. launch()
 * prepares both FIFOs before the process starts, start() adds the wait for registration, and
 * stop() asks the program to quit before it resorts to force. The SIP port is picked at the first
 * launch and kept for later ones.
 */
#include "support/bench_phone.h"

#include "support/ports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zp::bench {

using namespace std::chrono_literals;

Result<void> BenchPhone::launch(const PhoneSetup& setup) {
  stop();
  if (sip_port_ == 0) sip_port_ = test::free_port();
  const auto& dir = dir_.path();
  std::vector<std::string> argv = {ZP_BENCH_PHONE_PROGRAM,
                                   "--server",
                                   "127.0.0.1:" + std::to_string(setup.kamailio_port),
                                   "--user",
                                   setup.user,
                                   "--password",
                                   setup.password,
                                   "--domain",
                                   "test.local",
                                   "--port",
                                   std::to_string(sip_port_),
                                   "--commands",
                                   (dir / "commands.fifo").string()};
  for (const auto& c : setup.codecs) argv.insert(argv.end(), {"--codec", c});
  if (setup.input_device) argv.insert(argv.end(), {"--input", *setup.input_device});
  if (setup.output_device) argv.insert(argv.end(), {"--output", *setup.output_device});
  if (setup.auto_answer) argv.push_back("--auto-answer");
  if (setup.dsp) argv.push_back("--dsp");
  if (setup.no_audio) argv.push_back("--no-audio");

  // Commands go in through a FIFO that this side holds open for reading and
  // writing, so that neither end waits for the other to open it.
  const auto commands = dir / "commands.fifo";
  std::error_code ec;
  // mkfifo() fails on a path that exists, and an earlier launch leaves its FIFO here.
  std::filesystem::remove(commands, ec);
  if (::mkfifo(commands.c_str(), 0600) != 0) return fail("bench_phone: cannot make " + commands.string());
  commands_fd_ = ::open(commands.c_str(), O_RDWR | O_CLOEXEC);
  if (commands_fd_ < 0) return fail("bench_phone: cannot open " + commands.string());
  const auto out = dir / "output.fifo";
  if (auto r = output_.open(out); !r) return std::unexpected(std::move(r.error()).context("bench_phone"));

  // Both clocks are read just before the process starts, so a span counted from them includes the
  // start itself.
  launched_wall_ = std::chrono::system_clock::now();
  launched_at_ = Clock::now();
  if (auto started = process_.start(argv, out); !started) {
    stop();
    return std::unexpected(std::move(started.error()).context("bench_phone"));
  }
  return {};
}

Result<void> BenchPhone::start(const PhoneSetup& setup) {
  if (auto r = launch(setup); !r) return r;
  if (!wait_line("reg ok", 5000ms)) {
    // Copied before stop(), so that the message ends with what had come by the deadline and not
    // with the lines of the shutdown.
    const auto text = output();
    stop();
    return fail("bench_phone (" + setup.user + ") did not register within 5 s:\n" + text);
  }
  return {};
}

void BenchPhone::command(const std::string& line) {
  if (commands_fd_ < 0) return;
  const std::string text = line + "\n";
  (void)!::write(commands_fd_, text.data(), text.size());
}

void BenchPhone::stop() {
  // Both FIFOs stay open until the process has gone: "quit" needs the first, and the reader of the
  // second keeps the program from blocking on a full pipe while it ends.
  if (process_.running()) {
    command("quit");
    if (!process_.wait_exit(4000ms)) process_.stop(1000ms);
    test::wait_port_free(sip_port_, 2s);
  }
  if (commands_fd_ >= 0) ::close(commands_fd_);
  commands_fd_ = -1;
  output_.close();
}

}  // namespace zp::bench
