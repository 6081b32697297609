// SIPp (sip-tester) running a scenario for what no real phone or server
// produces: odd challenges, silence, retransmissions, floods. As a client it
// runs against a target; as a server (a UAS scenario, no target) the test
// points its user agent at address() and then waits for the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "peer_address.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

struct SippOptions {
  std::filesystem::path scenario{};       // an XML scenario file (-sf) ...
  std::string builtin{};                  // ... or a built-in one (-sn): "uac", "uas", ...
  std::optional<PeerAddress> target{};    // the remote side; none for a server
  std::string transport = "u1";           // -t: "u1" (UDP, one socket), "t1" (TCP, one connection), ...
  unsigned calls = 1;                     // -m: ends after this many calls
  std::string service{};                  // -s: user part of the request URI; empty: SIPp's default
  std::vector<std::string> extra_args{};  // e.g. {"-set", "name", "value"}, {"-au", "alice", "-ap", "secret"}
  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000);  // then it is stopped
};

struct SippResult {
  int exit_code = -1;  // 0: every call succeeded; 1: some failed; -1: did not finish (see timed_out)
  bool timed_out = false;
  std::string output;  // its standard output and error
  std::string errors;  // the error trace (-trace_err), empty if none
};

class Sipp {
 public:
  Sipp() = default;
  ~Sipp() { process_.stop(std::chrono::milliseconds(500)); }
  Sipp(const Sipp&) = delete;
  Sipp& operator=(const Sipp&) = delete;

  // Starts it on 127.0.0.1 at a free port and returns once that port is bound.
  [[nodiscard]] Result<void> start(const SippOptions& options);
  // Waits until it ends, or stops it once options.timeout has passed since the start.
  SippResult wait();

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }

 private:
  std::optional<TempDir> dir_;
  SippOptions options_;
  std::uint16_t port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  ChildProcess process_;
};

// start() and wait() in one; a failed start is reported in `output`.
SippResult run_sipp(const SippOptions& options);

}  // namespace zp::test
