/*
 * Runs the life of a registration around one function, send_register, which repeats its request
 * until the server accepts it, refuses it or fails to answer. register_account makes the first
 * exchange and then stores a task that sends keep-alives and renews in time; unregister stops that
 * task before it asks for removal. They share the Core's Registration, whose contact is set on
 * success and cleared on removal, so other code can tell from it whether a registration exists.
 * Outcomes reach the user as events through report_registration.
 */
#include "ua/registration.h"

#include "ua/auth.h"
#include "ua/client_tx.h"
#include "ua/request.h"
#include "ua/transport.h"
#include "util/random.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

SipMessage build_register(const Core& core, const std::string& uri, const std::string& from, const std::string& to,
                          const std::string& call_id, std::uint32_t cseq, const std::string& contact,
                          std::uint32_t expires, const std::optional<DigestAnswer::Credentials>& credentials) {
  SipMessage m = core.new_request(Method::Register, uri, from, to, call_id, cseq);
  m.add_header("contact", contact);
  m.add_header("expires", std::to_string(expires));
  m.add_header("allow", kAllow);
  if (credentials) m.add_header(credentials->header, credentials->value);
  m.add_header("content-length", "0");
  return m;
}

std::string status_error(const SipMessage& response) {
  const auto* status = response.start.response();
  return fmt::format("{} {}", status->code, status->reason);
}

}  // namespace

// A lifetime of 3600 s gives 2880. At 25 s eight tenths is exactly 20, while 24 s gives 19, which
// is kept so that the refresh comes before the end. A lifetime of 1 s would round down to 0 and is
// raised to 1, and 0 itself gives 20.
std::uint32_t refresh_delay_s(std::uint32_t granted_s) {
  // The product is taken in 64 bits, since eight times a lifetime of 536870912 s or more does not
  // fit in 32.
  const std::uint32_t eight_tenths = static_cast<std::uint32_t>(std::uint64_t{granted_s} * 8 / 10);
  if (eight_tenths >= 20) return eight_tenths;
  // A floor of 20 s would let a shorter binding lapse before the refresh.
  if (granted_s >= 25 || granted_s == 0) return 20;
  return std::max<std::uint32_t>(1, eight_tenths);
}

asio::awaitable<Result<std::uint32_t>> send_register(std::shared_ptr<Core> core, std::uint32_t expires) {
  const auto [call_id, from_tag] = core->registration.with(
      [](const Registration& r) { return std::pair{r.call_id, r.from_tag}; });
  const std::string uri = "sip:" + core->account_domain();
  const std::string to = "<" + core->aor() + ">";
  const std::string from = core->local_name_addr() + ";tag=" + from_tag;
  DigestAnswer digest(core->config);
  bool resent_for_address = false;
  std::optional<DigestAnswer::Credentials> credentials;

  for (;;) {
    std::string contact;
    // The contact is worked out anew in each round because a reply may have changed the public
    // address. A removal names the contact that was registered, even if our address differs by
    // now, so that the server finds the binding to remove.
    if (expires != 0) {
      contact = core->contact();
    } else {
      auto registered = core->registration.with([](const Registration& r) { return r.contact; });
      contact = registered ? *registered : core->contact();
    }
    // fetch_add returns the old value, so a counter at 4 gives 5. Each round takes a new number,
    // since a request sent again with credentials needs a higher CSeq than the one that was
    // challenged.
    const std::uint32_t cseq = core->cseq_counter.fetch_add(1) + 1;
    const SipMessage request = build_register(*core, uri, from, to, call_id, cseq, contact, expires, credentials);

    std::optional<Result<SipMessage>> answer;
    {
      // The block ends this transaction before the answer is looked at, so none is left open when
      // the loop goes round again. The answer is declared outside in order to outlive it.
      auto tx = co_await ClientTx::start(core, request);
      if (!tx) co_return std::unexpected(std::move(tx.error()));
      answer = co_await tx->final_response();
    }
    if (!*answer) co_return std::unexpected(without_answer(std::move(answer->error())));
    const SipMessage& response = **answer;
    const std::uint16_t code = response.start.response()->code;

    if (code >= 200 && code <= 299) {
      if (expires == 0) {
        // With the contact gone, a change of network no longer registers again and a second
        // unregister sends nothing.
        core->registration.with([](Registration& r) { r.contact.reset(); });
        co_return 0u;
      }
      const auto seen = via_seen_addr(response, core->local_ip());
      bool stored = false;
      if (core->config.rport && seen) {
        stored = core->public_addr.with([&](std::optional<Endpoint>& pub) {
          // Without a known public address, the local address and SIP port are what the contact is
          // measured against.
          const Endpoint current = pub ? *pub : Endpoint(core->local_ip(), core->sip_port());
          if (current == *seen) return false;
          pub = *seen;
          return true;
        });
      }
      // One repeat is allowed per call. If the server sees yet another address the second time,
      // that one is stored but not chased, as a NAT that changes the port for each request would
      // otherwise keep the loop going.
      if (stored && !resent_for_address) {
        resent_for_address = true;
        core->log(fmt::format("[REG] public address {}, updating contact", endpoint_text(*seen)));
        continue;
      }
      // Stores the contact the server has just accepted and not a newly computed one, so that a
      // later removal names the same one.
      core->registration.with([&](Registration& r) { r.contact = contact; });
      co_return granted_expires(response, contact).value_or(expires);
    }

    if (code == 401 || code == 407) {
      // The digest object lives across rounds, so it is the same one that meets a second
      // challenge. The credentials it returns go into the request of the next round.
      auto answer = digest.answer(response, "REGISTER", uri, "");
      if (!answer) co_return std::unexpected(std::move(answer.error().error));
      credentials = std::move(*answer);
      continue;
    }
    co_return fail(status_error(response));
  }
}

void report_registration(const Core& core, const Result<std::uint32_t>& granted,
                         std::optional<std::string_view> failure_log) {
  if (granted) {
    core.emit(UaEvent{UaEvent::Registration{RegState{RegState::Registered{core.aor(), *granted}}}});
    return;
  }
  // Stopped on the user's word, not failed: the stop reports the rest.
  if (stopped(granted.error())) return;
  const std::string text = granted.error().to_string();
  if (failure_log) core.log(fmt::format("[ERR] {}: {}", *failure_log, text));
  core.emit(UaEvent{UaEvent::Registration{RegState{RegState::Failed{text}}}});
}

asio::awaitable<void> Ua::register_account() const {
  auto core = this->core;
  core->emit(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}});
  auto granted = co_await send_register(core, core->config.expires);
  // A failed attempt starts no refresh task and leaves one that is already running untouched.
  if (!granted) {
    report_registration(*core, granted, "registration failed");
    co_return;
  }
  // The refresh is in place before anyone hears of the registration: an
  // unregister sent on hearing it must find the refresh to stop.
  util::Task refresh = util::spawn(core->executor, registration_refresh_task(core, *granted));
  util::Task previous = core->registration.with([&](Registration& r) { return std::exchange(r.refresh, std::move(refresh)); });
  previous.abort();
  core->log(fmt::format("[REG] registered {} for {}s", core->aor(), *granted));
  report_registration(*core, granted, std::nullopt);
}

// Two absolute times compete, and the earlier one is waited for. With 60 s granted and keep-alives
// every 25 s, a keep-alive goes out at 25 s and the renewal at 48 s, before the keep-alive due at
// 50 s. The loop has no exit of its own: it runs until the task is aborted.
asio::awaitable<void> registration_refresh_task(std::shared_ptr<Core> core, std::uint32_t granted_s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const std::uint32_t keepalive_s = core->config.keepalive_secs;
  const auto keepalive_period = core->scaled(std::chrono::seconds(keepalive_s));
  auto next_keepalive = Clock::now() + keepalive_period;
  auto deadline = Clock::now() + core->scaled(std::chrono::seconds(refresh_delay_s(granted_s)));
  for (;;) {
    // A period of 0 turns keep-alives off. Without this check their due time would never move on
    // and the loop would send them without pause.
    bool keepalive = keepalive_s != 0 && next_keepalive <= deadline;
    // On a tie a random draw decides which goes first; the other is then already due and follows
    // at once.
    if (keepalive_s != 0 && next_keepalive == deadline) keepalive = util::random_below(2) == 0;
    timer.expires_at(keepalive ? next_keepalive : deadline);
    co_await timer.async_wait(asio::use_awaitable);
    if (keepalive) {
      (void)co_await transport_send(core, core->server, "\r\n\r\n");  // the next one follows the period
      next_keepalive += keepalive_period;
      continue;
    }
    auto result = co_await send_register(core, core->config.expires);
    report_registration(*core, result, "re-registration failed");
    // A failed renewal is tried again after 30 s, for as long as the task lives.
    const std::uint32_t delay_s = result ? refresh_delay_s(*result) : 30;
    deadline = Clock::now() + core->scaled(std::chrono::seconds(delay_s));
  }
}

asio::awaitable<void> reregister_after_reconnect_task(std::shared_ptr<Core> core) {
  // No log text is passed, so a failure here shows up as an event and not as a log line.
  report_registration(*core, co_await send_register(core, core->config.expires), std::nullopt);
}

asio::awaitable<Result<void>> Ua::unregister() const {
  auto core = this->core;
  // The task is taken out and the contact checked in one access. The abort comes before the
  // removal request, because a renewal sent after that request would register the account again.
  auto [refresh, registered] = core->registration.with([](Registration& r) {
    return std::pair{std::exchange(r.refresh, util::Task()), r.contact.has_value()};
  });
  refresh.abort();
  Result<void> result;
  if (registered) {
    auto removed = co_await send_register(core, 0);
    if (!removed) result = std::unexpected(std::move(removed.error()));
  }
  // Reported even when the server did not confirm the removal; the caller learns of that from the
  // returned error.
  core->emit(UaEvent{UaEvent::Registration{RegState{RegState::Unregistered{}}}});
  co_return result;
}

}  // namespace zp::ua
