// A programmable TCP peer: it listens on a loopback port, accepts any number
// of connections (or makes its own), records every chunk of bytes as recv()
// returned it with its arrival time, and sends, closes or resets on the
// test's word. Chunks show how the other side split or coalesced its
// writes; next_sip_message() reassembles the stream into SIP messages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peer_address.h"

namespace zp::test {

struct TcpChunk {
  std::size_t connection = 0;  // index in the order of accept (or connect)
  std::string bytes;           // empty when `closed`
  bool closed = false;         // the other side closed (EOF) or reset the connection
  std::chrono::steady_clock::time_point at;
};

class ScriptedTcpPeer {
 public:
  using Handler = std::function<void(ScriptedTcpPeer&, const TcpChunk&)>;

  // Listens on 127.0.0.1 at free_port(), or at `port`. Throws
  // std::runtime_error if it cannot.
  ScriptedTcpPeer();
  explicit ScriptedTcpPeer(std::uint16_t port);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  PeerAddress address() const { return {"127.0.0.1", port_}; }

  // Connections accepted (or made) so far, open or not.
  std::size_t connection_count() const;
  // Waits until `count` connections exist in all; false on time-out.
  bool wait_connections(std::size_t count, std::chrono::milliseconds timeout);
  // The other side's address of a connection.
  PeerAddress remote(std::size_t connection) const;
  // Makes an outgoing connection that is then handled like an accepted one.
  std::optional<std::size_t> connect(const PeerAddress& to,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // The next chunk (of any connection) that next() has not returned yet.
  std::optional<TcpChunk> next(std::chrono::milliseconds timeout);
  // Every chunk so far.
  std::vector<TcpChunk> chunks() const;
  // Everything received on a connection so far.
  std::string stream(std::size_t connection) const;
  // The next whole SIP message on a connection, framed by Content-Length
  // (none means no body); CRLF keep-alives between messages are skipped.
  // Independent of next(). Nothing on time-out.
  std::optional<std::string> next_sip_message(std::size_t connection, std::chrono::milliseconds timeout);

  // Sends on a connection (the newest one if none is given); false if it is
  // closed or sending fails.
  bool send(std::size_t connection, std::string_view bytes);
  bool send(std::string_view bytes);
  // Closes our side in order (FIN), or with RST.
  void close(std::size_t connection);
  void reset(std::size_t connection);
  // The other side has closed or reset the connection.
  bool peer_closed(std::size_t connection) const;
  bool wait_peer_closed(std::size_t connection, std::chrono::milliseconds timeout);

  // Called on the receiving thread for each chunk (also for `closed`), before
  // next() can see it. It may call send(), close() and reset().
  void set_handler(Handler handler);

  // Closes the listening socket: later connects are refused; open
  // connections stay.
  void stop_accepting();
  // Closes everything and ends the thread. Idempotent.
  void stop();

 private:
  struct Connection {
    int fd = -1;  // -1 once we closed it
    PeerAddress remote;
    std::string stream;
    std::size_t message_offset = 0;  // next_sip_message() position in stream
    bool peer_closed = false;
  };

  void run();
  void wake();
  void wake_and_wait();
  std::size_t add_connection(int fd);  // mutex_ held
  void close_locked(std::size_t connection, bool reset);

  int listen_fd_ = -1;  // guarded by mutex_ after the start
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Connection> connections_;  // guarded by mutex_
  std::vector<TcpChunk> chunks_;         // guarded by mutex_
  std::size_t handled_ = 0;              // guarded by mutex_: the handler is done with these
  std::size_t cursor_ = 0;               // guarded by mutex_: next() position
  Handler handler_;                      // guarded by mutex_
  bool stopped_ = false;                 // guarded by mutex_
  std::uint64_t wake_requests_ = 0;      // guarded by mutex_
  std::uint64_t wake_served_ = 0;        // guarded by mutex_: requests seen outside poll()
};

}  // namespace zp::test
