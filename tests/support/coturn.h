// coturn as a STUN-only server (tests/peers/coturn) on a free loopback port,
// UDP and TCP. On loopback the mapped address always equals the client's own
// address; a "public address differs" case needs a ScriptedUdpPeer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "child_process.h"
#include "peer_address.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

class Coturn {
 public:
  Coturn() = default;
  ~Coturn() { stop(); }
  Coturn(const Coturn&) = delete;
  Coturn& operator=(const Coturn&) = delete;

  // Returns once it answers a Binding request over UDP.
  [[nodiscard]] Result<void> start();
  void stop();
  bool running() { return process_.running(); }

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }
  std::string log() const;

 private:
  std::optional<TempDir> dir_;
  std::uint16_t port_ = 0;
  ChildProcess process_;
};

}  // namespace zp::test
