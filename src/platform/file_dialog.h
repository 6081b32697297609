// The system's dialog for choosing one file or one folder: zenity on Linux
// and other X11 or Wayland desktops, NSOpenPanel on macOS. Modal: a call
// returns once the user has chosen or cancelled, and the window's frame waits
// for it. An interface, so that tests can pass their own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace zp::platform {

// The files a file dialog offers: a name for the list of filters and the
// extensions without their dot ({"WAV", {"wav"}}).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { File, Folder };
  Kind kind = Kind::File;
  std::string title;
  std::optional<FileFilter> filter;  // files only
  // Where the dialog opens: a file to preselect or a folder to show; empty
  // for the home folder.
  std::filesystem::path start;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Whether a dialog can be shown here at all. Without one, the window lets
  // the user type the path instead.
  virtual bool available() const = 0;
  // The path chosen; none when the user cancelled. Blocks until then.
  [[nodiscard]] virtual Result<std::optional<std::filesystem::path>> choose(const DialogRequest& request) = 0;
};

// The system's dialog.
std::unique_ptr<FileDialog> system_file_dialog();

#if !defined(__APPLE__)
// zenity at `program`; found on PATH when empty. Never available when there
// is no such program, nor after an attempt to run it has found none.
std::unique_ptr<FileDialog> zenity_file_dialog(std::filesystem::path program = {});

// zenity's arguments for a request, without the program's own name. Each is
// one element of the argument vector: no shell ever sees them.
std::vector<std::string> zenity_arguments(const DialogRequest& request);
#endif

}  // namespace zp::platform
