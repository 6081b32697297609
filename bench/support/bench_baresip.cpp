#include "support/bench_baresip.h"

#include "support/peer_files.h"
#include "support/ports.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace zp::bench {

using namespace std::chrono_literals;

namespace {

// baresip takes the first line of a name: a line of the template with the
// same name is replaced, else the line is added at the end.
std::string with_config_line(std::string config, const std::string& line) {
  const std::string name = line.substr(0, line.find_first_of(" \t"));
  std::size_t at = 0;
  while (at < config.size()) {
    const auto end = config.find('\n', at);
    const std::string_view current(config.data() + at, (end == std::string::npos ? config.size() : end) - at);
    if (current.starts_with(name) && current.size() > name.size() &&
        (current[name.size()] == ' ' || current[name.size()] == '\t')) {
      config.replace(at, current.size(), line);
      return config;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!config.empty() && config.back() != '\n') config += '\n';
  return config + line + "\n";
}

}  // namespace

Result<void> BenchBaresip::launch(const BaresipSetup& setup) {
  stop();
  setup_ = setup;
  if (sip_port_ == 0) {
    sip_port_ = test::free_port_block(2);  // it also takes the next port (TLS)
    control_port_ = test::free_port();
    rtp_first_ = test::free_port_block(kRtpPorts);
    dns_port_ = test::free_port();  // nothing answers there; it never asks
  }
  const auto& dir = dir_.path();
  std::error_code ec;
  for (const char* sub : {"conf", "home", "run", "rec"}) std::filesystem::create_directories(dir / sub, ec);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all, ec);

  std::string config =
      test::fill_template(test::read_text_file(test::peers_dir() / "baresip" / "config.in"),
                          {{"SIP_PORT", std::to_string(sip_port_)},
                           {"CTRL_PORT", std::to_string(control_port_)},
                           {"RTP_PORTS", std::to_string(rtp_first_) + "-" + std::to_string(rtp_first_ + kRtpPorts - 1)},
                           {"DNS_PORT", std::to_string(dns_port_)},
                           {"REC_DIR", (dir / "rec").string()},
                           {"SOURCE", setup.source},
                           {"PLAYER", setup.player},
                           {"SNDFILE", "# no recording"}});
  if (config.empty()) return fail("baresip: no config template in " + test::peers_dir().string());
  for (const auto& line : setup.config_lines) config = with_config_line(std::move(config), line);
  if (auto w = test::write_text_file(dir / "conf" / "config", config); !w) return w;

  std::string account = "<sip:" + setup.user + "@test.local;transport=udp>;auth_pass=" + setup.password;
  if (setup.kamailio_port != 0)
    account += ";outbound=\"sip:127.0.0.1:" + std::to_string(setup.kamailio_port) + ";transport=udp\"";
  account += setup.auto_answer ? ";answermode=auto" : ";answermode=manual";
  account += ";regint=" + std::to_string(setup.regint_s) + ";ptime=20";
  if (!setup.codecs.empty()) {
    account += ";audio_codecs=";
    for (std::size_t i = 0; i < setup.codecs.size(); ++i) account += (i ? "," : "") + setup.codecs[i];
  }
  if (auto w = test::write_text_file(dir / "conf" / "accounts", account + "\n"); !w) return w;
  if (auto w = test::write_text_file(dir / "conf" / "contacts", ""); !w) return w;

  // Its output comes through a FIFO, read as it is written (baresip writes
  // each line out at once).
  const auto fifo = dir / "output.fifo";
  std::filesystem::remove(fifo, ec);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return fail("baresip: cannot make " + fifo.string());
  const int read_fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (read_fd < 0) return fail("baresip: cannot open " + fifo.string());
  {
    std::lock_guard lock(mutex_);
    lines_.clear();
    partial_.clear();
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);

  const std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
  launched_wall_ = std::chrono::system_clock::now();
  launched_at_ = Clock::now();
  auto started = process_.start({"baresip", "-f", (dir / "conf").string(), "-n", "127.0.0.1"}, fifo, env);
  reader_ = std::thread([this, read_fd, wake = wake_fd_] { read_output(read_fd, wake); });
  if (!started) {
    stop();
    return std::unexpected(std::move(started.error()).context("baresip"));
  }
  return {};
}

Result<void> BenchBaresip::start(const BaresipSetup& setup) {
  if (auto r = launch(setup); !r) return r;
  if (auto r = connect_control(); !r) {
    stop();
    return r;
  }
  if (setup.regint_s != 0 && !wait_line("200 OK", 5000ms)) {
    const auto out = output();
    stop();
    return fail("baresip (" + setup.user + ") did not register within 5 s:\n" + test::tail_lines(out));
  }
  return {};
}

Result<void> BenchBaresip::connect_control() {
  if (auto r = control_.connect(control_port_, 5000ms); !r) return r;
  return {};
}

void BenchBaresip::stop() {
  control_.close();
  if (process_.running()) {
    // The first SIGTERM unregisters and waits for the registrar; a second
    // one ends it at once.
    process_.stop(1000ms);
    test::wait_port_free(sip_port_, 2s);
  }
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void BenchBaresip::read_output(int fd, int wake_fd) {
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      const auto now = Clock::now();
      if (n > 0) {
        {
          std::lock_guard lock(mutex_);
          partial_.append(buf, static_cast<std::size_t>(n));
          for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.emplace_back(now, partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
          }
        }
        changed_.notify_all();
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    }
    // Drained after the process went: its last line is in.
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Nothing more will come; wait for stop() without spinning.
      pollfd wake{wake_fd, POLLIN, 0};
      while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  ::close(fd);
}

std::optional<BenchBaresip::Clock::time_point> BenchBaresip::wait_line(std::string_view text,
                                                                     std::chrono::milliseconds timeout,
                                                                     std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<Clock::time_point> found;
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].second.find(text) != std::string::npos) {
        found = lines_[i].first;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t BenchBaresip::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::string BenchBaresip::output() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [at, line] : lines_) out += line + "\n";
  return out + partial_;
}

}  // namespace zp::bench
