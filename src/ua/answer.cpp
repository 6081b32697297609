// Answering a ringing call (200 with the prepared answer, repeated until the
// ACK) and declining it (486).
#include "ua/calls.h"
#include "ua/request.h"
#include "ua/transport.h"
#include "util/random.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

}  // namespace

asio::awaitable<Result<void>> answer_call(std::shared_ptr<Core> core) {
  auto call = core->call_slot.with([](CallSlot& s) { return s.take_ringing(); });
  if (!call) co_return fail("no incoming call");
  const SipMessage& invite = call->invite;

  HeaderList extra{{"contact", core->contact()}, {"allow", std::string(kAllow)},
                   {"content-type", std::string(kSdpType)}};
  // The 200 establishes the dialog: it carries the INVITE's Record-Route.
  for (std::string_view rr : invite.header_values("record-route")) extra.emplace_back("record-route", rr);
  std::string ok = co_await send_response(core, call->source, invite, 200, "OK", call->local_tag, std::move(extra),
                                          call->answer_sdp);

  Dialog dialog;
  dialog.call_id = std::string(invite.header("call-id").value_or(""));
  dialog.local = std::string(invite.header("to").value_or("")) + ";tag=" + call->local_tag;
  dialog.remote = std::string(invite.header("from").value_or(""));
  const std::string contact_uri = invite.header("contact") ? sip::message::addr_uri(*invite.header("contact")) : "";
  dialog.remote_target = contact_uri.empty() ? sip::message::addr_uri(dialog.remote) : contact_uri;
  for (std::string_view rr : invite.header_values("record-route")) dialog.route_set.emplace_back(rr);
  dialog.local_sdp = call->answer_sdp;
  dialog.local_cseq = util::random_below(65536);
  dialog.retransmit_2xx = util::spawn(core->executor, retransmit_2xx_task(core, std::move(ok), call->source));

  const Endpoint remote = call->remote.value_or(Endpoint(core->server.address(), 9));
  core->muted->store(false);
  const std::string remote_uri = sip::message::addr_uri(dialog.remote);
  auto params = core->media_params(remote, call->codec, call->payload_type, call->telephone_event, remote_uri);
  auto media = co_await start_media(core, call->socket, std::move(params));

  CallSlot displaced = core->call_slot.with([&](CallSlot& s) {
    return s.replace(CallSlot::Active{std::move(media), std::move(dialog)});
  });
  core->log("[CALL] answered " + remote_uri);
  core->emit(UaEvent{UaEvent::Call{CallState{CallState::Connected{remote_uri}}}});
  co_await release_displaced(Ua(core), std::move(displaced));
  co_return Result<void>{};
}

asio::awaitable<void> retransmit_2xx_task(std::shared_ptr<Core> core, std::string bytes, Endpoint to) {
  const auto start = std::chrono::steady_clock::now();
  auto interval = core->scaled(500ms);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(interval);
    co_await timer.async_wait(asio::use_awaitable);
    if (std::chrono::steady_clock::now() - start >= core->scaled(32s)) co_return;
    (void)co_await transport_send(core, to, bytes);  // the next repeat covers a lost one
    interval = std::min(interval * 2, core->scaled(4s));
  }
}

asio::awaitable<Result<void>> Ua::answer() const { co_return co_await answer_call(core); }

asio::awaitable<void> Ua::decline() const {
  auto core = this->core;
  auto call = core->call_slot.with([](CallSlot& s) { return s.take_ringing(); });
  if (!call) co_return;
  std::string busy = co_await send_response(core, call->source, call->invite, 486, "Busy Here", call->local_tag, {},
                                            std::nullopt);
  core->remember_final(std::string(call->invite.header("call-id").value_or("")), std::move(busy), call->source);
  core->call_ended("Declined", 486);
}

}  // namespace zp::ua
