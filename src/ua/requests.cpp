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

asio::awaitable<void> out_of_order(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request) {
  co_await reply(core, to, request, 500, "Server Internal Error", std::nullopt);
}

asio::awaitable<void> handle_bye(SipMessage bye, Endpoint source, std::shared_ptr<Core> core) {
  bool stale = false;  // a BYE from before the other side's latest request
  auto active = core->call_slot.with([&](CallSlot& s) -> std::optional<CallSlot::Active> {
    auto* a = s.get<CallSlot::Active>();
    if (!a) return std::nullopt;
    const InDialog in = take_in_dialog(a->dialog, bye);
    stale = in == InDialog::OutOfOrder;
    if (in != InDialog::InOrder) return std::nullopt;
    CallSlot::Active taken = std::move(*a);
    s.value = CallSlot::Idle{};
    return taken;
  });
  auto held = core->held.with([&](std::optional<HeldCall>& h) -> std::optional<HeldCall> {
    if (active || stale || !h) return std::nullopt;
    const InDialog in = take_in_dialog(h->dialog, bye);
    stale = in == InDialog::OutOfOrder;
    if (in != InDialog::InOrder) return std::nullopt;
    return std::exchange(h, std::nullopt);
  });
  if (stale) {
    co_await out_of_order(core, source, bye);
  } else if (active) {
    active->dialog.retransmit_2xx.abort();
    active->media.reset();
    co_await reply(core, source, bye, 200, "OK", std::nullopt);
    report_answered(*core, active->dialog);  // answered, its media still starting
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

// Whether the request belongs to the active or the held call's dialog, and
// in order.
InDialog take_in_any_dialog(Core& core, const SipMessage& request) {
  const InDialog active = core.call_slot.with([&](CallSlot& s) {
    auto* a = s.get<CallSlot::Active>();
    return a ? take_in_dialog(a->dialog, request) : InDialog::No;
  });
  if (active != InDialog::No) return active;
  return core.held.with(
      [&](std::optional<HeldCall>& h) { return h ? take_in_dialog(h->dialog, request) : InDialog::No; });
}

// 200 to a request in one of our dialogs, 481 outside them, 500 out of order.
asio::awaitable<void> answer_in_dialog(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request,
                                       InDialog in) {
  if (in == InDialog::InOrder)
    co_await reply(core, to, request, 200, "OK", std::nullopt);
  else if (in == InDialog::OutOfOrder)
    co_await out_of_order(core, to, request);
  else
    co_await not_found(core, to, request);
}

// The entries of every header of that name, each a comma-separated list.
std::vector<std::string_view> list_entries(const SipMessage& request, std::string_view name) {
  std::vector<std::string_view> out;
  for (std::string_view value : request.header_values(name)) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      const std::string_view entry = text::trim(value.substr(0, comma));
      if (!entry.empty()) out.push_back(entry);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return out;
}

// What RFC 3261 does not let us read as a request, though the parser took
// it in: a Via element that is not one, two of a header that identifies
// the request, a Content-Length that is no length, two that differ, or
// one beyond the body. Over a stream the framing waited for the whole
// body, so only a datagram falls short of it (RFC 3261 section 18.3).
bool malformed(const SipMessage& request) {
  for (std::string_view via : request.header_values("via"))
    if (!read_via(via)) return true;
  for (std::string_view name : {"from", "to", "call-id", "cseq"})
    if (request.header_values(name).size() > 1) return true;
  std::optional<std::size_t> length;
  for (std::string_view value : request.header_values("content-length")) {
    const auto n = text::parse_unsigned<std::size_t>(value);
    if (!n || (length && *length != *n)) return true;
    length = n;
  }
  return length && *length > request.body.size();
}

// The type/subtype of a Content-Type or an Accept entry, without its
// parameters, in lower case.
std::string media_type(std::string_view value) {
  std::string out;
  for (char c : value.substr(0, value.find(';')))
    if (c != ' ' && c != '\t') out += text::lower_ascii(c);
  return out;
}

// An INVITE's body is a session description (no Content-Type: taken as one).
bool body_is_sdp(const SipMessage& invite) {
  const auto type = invite.header("content-type");
  return invite.body.empty() || !type || media_type(*type) == kSdpType;
}

// The answers to an INVITE carry a session description: its Accept, when
// it has one, must allow it (RFC 3261 section 20.1).
bool accepts_sdp(const SipMessage& invite) {
  if (!invite.header("accept")) return true;
  for (std::string_view range : list_entries(invite, "accept")) {
    const std::string type = media_type(range);
    if (type == kSdpType || type == "application/*" || type == "*/*") return true;
  }
  return false;
}

// The schemes of the Request-URIs we take.
bool supported_scheme(std::string_view uri) {
  const std::string_view scheme = uri.substr(0, uri.find(':'));
  return scheme.size() < uri.size() && (text::iequals_ascii(scheme, "sip") || text::iequals_ascii(scheme, "sips"));
}

bool method_allowed(Method method) {
  switch (method) {
    case Method::Register:
    case Method::Subscribe:
    case Method::Refer:
    case Method::Prack:
    case Method::Publish:
      return false;
    default:
      return true;
  }
}

struct Refusal {
  std::uint16_t code;
  std::string reason;
  HeaderList extra;
};

// What refuses a request before any of it is acted on (RFC 3261 section
// 8.2), in the order given there; a method we do not take is refused by
// its handler.
std::optional<Refusal> refusal_of(const SipMessage& request, Method method) {
  auto has = [&](std::string_view name) { return header_with_value(request, name).has_value(); };
  const bool cseq_fits = request.cseq_number() && request.cseq_method() == method;
  if (!has("from") || !has("to") || !has("call-id") || !cseq_fits || request.start.request()->uri.empty() ||
      malformed(request))
    return Refusal{400, "Bad Request", {}};
  if (!method_allowed(method)) return std::nullopt;
  if (!supported_scheme(request.start.request()->uri)) return Refusal{416, "Unsupported URI Scheme", {}};
  if (method != Method::Cancel) {
    const auto options = list_entries(request, "require");
    if (!options.empty()) {
      std::string list;
      for (const auto& o : options) list += fmt::format("{}{}", list.empty() ? "" : ", ", o);
      return Refusal{420, "Bad Extension", {{"unsupported", std::move(list)}}};
    }
  }
  if (method == Method::Invite) {
    if (!body_is_sdp(request)) return Refusal{415, "Unsupported Media Type", {{"accept", std::string(kSdpType)}}};
    if (!accepts_sdp(request)) return Refusal{406, "Not Acceptable", {}};
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> answer_unreadable_request(std::shared_ptr<Core> core, std::string bytes, Endpoint source) {
  const std::size_t space = bytes.find(' ');
  if (space == 0 || space == std::string::npos) co_return;
  const std::string_view token(bytes.data(), space);
  for (char c : token)
    if (!is_token_char(c)) co_return;
  const auto method = Method::parse(token);
  if (method == Method::Ack) co_return;  // never answered
  const std::string_view version = request_line_version(bytes);
  std::uint16_t code = 0;
  std::string reason;
  HeaderList extra;
  if (text::istarts_with_ascii(version, "SIP/") && !is_sip_2_0(version)) {
    code = 505;
    reason = "Version Not Supported";
  } else if (method && !is_sip_2_0(version)) {
    code = 400;  // no SIP version on the request line
    reason = "Bad Request";
  } else if (!method && is_sip_2_0(version)) {
    code = 501;
    reason = "Not Implemented";
    extra.emplace_back("allow", std::string(kAllow));
  } else {
    co_return;  // not a request at all
  }
  // Read as a request of a method we know, so that the answer copies its
  // headers (its CSeq names the method as sent).
  if (!method) bytes = "OPTIONS" + bytes.substr(space);
  auto parsed = SipMessage::parse(bytes);
  if (!parsed || !parsed->header("via")) co_return;
  co_await reply(core, source, *parsed, code, std::move(reason), sip::message::rand_tag(8), std::move(extra));
}

bool has_call_id(const SipMessage* message, std::string_view call_id) {
  if (!message) return false;
  const auto id = message->header("call-id");
  return id && *id == call_id;
}

asio::awaitable<void> handle_request_task(SipMessage request, Endpoint source, std::shared_ptr<Core> core) {
  const auto* line = request.start.request();
  if (!line) co_return;
  const Method method = line->method;
  if (method != Method::Ack) {
    // Without a Via no answer can name the transaction it belongs to.
    if (!request.header("via")) co_return;
    if (auto refusal = refusal_of(request, method)) {
      // An INVITE's refusal, like any final answer to one, is kept for its
      // copies and repeated until the ACK.
      if (method != Method::Invite)
        co_await reply(core, source, request, refusal->code, std::move(refusal->reason), sip::message::rand_tag(8),
                       std::move(refusal->extra));
      else if (!co_await answer_again(core, server_transaction(request)))
        co_await send_final(core, source, request, refusal->code, std::move(refusal->reason),
                            sip::message::rand_tag(8), std::move(refusal->extra));
      co_return;
    }
  }
  switch (method) {
    case Method::Invite:
      co_await handle_invite(std::move(request), source, core);
      co_return;
    case Method::Ack:
      final_acknowledged(*core, request);
      core->call_slot.with([&](CallSlot& s) {
        if (auto* a = s.get<CallSlot::Active>(); a && acknowledges(a->dialog, request)) acknowledged(a->dialog);
      });
      // The held call's re-INVITE keeps its 200 in the held dialog.
      core->held.with([&](std::optional<HeldCall>& h) {
        if (h && acknowledges(h->dialog, request)) acknowledged(h->dialog);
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
      const InDialog in = !is_refer_event(request) ? InDialog::No : core->call_slot.with([&](CallSlot& s) {
        auto* a = s.get<CallSlot::Active>();
        const InDialog found = a ? take_in_dialog(a->dialog, request) : InDialog::No;
        if (found == InDialog::InOrder && a->dialog.transfer_progress)
          (void)a->dialog.transfer_progress->send(request);
        return found;
      });
      co_await answer_in_dialog(core, source, request, in);
      co_return;
    }
    case Method::Info:
    case Method::Update:
      co_await answer_in_dialog(core, source, request, take_in_any_dialog(*core, request));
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
