/*
 * Wraps POSIX file calls so that failures come back as errors carrying the system's text. Both
 * ways of writing a file go through write_new_file, which creates, fills and syncs a file that did
 * not exist before; replace_file then renames that file over its target. The functions share no
 * state, but errno must be read before another call can change it.
 */
#include "platform/files.h"

#include "util/random.h"
#include "util/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

// Writes everything, across short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write leaves the unwritten tail: 10 bytes with 4 accepted go round again with the
    // last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates and fills a new file; 0 or the errno of the step that failed.
int write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes an existing name fail with EEXIST instead of being overwritten. replace_file
  // relies on that code to try another name.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return errno;
  // The sync comes before the close because it needs the open descriptor, and the close is checked
  // too, since some file systems report a write error only then.
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(path.c_str());
    return err;
  }
  return 0;
}

}  // namespace

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

Error system_error(std::string what, int err) {
  return Error(std::system_category().message(err)).context(std::move(what));
}

Result<void> create_dirs(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  // The missing folders, deepest first; then made from the top down.
  std::vector<fs::path> missing;
  // With only /a present, /a/b/c collects /a/b/c and then /a/b; the reverse loop makes /a/b first.
  // A relative path ends the walk when its parent is empty.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(system_error("cannot create folder " + dir.string(), ENOTDIR));
      break;
    }
    if (errno != ENOENT) return fail(system_error("cannot create folder " + p.string()));
    missing.push_back(p);
    // The root is its own parent, so without this test the walk would not end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may make the same folder at the same moment.
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
      return fail(system_error("cannot create folder " + it->string()));
  }
  return {};
}

Result<void> create_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  if (const int err = write_new_file(path, bytes, mode); err != 0)
    return fail(system_error("cannot create " + path.string(), err));
  return {};
}

Result<void> replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path folder = folder_of(path);
  fs::path temp;
  for (int attempt = 0;; ++attempt) {
    // The temporary file shares the target's folder, since rename cannot cross file systems.
    temp = folder / (path.filename().string() + ".tmp-" + util::random_token(8));
    const int err = write_new_file(temp, bytes, mode);
    if (err == 0) break;
    // Only a name already taken is worth another token, and after nine attempts that is an error
    // as well.
    if (err != EEXIST || attempt == 8) return fail(system_error("cannot write " + temp.string(), err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(system_error("cannot replace " + path.string(), err));
  }
  // The rename itself reaches the disk with the folder. Some file systems
  // cannot sync a folder; the file is in place either way.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::optional<std::string>> read_file(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(system_error("cannot read " + path.string()));
  }
  std::string out;
  struct stat st {};
  // The size is only a hint to save reallocations; the loop reads to the end even if the file
  // grows meanwhile.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(system_error("cannot read " + path.string()));
    }
  }
  return std::optional<std::string>(std::move(out));
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace zp::platform
