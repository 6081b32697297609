#include "sip/srv_resolver.h"

#include "util/channel.h"

#include <ares.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace zp::sip::srv {

namespace {

// A socket became ready for the query that armed the wait.
struct Ready {
  ares_socket_t fd;
  std::uint64_t generation;  // tells a reused descriptor number from the old socket
  bool write;
};

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::uint8_t> message;
};

void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (abuf && alen > 0) answer->message.assign(abuf, abuf + alen);
}

void init_library_once() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  if (status != ARES_SUCCESS) std::abort();  // no resolver can work without it
}

}  // namespace

struct Resolver::Impl {
  // One socket of the channel. c-ares opens and closes it; the descriptor
  // only watches it and is released, never closed.
  struct Watch {
    Watch(const asio::any_io_executor& ex, ares_socket_t fd, std::uint64_t gen) : sd(ex), generation(gen) {
      std::error_code ec;
      sd.assign(fd, ec);
      ok = !ec;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { sd.release(); }

    asio::posix::stream_descriptor sd;
    std::uint64_t generation;
    bool ok = false;
    bool read_armed = false;
    bool write_armed = false;
  };

  ares_channel channel = nullptr;
  std::map<ares_socket_t, std::unique_ptr<Watch>> watches;
  std::uint64_t next_generation = 1;
  bool busy = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // ares_destroy reports each socket's closing below, which releases its watch.
    if (channel) ares_destroy(channel);
    watches.clear();
  }

  // c-ares calls this with neither interest just before it closes a socket:
  // the watch must let go while the number still names that socket.
  static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    if (readable || writable) return;  // interests are read from ares_getsock
    static_cast<Impl*>(data)->watches.erase(fd);
  }

  // Starts a readiness wait for every interest c-ares has that is not waited on yet.
  void arm(const asio::any_io_executor& ex, const util::AsyncSender<Ready>& tx) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      const bool want_read = ARES_GETSOCK_READABLE(bits, i);
      const bool want_write = ARES_GETSOCK_WRITABLE(bits, i);
      if (!want_read && !want_write) continue;
      auto& w = watches[socks[i]];
      if (!w) w = std::make_unique<Watch>(ex, socks[i], next_generation++);
      if (!w->ok) continue;  // cannot be watched; the time-out path still serves it
      if (want_read && !w->read_armed) {
        w->read_armed = true;
        w->sd.async_wait(asio::posix::stream_descriptor::wait_read,
                         [tx, fd = socks[i], gen = w->generation](std::error_code ec) {
                           if (!ec) tx.send(Ready{fd, gen, false});
                         });
      }
      if (want_write && !w->write_armed) {
        w->write_armed = true;
        w->sd.async_wait(asio::posix::stream_descriptor::wait_write,
                         [tx, fd = socks[i], gen = w->generation](std::error_code ec) {
                           if (!ec) tx.send(Ready{fd, gen, true});
                         });
      }
    }
  }

  void process(const Ready& r) {
    auto it = watches.find(r.fd);
    if (it == watches.end() || it->second->generation != r.generation) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // stale: only time-outs
      return;
    }
    (r.write ? it->second->write_armed : it->second->read_armed) = false;
    ares_process_fd(channel, r.write ? ARES_SOCKET_BAD : r.fd, r.write ? r.fd : ARES_SOCKET_BAD);
  }

  // When c-ares next wants to look at its time-outs.
  std::chrono::steady_clock::time_point deadline() const {
    timeval max_wait{1, 0};
    timeval tv{};
    const timeval* t = ares_timeout(channel, &max_wait, &tv);
    const auto wait = std::chrono::seconds(t->tv_sec) + std::chrono::microseconds(t->tv_usec);
    // c-ares counts in milliseconds; a little slack keeps a wake-up from
    // coming a hair early and spinning.
    return std::chrono::steady_clock::now() + wait + std::chrono::milliseconds(1);
  }

  // Ends the waits of a finished or abandoned query so the next one arms afresh.
  void disarm() {
    for (auto& [fd, w] : watches) {
      std::error_code ec;
      w->sd.cancel(ec);
      w->read_armed = w->write_armed = false;
    }
  }
};

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;
Resolver::~Resolver() = default;

Result<Resolver> Resolver::create(const std::optional<asio::ip::udp::endpoint>& name_server) {
  init_library_once();
  auto impl = std::make_unique<Impl>();

  ares_options opts{};
  int mask = ARES_OPT_SOCK_STATE_CB;
  opts.sock_state_cb = &Impl::on_socket_state;
  opts.sock_state_cb_data = impl.get();
  if (name_server) {
    // Names are always absolute here; NOSEARCH and an empty domain list keep
    // the system's search domains out. IGNTC keeps the exchange on UDP.
    opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_IGNTC;
    opts.domains = nullptr;
    opts.ndomains = 0;
    mask |= ARES_OPT_FLAGS | ARES_OPT_DOMAINS;
  }
  if (int rc = ares_init_options(&impl->channel, &opts, mask); rc != ARES_SUCCESS) {
    impl->channel = nullptr;
    return fail(ares_strerror(rc));
  }

  if (name_server) {
    ares_addr_port_node node{};
    node.next = nullptr;
    const auto addr = name_server->address();
    if (addr.is_v4()) {
      node.family = AF_INET;
      const auto bytes = addr.to_v4().to_bytes();
      std::memcpy(&node.addr.addr4, bytes.data(), bytes.size());
    } else {
      node.family = AF_INET6;
      const auto bytes = addr.to_v6().to_bytes();
      std::memcpy(&node.addr.addr6, bytes.data(), bytes.size());
    }
    node.udp_port = name_server->port();
    node.tcp_port = name_server->port();
    if (int rc = ares_set_servers_ports(impl->channel, &node); rc != ARES_SUCCESS) return fail(ares_strerror(rc));
  }
  return Resolver(std::move(impl));
}

asio::awaitable<Result<std::vector<std::uint8_t>>> Resolver::query(std::string name, int type) {
  Impl& impl = *impl_;
  const auto ex = co_await asio::this_coro::executor;
  if (impl.busy) co_return fail("resolver already has a query running");

  Answer answer;
  impl.busy = true;
  ares_query(impl.channel, name.c_str(), kDnsClassIn, type, &on_answer, &answer);

  // Runs on every way out, including an abort that unwinds this frame:
  // ares_cancel completes the query while `answer` is still alive.
  struct Finish {
    Impl& impl;
    Answer& answer;
    ~Finish() {
      if (!answer.done) ares_cancel(impl.channel);
      impl.disarm();
      impl.busy = false;
    }
  } finish{impl, answer};

  auto [tx, rx] = util::async_channel<Ready>();
  while (!answer.done) {
    impl.arm(ex, tx);
    auto ready = co_await rx.receive_until(impl.deadline());
    if (ready)
      impl.process(*ready);
    else
      ares_process_fd(impl.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
  }

  if (answer.status != ARES_SUCCESS) co_return fail(ares_strerror(answer.status));
  co_return std::move(answer.message);
}

}  // namespace zp::sip::srv
