// Kamailio as the registrar and proxy of a test (tests/peers/kamailio): UDP
// and TCP on one free loopback port, digest authentication in realm
// "test.local" for the users alice, bob, carol, dave and erin (one shared password),
// usrloc in memory, INVITE and SUBSCRIBE record-routed, and (unless turned
// off) STUN answered on the UDP port. Each instance has its own folder for
// its config, log and control socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "peer_address.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

struct KamailioOptions {
  std::string password = "secret";    // of every user
  unsigned min_expires_s = 0;         // a REGISTER below it gets 423 Interval Too Brief; 0: none
  unsigned max_expires_s = 3600;      // a longer expiry is granted as this
  unsigned default_expires_s = 3600;  // without Expires; lowered to max_expires_s
  bool qop = true;                    // false: challenges carry no qop
  bool stun = true;                   // STUN Binding answered on the UDP SIP port
};

// One Contact of a user in the location table.
struct KamailioBinding {
  std::string contact;     // the Contact URI as registered
  unsigned expires_s = 0;  // seconds left; 0 for a permanent one
  std::string call_id;
  unsigned cseq = 0;
  std::string user_agent;  // empty if none was sent
  std::string received;    // source address when it differs from the Contact, else empty
  std::string socket;      // where it came in, as "udp:127.0.0.1:5070"
  std::string instance;    // +sip.instance, empty if none
  unsigned reg_id = 0;
};

class Kamailio {
 public:
  Kamailio() = default;
  ~Kamailio() { stop(); }
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;

  // Starts on a free port (the same one again after a stop) and returns once
  // it answers SIP over UDP and accepts TCP connections.
  [[nodiscard]] Result<void> start(const KamailioOptions& options = {});
  // stop(), then start on the same port with the same options: every TCP
  // connection is gone, and so are all registrations.
  [[nodiscard]] Result<void> restart();
  // Returns once the process has exited and the port is free again (a new
  // kamailio could otherwise share the UDP port with the dying one).
  void stop();
  bool running() { return process_.running(); }

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }
  // "sip:127.0.0.1:PORT", the registrar and outbound proxy of the test.
  std::string uri() const { return "sip:127.0.0.1:" + std::to_string(port_); }

  // Its log (all runs of this object), and waiting for a text to appear in
  // it after byte `from` (say, an earlier log_size()).
  std::string log() const;
  std::size_t log_size() const { return log().size(); }
  bool wait_log(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0) const;

  // The live bindings of a user ("alice"), from the location table.
  [[nodiscard]] Result<std::vector<KamailioBinding>> bindings(std::string_view user) const;
  // Waits until the user has exactly `count` live bindings.
  bool wait_bindings(std::string_view user, std::size_t count, std::chrono::milliseconds timeout) const;

  // The folder of its config, log and control socket.
  std::filesystem::path dir() const { return dir_ ? dir_->path() : std::filesystem::path(); }

 private:
  [[nodiscard]] Result<void> launch();

  std::optional<TempDir> dir_;
  KamailioOptions options_;
  std::uint16_t port_ = 0;
  ChildProcess process_;
};

}  // namespace zp::test
