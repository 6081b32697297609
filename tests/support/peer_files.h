// The peers' config templates (tests/peers/<peer>/) and the small file
// chores of the fixtures that start them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace zp::test {

// tests/peers of this source tree.
std::filesystem::path peers_dir();

// The whole file; empty if it cannot be read.
std::string read_text_file(const std::filesystem::path& path);
[[nodiscard]] Result<void> write_text_file(const std::filesystem::path& path, std::string_view text);

// `text` with every "@NAME@" of `fields` replaced by its value.
std::string fill_template(std::string text, const std::vector<std::pair<std::string, std::string>>& fields);

// The last `lines` lines of `text`, for failure messages.
std::string tail_lines(std::string_view text, std::size_t lines = 20);

}  // namespace zp::test
