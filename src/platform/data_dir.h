// Where the program keeps its files for the user.
#pragma once

#include <filesystem>
#include <optional>

namespace zp::platform {

inline constexpr const char* app_name = "zemtalPhone";

// The per-user application-data folder that holds the store: on macOS
// ~/Library/Application Support/zemtalPhone; elsewhere $XDG_DATA_HOME (when
// it is an absolute path) or ~/.local/share, then zemtalPhone. None when
// neither variable helps.
std::optional<std::filesystem::path> store_dir();

// The data folder of the log file: the store's folder; else $APPDATA joined
// with zemtalPhone; else $HOME joined with .zemtalPhone; else ".".
std::filesystem::path data_dir();

}  // namespace zp::platform
