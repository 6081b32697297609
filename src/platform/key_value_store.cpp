/*
 * Keeps a map of text values in memory and saves it as one escaped line per key. open fills the
 * map and sets aside lines it cannot use; set changes the map and marks it dirty, and nothing
 * reaches the store file until flush. Text that could not be written to a side file waits in
 * pending_asides_, which flush must empty before it replaces the store, so the old file is not
 * overwritten while such text exists only in memory. Messages gather in log_ until take_log hands
 * them over.
 */
#include "platform/key_value_store.h"

#include "platform/data_dir.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <cerrno>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

// One line per key: the key, "=", the text. Backslash, line feed and carriage
// return are escaped in both, and "=" in the key.
void append_escaped(std::string& out, std::string_view s, bool is_key) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '=':
        if (is_key) out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
}

// The inverse; an escape it does not know stands for itself.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Where the key ends: the first "=" that is not escaped.
std::size_t key_end(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      // Skips the escaped character, whatever it is. The key "a=b" with the value "c=d" is stored
      // as a\=b=c=d, and the search stops at index 4, so "=" needs no escape in the value.
      ++i;
    } else if (line[i] == '=') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Keys name side files: anything but letters, digits, "-" and "_" becomes "_".
std::string file_safe(std::string_view key) {
  std::string out;
  for (char c : key) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.empty() ? "_" : out;
}

std::string local_stamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Result<KeyValueStore> KeyValueStore::open(fs::path path) {
  auto text = read_file(path);
  if (!text) return fail(std::move(text.error()).context("cannot open the store"));
  KeyValueStore store(std::move(path));
  // A store that does not exist yet opens empty and clean, so flush creates no file until
  // something is set.
  if (!*text) return store;

  std::string damaged;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // Without a final line feed nl is npos, and substr takes everything that is left.
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    const std::size_t eq = key_end(line);
    if (eq == 0 || eq == std::string_view::npos) {
      // The raw line is kept, not an unescaped form, so nothing of it is lost.
      damaged.append(line).append("\n");
      continue;
    }
    std::string key = unescape(line.substr(0, eq));
    std::string value = unescape(line.substr(eq + 1));
    if (const auto it = store.values_.find(key); it != store.values_.end()) {
      // The store never writes a key twice: the later line counts, the
      // earlier one is kept aside.
      append_escaped(damaged, it->first, true);
      damaged += '=';
      append_escaped(damaged, it->second, false);
      damaged += '\n';
      it->second = std::move(value);
    } else {
      store.values_.emplace(std::move(key), std::move(value));
    }
  }
  if (!damaged.empty()) {
    const Aside aside{"damaged", std::move(damaged), std::time(nullptr)};
    if (auto where = store.write_aside(aside)) {
      store.log_.push_back(fmt::format("[ERR] store: lines of {} could not be read; kept in {}",
                                       store.path_.string(), where->string()));
    } else {
      store.log_.push_back(
          fmt::format("[ERR] store: lines of {} could not be read nor kept aside ({}); "
                      "the store is not saved until they are",
                      store.path_.string(), where.error().to_string()));
      // The store still opens with the lines that were readable; flush tries this text again.
      store.pending_asides_.push_back(aside);
    }
    store.dirty_ = true;  // the next write drops them from the store
  }
  return store;
}

Result<KeyValueStore> KeyValueStore::open_default() {
  auto dir = store_dir();
  if (!dir) return fail("no folder for the store (HOME is not set)");
  return open(*dir / file_name);
}

std::optional<std::string_view> KeyValueStore::get(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // The view points into the map's own string, so it must not be used after set changes that key.
  return std::string_view(it->second);
}

void KeyValueStore::set(std::string_view key, std::string text) {
  const auto it = values_.find(key);
  if (it != values_.end()) {
    // Setting the same text again leaves dirty_ alone and spares a rewrite of the file.
    if (it->second == text) return;
    it->second = std::move(text);
  } else {
    values_.emplace(std::string(key), std::move(text));
  }
  dirty_ = true;
}

Result<fs::path> KeyValueStore::write_aside(const Aside& aside) {
  const fs::path folder = folder_of(path_);
  if (auto made = create_dirs(folder, 0700); !made) return fail(std::move(made.error()));
  const std::string base =
      fmt::format("{}.{}.{}", path_.filename().string(), file_safe(aside.key), local_stamp(aside.when));
  // Two asides of one key within the same second would share a name, so the second gets "-2", up
  // to "-100".
  for (int n = 1;; ++n) {
    const fs::path side = folder / (n == 1 ? base : fmt::format("{}-{}", base, n));
    auto made = create_new_file(side, aside.text, 0600);
    if (made) return side;
    // If the name is not there after the failure, the cause was not a clash, and another number
    // would not help.
    if (n == 100 || !fs::exists(side)) return fail(std::move(made.error()));
  }
}

Result<fs::path> KeyValueStore::keep_aside(std::string_view key, std::time_t now) {
  const auto text = get(key);
  if (!text) return fail(fmt::format("no value under {}", key));
  Aside aside{std::string(key), std::string(*text), now};
  auto where = write_aside(aside);
  // The caller still gets the error, but the text is queued for the next flush.
  if (!where) pending_asides_.push_back(std::move(aside));
  return where;
}

Result<void> KeyValueStore::flush() {
  while (!pending_asides_.empty()) {
    auto where = write_aside(pending_asides_.front());
    if (!where) return fail(std::move(where.error()).context("cannot keep an unreadable value aside"));
    // Removed only once written: a failure leaves this entry at the front for the next flush, and
    // those already written are not written twice.
    pending_asides_.erase(pending_asides_.begin());
  }
  if (!dirty_) return {};
  std::string text;
  for (const auto& [key, value] : values_) {
    append_escaped(text, key, true);
    text += '=';
    append_escaped(text, value, false);
    text += '\n';
  }
  if (auto made = create_dirs(folder_of(path_), 0700); !made) return made;
  // On failure dirty_ stays set, so a later flush writes the whole map again.
  if (auto written = replace_file(path_, text, 0600); !written) return written;
  dirty_ = false;
  return {};
}

std::vector<std::string> KeyValueStore::take_log() { return std::exchange(log_, {}); }

}  // namespace zp::platform
