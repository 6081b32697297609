// The output of a program a benchmark started, read through a FIFO as it is
// written, every line stamped with the moment it arrived.
#pragma once

#include "util/error.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zp::bench {

class OutputLines {
 public:
  using Clock = std::chrono::steady_clock;

  OutputLines() = default;
  ~OutputLines() { close(); }
  OutputLines(const OutputLines&) = delete;
  OutputLines& operator=(const OutputLines&) = delete;

  // Makes the FIFO `path` (the program's output goes there) and reads it
  // from now on; the lines of an earlier opening are forgotten.
  [[nodiscard]] Result<void> open(const std::filesystem::path& path);
  // Stops reading, once the program has gone (its last line is in by then).
  void close();

  // Arrival of the first line from index `from` on that holds `text`,
  // waiting up to `timeout`.
  std::optional<Clock::time_point> wait_line(std::string_view text, std::chrono::milliseconds timeout,
                                             std::size_t from = 0);
  std::size_t line_count() const;
  std::string text() const;

 private:
  void read(int fd, int wake_fd);

  std::thread reader_;
  int wake_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;  // guarded by mutex_
  std::string partial_;                                          // guarded by mutex_
};

}  // namespace zp::bench
