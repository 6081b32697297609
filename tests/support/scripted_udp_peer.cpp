/*
 * Plays a loopback UDP endpoint whose background thread receives datagrams, records them and runs
 * the handler. Each datagram passes two stages under mutex_: it is appended to received_ before
 * the handler runs and counted in handled_ after. Plain looks at the record see the first stage,
 * while next() and the waiting calls see only the second. Sending happens on the calling thread
 * through the same socket, until stop() ends the thread and closes it.
 */
#include "scripted_udp_peer.h"

#include "ports.h"
#include "socket_util.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zp::test {
namespace {

// The kernel stamps a datagram with the wall clock; the tests compare steady
// times, so the stamp becomes "now" less how long the datagram waited.
std::chrono::steady_clock::time_point arrival_time(msghdr& msg) {
  const auto now = std::chrono::steady_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts;
    // Copied out because the control data need not be aligned for a timespec.
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    const auto stamped = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
    const auto waited = std::chrono::system_clock::now() - stamped;
    // A datagram stamped 30 ms before this reading gets `now` less 30 ms. If the wall clock was
    // set back meanwhile, the wait is not positive and `now` is used as it is.
    if (waited > std::chrono::system_clock::duration::zero()) return now - waited;
  }
  return now;
}

}  // namespace

ScriptedUdpPeer::ScriptedUdpPeer() : ScriptedUdpPeer(free_port()) {}

ScriptedUdpPeer::ScriptedUdpPeer(std::uint16_t port) {
  fd_ = detail::bind_udp(port);
  if (fd_ < 0) throw std::runtime_error("ScriptedUdpPeer: cannot bind 127.0.0.1:" + std::to_string(port));
  port_ = detail::local_port(fd_);
  // Arrival times come from the kernel: this thread may wake late on a
  // loaded machine, and timer tests must not read that as an early send.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  // Started last, because run() uses both descriptors at once.
  thread_ = std::thread([this] { run(); });
}

ScriptedUdpPeer::~ScriptedUdpPeer() {
  stop();
  ::close(wake_fd_);
}

void ScriptedUdpPeer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // The socket is closed only after the join, so run() never polls a closed descriptor. A handler
  // must not call stop(), as the thread would join itself.
  thread_.join();
  ::close(fd_);
  arrived_.notify_all();
}

void ScriptedUdpPeer::run() {
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::string buf(65536, '\0');
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the socket: datagrams still queued when stop() is called are not recorded.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    // Built anew each round, since recvmsg() overwrites the name and control lengths with what it
    // delivered.
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Linux may drop a datagram with a bad checksum after poll() reported it; without MSG_DONTWAIT
    // the thread would then hang here, out of reach of the wake descriptor.
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) continue;  // e.g. ICMP port unreachable reported on this socket
    // An n of 0 is an empty datagram, which is recorded like any other, not an end of stream as in
    // TCP.
    UdpDatagram d{buf.substr(0, static_cast<std::size_t>(n)), detail::from_sockaddr(from), arrival_time(msg)};
    // Recorded before the handler answers: whoever has seen the answer must
    // find the datagram among those received.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Set before the handler runs, so that reply() inside it goes to the sender of this
      // datagram.
      last_from_ = d.from;
      handler = handler_;
      received_.push_back(d);
    }
    // Runs without the lock, because reply() and send_to() take it.
    if (handler) handler(*this, d);
    {
      std::lock_guard lock(mutex_);
      ++handled_;
    }
    arrived_.notify_all();
  }
}

std::optional<UdpDatagram> ScriptedUdpPeer::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Compared with handled_, not with the size of received_, so a datagram is not returned while
  // its handler is still running.
  if (!arrived_.wait_for(lock, timeout, [&] { return cursor_ < handled_; })) return std::nullopt;
  return received_[cursor_++];
}

std::vector<UdpDatagram> ScriptedUdpPeer::received() const { return received_from(0); }

std::vector<UdpDatagram> ScriptedUdpPeer::received_from(std::size_t from) const {
  return look_at_received([from](std::span<const UdpDatagram> all) {
    // An index at or past the end gives an empty list, so a caller can pass an earlier
    // received_count() to get only what came since.
    return from < all.size()
               ? std::vector<UdpDatagram>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
               : std::vector<UdpDatagram>{};
  });
}

std::size_t ScriptedUdpPeer::received_count() const {
  return look_at_received([](std::span<const UdpDatagram> all) { return all.size(); });
}

bool ScriptedUdpPeer::wait_received_until(const std::function<bool(std::span<const UdpDatagram>)>& holds,
                                          std::chrono::milliseconds timeout) {
  // `holds` runs with this lock held and so must not call the peer. With three datagrams recorded
  // and the third still in its handler, it is shown two.
  std::unique_lock lock(mutex_);
  // Only those the handler is done with: whoever sees one here may expect
  // its answer to have gone out.
  return arrived_.wait_for(lock, timeout,
                           [&] { return holds(std::span<const UdpDatagram>(received_.data(), handled_)); });
}

bool ScriptedUdpPeer::wait_received(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_received_until(
      [count](std::span<const UdpDatagram> handled) { return handled.size() >= count; }, timeout);
}

bool ScriptedUdpPeer::reply(std::string_view bytes) {
  std::optional<PeerAddress> to;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the lock is free again when send_to() takes it.
    to = last_from_;
  }
  return to && send_to(*to, bytes);
}

bool ScriptedUdpPeer::send_to(const PeerAddress& to, std::string_view bytes) {
  const auto sa = detail::to_sockaddr(to);
  if (!sa) return false;
  std::lock_guard lock(mutex_);
  // stop() sets the flag under this same lock before it closes the socket, so a send that gets
  // past this check still has an open descriptor.
  if (stopped_) return false;
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*sa), sizeof *sa) ==
         static_cast<ssize_t>(bytes.size());
}

void ScriptedUdpPeer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

}  // namespace zp::test
