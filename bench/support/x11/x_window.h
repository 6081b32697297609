// A program's window measured from outside, on an X server: when its first
// window maps, what the process holds, what it costs while nobody touches
// it. The same measures serve the program and the programs it is set
// beside, so that each figure compares like with like.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace zp::bench {

// Milliseconds from calling `start` to the first top-level window mapped on
// `display`; none if `start` fails or nothing maps within `limit`.
std::optional<double> time_to_map(const std::string& display, const std::function<bool()>& start,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// A field of /proc/PID/status in MiB ("VmRSS", "RssAnon").
double status_mib(pid_t pid, const std::string& field);
// Voluntary context switches of each live thread of the process so far, by
// thread id: the times it went to sleep, so each is a wake-up.
std::map<pid_t, double> voluntary_switches(pid_t pid);
// Wake-ups between two readings: of the threads alive at the second, what
// they added since the first (all of it for a thread started between).
// A thread that ended in between takes its share with it.
double switches_between(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after);

// Counts what is drawn on the display from its creation on: every window
// there at that moment gets a damage object, and each change of one from
// clean to damaged is one count. An idle window that draws nothing counts
// nothing; one frame of a window counts at least once.
class DamageCounter {
 public:
  explicit DamageCounter(const std::string& display);
  ~DamageCounter();
  DamageCounter(const DamageCounter&) = delete;
  DamageCounter& operator=(const DamageCounter&) = delete;

  bool ok() const { return ok_; }
  long count() const { return count_; }

 private:
  bool ok_ = false;
  std::atomic<long> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zp::bench
