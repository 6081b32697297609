// File chores shared by the platform layers: folders made with chosen
// permissions, and files replaced in one step, so that a crash or a full disk
// never leaves half a file where a whole one stood.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::platform {

// The operating system's text for `err`, under `what`:
// "cannot write /a/b: No space left on device".
Error system_error(std::string what, int err = errno);

// The folder a file lies in: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& path);

// Creates `dir` and its missing ancestors with `mode` (before the
// file-creation mask). Folders that exist already are left as they are.
[[nodiscard]] Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode);

// Replaces the file at `path` with `bytes`: a temporary file in the same
// folder, created with `mode` (before the mask), written, flushed to the disk
// and renamed over `path`. On failure `path` keeps its old content and the
// temporary file is gone.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        mode_t mode);

// Creates a new file at `path` (never replacing one) with `bytes`.
[[nodiscard]] Result<void> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                           mode_t mode);

// The whole file, none when it does not exist, or the reading error.
[[nodiscard]] Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

// The value of an environment variable; unset and empty are both none.
std::optional<std::string> env_text(const char* name);

}  // namespace zp::platform
