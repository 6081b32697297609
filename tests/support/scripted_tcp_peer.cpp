/*
 * Plays a loopback TCP endpoint with one background thread that polls a wake descriptor, the
 * listener and the open connections. The thread appends what it receives to a common chunk list
 * and to a per-connection stream, runs the handler, then counts the chunk as handled and notifies
 * the waiting calls. Test threads read that record under mutex_ and send or close sockets
 * directly. A call that changes the set of descriptors wakes the thread so that it polls the new
 * set; closing calls also wait until it has left the old poll.
 */
#include "scripted_tcp_peer.h"

#include "ports.h"
#include "socket_util.h"
#include "util/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zp::test {
namespace {

// Length of the first whole SIP message of `s`, if it is all there.
std::optional<std::size_t> sip_message_length(std::string_view s) {
  const auto end = s.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // Keeps the CRLF of the last header line, so every find() in the loop succeeds and `at` ends
  // exactly at head.size().
  const std::string_view head = s.substr(0, end + 2);
  std::size_t body = 0;
  for (std::size_t at = 0; at < head.size();) {
    const auto eol = head.find("\r\n", at);
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 2;
    const auto colon = line.find(':');
    // A status line such as "SIP/2.0 200 OK" has no colon. A request line does, but "INVITE sip"
    // matches neither name below.
    if (colon == std::string_view::npos) continue;
    const auto name = text::trim(line.substr(0, colon));
    // "l" is SIP's compact form of the name. An unreadable length counts as 0, and the last of
    // several such headers wins.
    if (text::iequals_ascii(name, "content-length") || text::iequals_ascii(name, "l")) {
      body = text::parse_unsigned<std::size_t>(text::trim(line.substr(colon + 1))).value_or(0);
    }
  }
  // The 4 is the blank-line separator: with `end` at 100 and a body of 20, the message is whole
  // from 124 bytes on. Bytes beyond that belong to the next message and stay in the stream.
  if (s.size() < end + 4 + body) return std::nullopt;
  return end + 4 + body;
}

}  // namespace

ScriptedTcpPeer::ScriptedTcpPeer() : ScriptedTcpPeer(free_port()) {}

ScriptedTcpPeer::ScriptedTcpPeer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto sa = detail::to_sockaddr({"127.0.0.1", port});
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    // The destructor does not run for a constructor that throws, so the descriptor is released
    // here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("ScriptedTcpPeer: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = detail::local_port(listen_fd_);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because run() uses both descriptors from its first round.
  thread_ = std::thread([this] { run(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  // Joins the thread first, so that wake_fd_ is no longer polled when it is closed.
  stop();
  ::close(wake_fd_);
}

void ScriptedTcpPeer::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// A descriptor closed while the thread polls it lives on inside poll(): a
// listener goes on accepting, an RST waits. So wait until the thread is out
// of that poll (unless this is the thread itself, in a handler).
void ScriptedTcpPeer::wake_and_wait() {
  std::unique_lock lock(mutex_);
  // The ticket is taken before the wake-up is written. The other way round, the thread could serve
  // the wake-up before the count rose, and this call would wait for a round that nobody asked for.
  const auto request = ++wake_requests_;
  lock.unlock();
  wake();
  if (std::this_thread::get_id() == thread_.get_id()) return;
  lock.lock();
  // One round can serve several callers: with tickets 5 and 6 pending, run() sets wake_served_ to
  // 6 and both return. stopped_ ends the wait when the thread is gone.
  changed_.wait(lock, [&] { return stopped_ || wake_served_ >= request; });
}

void ScriptedTcpPeer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Set before the wake-up, so that run() finds it when it next builds its sets. The lock is
    // released before join(), since run() needs it to get there. Not for use in a handler, where
    // the thread would join itself.
    stopped_ = true;
  }
  wake();
  thread_.join();
  std::lock_guard lock(mutex_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  for (std::size_t i = 0; i < connections_.size(); ++i) close_locked(i, false);
  changed_.notify_all();
}

std::size_t ScriptedTcpPeer::add_connection(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // Entries are never removed, only marked closed, so an index stays valid for the life of the
  // peer. The caller holds mutex_.
  connections_.push_back(Connection{fd, detail::from_sockaddr(sa), {}, 0, false});
  return connections_.size() - 1;
}

void ScriptedTcpPeer::run() {
  std::string buf(65536, '\0');
  std::vector<pollfd> fds;
  std::vector<std::size_t> owners;  // connection of fds[i], from i = 2
  for (;;) {
    fds.assign({{wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}});
    // Two fillers for the wake descriptor and the listener keep owners[k] in step with fds[k].
    owners.assign(2, 0);
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      fds[1].fd = listen_fd_;  // a negative fd is ignored by poll
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        // A connection at EOF stays readable for poll(), so keeping it in the set would make this
        // loop spin.
        if (connections_[i].fd < 0 || connections_[i].peer_closed) continue;
        fds.push_back({connections_[i].fd, POLLIN, 0});
        owners.push_back(i);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      // The read sets the eventfd's counter back to zero, however many wake-ups were written. Data
      // ready on other descriptors is not lost: the next poll() reports it again.
      std::uint64_t n;
      (void)!::read(wake_fd_, &n, sizeof n);
      {
        std::lock_guard lock(mutex_);
        wake_served_ = wake_requests_;
      }
      changed_.notify_all();
      continue;  // the sets changed; build them again
    }
    if (fds[1].revents & POLLIN) {
      {
        std::lock_guard lock(mutex_);
        // stop_accepting() may have closed the listener between poll() and this lock.
        if (listen_fd_ >= 0 && listen_fd_ == fds[1].fd) {
          // The accepted socket ends up blocking, so send() waits for buffer space; the receiving
          // side asks for MSG_DONTWAIT on each call instead.
          const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            add_connection(fd);
          }
        }
      }
      changed_.notify_all();
    }
    // A handler run for one entry may close a connection that a later entry of the same poll()
    // refers to, so each entry is checked again under the lock.
    for (std::size_t k = 2; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      const std::size_t i = owners[k];
      TcpChunk chunk{i, {}, false, {}};
      {
        std::lock_guard lock(mutex_);
        auto& c = connections_[i];
        if (c.fd != fds[k].fd) continue;  // closed (and maybe reused) meanwhile
        // Must not block, as mutex_ is held.
        const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        chunk.at = std::chrono::steady_clock::now();
        if (n > 0) {
          chunk.bytes.assign(buf.data(), static_cast<std::size_t>(n));
          c.stream += chunk.bytes;
        } else {
          // Both EOF (0) and an error such as a reset end up here. Our descriptor stays open, so
          // the test can still send to a side that closed only its sending half.
          chunk.closed = true;
          c.peer_closed = true;
        }
        // Recorded along with the stream and the close, before the handler
        // answers: whoever has seen either finds the chunk.
        chunks_.push_back(chunk);
      }
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        // Copied so that it runs without the lock: it may call send() or close(), which take
        // mutex_, and set_handler() may replace it meanwhile.
        handler = handler_;
      }
      if (handler) handler(*this, chunk);
      {
        std::lock_guard lock(mutex_);
        // Only now does next() see the chunk. With three recorded and the third still in its
        // handler, handled_ is 2.
        ++handled_;
      }
      changed_.notify_all();
    }
  }
}

std::size_t ScriptedTcpPeer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ScriptedTcpPeer::wait_connections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

PeerAddress ScriptedTcpPeer::remote(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection].remote : PeerAddress{};
}

std::optional<std::size_t> ScriptedTcpPeer::connect(const PeerAddress& to,
                                                    std::chrono::milliseconds timeout) {
  // Only this literal is accepted, not "localhost": the call below is given just the port.
  if (to.host != "127.0.0.1") return std::nullopt;
  const int fd = detail::tcp_connect(to.port, timeout);
  if (fd < 0) return std::nullopt;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    // stop() may have finished while the connect was under way; it closes only the connections it
    // finds, so this one would be left open.
    if (stopped_) {
      ::close(fd);
      return std::nullopt;
    }
    index = add_connection(fd);
  }
  // Brings the new descriptor into the poll set. Nothing was closed, so there is no need to wait.
  wake();
  changed_.notify_all();
  return index;
}

std::optional<TcpChunk> ScriptedTcpPeer::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return cursor_ < handled_; })) return std::nullopt;
  return chunks_[cursor_++];
}

std::vector<TcpChunk> ScriptedTcpPeer::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::string ScriptedTcpPeer::stream(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection].stream : std::string();
}

std::optional<std::string> ScriptedTcpPeer::next_sip_message(std::size_t connection,
                                                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> out;
  // The predicate does the work, under the lock, at the start and after each notification. It
  // moves message_offset past CRLF pairs and a whole message but never past the end of the stream,
  // so a partial message is looked at again when more bytes arrive. stream() still returns
  // everything.
  changed_.wait_for(lock, timeout, [&] {
    if (connection >= connections_.size()) return false;
    auto& c = connections_[connection];
    while (c.stream.compare(c.message_offset, 2, "\r\n") == 0) c.message_offset += 2;
    const auto len = sip_message_length(std::string_view(c.stream).substr(c.message_offset));
    if (!len) return false;
    out = c.stream.substr(c.message_offset, *len);
    c.message_offset += *len;
    return true;
  });
  return out;
}

bool ScriptedTcpPeer::send(std::size_t connection, std::string_view bytes) {
  // Held for the whole loop, so that the descriptor is not closed midway and two sends do not mix
  // their bytes.
  std::lock_guard lock(mutex_);
  if (connection >= connections_.size() || connections_[connection].fd < 0) return false;
  const int fd = connections_[connection].fd;
  while (!bytes.empty()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken connection into
    // an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ScriptedTcpPeer::send(std::string_view bytes) {
  std::size_t newest;
  {
    std::lock_guard lock(mutex_);
    if (connections_.empty()) return false;
    // The newest by index, even if it is closed already; send() then returns false. The lock is
    // released first because send() takes it again.
    newest = connections_.size() - 1;
  }
  return send(newest, bytes);
}

void ScriptedTcpPeer::close_locked(std::size_t connection, bool reset) {
  if (connection >= connections_.size()) return;
  auto& c = connections_[connection];
  if (c.fd < 0) return;
  if (reset) {
    // Lingering switched on with a time of zero makes close() drop unsent data and send RST.
    const linger now{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  } else {
    ::shutdown(c.fd, SHUT_WR);
  }
  ::close(c.fd);
  // Makes a second close do nothing and keeps run() from polling the descriptor.
  c.fd = -1;
}

void ScriptedTcpPeer::close(std::size_t connection) {
  {
    std::lock_guard lock(mutex_);
    close_locked(connection, false);
  }
  wake_and_wait();
}

void ScriptedTcpPeer::reset(std::size_t connection) {
  {
    std::lock_guard lock(mutex_);
    close_locked(connection, true);
  }
  wake_and_wait();
}

bool ScriptedTcpPeer::peer_closed(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() && connections_[connection].peer_closed;
}

bool ScriptedTcpPeer::wait_peer_closed(std::size_t connection, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return connection < connections_.size() && connections_[connection].peer_closed;
  });
}

void ScriptedTcpPeer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  // Applies from the next chunk whose handler is looked up; a call already under way finishes with
  // the old one.
  handler_ = std::move(handler);
}

void ScriptedTcpPeer::stop_accepting() {
  {
    std::lock_guard lock(mutex_);
    if (listen_fd_ >= 0) {
      ::shutdown(listen_fd_, SHUT_RDWR);  // stops listening at once (Linux)
      ::close(listen_fd_);
    }
    listen_fd_ = -1;
  }
  wake_and_wait();
}

}  // namespace zp::test
