// Starting the program at log-in. On every system the switch keeps a
// launch-agent property list in ~/Library/LaunchAgents, which macOS reads;
// elsewhere it also keeps an XDG autostart entry, which desktops there read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zp::platform {

inline constexpr std::string_view launch_agent_label = "com.zemtal.phone";

// The property list that starts `program` at log-in. An error when the path
// cannot be written into XML as it is: not UTF-8, or holding a control
// character.
[[nodiscard]] Result<std::string> launch_agent_plist(std::string_view program);

// The desktop entry that starts `program` at log-in; the same errors.
[[nodiscard]] Result<std::string> autostart_entry(std::string_view program);

// With a text, writes the file (through a temporary file and a rename),
// making its folder first; without one, removes the file if it is there.
[[nodiscard]] Result<void> write_launch_agent(const std::filesystem::path& file,
                                              const std::optional<std::string>& text);

// $HOME/Library/LaunchAgents/com.zemtal.phone.plist; an error without HOME.
[[nodiscard]] Result<std::filesystem::path> launch_agent_path();
// $XDG_CONFIG_HOME (or $HOME/.config)/autostart/zemtalPhone.desktop.
[[nodiscard]] Result<std::filesystem::path> autostart_path();

// Writes (on) or removes (off) the start-up files for `program`.
[[nodiscard]] Result<void> set_run_at_startup(bool on, const std::filesystem::path& program);

// The path of the running program.
[[nodiscard]] Result<std::filesystem::path> program_path();

}  // namespace zp::platform
