#include "platform/panic.h"

#include "platform/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cxxabi.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <typeinfo>

namespace zp::platform {
namespace {

namespace fs = std::filesystem;

// A text built without allocation, for the signal path.
class FixedText {
 public:
  void add(std::string_view s) {
    for (char c : s) {
      if (len_ + 1 < sizeof buf_) buf_[len_++] = c;
    }
    buf_[len_] = '\0';
  }
  void add_hex(std::uintptr_t v) {
    char digits[2 * sizeof v];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    add("0x");
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  void add_decimal(std::uint_least32_t v) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  const char* c_str() const { return buf_; }
  std::string_view view() const { return {buf_, len_}; }

 private:
  char buf_[4096] = {};
  std::size_t len_ = 0;
};

// The folder and file chosen when the hook is installed; read by the signal
// path, which may not allocate or read the environment.
FixedText g_dir;
FixedText g_file;
bool g_have_dir = false;

// The thread that is ending the program, or 0.
std::atomic<std::uintptr_t> g_panicking{0};

// Never 0, so that 0 can mean "nobody".
std::uintptr_t this_thread_tag() {
  const pthread_t self = pthread_self();
  std::uintptr_t tag = 0;
  static_assert(sizeof self <= sizeof tag);
  std::memcpy(&tag, &self, sizeof self);
  return tag | 1;
}

// The calling thread's name, with async-signal-safe calls only.
void add_thread_name(FixedText& out) {
  char name[64] = {};
#if defined(__linux__)
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
#elif defined(__APPLE__)
  pthread_getname_np(pthread_self(), name, sizeof name);
#endif
  out.add(name[0] != '\0' ? std::string_view(name, ::strnlen(name, sizeof name)) : "<unnamed>");
}

// Makes `dir` and its missing ancestors (0700), then writes `text` into
// dir/panic.log (0600). Async-signal-safe: mkdir, open, fchmod, write, close.
void write_panic_file(const char* dir, const char* file, std::string_view text) {
  char path[sizeof(FixedText)];
  const std::size_t n = ::strnlen(dir, sizeof path - 1);
  std::memcpy(path, dir, n);
  path[n] = '\0';
  for (std::size_t i = 1; i <= n; ++i) {
    if (i == n || path[i] == '/') {
      const char keep = path[i];
      path[i] = '\0';
      (void)::mkdir(path, 0700);  // an existing folder is fine; any other failure shows at open
      path[i] = keep;
    }
  }
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);  // an older file may have been made readable by others
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  ::close(fd);
}

void add_heading(FixedText& out, const std::optional<std::source_location>& where) {
  out.add("thread '");
  add_thread_name(out);
  out.add("' panicked");
  if (where) {
    out.add(" at ");
    out.add(where->file_name());
    out.add(":");
    out.add_decimal(where->line());
    out.add(":");
    out.add_decimal(where->column());
  }
  out.add(":\n");
}

// Claims the end of the program for this thread. Another thread that is
// already ending it will do so shortly: wait for that.
void claim_or_wait() {
  std::uintptr_t none = 0;
  if (g_panicking.compare_exchange_strong(none, this_thread_tag())) return;
  if (none == this_thread_tag()) return;
  for (;;) ::pause();
}

[[noreturn]] void end_program() {
  // The SIGABRT that abort raises finds the program claimed by this thread
  // and takes its default course without writing again.
  std::abort();
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const std::uintptr_t owner = g_panicking.load();
  if (owner == 0 || owner != this_thread_tag()) {
    claim_or_wait();
    if (g_have_dir) {
      FixedText text;
      add_heading(text, std::nullopt);
      text.add("fatal signal ");
      text.add(signal_name(sig));
      if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) {
        text.add(" at address ");
        text.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
      }
      text.add("\n");
      write_panic_file(g_dir.c_str(), g_file.c_str(), text.view());
    }
  }
  // Take the signal's default course: re-raised now, delivered when the
  // handler returns (a fault simply happens again).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

std::string exception_message() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate was called";
  std::string type = "unknown type";
  if (const std::type_info* t = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* readable = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    type = status == 0 && readable ? readable : t->name();
    std::free(readable);
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return fmt::format("uncaught exception of type {}: {}", type, e.what());
  } catch (...) {
    return fmt::format("uncaught exception of type {}", type);
  }
}

[[noreturn]] void on_terminate() {
  claim_or_wait();
  write_panic_log(exception_message(), std::nullopt);
  end_program();
}

}  // namespace

std::optional<fs::path> panic_dir() {
  if (auto appdata = env_text("APPDATA")) return fs::path(*appdata) / "zemtalPhone";
  if (auto home = env_text("HOME")) return fs::path(*home) / ".zemtalPhone";
  return std::nullopt;
}

void write_panic_log(std::string_view message, std::optional<std::source_location> where) {
  const auto dir = panic_dir();
  if (!dir) return;
  FixedText heading;
  add_heading(heading, where);
  const std::string text = fmt::format("{}{}\n", heading.view(), message);
  write_panic_file(dir->c_str(), (*dir / "panic.log").c_str(), text);
}

void install_panic_hook() {
  if (const auto dir = panic_dir()) {
    g_dir.add(dir->native());
    g_file.add((*dir / "panic.log").native());
    g_have_dir = g_dir.view() == dir->native();  // a path too long for the buffer is not written
  }
  std::set_terminate(on_terminate);
  // A stack overflow on this thread still reaches the handler.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  (void)::sigaltstack(&ss, nullptr);
  for (int sig : fatal_signals) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

void panic(std::string_view message, std::source_location where) {
  claim_or_wait();
  write_panic_log(message, where);
  end_program();
}

void record_thread_failure(std::string_view message, std::source_location where) {
  write_panic_log(message, where);
}

}  // namespace zp::platform
