// The process's pool for blocking work: name lookups, creating and
// finishing files, joining threads. Nothing that may block runs on the
// runtime's threads or on the audio path; it is handed to this pool.
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>

namespace zp::util {

// The pool lives as long as the process: leaving the program must not wait
// for a hung lookup.
asio::any_io_executor blocking_executor();

// Runs a job on the pool, counted until it has returned.
void run_blocking(std::function<void()> job);

// Waits until every job of run_blocking has returned, at most until
// `deadline`; false when some still run. For the end of the program, so
// that work such as a recording's last write is not cut off.
bool wait_blocking_idle(std::chrono::steady_clock::time_point deadline);

}  // namespace zp::util
