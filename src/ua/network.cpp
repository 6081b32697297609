// Watching the local address towards the server, and repairing what depends
// on it when it changes: STUN, the registration and the established call.
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "ua/media_addr.h"
#include "ua/registration.h"
#include "ua/request.h"
#include "ua/start.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

}  // namespace

// Each step runs only if the one before succeeded, so ec keeps the first error and that one is
// returned. The probe is an IPv4 socket, so the address found is an IPv4 one.
Result<asio::ip::address> local_ip_towards(const asio::any_io_executor& ex, const Endpoint& server) {
  // A connected UDP socket sends nothing: connecting only asks for the route.
  asio::ip::udp::socket probe(ex);
  std::error_code ec;
  probe.open(asio::ip::udp::v4(), ec);
  if (!ec) probe.bind(Endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) probe.connect(server, ec);
  Endpoint local;
  if (!ec) local = probe.local_endpoint(ec);
  if (ec) return fail(ec.message());
  return local.address();
}

asio::awaitable<void> network_watch_task(std::shared_ptr<Core> core) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // The next check is timed from the previous due time and not from now, so time spent on a
    // change does not shift the schedule.
    next += core->scaled(5s);
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    const auto ip = local_ip_towards(core->executor, core->server);
    // While no route is found, the old address stays in place and the next round looks again.
    // Awaiting the handler here keeps this task from starting a second change before the first is
    // done.
    if (ip && !ip->is_unspecified() && *ip != core->local_ip()) co_await handle_network_change(core, *ip);
  }
}

asio::awaitable<void> handle_network_change(std::shared_ptr<Core> core, asio::ip::address new_ip) {
  const auto old_ip = core->local_ip();
  if (old_ip == new_ip) co_return;
  // Whoever reads the log line finds the new address already in place.
  core->local_ip_cell.set(new_ip);
  core->log(fmt::format("[NET] local address changed {} -> {}", old_ip.to_string(), new_ip.to_string()));
  // The old mapping belonged to the old address. Clearing it first means that, without a STUN
  // answer, send_register compares what the server saw with the new local address.
  core->public_addr.set(std::nullopt);
  if (core->stun_server && !core->tcp) {
    if (auto mapped = co_await stun_map_sip(core)) core->public_addr.set(*mapped);
  }
  // A stored contact means that a REGISTER succeeded and has not been removed since; without one
  // there is nothing to renew.
  if (core->registration.with([](const Registration& r) { return r.contact.has_value(); }))
    report_registration(*core, co_await send_register(core, core->config.expires),
                        "re-registration after address change");
  // The stored SDP is changed and the re-INVITE built in one access to the call slot, so the
  // dialog cannot change in between. The version goes up by one, say from 3 to 4, because the
  // other side tells a changed description by it.
  auto reinvite = core->call_slot.with([&](CallSlot& s) -> std::optional<SipMessage> {
    auto* a = s.get<CallSlot::Active>();
    if (!a) return std::nullopt;
    a->dialog.local_sdp = bump_sdp_version(with_address(a->dialog.local_sdp, new_ip));
    return core->reinvite(a->dialog);
  });
  if (!reinvite) co_return;
  auto response = co_await send_request_with_auth(core, std::move(*reinvite));
  if (!response) {
    core->log("[ERR] re-INVITE after address change: " + response.error().to_string());
  } else if (const auto code = response->start.response()->code; code >= 200 && code <= 299) {
    core->log("[NET] call moved to the new address");
  } else {
    core->log(fmt::format("[ERR] re-INVITE after address change: {}", code));
  }
}

}  // namespace zp::ua
