/*
 * Keeps an INVITE that the caller resends from being handled twice, using two tables in the shared
 * Core that are looked up by server_transaction. While an INVITE is being worked on, the object
 * returned by enter holds its key in invites_in_progress, and destroying that object frees the
 * key. send_final then passes the final response to the Core together with the task that repeats
 * it. From there answer_again serves later copies out of remembered_finals, and final_acknowledged
 * stops the repeats.
 */
#include "ua/invite_server.h"

#include "ua/transport.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

}  // namespace

asio::awaitable<std::optional<InviteInProgress>> InviteInProgress::enter(std::shared_ptr<Core> core,
                                                                         const SipMessage& invite, Endpoint source) {
  std::string key = server_transaction(invite);
  struct Copy {
    std::optional<std::string> provisional;
  };
  // Lookup and insertion happen in one access to the table, so two copies arriving together cannot
  // both count as new. An empty outer optional means a new INVITE; a Copy without a provisional
  // means a duplicate with nothing to resend yet.
  auto copy = core->invites_in_progress.with([&](auto& table) -> std::optional<Copy> {
    const auto [it, inserted] = table.try_emplace(key);
    if (inserted) return std::nullopt;
    return Copy{it->second};
  });
  if (!copy) co_return InviteInProgress(core, std::move(key));
  if (copy->provisional) (void)co_await transport_send(core, source, std::move(*copy->provisional));  // resent again
  co_return std::nullopt;
}

// The key is emptied explicitly because a moved-from std::string has no guaranteed content. With
// the key left in place, destroying the source would erase the entry that the new object still
// holds.
InviteInProgress::InviteInProgress(InviteInProgress&& other) noexcept
    : core_(std::move(other.core_)), key_(std::exchange(other.key_, {})) {}

InviteInProgress::~InviteInProgress() {
  if (key_.empty()) return;
  core_->invites_in_progress.with([&](auto& table) { table.erase(key_); });
}

void InviteInProgress::set_provisional(std::string bytes) {
  core_->invites_in_progress.with([&](auto& table) {
    // A lookup that misses changes nothing, so a late provisional cannot create an entry that no
    // object would remove.
    if (auto it = table.find(key_); it != table.end()) it->second = std::move(bytes);
  });
}

// At a time scale of 1 the repeats go out 0.5, 1.5, 3.5 and 7.5 s after the start, then every 4 s
// up to 31.5 s. The wait ending at 35.5 s is past the 32 s limit and returns without sending.
asio::awaitable<void> repeat_until_acked(std::weak_ptr<Core> weak, std::string bytes, Endpoint to) {
  const auto t1 = std::chrono::steady_clock::duration(500ms);
  double scale = 1.0;
  if (auto core = weak.lock()) scale = core->time_scale;
  auto scaled = [scale](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d * scale);
  };
  const auto give_up = std::chrono::steady_clock::now() + scaled(64 * t1);
  auto interval = t1;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(scaled(interval));
    co_await timer.async_wait(asio::use_awaitable);
    if (std::chrono::steady_clock::now() >= give_up) co_return;
    // The Core is locked after the wait and released at the end of each round, so a sleeping
    // repeat does not keep it alive.
    auto core = weak.lock();
    if (!core) co_return;
    (void)co_await transport_send(core, to, bytes);  // the next repeat covers a lost one
    interval = std::min(interval * 2, std::chrono::steady_clock::duration(4s));
  }
}

asio::awaitable<void> send_final(std::shared_ptr<Core> core, Endpoint to, const SipMessage& invite,
                                 std::uint16_t code, std::string reason, std::string to_tag, HeaderList extra) {
  std::string bytes =
      co_await send_response(core, to, invite, code, std::move(reason), std::move(to_tag), std::move(extra),
                             std::nullopt);
  // Over TCP the connection delivers it, or nothing would.
  util::Task repeat;
  // The task gets its own copy of the bytes, since the next statement moves them away.
  if (!core->tcp) repeat = util::spawn(core->executor, repeat_until_acked(core, bytes, to));
  core->remember_final(invite, std::move(bytes), to, std::move(repeat));
}

asio::awaitable<bool> answer_again(std::shared_ptr<Core> core, std::string transaction) {
  auto remembered = core->remembered_finals.with([&](auto& finals) -> std::optional<std::pair<std::string, Endpoint>> {
    const auto it = finals.find(transaction);
    if (it == finals.end()) return std::nullopt;
    return std::pair{it->second.bytes, it->second.to};
  });
  if (!remembered) co_return false;
  (void)co_await transport_send(core, remembered->second, std::move(remembered->first));  // the peer retransmits
  co_return true;
}

void final_acknowledged(Core& core, const SipMessage& ack) {
  const std::string transaction = server_transaction(ack);
  core.remembered_finals.with([&](auto& finals) {
    // The entry itself stays, so a copy of the INVITE arriving after the ACK can still be
    // answered.
    if (auto it = finals.find(transaction); it != finals.end()) it->second.repeat.abort();
  });
}

}  // namespace zp::ua
