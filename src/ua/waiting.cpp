// The waiting call: answer it (parking the established call) or reject it.
#include "ua/calls.h"
#include "ua/invite_server.h"

#include <fmt/format.h>

namespace zp::ua {

// Holds the active call, parks it in core->held, then moves the waiting call into the call slot,
// where answer_call takes over. State is taken afresh after suspensions, because other work may
// have changed it.
asio::awaitable<Result<void>> Ua::answer_waiting() const {
  auto core = this->core;
  if (!core->waiting.with([](const std::optional<WaitingCall>& w) { return w.has_value(); }))
    co_return fail("no waiting call");
  const bool held_already = core->call_slot.with([](const CallSlot& s) {
    const auto* a = s.get<CallSlot::Active>();
    return a && a->dialog.on_hold;
  });
  // A failed hold is only logged: the active call is still parked and the waiting one still
  // answered.
  if (!held_already) {
    auto held = co_await hold(true);
    if (!held) core->log("[ERR] hold before answering: " + held.error().to_string());
  }
  // Taken only now, since the call may have ended or been rejected during the hold. The exchange
  // lets just one taker have it.
  auto waiting = core->waiting.with([](std::optional<WaitingCall>& w) { return std::exchange(w, std::nullopt); });
  if (!waiting) co_return fail("waiting call is gone");

  if (auto active = take_active()) {
    // Read before the dialog is moved out below.
    const std::string remote = sip::message::addr_uri(active->dialog.remote);
    HeldCall parked;
    if (active->media) {
      parked.remote_user = active->media->remote_user;
      parked.remote = active->media->remote();
      parked.socket = active->media->socket;
    }
    parked.dialog = std::move(active->dialog);
    // Its socket will carry the call again: the old tasks must be gone first.
    if (active->media) co_await active->media->stop();
    active->media.reset();
    auto discarded = core->held.with([&](std::optional<HeldCall>& h) { return std::exchange(h, std::move(parked)); });
    core->emit(UaEvent{UaEvent::Held{remote}});
    if (discarded) {
      // The call held before is not dropped silently: its peer gets a BYE.
      co_await release_displaced(*this, CallSlot{CallSlot::Active{nullptr, std::move(discarded->dialog)}});
    }
  }
  // Another call may have entered the slot while this coroutine was suspended; whatever is
  // displaced gets released.
  CallSlot displaced = core->call_slot.with(
      [&](CallSlot& s) { return s.replace(CallSlot::Incoming{std::move(*waiting)}); });
  core->emit(UaEvent{UaEvent::WaitingGone{}});
  co_await release_displaced(*this, std::move(displaced));
  co_return co_await answer_call(core);
}

asio::awaitable<void> Ua::reject_waiting() const {
  auto core = this->core;
  // Emptying the slot first keeps answer_waiting from also taking this call while the 486 is being
  // sent.
  auto waiting = core->waiting.with([](std::optional<WaitingCall>& w) { return std::exchange(w, std::nullopt); });
  if (!waiting) co_return;
  co_await send_final(core, waiting->source, waiting->invite, 486, "Busy Here", waiting->local_tag);
  core->emit(UaEvent{UaEvent::WaitingGone{}});
}

}  // namespace zp::ua
