// zenity as the file dialog, for every system but macOS (file_dialog_macos.mm).
#if !defined(__APPLE__)
#include "platform/file_dialog.h"

#include "platform/files.h"
#include "util/text.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPathOutput = 64 * 1024;
constexpr std::size_t kMaxErrorOutput = 8 * 1024;

bool is_program(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first program `name` in the folders of PATH.
fs::path find_on_path(std::string_view name) {
  const std::string dirs = env_text("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string_view dir(dirs.data() + start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;  // a relative entry would depend on the current folder
    if (const fs::path candidate = fs::path(dir) / name; is_program(candidate)) return candidate;
  }
  return {};
}

// "*.[wW][aA][vV]": GTK's patterns tell letter cases apart.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const char lower = text::lower_ascii(c), upper = text::upper_ascii(c);
    if (lower == upper) {
      out += c;
    } else {
      out += '[';
      out += lower;
      out += upper;
      out += ']';
    }
  }
  return out;
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  Result<void> open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error("cannot make a pipe"));
    read = fds[0];
    write = fds[1];
    return {};
  }
  void close_write() {
    ::close(write);
    write = -1;
  }
};

// Reads both pipes until the child has closed them, keeping at most `limit`
// bytes of each.
void read_until_closed(int out_fd, std::string& out, int err_fd, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  const std::array<std::size_t, 2> limits{kMaxPathOutput, kMaxErrorOutput};
  char buf[4096];
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll passes over negative descriptors
        --open;
        continue;
      }
      std::string& sink = *sinks[i];
      sink.append(buf, std::min(static_cast<std::size_t>(n), limits[i] - std::min(limits[i], sink.size())));
    }
  }
}

// The last line of zenity's complaints, for an error message.
std::string last_line(std::string_view err) {
  std::string_view rest = text::trim(err);
  if (const auto nl = rest.rfind('\n'); nl != std::string_view::npos) rest = text::trim(rest.substr(nl + 1));
  return std::string(rest.substr(0, 200));
}

// Where a dialog can open: `start` when it exists, else the nearest folder
// above it that does (a dialog asked to open somewhere that is not there
// shows no folder at all, and confirms none); without a start, the home
// folder.
fs::path existing_start(const DialogRequest& request) {
  if (request.start.empty()) {
    // GTK's own first view (recent files) takes no typed path reliably.
    if (auto home = env_text("HOME"); home && fs::is_directory(*home)) return *home + "/";
    return {};
  }
  std::error_code ec;
  if (fs::exists(request.start, ec)) return request.start;
  for (fs::path dir = request.start.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir, ec)) {
      std::string text = dir.string();
      if (text.back() != '/') text += '/';  // the folder itself, not a file in it
      return text;
    }
    if (dir == dir.root_path()) break;
  }
  return {};
}

class ZenityDialog final : public FileDialog {
 public:
  explicit ZenityDialog(fs::path program) : program_(std::move(program)) {}

  bool available() const override { return !program_.empty(); }

  Result<std::optional<fs::path>> choose(const DialogRequest& request) override {
    if (program_.empty()) return fail("zenity is not installed");
    Pipe out, err;
    if (auto r = out.open(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = err.open(); !r) return std::unexpected(std::move(r.error()));

    DialogRequest adjusted = request;
    adjusted.start = existing_start(request);
    std::vector<std::string> args = zenity_arguments(adjusted);
    args.insert(args.begin(), program_.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The dialog gets none of the program's sockets and files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      Error e = system_error(fmt::format("cannot run {}", program_.string()), spawned);
      // Gone since it was found: from now on the path is typed by hand.
      if (spawned == ENOENT || spawned == EACCES || spawned == ENOEXEC) program_.clear();
      return fail(std::move(e));
    }
    out.close_write();
    err.close_write();

    std::string path_text, complaints;
    read_until_closed(out.read, path_text, err.read, complaints);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(system_error("cannot wait for zenity"));
    }

    if (WIFSIGNALED(status)) return fail(fmt::format("zenity ended by signal {}", WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    if (code == 1) return std::optional<fs::path>();  // cancelled, or closed
    if (code != 0) {
      const std::string why = last_line(complaints);
      return fail(why.empty() ? fmt::format("zenity exited with status {}", code)
                              : fmt::format("zenity exited with status {}: {}", code, why));
    }
    // The path and one line break; anything else in it belongs to the path.
    if (!path_text.empty() && path_text.back() == '\n') path_text.pop_back();
    if (path_text.empty()) return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(path_text));
  }

 private:
  fs::path program_;
};

}  // namespace

std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> args{"--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  if (request.kind == DialogRequest::Kind::Folder) args.push_back("--directory");
  if (request.kind == DialogRequest::Kind::File && request.filter && !request.filter->extensions.empty()) {
    std::string filter = request.filter->name + " |";
    for (const auto& ext : request.filter->extensions) {
      filter += ' ';
      filter += any_case_pattern(ext);
    }
    args.push_back("--file-filter=" + filter);
  }
  if (!request.start.empty()) {
    std::string start = request.start.string();
    // A folder is opened, not preselected in its parent, when its name ends in "/".
    if (request.kind == DialogRequest::Kind::Folder && start.back() != '/') start += '/';
    args.push_back("--filename=" + start);
  }
  return args;
}

std::unique_ptr<FileDialog> zenity_file_dialog(fs::path program) {
  if (program.empty()) program = find_on_path("zenity");
  else if (!is_program(program)) program.clear();
  return std::make_unique<ZenityDialog>(std::move(program));
}

std::unique_ptr<FileDialog> system_file_dialog() { return zenity_file_dialog(); }

}  // namespace zp::platform
#endif
