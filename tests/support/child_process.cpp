#include "child_process.h"

#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <sstream>

extern char** environ;

namespace zp::test {
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    const std::string path = dir + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

namespace {

// The sentinel: a forked helper that outlives a test program which crashes or
// is killed, and then ends the process groups of the peers it left. Parent
// death signals alone do not do: some peers (dnsmasq) lose theirs when they
// change credentials. It learns of groups through a pipe ("+123\n" started,
// "-123\n" gone) and acts on the pipe's end of file.
std::mutex sentinel_mutex;
int sentinel_fd = -1;  // guarded by sentinel_mutex: write end, close-on-exec

// Runs in the forked child of a threaded program: async-signal-safe calls only.
[[noreturn]] void sentinel_loop(int in) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::signal(s, SIG_IGN);
  static pid_t groups[4096];
  std::size_t count = 0;
  char buf[512];
  char line[32];
  std::size_t len = 0;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (len < sizeof line) line[len++] = buf[i];
        continue;
      }
      pid_t g = 0;
      for (std::size_t k = 1; k < len && line[k] >= '0' && line[k] <= '9'; ++k) g = g * 10 + (line[k] - '0');
      if (len > 1 && line[0] == '+' && count < std::size(groups)) {
        groups[count++] = g;
      } else if (len > 1 && line[0] == '-') {
        for (std::size_t k = 0; k < count; ++k) {
          if (groups[k] == g) {
            groups[k] = groups[--count];
            break;
          }
        }
      }
      len = 0;
    }
  }
  for (std::size_t k = 0; k < count; ++k) ::kill(-groups[k], SIGKILL);
  ::_exit(0);
}

void tell_sentinel(char sign, pid_t group) {
  std::lock_guard lock(sentinel_mutex);
  if (sentinel_fd < 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Its own group, so that a Ctrl-C of the test program reaches it only
      // through the pipe; and none of the test's descriptors (the write end
      // would hide the end of file, the test's sockets would stay open).
      ::setpgid(0, 0);
      ::dup2(p[0], 0);
      if (::close_range(1, ~0u, 0) != 0) {
        for (int fd = 1; fd < 65536; ++fd) ::close(fd);
      }
      sentinel_loop(0);
    }
    ::close(p[0]);
    if (pid < 0) {
      ::close(p[1]);
      return;
    }
    sentinel_fd = p[1];
  }
  char msg[24];
  const int n = std::snprintf(msg, sizeof msg, "%c%d\n", sign, static_cast<int>(group));
  (void)!::write(sentinel_fd, msg, static_cast<std::size_t>(n));
}

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || x.starts_with(name);
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

Result<void> ChildProcess::start(const std::vector<std::string>& argv, const std::filesystem::path& log,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& working_dir) {
  if (running()) return fail("already running");
  if (argv.empty()) return fail("no program");
  status_.reset();
  const std::string path = find_program(argv[0]);
  if (path.empty()) return fail(argv[0] + " not found");

  // Everything the child needs is prepared here: after fork it may only make
  // async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = merged_environment(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(envs);
  const std::string dir = working_dir.string();
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return fail("cannot open " + log.string() + ": " + std::strerror(errno));
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];  // the child writes errno here if exec fails; closes on exec
  if (null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
    return fail("cannot prepare the child's descriptors");
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const int max_fd =
      files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536 ? 65536 : static_cast<int>(files.rlim_cur);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log_fd);
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Its own process group, so that helpers it leaves behind can be ended with it.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // Inherited sockets of the test (a client's TCP connection, say) would
    // outlive their closing in the test; keep only 0-2 and the report pipe.
    const int keep = report[1];
    if (::close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0 ||
        ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) != 0) {
      for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != keep) ::close(fd);
      }
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      const int e = errno;
      (void)!::write(keep, &e, sizeof e);
      ::_exit(127);
    }
    ::execve(path.c_str(), arg_ptrs.data(), env_ptrs.data());
    const int e = errno;
    (void)!::write(keep, &e, sizeof e);
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  pid_ = pid;
  tell_sentinel('+', pid);
  if (n > 0) {
    stop();
    return fail("cannot run " + path + ": " + std::strerror(child_errno));
  }
  return {};
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  if (r == 0 && info.si_pid == 0) return true;
  if (r != 0) {  // not our child any more: nothing to reap
    pid_ = -1;
    return false;
  }
  // Exited but not yet reaped, so its group id cannot have been reused: end
  // what is left of the group (a kamailio worker whose main process died
  // before it learnt the worker's pid lives on otherwise).
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  tell_sentinel('-', pid_);
  pid_ = -1;
  return false;
}

bool ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  return wait_until([&] { return !running(); }, timeout, std::chrono::milliseconds(2));
}

void ChildProcess::signal(int signo) {
  if (running()) ::kill(pid_, signo);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  for (int round = 0; round < 2; ++round) {
    ::kill(pid_, SIGTERM);
    if (wait_exit(grace)) return;
  }
  ::kill(-pid_, SIGKILL);
  wait_exit(std::chrono::milliseconds(5000));
}

}  // namespace zp::test
