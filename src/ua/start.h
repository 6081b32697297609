// Starting the user agent: resolve the server, bind the SIP transport, make
// Core and its tasks, and ask STUN for the public address.
#pragma once

#include "ua/core.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

namespace zp::ua {

struct Started {
  Ua ua;
  util::AsyncReceiver<UaEvent> events;
};

struct StartOptions {
  double time_scale = 1.0;  // tests run the protocol timers faster
};

// Runs on the caller's executor; the user agent's tasks run on the same
// runtime. Registration is started separately (Ua::register_account).
[[nodiscard]] asio::awaitable<Result<Started>> start_ua(UaConfig config, StartOptions options = {});

// One STUN query over the SIP socket (3 tries of 500 ms); none without an
// answer. Needs core->stun_server.
asio::awaitable<std::optional<Endpoint>> stun_map_sip(std::shared_ptr<Core> core);

// Aborts the tasks in Core's list and ends the client transactions still
// waiting, without waiting for any of it.
void stop_tasks(Core& core);

// Stops what start_ua started: stop_tasks, then waits until those tasks
// have ended and closes the sockets, so that a new start can bind the same
// port at once.
asio::awaitable<void> shutdown_ua(std::shared_ptr<Core> core);

}  // namespace zp::ua
