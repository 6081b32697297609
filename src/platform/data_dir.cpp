/*
 * Picks per-user folders from environment variables alone, without creating them or checking that
 * they exist. store_dir may find none, which KeyValueStore::open_default reports as an error,
 * while data_dir builds on it and falls back as far as the current folder.
 */
#include "platform/data_dir.h"

#include "platform/files.h"

namespace zp::platform {

namespace fs = std::filesystem;

std::optional<fs::path> store_dir() {
#if defined(__APPLE__)
  if (auto home = env_text("HOME")) return fs::path(*home) / "Library" / "Application Support" / app_name;
#else
  // The XDG base-directory rules ignore a relative path.
  if (auto xdg = env_text("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / app_name;
  if (auto home = env_text("HOME")) return fs::path(*home) / ".local" / "share" / app_name;
#endif
  return std::nullopt;
}

fs::path data_dir() {
  if (auto dir = store_dir()) return *dir;
  if (auto appdata = env_text("APPDATA")) return fs::path(*appdata) / app_name;
  if (auto home = env_text("HOME")) return fs::path(*home) / (std::string(".") + app_name);
  return ".";
}

}  // namespace zp::platform
