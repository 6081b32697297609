#include "ports.h"

#include "util/random.h"
#include "util/unique_fd.h"
#include "wait_until.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zp::test {
namespace {

constexpr unsigned kLowest = 10000;

// Below the kernel's ephemeral range (32768 by default).
unsigned highest_port() {
  static const unsigned highest = [] {
    unsigned low = 32768, high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(in >> low >> high) || low <= kLowest + 1000) low = 32768;
    return std::min(low - 1, 32767u);
  }();
  return highest;
}

using Fd = util::UniqueFd;

bool can_bind(int type, std::uint16_t port, bool reuse) {
  Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  const int on = 1;
  if (reuse) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// Strict: no TIME_WAIT leftovers either, so any server can bind it.
bool unused(std::uint16_t port) {
  return can_bind(SOCK_DGRAM, port, false) && can_bind(SOCK_STREAM, port, false);
}

// Reservations are abstract unix sockets: the kernel frees the name when the
// process ends, however it ends, and no file is left behind.
std::mutex reservations_mutex;
std::vector<int> reservations;  // guarded by reservations_mutex; kept open for the process's life

int try_reserve(std::uint16_t port) {
  Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const int n = std::snprintf(sa.sun_path + 1, sizeof sa.sun_path - 1, "zp-test-port-%u", unsigned{port});
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), len) != 0) return -1;
  return fd.release();
}

}  // namespace

std::uint16_t free_port_block(unsigned count) {
  if (count == 0 || count > 100) throw std::invalid_argument("free_port_block: count out of range");
  const unsigned span = highest_port() - kLowest + 1 - count;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const unsigned first = kLowest + util::random_below(span);
    std::vector<int> held;
    bool ok = true;
    for (unsigned p = first; p < first + count && ok; ++p) {
      const int fd = try_reserve(static_cast<std::uint16_t>(p));
      if (fd < 0) {
        ok = false;
        break;
      }
      held.push_back(fd);
      ok = unused(static_cast<std::uint16_t>(p));
    }
    if (ok) {
      std::lock_guard lock(reservations_mutex);
      reservations.insert(reservations.end(), held.begin(), held.end());
      return static_cast<std::uint16_t>(first);
    }
    for (int fd : held) ::close(fd);
  }
  throw std::runtime_error("no free block of " + std::to_string(count) + " loopback ports");
}

std::uint16_t free_port() { return free_port_block(1); }

bool port_is_free(std::uint16_t port) {
  // TCP with SO_REUSEADDR: connections left in TIME_WAIT by a stopped server
  // do not count, a listener does.
  return can_bind(SOCK_DGRAM, port, false) && can_bind(SOCK_STREAM, port, true);
}

bool wait_port_free(std::uint16_t port, std::chrono::milliseconds timeout) {
  return wait_until([&] { return port_is_free(port); }, timeout, std::chrono::milliseconds(5));
}

}  // namespace zp::test
