// Finding the SIP server: the configured name server, SRV lookup with the
// choice of one target, and the host's address. Nothing is kept or cached
// between calls.
#pragma once

#include "sip/srv_resolver.h"
#include "util/error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zp::sip::srv {

enum class Transport : std::uint8_t { Udp, Tcp };

// "udp" or "tcp", as in the SRV name.
std::string_view transport_label(Transport transport);

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // as the answer gives it; the root name is empty
  friend bool operator==(const SrvRecord&, const SrvRecord&) = default;
};

struct SrvTarget {
  std::string host;  // without trailing dots
  std::uint16_t port = 0;
  friend bool operator==(const SrvTarget&, const SrvTarget&) = default;
};

// The configured name-server text as a socket address: "ip:port",
// "[ipv6]:port", or a bare address with port 53. Anything else (a host name,
// trailing characters, brackets without a port, a port above 65535) or an
// empty text gives none.
std::optional<asio::ip::udp::endpoint> parse_nameserver(std::string_view text);

// "_sip._udp.example.com." from "example.com" (any trailing dots dropped first).
std::string srv_name(std::string_view domain, Transport transport);
// The host as an absolute name, so no search domain is ever appended.
std::string lookup_name(std::string_view host);

// Lowest priority, then highest weight, then the first listed.
std::optional<SrvRecord> choose_srv(std::span<const SrvRecord> records);

// The SRV records of an answer message in the order listed, other types
// skipped; an answer without any is an empty list. A malformed message gives
// the resolver's error.
[[nodiscard]] Result<std::vector<SrvRecord>> srv_records(std::span<const std::uint8_t> answer);
// The first A record of an answer, following the CNAME records in front of it.
[[nodiscard]] Result<std::optional<asio::ip::address_v4>> first_ipv4(std::span<const std::uint8_t> answer);

// A resolver from the system configuration, or aimed at one name server.
[[nodiscard]] Result<Resolver> resolver(const std::optional<asio::ip::udp::endpoint>& name_server);

// The chosen SRV target of the SIP service of `domain`.
// Errors: the resolver's, or "no SRV record for {}" with the SRV name, also
// when the chosen target is "." (the service is decidedly not available).
[[nodiscard]] asio::awaitable<Result<SrvTarget>> resolve_srv(std::string domain, Transport transport,
                                                             std::optional<asio::ip::udp::endpoint> name_server);

// An IP literal as it is, else the first IPv4 address of the host: from the
// name server's A records when one is given, else from the system's address
// lookup, which blocks and so runs on `blocking` (an abort completes only
// when that lookup returns). No IPv4 address: "cannot resolve {}" with `host`.
[[nodiscard]] asio::awaitable<Result<asio::ip::address>> resolve_ipv4(
    std::string host, std::optional<asio::ip::udp::endpoint> name_server, asio::any_io_executor blocking);
// The same with the process's blocking pool for the system lookup.
[[nodiscard]] asio::awaitable<Result<asio::ip::address>> resolve_ipv4(
    std::string host, std::optional<asio::ip::udp::endpoint> name_server);

// The IP address that the whole text spells, IPv4 or IPv6 without brackets.
std::optional<asio::ip::address> ip_literal(std::string_view text);

// The system's host-name lookup on the process's blocking pool: every
// address it gives, in order.
[[nodiscard]] asio::awaitable<Result<std::vector<asio::ip::address>>> lookup_host(std::string host);

}  // namespace zp::sip::srv
