// Hold and resume by re-INVITE, and blind transfer by REFER.
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "ua/media_addr.h"
#include "ua/request.h"
#include "util/text.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

// The message must be a response, since the pointer is used unchecked. A code of 486 with reason
// "Busy Here" gives "486 Busy Here".
std::string status_text(const SipMessage& response) {
  const auto* s = response.start.response();
  return fmt::format("{} {}", s->code, s->reason);
}

// The status of a NOTIFY's sipfrag body ("SIP/2.0 200 OK"), if readable.
std::optional<std::uint16_t> sipfrag_status(const SipMessage& notify) {
  const auto pieces = text::split_space(notify.body);
  if (pieces.size() < 2) return std::nullopt;
  return text::parse_unsigned<std::uint16_t>(pieces[1]);
}

}  // namespace

// Logs and emits the failure, then returns it as an Error, so that each failing path of
// Ua::transfer does all three in one expression.
Error report_transfer_failure(const Core& core, std::string text) {
  core.log("[ERR] transfer failed: " + text);
  core.emit(UaEvent{UaEvent::TransferFailed{text}});
  return Error("transfer failed: " + text);
}

// Switches the dialog and media first, then asks the far end; a final response outside 2xx
// switches them back. Hold is emitted only after a 2xx.
asio::awaitable<Result<void>> Ua::hold(bool on) const {
  auto core = this->core;
  auto request = core->call_slot.with([&](CallSlot& s) -> std::optional<SipMessage> {
    auto* a = s.get<CallSlot::Active>();
    if (!a) return std::nullopt;
    // The changed direction is a new session description, so its version goes up before the
    // re-INVITE is built from the dialog.
    a->dialog.local_sdp = bump_sdp_version(with_direction(a->dialog.local_sdp, on ? "sendonly" : "sendrecv"));
    a->dialog.on_hold = on;
    // Our own hold sends silence, not the microphone, to the held party.
    if (a->media) a->media->set_hold(on);
    return core->reinvite(a->dialog);
  });
  if (!request) co_return fail("no active call");
  const std::string call_id(request->header("call-id").value_or(""));
  auto response = co_await send_request_with_auth(core, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  const std::uint16_t code = response->start.response()->code;
  if (code < 200 || code > 299) {
    // The slot is looked up again because the call may have ended during the wait. With on = true
    // and a 488, on_hold returns to false and the direction to "sendrecv"; the version rises again
    // instead of going back, as the other SDP was already sent.
    core->call_slot.with([&](CallSlot& s) {
      auto* a = s.get<CallSlot::Active>();
      if (!a) return;
      a->dialog.on_hold = !on;
      a->dialog.local_sdp = bump_sdp_version(with_direction(a->dialog.local_sdp, on ? "sendrecv" : "sendonly"));
      if (a->media) a->media->set_hold(!on);
    });
    co_return fail(status_text(*response));
  }
  // The answer may name another media address. Without a usable one the media keeps sending where
  // it did.
  auto target = co_await remote_media(response->body, core->config.codecs);
  if (target && *target) {
    core->call_slot.with([&](CallSlot& s) {
      if (auto* a = s.get<CallSlot::Active>(); a && a->media) a->media->set_remote((*target)->remote);
    });
  }
  core->log(fmt::format("[CALL] {}", on ? "on hold" : "resumed"));
  core->emit(UaEvent{UaEvent::Hold{on}});
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Ua::transfer(std::string text) const {
  auto core = this->core;
  auto target = normalize_target(text, core->account_domain());
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto [progress_tx, progress_rx] = util::async_channel<SipMessage>();
  auto refer = core->call_slot.with([&](CallSlot& s) -> std::optional<SipMessage> {
    auto* a = s.get<CallSlot::Active>();
    if (!a) return std::nullopt;
    // Set before the REFER leaves, so that an early NOTIFY finds a receiver. It replaces the
    // sender of an earlier transfer still waiting on this dialog.
    a->dialog.transfer_progress = progress_tx;
    SipMessage r = core->dialog_request(a->dialog, Method::Refer);
    r.add_header("refer-to", fmt::format("<{}>", *target));
    r.add_header("referred-by", fmt::format("<{}>", core->aor()));
    r.add_header("contact", core->contact());
    r.add_header("content-length", "0");
    return r;
  });
  if (!refer) co_return fail("no active call");
  // A second sender kept here would hold the channel open, and the loop below would not see Closed
  // when another transfer takes over.
  progress_tx.reset();  // the dialog holds the sender now
  const std::string call_id(refer->header("call-id").value_or(""));
  core->log("[CALL] transferring to " + *target);
  auto response = co_await send_request_with_auth(core, std::move(*refer));
  if (!response) co_return std::unexpected(report_transfer_failure(*core, response.error().to_string()));
  const std::uint16_t code = response->start.response()->code;
  if (code < 200 || code > 299) co_return std::unexpected(report_transfer_failure(*core, status_text(*response)));

  // A 2xx to the REFER only accepts it; the outcome comes by NOTIFY. The deadline is fixed once,
  // so provisional reports do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + core->scaled(5s);
  for (;;) {
    auto notify = co_await progress_rx.receive_until(deadline);
    if (!notify && notify.error() == util::RecvStatus::Closed) {
      // A second transfer took over the dialog's progress: that one decides.
      co_return Result<void>{};
    }
    if (!notify) break;  // no final report in time: counted as done
    const auto status = sipfrag_status(*notify);
    // Unreadable, zero and 1xx reports leave the outcome open: "100 Trying" waits on, 200 ends the
    // loop, and 486 fails with "486 from transfer target", leaving the call up.
    if (!status || *status == 0 || (*status >= 100 && *status <= 199)) continue;
    if (*status >= 200 && *status <= 299) break;
    co_return std::unexpected(report_transfer_failure(*core, fmt::format("{} from transfer target", *status)));
  }
  // Taken by Call-ID, as the slot may have changed hands during the wait. If nothing is taken,
  // there is no call to end and the transfer still counts as done.
  if (auto active = take_active_if(call_id)) co_await end_active_call(*this, std::move(*active), "Transferred");
  co_return Result<void>{};
}

}  // namespace zp::ua
