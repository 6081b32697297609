// A programmable UDP peer for what no real server does on cue: it binds a
// loopback port, records every datagram with its arrival time, and sends
// whatever the test tells it to. Its own thread receives; the test reads the
// record, waits for the next datagram, or installs a handler that answers on
// the receiving thread (for tight timing). Also usable as a plain client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "peer_address.h"

namespace zp::test {

struct UdpDatagram {
  std::string bytes;
  PeerAddress from;
  std::chrono::steady_clock::time_point at;  // when it reached the socket
};

class ScriptedUdpPeer {
 public:
  using Handler = std::function<void(ScriptedUdpPeer&, const UdpDatagram&)>;

  // Binds 127.0.0.1 on free_port(), or on `port`. Throws std::runtime_error if
  // it cannot bind.
  ScriptedUdpPeer();
  explicit ScriptedUdpPeer(std::uint16_t port);
  ~ScriptedUdpPeer();
  ScriptedUdpPeer(const ScriptedUdpPeer&) = delete;
  ScriptedUdpPeer& operator=(const ScriptedUdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }

  // The next datagram that next() has not returned yet, waiting up to
  // `timeout` for one to arrive.
  std::optional<UdpDatagram> next(std::chrono::milliseconds timeout);
  // Every datagram so far, returned by next() or not, the one being handled
  // included. A copy of them all: for a one-off look.
  std::vector<UdpDatagram> received() const;
  // Those of received() from index `from` on: a copy of only these.
  std::vector<UdpDatagram> received_from(std::size_t from) const;
  std::size_t received_count() const;
  // What `look` makes of received(), read in place under the peer's lock.
  // The receiving thread waits meanwhile: `look` is quick and does not call
  // the peer.
  template <class Look>
  auto look_at_received(Look&& look) const {
    std::lock_guard lock(mutex_);
    return std::forward<Look>(look)(std::span<const UdpDatagram>(received_));
  }
  // Waits until `holds` is true of the datagrams that have arrived and been
  // handled, read in place as by look_at_received(); false on time-out.
  bool wait_received_until(const std::function<bool(std::span<const UdpDatagram>)>& holds,
                           std::chrono::milliseconds timeout);
  // Waits until `count` datagrams have arrived and been handled in all;
  // false on time-out.
  bool wait_received(std::size_t count, std::chrono::milliseconds timeout);

  // Sends to the source of the latest datagram (inside a handler: of the one
  // being handled); false if nothing has arrived yet or sending failed.
  bool reply(std::string_view bytes);
  bool send_to(const PeerAddress& to, std::string_view bytes);

  // Called on the receiving thread for each datagram as it arrives, before
  // next() can see it. It may call reply() and send_to(). Empty: none.
  void set_handler(Handler handler);

  // Closes the socket: later datagrams to the port are refused. Idempotent.
  void stop();

 private:
  void run();

  int fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends the receiving thread
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<UdpDatagram> received_;     // guarded by mutex_
  std::size_t handled_ = 0;               // guarded by mutex_: the handler is done with these
  std::size_t cursor_ = 0;                // guarded by mutex_: next() position
  std::optional<PeerAddress> last_from_;  // guarded by mutex_
  Handler handler_;                       // guarded by mutex_
  bool stopped_ = false;                  // guarded by mutex_
};

}  // namespace zp::test
