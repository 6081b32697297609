// The program's persistent key-to-text store: one file in the store folder,
// each key's text kept as it was given (the store never looks inside), one
// line per key, so that damage to one value loses only that key.
//
// Nothing the store could not read is ever overwritten unseen: damaged lines,
// and values its users could not read (keep_aside), go to a side file next to
// the store first. Writing is atomic: the old file stays whole until the new
// one is complete on the disk.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zp::platform {

class KeyValueStore {
 public:
  static constexpr const char* file_name = "zemtalPhone.store";

  // Reads the store at `path`; a missing file is an empty store. An error
  // means the file exists but cannot be read: it must then not be replaced.
  [[nodiscard]] static Result<KeyValueStore> open(std::filesystem::path path);
  // The store in store_dir(); an error when there is no such folder.
  [[nodiscard]] static Result<KeyValueStore> open_default();

  const std::filesystem::path& path() const { return path_; }

  std::optional<std::string_view> get(std::string_view key) const;
  // Changes the key in memory; flush() writes it.
  void set(std::string_view key, std::string text);

  // Copies the key's current text into a new side file next to the store,
  // named after the store, the key and the local time `now`, and gives its
  // path. When that fails, the copy is retried before the next write of the
  // store, and the store is not written until it succeeds.
  [[nodiscard]] Result<std::filesystem::path> keep_aside(std::string_view key,
                                                         std::time_t now = std::time(nullptr));

  // Writes the store (private file in a private folder) if anything changed
  // since it was read or last written.
  [[nodiscard]] Result<void> flush();

  // Log lines about the file itself (damaged lines found on reading and
  // where they were kept), each taken once.
  std::vector<std::string> take_log();

 private:
  explicit KeyValueStore(std::filesystem::path path) : path_(std::move(path)) {}

  struct Aside {
    std::string key;
    std::string text;
    std::time_t when;
  };
  Result<std::filesystem::path> write_aside(const Aside& aside);

  std::filesystem::path path_;
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<Aside> pending_asides_;  // copies not yet written
  std::vector<std::string> log_;
  bool dirty_ = false;
};

}  // namespace zp::platform
