/*
 * Reads a program's output through a FIFO on a thread of its own and keeps the complete lines with
 * their arrival times. open() makes the FIFO and starts the thread, read() polls the FIFO together
 * with an eventfd, and close() writes to that eventfd to end the thread. The lines and the
 * unfinished tail are shared under mutex_, and changed_ wakes wait_line() after new output.
 */
#include "support/output_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zp::bench {

Result<void> OutputLines::open(const std::filesystem::path& path) {
  close();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (::mkfifo(path.c_str(), 0600) != 0) return fail("cannot make " + path.string());
  // A blocking open for reading would wait for a writer, and the program that writes is started
  // only after this returns.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path.string());
  {
    std::lock_guard lock(mutex_);
    lines_.clear();
    partial_.clear();
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread takes over fd: read() closes it when it ends.
  reader_ = std::thread([this, fd, wake = wake_fd_] { read(fd, wake); });
  return {};
}

void OutputLines::close() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  // Closed only after the join, because the reader polls this descriptor.
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

void OutputLines::read(int fd, int wake_fd) {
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
          // With "reg " held over and "ok", a newline and "call" just read, this stores "reg ok"
          // under the time of this read and leaves "call" in partial_.
          for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
            lines_.emplace_back(now, partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
          }
        }
        changed_.notify_all();
        // Polls again before looking at the wake descriptor, so buffered output is still read when
        // close() has already asked for the end.
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    }
    // Drained after the process went: its last line is in.
    if (fds[1].revents & POLLIN) break;
    // Linux reports a hang-up on a FIFO only after a writer has come and gone, so the time before
    // the program opens it does not end the loop.
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Nothing more will come; wait for close() without spinning.
      pollfd wake{wake_fd, POLLIN, 0};
      while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  ::close(fd);
}

std::optional<OutputLines::Clock::time_point> OutputLines::wait_line(std::string_view text,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<Clock::time_point> found;
  // The condition is checked before the first wait, so a line that is already in returns at once
  // with its own arrival time. Text still in partial_ does not count until its newline comes.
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

std::size_t OutputLines::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::string OutputLines::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [at, line] : lines_) out += line + "\n";
  return out + partial_;
}

}  // namespace zp::bench
