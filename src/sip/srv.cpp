/*
 * Turns a SIP domain or host name into somewhere to connect, in two separate steps: resolve_srv
 * yields a host and port, and resolve_ipv4 turns a host into an address. When they ask through
 * DNS, both create a Resolver for that one call, send an absolute name and pass the raw answer
 * bytes to a synchronous decoder. Without a name server, resolve_ipv4 instead runs the system's
 * blocking lookup on another executor and resumes on the waiting coroutine's own. Failures travel
 * back as Result values at each stage.
 */
#include "sip/srv.h"

#include "util/blocking.h"
#include "util/text.h"

#include <ares.h>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace zp::sip::srv {

namespace {

constexpr std::uint16_t kDnsPort = 53;

// A lone "." becomes empty, which is how resolve_srv recognises the root name as a target.
std::string_view strip_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::optional<asio::ip::address_v4> parse_v4(std::string_view s) {
  std::error_code ec;
  auto a = asio::ip::make_address_v4(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

// Scope suffixes ("%eth0") are not addresses of the forms taken here.
std::optional<asio::ip::address_v6> parse_v6(std::string_view s) {
  // The asio parser accepts a scope suffix, so it has to be refused before the call.
  if (s.find('%') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  auto a = asio::ip::make_address_v6(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

// Digits only, as in a socket address; no sign.
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  return text::parse_unsigned<std::uint16_t>(s);
}

// The system's host-name lookup, blocking. Every address it lists, in order.
Result<std::vector<asio::ip::address>> system_lookup(const std::string& host) {
  addrinfo hints{};
  // Both families are asked for because lookup_host returns them all; resolve_ipv4 filters the
  // list afterwards.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address rather than one per socket type
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, which has to be read before another call can
    // change it.
    if (rc == EAI_SYSTEM) return fail(std::system_category().message(errno));
    return fail(::gai_strerror(rc));
  }
  std::vector<asio::ip::address> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      asio::ip::address_v4::bytes_type b;
      // The socket structure and bytes_type both hold network byte order, so the bytes are copied
      // without swapping.
      std::memcpy(b.data(), &sin->sin_addr, b.size());
      out.emplace_back(asio::ip::address_v4(b));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, b.size());
      // The scope id is kept because a link-local address cannot be reached without its interface.
      out.emplace_back(asio::ip::address_v6(b, sin6->sin6_scope_id));
    }
  }
  ::freeaddrinfo(list);
  return out;
}

using LookupResult = Result<std::vector<asio::ip::address>>;

// Runs the blocking lookup on `pool` and completes on the waiter's executor.
// It cannot be cancelled: an abort takes effect when the lookup returns.
template <class Token>
auto async_system_lookup(asio::any_io_executor pool, std::string host, Token&& token) {
  return asio::async_initiate<Token, void(LookupResult)>(
      [](auto handler, asio::any_io_executor pool, std::string host) {
        // The guard keeps the waiter's executor from running out of work while the lookup sits on
        // the pool. Without it an io_context could return from run() and the completion would
        // never be delivered.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work), host = std::move(host)]() mutable {
          auto result = system_lookup(host);
          auto ex = work.get_executor();
          // This second post leaves the pool thread, so the handler runs on the waiter's executor.
          // The guard is released only after the completion has been queued.
          asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      token, std::move(pool), std::move(host));
}

}  // namespace

std::string_view transport_label(Transport transport) {
  switch (transport) {
    case Transport::Udp:
      return "udp";
    case Transport::Tcp:
      return "tcp";
  }
  return "udp";
}

std::optional<asio::ip::udp::endpoint> parse_nameserver(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return std::nullopt;

  if (t.front() == '[') {
    // Only "[ipv6]:port"; brackets fit no other form.
    const auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = t.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    // For "[::1]:5060" close is 4, so the three characters from index 1 give "::1" and rest is
    // ":5060".
    const auto ip = parse_v6(t.substr(1, close - 1));
    const auto port = parse_port(rest.substr(1));
    if (!ip || !port) return std::nullopt;
    return asio::ip::udp::endpoint(*ip, *port);
  }
  // A bare IPv6 address also contains colons, so a failure here is not final: "::1" splits into
  // ":" and "1", parse_v4 refuses ":", and the text falls through to the bare forms below.
  if (const auto colon = t.rfind(':'); colon != std::string_view::npos) {
    const auto ip = parse_v4(t.substr(0, colon));
    const auto port = parse_port(t.substr(colon + 1));
    if (ip && port) return asio::ip::udp::endpoint(*ip, *port);
  }
  if (const auto ip = parse_v4(t)) return asio::ip::udp::endpoint(*ip, kDnsPort);
  if (const auto ip = parse_v6(t)) return asio::ip::udp::endpoint(*ip, kDnsPort);
  return std::nullopt;
}

std::string srv_name(std::string_view domain, Transport transport) {
  return fmt::format("_sip._{}.{}.", transport_label(transport), strip_trailing_dots(domain));
}

// Stripping first leaves exactly one final dot, whether or not the host came with its own.
std::string lookup_name(std::string_view host) { return fmt::format("{}.", strip_trailing_dots(host)); }

std::optional<SrvRecord> choose_srv(std::span<const SrvRecord> records) {
  const SrvRecord* best = nullptr;
  for (const auto& r : records) {
    // Strict comparisons let the earlier record win a full tie. With priority/weight pairs 10/5,
    // 10/20 and 5/0, best moves to the second on weight and then to the third on priority.
    if (!best || r.priority < best->priority || (r.priority == best->priority && r.weight > best->weight)) best = &r;
  }
  if (!best) return std::nullopt;
  return *best;
}

Result<std::vector<SrvRecord>> srv_records(std::span<const std::uint8_t> answer) {
  ares_srv_reply* head = nullptr;
  const int rc = ares_parse_srv_reply(answer.data(), static_cast<int>(answer.size()), &head);
  // An answer without SRV records is not an error at this level; resolve_srv turns the empty list
  // into its own message.
  if (rc == ARES_ENODATA) return std::vector<SrvRecord>{};
  if (rc != ARES_SUCCESS) return fail(ares_strerror(rc));
  std::vector<SrvRecord> out;
  for (const ares_srv_reply* r = head; r; r = r->next) {
    // A std::string cannot be built from a null pointer, hence the fallback. The name is copied,
    // so the reply list can be freed below.
    out.push_back(SrvRecord{r->priority, r->weight, r->port, r->host ? r->host : ""});
  }
  ares_free_data(head);
  return out;
}

Result<std::optional<asio::ip::address_v4>> first_ipv4(std::span<const std::uint8_t> answer) {
  ares_addrttl addrs[1];
  // Goes in as the capacity of addrs and comes back as the number of entries filled.
  int count = 1;
  const int rc = ares_parse_a_reply(answer.data(), static_cast<int>(answer.size()), nullptr, addrs, &count);
  if (rc == ARES_ENODATA) return std::optional<asio::ip::address_v4>{};
  if (rc != ARES_SUCCESS) return fail(ares_strerror(rc));
  // With no entry filled, addrs[0] is uninitialised and must not be read.
  if (count < 1) return std::optional<asio::ip::address_v4>{};
  asio::ip::address_v4::bytes_type b;
  std::memcpy(b.data(), &addrs[0].ipaddr, b.size());
  return std::optional(asio::ip::address_v4(b));
}

Result<Resolver> resolver(const std::optional<asio::ip::udp::endpoint>& name_server) {
  return Resolver::create(name_server);
}

std::optional<asio::ip::address> ip_literal(std::string_view text) {
  if (const auto v4 = parse_v4(text)) return asio::ip::address(*v4);
  if (const auto v6 = parse_v6(text)) return asio::ip::address(*v6);
  return std::nullopt;
}

asio::awaitable<Result<SrvTarget>> resolve_srv(std::string domain, Transport transport,
                                               std::optional<asio::ip::udp::endpoint> name_server) {
  // A Resolver refuses a second query while one is running, so each call has its own, kept in the
  // coroutine frame until the answer arrives.
  auto res = resolver(name_server);
  if (!res) co_return fail(std::move(res.error()));
  const std::string name = srv_name(domain, transport);
  auto answer = co_await res->query(name, kDnsTypeSrv);
  if (!answer) co_return fail(std::move(answer.error()));
  auto records = srv_records(*answer);
  if (!records) co_return fail(std::move(records.error()));
  const auto best = choose_srv(*records);
  // A target of "." says the service is decidedly not available (RFC 2782).
  if (!best || strip_trailing_dots(best->target).empty()) co_return fail(fmt::format("no SRV record for {}", name));
  co_return SrvTarget{std::string(strip_trailing_dots(best->target)), best->port};
}

asio::awaitable<Result<asio::ip::address>> resolve_ipv4(std::string host,
                                                        std::optional<asio::ip::udp::endpoint> name_server,
                                                        asio::any_io_executor blocking) {
  // Tested before either lookup, so a literal costs no query. This is also the only path that can
  // return an IPv6 address.
  if (const auto literal = ip_literal(host)) co_return *literal;

  if (name_server) {
    auto res = resolver(name_server);
    if (!res) co_return fail(std::move(res.error()));
    auto answer = co_await res->query(lookup_name(host), kDnsTypeA);
    if (!answer) co_return fail(std::move(answer.error()));
    auto addr = first_ipv4(*answer);
    if (!addr) co_return fail(std::move(addr.error()));
    // The outer Result reports an answer that could not be decoded; the inner optional is empty
    // when it decoded but held no address.
    if (!*addr) co_return fail(fmt::format("cannot resolve {}", host));
    co_return asio::ip::address(**addr);
  }

  // The host is copied rather than moved because the error message at the end still needs it.
  auto list = co_await async_system_lookup(std::move(blocking), host, asio::use_awaitable);
  if (!list) co_return fail(std::move(list.error()));
  for (const auto& a : *list)
    if (a.is_v4()) co_return a;
  co_return fail(fmt::format("cannot resolve {}", host));
}

asio::awaitable<Result<asio::ip::address>> resolve_ipv4(std::string host,
                                                        std::optional<asio::ip::udp::endpoint> name_server) {
  co_return co_await resolve_ipv4(std::move(host), std::move(name_server), util::blocking_executor());
}

asio::awaitable<Result<std::vector<asio::ip::address>>> lookup_host(std::string host) {
  // Unlike resolve_ipv4, this keeps both address families and leaves literals to the system
  // lookup.
  co_return co_await async_system_lookup(util::blocking_executor(), std::move(host), asio::use_awaitable);
}

}  // namespace zp::sip::srv
