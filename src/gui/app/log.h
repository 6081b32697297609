// The program's log: the newest lines for the Log page, each stamped with
// the local time, and the optional log file, which rotates over three files
// at 1 MiB. No window code: the views only read the lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::gui::app {

// "%H:%M:%S" of the local time, or "%Y-%m-%d %H:%M:%S" with the date.
std::string local_time_text(std::time_t when, bool with_date);

// The newest lines, oldest first, each "<%H:%M:%S> <line>".
class LogLines {
 public:
  static constexpr std::size_t max_lines = 500;

  void push(std::string_view line, std::time_t now);
  void clear() { lines_.clear(); }
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

struct LogFile {
  std::filesystem::path path;         // the current file
  std::uint64_t max_bytes = 1048576;  // a line that would pass it rotates first
  std::uint64_t files = 3;            // kept, the current one included

  static constexpr const char* file_name = "zemtalPhone.log";
  // zemtalPhone.log in `dir` (the data folder), 1 MiB, three files.
  static LogFile in(const std::filesystem::path& dir) { return {dir / file_name}; }
};

// `path` with "." and `n` appended: zemtalPhone.log.1.
std::filesystem::path rotated_path(const std::filesystem::path& path, std::uint64_t n);

// Appends `text` and a line break, rotating first when the line would make a
// non-empty file pass the limit. The file is opened and closed for each line.
// Folder and file are private to the user. A failed rotation writes nothing.
[[nodiscard]] Result<void> append_to_log_file(const LogFile& file, std::string_view text);

// Logs one line: to `lines`, and to `file` ("<%Y-%m-%d %H:%M:%S> <line>")
// when `to_file` is on. File errors are dropped: the line is still shown,
// and the next line tries the file again.
void log_line(LogLines& lines, const LogFile& file, bool to_file, std::string_view line,
              std::time_t now = std::time(nullptr));

}  // namespace zp::gui::app
