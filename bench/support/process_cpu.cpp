/*
 * Reads CPU use from the kernel, for a whole process through its CPU clock and for single threads
 * through /proc, and finds child processes by name. thread_cpu() takes a snapshot of running
 * totals; two snapshots go to thread_usage_delta() or runs_delta(), which subtract them by thread
 * id. thread_cpu_delta() narrows the first result to CPU seconds, and child_named() is child_of()
 * applied to this process.
 */
#include "support/process_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/text.h"

namespace zp::bench {

std::optional<double> process_cpu_s(pid_t pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return std::nullopt;
  timespec ts{};
  if (::clock_gettime(clock, &ts) != 0) return std::nullopt;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::map<pid_t, ThreadCpu> thread_cpu(pid_t pid) {
  std::map<pid_t, ThreadCpu> out;
  std::error_code ec;
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  // With ec, a directory that cannot be opened, as when the process has gone, gives an empty map
  // instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto tid = text::parse_unsigned<unsigned>(entry.path().filename().string());
    if (!tid) continue;
    std::ifstream comm(entry.path() / "comm");
    std::ifstream sched(entry.path() / "schedstat");
    std::string name;
    std::getline(comm, name);
    // "on-CPU ns, waiting ns, timeslices"
    unsigned long long on_cpu_ns = 0, wait_ns = 0, slices = 0;
    // A thread that ended after the listing has no numbers to read; it is left out, not entered
    // with zeros.
    if (!(sched >> on_cpu_ns >> wait_ns >> slices)) continue;
    out[static_cast<pid_t>(*tid)] =
        ThreadCpu{name, static_cast<double>(on_cpu_ns) * 1e-9, static_cast<double>(slices)};
  }
  return out;
}

std::vector<ThreadCpu> thread_usage_delta(const std::map<pid_t, ThreadCpu>& before,
                                          const std::map<pid_t, ThreadCpu>& after) {
  struct Sum {
    double cpu_s = 0, runs = 0;
    int threads = 0;
  };
  std::map<std::string, Sum> by_name;
  for (const auto& [tid, t] : after) {
    const auto it = before.find(tid);
    auto& slot = by_name[t.name];
    // A thread missing from `before` started in between, so its whole total counts. If one "io"
    // thread goes from 1.0 to 1.5 s and a new one reaches 0.2 s, the result is a single "io x2"
    // with 0.7 s. Threads found only in `before` add nothing.
    slot.cpu_s += t.cpu_s - (it == before.end() ? 0.0 : it->second.cpu_s);
    slot.runs += t.runs - (it == before.end() ? 0.0 : it->second.runs);
    ++slot.threads;
  }
  std::vector<ThreadCpu> out;
  for (const auto& [name, v] : by_name)
    out.push_back({v.threads > 1 ? name + " x" + std::to_string(v.threads) : name, v.cpu_s, v.runs});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.cpu_s > b.cpu_s; });
  return out;
}

std::vector<std::pair<std::string, double>> thread_cpu_delta(const std::map<pid_t, ThreadCpu>& before,
                                                             const std::map<pid_t, ThreadCpu>& after) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& t : thread_usage_delta(before, after)) out.emplace_back(t.name, t.cpu_s);
  return out;
}

double runs_delta(const std::map<pid_t, ThreadCpu>& before, const std::map<pid_t, ThreadCpu>& after) {
  double runs = 0;
  for (const auto& [tid, t] : after) {
    // Matched by thread id as above, with zero as the baseline of a new thread; names play no part
    // in this sum.
    const auto it = before.find(tid);
    runs += t.runs - (it == before.end() ? 0.0 : it->second.runs);
  }
  return runs;
}

std::optional<pid_t> child_named(std::string_view comm) { return child_of(::getpid(), comm); }

std::optional<pid_t> child_of(pid_t parent, std::string_view comm) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = text::parse_unsigned<unsigned>(entry.path().filename().string());
    if (!pid) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto open = stat.find('(');
    // The last ")" ends the name, since the fields after it hold none: "7 (a) b) S 1" gives the
    // name "a) b", then state S and parent 1.
    const auto close = stat.rfind(')');
    // Also skips a process that ended after the listing, whose stat reads as empty.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // Linux keeps at most 15 characters of a process's command name, so a longer `comm` finds
    // nothing.
    if (std::string_view(stat).substr(open + 1, close - open - 1) != comm) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    // When several children share the name, the first in directory order is returned, which need
    // not be the oldest.
    if (rest >> state >> ppid && ppid == parent) return static_cast<pid_t>(*pid);
  }
  return std::nullopt;
}

}  // namespace zp::bench
