/*
 * Stamps log lines with the local time, keeps the newest in memory and appends them to a
 * size-limited file. log_line() drives both, giving each the unstamped line's text with its own
 * form of the time. Rotation happens just before the append that would pass the limit.
 */
#include "gui/app/log.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zp::gui::app {

namespace fs = std::filesystem;

std::string local_time_text(std::time_t when, bool with_date) {
  std::tm tm{};
  localtime_r(&when, &tm);
  if (!with_date) return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void LogLines::push(std::string_view line, std::time_t now) {
  lines_.push_back(fmt::format("{} {}", local_time_text(now, false), line));
  while (lines_.size() > max_lines) lines_.pop_front();
}

fs::path rotated_path(const fs::path& path, std::uint64_t n) {
  return fs::path(fmt::format("{}.{}", path.native(), n));
}

Result<void> append_to_log_file(const LogFile& file, std::string_view text) {
  if (file.path.has_parent_path()) {
    if (auto made = platform::create_dirs(file.path.parent_path(), 0700); !made) return made;
  }
  struct stat st {};
  // The 1 is the line break. With a limit of 1048576, a file of 1048570 bytes takes 5 more
  // characters but rotates for 6. An empty or absent file skips this, so a line longer than the
  // limit is still written whole.
  if (::stat(file.path.c_str(), &st) == 0 && st.st_size > 0 &&
      static_cast<std::uint64_t>(st.st_size) + text.size() + 1 > file.max_bytes) {
    if (file.files >= 2) {
      // Runs from the oldest down so that no file is overwritten before it has moved: with files =
      // 3, ".1" replaces ".2", then the current file becomes ".1".
      for (std::uint64_t k = file.files - 1; k-- > 0;) {
        const fs::path from = k == 0 ? file.path : rotated_path(file.path, k);
        struct stat from_st {};
        // A gap in the numbering is no error; the remaining files still move.
        if (::lstat(from.c_str(), &from_st) != 0) continue;
        const fs::path to = rotated_path(file.path, k + 1);
        if (::rename(from.c_str(), to.c_str()) != 0)
          return fail(
              platform::system_error(fmt::format("cannot rotate {} to {}", from.string(), to.string())));
      }
    } else if (::unlink(file.path.c_str()) != 0) {
      return fail(platform::system_error("cannot remove " + file.path.string()));
    }
  }
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::system_error("cannot open " + file.path.string()));
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  // One write: an appended line is never interleaved with another writer's.
  const ssize_t n = ::write(fd, line.data(), line.size());
  // Saved at once, since close() may change errno.
  const int err = errno;
  const bool closed = ::close(fd) == 0;
  if (n != static_cast<ssize_t>(line.size()))
    return fail(platform::system_error("cannot write " + file.path.string(), n < 0 ? err : EIO));
  if (!closed) return fail(platform::system_error("cannot write " + file.path.string()));
  return {};
}

void log_line(LogLines& lines, const LogFile& file, bool to_file, std::string_view line, std::time_t now) {
  if (to_file) (void)append_to_log_file(file, fmt::format("{} {}", local_time_text(now, true), line));
  lines.push(line, now);
}

}  // namespace zp::gui::app
