// A c-ares channel driven from the Asio runtime: its sockets are watched with
// non-owning descriptors, its time-outs with the wait's deadline, so a query
// never blocks a runtime thread. Aborting the awaiting task cancels the
// query at once.
#pragma once

#include "util/error.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::sip::srv {

// DNS record types and the class this module asks for.
inline constexpr int kDnsClassIn = 1;
inline constexpr int kDnsTypeA = 1;
inline constexpr int kDnsTypeSrv = 33;

class Resolver {
 public:
  // Without a name server: the system's resolver configuration (name servers,
  // search domains, options). With one: that server alone, no default or
  // search domains, UDP only. A truncated UDP answer is taken as it is rather
  // than asked again over TCP, so an oversized record set can come back cut.
  [[nodiscard]] static Result<Resolver> create(const std::optional<asio::ip::udp::endpoint>& name_server);

  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  ~Resolver();

  // Sends one query of class IN for `name` and waits for the whole answer
  // message. A failed query (name not found, no data, time-out, a bad name)
  // gives the resolver's own error text. One query at a time per resolver.
  [[nodiscard]] asio::awaitable<Result<std::vector<std::uint8_t>>> query(std::string name, int type);

 private:
  struct Impl;
  explicit Resolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zp::sip::srv
