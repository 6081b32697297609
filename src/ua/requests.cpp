#include "ua/requests.h"

#include "ua/calls.h"
#include "ua/invite_server.h"
#include "ua/request.h"
#include "ua/transport.h"
#include "util/text.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

// A CANCEL belongs to the INVITE of the same Call-ID and top Via branch.
bool cancels(const SipMessage& cancel, const SipMessage& invite, std::string_view call_id) {
  return has_call_id(&invite, call_id) && !top_branch(cancel).empty() && top_branch(cancel) == top_branch(invite);
}

bool is_refer_event(const SipMessage& notify) {
  const auto event = notify.header("event");
  if (!event) return false;
  return text::iequals_ascii(text::trim(event->substr(0, event->find(';'))), "refer");
}

asio::awaitable<void> reply(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request, std::uint16_t code,
                            std::string reason, std::optional<std::string> tag, HeaderList extra = {}) {
  co_await send_response(core, to, request, code, std::move(reason), std::move(tag), std::move(extra), std::nullopt);
}

asio::awaitable<void> not_found(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request) {
  co_await reply(core, to, request, 481, "Call/Transaction Does Not Exist", std::nullopt);
}

asio::awaitable<void> handle_bye(SipMessage bye, Endpoint source, std::shared_ptr<Core> core) {
  auto active = core->call_slot.with([&](CallSlot& s) -> std::optional<CallSlot::Active> {
    auto* a = s.get<CallSlot::Active>();
    if (!a || !in_dialog(a->dialog, bye)) return std::nullopt;
    CallSlot::Active taken = std::move(*a);
    s.value = CallSlot::Idle{};
    return taken;
  });
  auto held = active ? std::nullopt : core->held.with([&](std::optional<HeldCall>& h) -> std::optional<HeldCall> {
    if (!h || !in_dialog(h->dialog, bye)) return std::nullopt;
    return std::exchange(h, std::nullopt);
  });
  if (active) {
    active->dialog.retransmit_2xx.abort();
    active->media.reset();
    co_await reply(core, source, bye, 200, "OK", std::nullopt);
    core->call_ended("Remote hangup", std::nullopt);
    co_await switch_to_next_call(Ua(core));
  } else if (held) {
    co_await reply(core, source, bye, 200, "OK", std::nullopt);
    core->log(fmt::format("[CALL] held call {} hung up", sip::message::addr_uri(held->dialog.remote)));
    core->emit(UaEvent{UaEvent::Held{std::nullopt}});
  } else {
    co_await not_found(core, source, bye);
  }
}

asio::awaitable<void> handle_cancel(SipMessage cancel, Endpoint source, std::shared_ptr<Core> core) {
  const std::string call_id(cancel.header("call-id").value_or(""));
  auto ringing = core->call_slot.with([&](CallSlot& s) -> std::optional<WaitingCall> {
    auto* incoming = s.get<CallSlot::Incoming>();
    if (!incoming || !cancels(cancel, incoming->call.invite, call_id)) return std::nullopt;
    WaitingCall taken = std::move(incoming->call);
    s.value = CallSlot::Idle{};
    return taken;
  });
  auto waiting = ringing ? std::nullopt : core->waiting.with([&](std::optional<WaitingCall>& w) -> std::optional<WaitingCall> {
    if (!w || !cancels(cancel, w->invite, call_id)) return std::nullopt;
    return std::exchange(w, std::nullopt);
  });
  WaitingCall* call = ringing ? &*ringing : waiting ? &*waiting : nullptr;
  if (!call) {
    co_await not_found(core, source, cancel);
    co_return;
  }
  co_await reply(core, source, cancel, 200, "OK", call->local_tag);
  co_await send_final(core, call->source, call->invite, 487, "Request Terminated", call->local_tag);
  if (ringing) {
    core->call_ended("Missed", 487);
    co_return;
  }
  const std::string from(waiting->invite.header("from").value_or(""));
  const std::string remote = sip::message::addr_uri(from);
  core->log(fmt::format("[CALL] waiting call {} cancelled", remote));
  core->emit(UaEvent{UaEvent::WaitingGone{}});
  core->emit(UaEvent{UaEvent::Missed{remote, sip::message::addr_display(from)}});
}

// Our 2xx in the dialog has its ACK: no more repeats, and no hang-up for
// the want of one.
void acknowledged(Dialog& dialog) {
  dialog.retransmit_2xx.abort();
  dialog.awaiting_ack = false;
}

// Whether the request belongs to the active or the held call's dialog.
bool in_any_dialog(const Core& core, const SipMessage& request) {
  const bool active = core.call_slot.with([&](const CallSlot& s) {
    const auto* a = s.get<CallSlot::Active>();
    return a && in_dialog(a->dialog, request);
  });
  return active || core.held.with([&](const std::optional<HeldCall>& h) { return h && in_dialog(h->dialog, request); });
}

}  // namespace

namespace {

// RFC 3261 token characters, which a method name is made of.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

}  // namespace

asio::awaitable<void> answer_unknown_method(std::shared_ptr<Core> core, std::string bytes, Endpoint source) {
  // "METHOD uri SIP/2.0": read it as a request of a method we know, so the
  // answer copies its headers (its CSeq names the unknown method).
  const std::size_t space = bytes.find(' ');
  if (space == 0 || space == std::string::npos) co_return;
  const std::string_view token(bytes.data(), space);
  for (char c : token)
    if (!is_token_char(c)) co_return;
  const std::size_t eol = bytes.find('\n');
  const std::string_view first_line(bytes.data(), eol == std::string::npos ? bytes.size() : eol);
  if (!text::trim(first_line).ends_with("SIP/2.0")) co_return;
  auto parsed = SipMessage::parse("OPTIONS" + bytes.substr(space));
  if (!parsed || !parsed->header("via") || !parsed->header("cseq")) co_return;
  HeaderList extra{{"allow", std::string(kAllow)}};
  co_await reply(core, source, *parsed, 501, "Not Implemented", sip::message::rand_tag(8), std::move(extra));
}

bool has_call_id(const SipMessage* message, std::string_view call_id) {
  if (!message) return false;
  const auto id = message->header("call-id");
  return id && *id == call_id;
}

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core) {
  const auto* line = request.start.request();
  if (!line) co_return;
  switch (line->method) {
    case Method::Invite:
      co_await handle_invite(std::move(request), source, core);
      co_return;
    case Method::Ack:
      final_acknowledged(*core, request);
      core->call_slot.with([&](CallSlot& s) {
        if (auto* a = s.get<CallSlot::Active>(); a && in_dialog(a->dialog, request)) acknowledged(a->dialog);
      });
      // The held call's re-INVITE keeps its 200 in the held dialog.
      core->held.with([&](std::optional<HeldCall>& h) {
        if (h && in_dialog(h->dialog, request)) acknowledged(h->dialog);
      });
      co_return;
    case Method::Bye:
      co_await handle_bye(std::move(request), source, core);
      co_return;
    case Method::Cancel:
      co_await handle_cancel(std::move(request), source, core);
      co_return;
    case Method::Options: {
      HeaderList extra{{"allow", std::string(kAllow)}, {"accept", std::string(kSdpType)}};
      co_await reply(core, source, request, 200, "OK", sip::message::rand_tag(8), std::move(extra));
      co_return;
    }
    case Method::Message:
      co_await reply(core, source, request, 200, "OK", sip::message::rand_tag(8));
      co_return;
    case Method::Notify: {
      // Only a transfer's progress report in our dialog is accepted.
      const bool accepted = is_refer_event(request) && core->call_slot.with([&](CallSlot& s) {
        auto* a = s.get<CallSlot::Active>();
        if (!a || !in_dialog(a->dialog, request)) return false;
        if (a->dialog.transfer_progress) (void)a->dialog.transfer_progress->send(request);
        return true;
      });
      if (accepted)
        co_await reply(core, source, request, 200, "OK", std::nullopt);
      else
        co_await not_found(core, source, request);
      co_return;
    }
    case Method::Info:
    case Method::Update:
      if (in_any_dialog(*core, request))
        co_await reply(core, source, request, 200, "OK", std::nullopt);
      else
        co_await not_found(core, source, request);
      co_return;
    case Method::Register:
    case Method::Subscribe:
    case Method::Refer:
    case Method::Prack:
    case Method::Publish: {
      HeaderList extra{{"allow", std::string(kAllow)}};
      co_await reply(core, source, request, 405, "Method Not Allowed", sip::message::rand_tag(8), std::move(extra));
      co_return;
    }
  }
}

}  // namespace zp::ua
