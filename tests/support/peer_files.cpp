/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and edits config and log
 * text in memory.
 */
#include "peer_files.h"

#include <fstream>
#include <sstream>

namespace zp::test {

std::filesystem::path peers_dir() { return ZP_PEERS_DIR; }

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Result<void> write_text_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
  // seen by the test below.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

std::string fill_template(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    const std::string key = "@" + name + "@";
    // The search resumes behind the inserted value, so a value containing its own key does not
    // loop.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

std::string tail_lines(std::string_view text, std::size_t lines) {
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  // A final newline ends the last line and is not counted: "a\nb\n" with lines = 1 gives "b\n".
  for (std::size_t n = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++n == lines) break;
  }
  return std::string(text.substr(at));
}

}  // namespace zp::test
