// CPU time of whole processes (all their threads, also those that ended),
// read through the kernel's per-process CPU clock: the same measure for this
// process and for the peers it started.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace zp::bench {

// Seconds of CPU the process has used so far (user and system); none when
// it cannot be read (the process is gone).
std::optional<double> process_cpu_s(pid_t pid);

struct ThreadCpu {
  std::string name;  // the thread's comm
  double cpu_s = 0;  // on-CPU time so far
  double runs = 0;   // times it was put on a CPU (each wake-up is one)
};

// Every live thread of the process by thread id (threads that ended are
// not in it: use process_cpu_s for totals).
std::map<pid_t, ThreadCpu> thread_cpu(pid_t pid);

// What the threads did between two thread_cpu readings, by thread name
// ("name" for one thread, "name x3" for three): CPU seconds and wake-ups
// (times put on a CPU), the most CPU first.
std::vector<ThreadCpu> thread_usage_delta(const std::map<pid_t, ThreadCpu>& before,
                                          const std::map<pid_t, ThreadCpu>& after);

// The same, CPU seconds only.
std::vector<std::pair<std::string, double>> thread_cpu_delta(const std::map<pid_t, ThreadCpu>& before,
                                                             const std::map<pid_t, ThreadCpu>& after);

// Times the process's threads were put on a CPU between two readings
// (threads alive at the second one).
double runs_delta(const std::map<pid_t, ThreadCpu>& before, const std::map<pid_t, ThreadCpu>& after);

// A child of this process whose command name is `comm` ("pulseaudio").
std::optional<pid_t> child_named(std::string_view comm);
// A child of `parent` whose command name is `comm`.
std::optional<pid_t> child_of(pid_t parent, std::string_view comm);

}  // namespace zp::bench
