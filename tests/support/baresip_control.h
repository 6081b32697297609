// A client of baresip's ctrl_tcp module: commands and their responses, and
// the events baresip reports, as netstring-framed JSON over TCP.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/error.h"

namespace zp::test {

struct BaresipResponse {
  bool ok = false;
  std::string data;  // the command's text output
};

struct BaresipEvent {
  std::string type;         // "CALL_INCOMING", "CALL_ESTABLISHED", "CALL_CLOSED", "REGISTER_OK", ...
  std::string event_class;  // "call", "register", "other", ...
  std::string param;        // e.g. the peer URI, or the reason a call closed
  std::string peer_uri;
  std::string account_aor;
  std::string direction;                      // "incoming" or "outgoing" for call events
  std::string id;                             // the call's id for call events
  std::map<std::string, std::string> fields;  // every field, nested ones as raw JSON
  std::chrono::steady_clock::time_point at;
};

class BaresipControl {
 public:
  BaresipControl() = default;
  ~BaresipControl() { close(); }
  BaresipControl(const BaresipControl&) = delete;
  BaresipControl& operator=(const BaresipControl&) = delete;

  // Connects to ctrl_tcp on 127.0.0.1:port, retrying until `timeout`.
  [[nodiscard]] Result<void> connect(std::uint16_t port,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  void close();
  bool connected() const;

  // Sends a command ("dial", "accept", "hangup", "hold", "resume",
  // "sndcode", "listcalls", "callstat", "reginfo", "quit", ...) and waits for
  // its response.
  [[nodiscard]] Result<BaresipResponse> command(
      std::string_view command, std::string_view params = {},
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  // The next event that neither call has returned yet, waiting up to `timeout`.
  std::optional<BaresipEvent> next_event(std::chrono::milliseconds timeout);
  // The next event of this type; events before it are passed over (they
  // stay in events()).
  std::optional<BaresipEvent> wait_event(std::string_view type, std::chrono::milliseconds timeout);
  // Every event since connecting.
  std::vector<BaresipEvent> events() const;

 private:
  void run();
  void handle(std::string_view payload);  // one netstring's content

  int fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex write_mutex_;  // one command on the wire at a time

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BaresipEvent> events_;                  // guarded by mutex_
  std::size_t cursor_ = 0;                            // guarded by mutex_
  std::map<std::string, BaresipResponse> responses_;  // guarded by mutex_: by token
  bool closed_ = true;                                // guarded by mutex_
  unsigned next_token_ = 0;                           // guarded by mutex_
};

}  // namespace zp::test
