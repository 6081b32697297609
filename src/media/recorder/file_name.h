// Where recordings go and what they are called.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zp::media::recorder {

// USERPROFILE, else HOME, else ".", joined with Documents/zemtalPhone/Recordings.
// Not created here: starting a recording creates it.
std::filesystem::path recordings_dir();

// Keeps ASCII letters, ASCII digits, "+" and "-"; anything else becomes "_".
char32_t file_name_filter(char32_t c);

// "{local time %Y-%m-%d_%H%M%S}_{first 40 characters of the user, filtered}.wav"
std::string file_name(std::string_view remote_user);
std::string file_name(std::string_view remote_user, std::time_t now);

}  // namespace zp::media::recorder
