// DTMF in the established call: RFC 4733 events, in-band tones or SIP INFO.
#include "ua/calls.h"
#include "ua/client_tx.h"
#include "util/text.h"

#include <fmt/format.h>

namespace zp::ua {

namespace {

// Digits map to 0-9, * to 10, # to 11 and A-D in either case to 12-15, so 'c' gives 12 + 2 = 14.
std::optional<std::uint8_t> event_code(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c == '*') return 10;
  if (c == '#') return 11;
  if (c >= 'A' && c <= 'D') return static_cast<std::uint8_t>(12 + (c - 'A'));
  if (c >= 'a' && c <= 'd') return static_cast<std::uint8_t>(12 + (c - 'a'));
  return std::nullopt;
}

// Owns the INFO's transaction until its final response, whose outcome is dropped.
asio::awaitable<void> await_info_task(ClientTx tx) { (void)co_await tx.final_response(); }

}  // namespace

asio::awaitable<Result<void>> Ua::send_dtmf(char c) const {
  auto core = this->core;
  const auto code = event_code(c);
  if (!code) co_return fail(fmt::format("not a DTMF digit: {}", c));
  enum class Outcome { NoCall, Sent, NotNegotiated, Info };
  std::optional<SipMessage> info;
  // The route is chosen and any INFO built while the active call is at hand. Sending it needs
  // co_await, which this plain lambda cannot do, so the message is carried out in `info`.
  const Outcome outcome = core->call_slot.with([&](CallSlot& s) {
    auto* a = s.get<CallSlot::Active>();
    if (!a) return Outcome::NoCall;
    const auto setting = core->config.dtmf;
    media::MediaSession* media = a->media.get();
    if (setting == DtmfSetting::Auto || setting == DtmfSetting::Rfc2833) {
      // Auto goes on to INFO when there is no media, no negotiated event or the send fails;
      // Rfc2833 reports an error instead.
      if (media && media->telephone_event && media->event_tx.send(*code)) return Outcome::Sent;
      if (setting == DtmfSetting::Rfc2833) return Outcome::NotNegotiated;
    } else if (setting == DtmfSetting::Inband) {
      // In-band takes the character itself, not the event code, and also falls back to INFO.
      if (media && media->dtmf_tx.send(c)) return Outcome::Sent;
    }
    const std::string body = fmt::format("Signal={}\r\nDuration=160\r\n", text::upper_ascii(c));
    SipMessage m = core->dialog_request(a->dialog, Method::Info);
    m.add_header("content-type", "application/dtmf-relay");
    m.add_header("content-length", std::to_string(body.size()));
    m.body = body;
    info = std::move(m);
    return Outcome::Info;
  });
  switch (outcome) {
    case Outcome::NoCall: co_return fail("no active call");
    case Outcome::NotNegotiated: co_return fail("RFC 2833 was not negotiated");
    case Outcome::Sent: co_return Result<void>{};
    case Outcome::Info: break;
  }
  // Every other outcome has returned by now, so `info` is set. A failed start reaches the caller,
  // but a later refusal of the INFO does not, since the wait for it is detached.
  auto tx = co_await ClientTx::start(core, *info);
  if (!tx) co_return std::unexpected(std::move(tx.error()));
  util::spawn_detached(core->executor, await_info_task(std::move(*tx)));
  co_return Result<void>{};
}

}  // namespace zp::ua
