// Helpers of the DNS tests: hand-built DNS messages, a name server that never
// answers, and running a coroutine to its end on a two-thread runtime.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zp::sip::srv::test_util {

// Runs `body` on an io_context served by two threads and returns its value.
template <class T>
T run_async(asio::awaitable<T> body) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T value) {
    if (e)
      error = e;
    else
      out.emplace(std::move(value));
  });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline void run_async(asio::awaitable<void> body) {
  asio::io_context io;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { error = e; });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  if (error) std::rethrow_exception(error);
}

// --- DNS messages (RFC 1035), uncompressed names ---

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

inline std::vector<std::uint8_t> dns_name(std::string_view dotted) {
  std::vector<std::uint8_t> out;
  while (!dotted.empty()) {
    auto dot = dotted.find('.');
    auto label = dotted.substr(0, dot);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  out.push_back(0);
  return out;
}

struct Rr {
  std::string name;
  std::uint16_t type;
  std::vector<std::uint8_t> rdata;
};

inline std::vector<std::uint8_t> srv_rdata(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
                                           std::string_view target) {
  std::vector<std::uint8_t> out;
  put16(out, priority);
  put16(out, weight);
  put16(out, port);
  auto n = dns_name(target);
  out.insert(out.end(), n.begin(), n.end());
  return out;
}

inline std::vector<std::uint8_t> a_rdata(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {a, b, c, d};
}

inline std::vector<std::uint8_t> aaaa_loopback_rdata() {
  std::vector<std::uint8_t> out(16, 0);
  out[15] = 1;
  return out;
}

// A message with one question and `answers`; a response unless `query`.
inline std::vector<std::uint8_t> dns_message(std::string_view qname, std::uint16_t qtype, const std::vector<Rr>& answers,
                                             bool query = false) {
  std::vector<std::uint8_t> out;
  put16(out, 0x4A5B);                       // id
  put16(out, query ? 0x0100 : 0x8180);      // RD, or QR RD RA with NOERROR
  put16(out, 1);                            // questions
  put16(out, static_cast<std::uint16_t>(answers.size()));
  put16(out, 0);
  put16(out, 0);
  auto q = dns_name(qname);
  out.insert(out.end(), q.begin(), q.end());
  put16(out, qtype);
  put16(out, 1);  // IN
  for (const auto& rr : answers) {
    auto n = dns_name(rr.name);
    out.insert(out.end(), n.begin(), n.end());
    put16(out, rr.type);
    put16(out, 1);
    out.insert(out.end(), {0, 0, 0, 60});  // TTL
    put16(out, static_cast<std::uint16_t>(rr.rdata.size()));
    out.insert(out.end(), rr.rdata.begin(), rr.rdata.end());
  }
  return out;
}

// A name server that takes queries and never answers.
class SilentServer {
 public:
  SilentServer() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    socket_.non_blocking(true);
  }
  asio::ip::udp::endpoint endpoint() const { return socket_.local_endpoint(); }
  // Datagrams that arrived so far, without waiting.
  int drain() {
    int n = 0;
    std::uint8_t buf[1500];
    asio::ip::udp::endpoint from;
    std::error_code ec;
    for (;;) {
      socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec) break;
      ++n;
    }
    return n;
  }

 private:
  asio::io_context io_;
  asio::ip::udp::socket socket_;
};

}  // namespace zp::sip::srv::test_util
