/*
 * Builds the folder path and the file name of a recording without touching the disk. The user is
 * decoded to valid UTF-8, then filtered one character at a time, so separators and dots in it
 * cannot reach the name. Two calls within one second for the same user give the same name.
 */
#include "media/recorder/file_name.h"

#include "util/text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace zp::media::recorder {
namespace {

constexpr std::size_t max_name_chars = 40;

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::filesystem::path recordings_dir() {
  const char* home = std::getenv("USERPROFILE");
  // HOME counts only when USERPROFILE is unset; an empty USERPROFILE is still used.
  if (home == nullptr) home = std::getenv("HOME");
  std::filesystem::path dir = home != nullptr ? home : ".";
  return dir / "Documents" / "zemtalPhone" / "Recordings";
}

char32_t file_name_filter(char32_t c) { return is_ascii_alnum(c) || c == '+' || c == '-' ? c : U'_'; }

std::string file_name(std::string_view remote_user) { return file_name(remote_user, std::time(nullptr)); }

std::string file_name(std::string_view remote_user, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // Broken UTF-8 counts one character per replaced subpart, like any other
  // non-ASCII character it becomes "_".
  const std::string user = text::decode_utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(remote_user.data()), remote_user.size()));
  std::string name;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < user.size() && chars < max_name_chars; ++i) {
    // Skips continuation bytes, so the limit counts characters, not bytes: "é" takes two bytes but
    // adds one "_".
    if (!text::is_char_boundary(user, i)) continue;
    const auto byte = static_cast<unsigned char>(user[i]);
    // Multi-byte characters are never ASCII, so their first byte is enough.
    name += byte < 0x80 ? static_cast<char>(file_name_filter(byte)) : '_';
    ++chars;
  }
  return fmt::format("{:%Y-%m-%d_%H%M%S}_{}.wav", local, name);
}

}  // namespace zp::media::recorder
