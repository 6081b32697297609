/*
 * Brings a user agent up from its configuration and takes it down again. Starting checks the
 * settings, finds the server's address, opens the sockets and only then builds the Core, which
 * from there on holds the sockets, the configuration and the running tasks. Those tasks hand what
 * arrives to the callbacks of incoming(), which start the request handlers. The STUN query comes
 * last, because its answer is picked up while the receive task is already running. Stopping goes
 * the other way: the tasks end first, then the sockets close.
 */
#include "ua/start.h"

#include "sip/srv.h"
#include "sip/stun.h"
#include "ua/calls.h"
#include "ua/registration.h"
#include "ua/request.h"
#include "ua/requests.h"
#include "ua/transport.h"
#include "util/text.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

bool is_ip_literal(const std::string& host) { return sip::srv::ip_literal(host).has_value(); }

// Whether a port that the server text writes (after "]:" of a bracketed
// address, or after its one colon) is a port: 1 to 65535. Left unchecked,
// a wrong one would stay in the host and fail as a name that cannot be
// resolved. A bare IPv6 address (several colons) names no port.
bool port_written_badly(std::string_view server) {
  std::string_view port;
  // "[::1]:5060" leaves "5060" to check, while "[::1]" has nothing after the bracket and so names
  // no port.
  if (const std::size_t close = server.rfind(']'); close != std::string_view::npos) {
    if (!server.substr(close + 1).starts_with(':')) return false;
    port = server.substr(close + 2);
  } else {
    const std::size_t colon = server.find(':');
    if (colon == std::string_view::npos || server.find(':', colon + 1) != std::string_view::npos) return false;
    port = server.substr(colon + 1);
  }
  const auto number = text::parse_unsigned<std::uint16_t>(port);
  // Zero fits the 16-bit type, so "host:0" has to be refused by a test of its own.
  return !number || *number == 0;
}

// What the transport hands on goes to the request handlers and to the
// registration.
Incoming incoming() {
  // The callbacks capture nothing and are given the Core on each call. The tasks they start are
  // detached: they are not in core->tasks, so abort_tasks does not reach them.
  Incoming in;
  in.request = [](std::shared_ptr<Core> core, SipMessage request, Endpoint source) {
    util::spawn_detached(core->executor, handle_request_task(std::move(request), source, core));
  };
  in.unparsed = [](std::shared_ptr<Core> core, std::string bytes, Endpoint source) {
    util::spawn_detached(core->executor, answer_unreadable_request(core, std::move(bytes), source));
  };
  in.reconnected = [](std::shared_ptr<Core> core) {
    util::spawn_detached(core->executor, reregister_after_reconnect_task(core));
  };
  return in;
}

}  // namespace

// Every failure that ends the start comes before the Core is built, so an early return has no task
// to stop. After that point trouble, such as a silent STUN server, is only logged.
asio::awaitable<Result<Started>> start_ua(UaConfig config, StartOptions options) {
  const auto ex = util::base_executor(co_await asio::this_coro::executor);
  const std::string server_text(text::trim(config.server));
  if (server_text.empty()) co_return fail("server is required");
  if (text::trim(config.username).empty()) co_return fail("username is required");
  if (port_written_badly(server_text)) co_return fail("invalid port in server address " + server_text);
  // A STUN server's wrong port would leave it out without a word, and the
  // account would register with a private address.
  const std::string stun_text(text::trim(config.stun_server.value_or("")));
  // An empty text has no colon and passes, so leaving out the STUN server is no error.
  if (port_written_badly(stun_text)) co_return fail("invalid port in STUN server address " + stun_text);

  // There is no Core to log to yet; these lines wait here and are written once it exists.
  std::vector<std::string> pending_log;
  const HostPort hp = parse_host_port(server_text, config.default_port);
  // Parsing again with 0 as the default shows whether a port was written: "host" gives 0,
  // "host:5080" gives 5080. A written 0 was refused above, so 0 can only mean none.
  const bool names_port = parse_host_port(server_text, 0).port != 0;

  std::optional<Endpoint> name_server;
  if (config.nameserver) {
    // An unreadable nameserver does not stop the start: name_server stays empty and the lookups
    // below go on without it.
    name_server = sip::srv::parse_nameserver(*config.nameserver);
    if (!name_server && !text::trim(*config.nameserver).empty())
      pending_log.push_back("[ERR] nameserver must be an IP address: " + *config.nameserver);
  }

  const auto transport =
      config.transport == TransportSetting::Tcp ? sip::srv::Transport::Tcp : sip::srv::Transport::Udp;
  std::optional<Endpoint> server;
  // SRV is asked only for a name without a port. A record found replaces both host and port, and
  // if its target cannot be resolved the start fails instead of falling back to the configured
  // host.
  if (!names_port && config.srv_lookup && !is_ip_literal(hp.host)) {
    auto target = co_await sip::srv::resolve_srv(hp.host, transport, name_server);
    if (target) {
      auto ip = co_await sip::srv::resolve_ipv4(target->host, name_server);
      if (!ip) co_return std::unexpected(std::move(ip.error()).context("cannot resolve " + target->host));
      pending_log.push_back(fmt::format("[NET] SRV {} -> {}:{} ({})", hp.host, target->host, target->port,
                                        ip->to_string()));
      server = Endpoint(*ip, target->port);
    } else {
      pending_log.push_back(fmt::format("[NET] no SRV for {} ({}), using {}:{}", hp.host, target.error().message(),
                                        hp.host, hp.port));
    }
  }
  if (!server) {
    auto ip = co_await sip::srv::resolve_ipv4(hp.host, name_server);
    if (!ip) co_return std::unexpected(std::move(ip.error()).context("cannot resolve " + hp.host));
    server = Endpoint(*ip, hp.port);
  }

  const bool use_tcp = config.transport == TransportSetting::Tcp;
  // The UDP socket is bound even when SIP runs over TCP, but then on port 0, which lets the system
  // choose; the configured local port counts for UDP only.
  auto udp = util::UdpSocket::bind(ex, Endpoint(asio::ip::address_v4::any(), use_tcp ? 0 : config.local_port));
  if (!udp) co_return std::unexpected(std::move(udp.error()).context("failed to bind SIP socket"));

  auto local_ip = local_ip_towards(ex, *server);
  if (!local_ip) co_return std::unexpected(std::move(local_ip.error()));

  std::shared_ptr<TcpConnection> tcp;
  std::optional<asio::ip::tcp::socket> tcp_read;
  if (use_tcp) {
    auto conn = co_await tcp_connect(ex, *server);
    if (!conn) co_return std::unexpected(std::move(conn.error()).context("TCP connect to " + endpoint_text(*server)));
    tcp = std::make_shared<TcpConnection>();
    tcp->writer.emplace(std::move(conn->write));
    tcp->local_addr.set(conn->local);
    // The connection's own local address is the one really in use, so it replaces the one worked
    // out above.
    if (conn->local) *local_ip = conn->local->address();
    tcp_read.emplace(std::move(conn->read));
  }

  std::optional<Endpoint> stun_server;
  if (!stun_text.empty()) {
    const HostPort stun = parse_host_port(stun_text, 3478);
    auto ip = co_await sip::srv::resolve_ipv4(stun.host, std::nullopt);
    // No STUN server (and no log line) when it cannot be found.
    if (ip && ip->is_v4()) stun_server = Endpoint(*ip, stun.port);
  }

  auto [events_tx, events_rx] = util::async_channel<UaEvent>();
  auto core = std::make_shared<Core>(Core::Init{ex, std::move(config), *server, stun_server, std::move(*udp),
                                                std::move(events_tx), *local_ip, tcp, options.time_scale});

  // Weak: the socket belongs to the Core. Whoever meets a report (the
  // receive task, a sender) holds the Core meanwhile.
  core->udp->report_unreachable([weak = std::weak_ptr<Core>(core)](const util::Unreachable& report) {
    if (const auto c = weak.lock()) fail_unreachable(*c, report);
  });
  // Receiving has to be under way before the STUN query below, which waits for a reply.
  core->tasks.with([&](std::vector<util::Task>& tasks) {
    tasks.push_back(util::spawn(ex, udp_receive_task(core, incoming())));
    tasks.push_back(util::spawn(ex, network_watch_task(core)));
    if (tcp_read) tasks.push_back(util::spawn(ex, tcp_reader_task(core, std::move(*tcp_read), incoming())));
  });
  for (auto& line : pending_log) core->log(std::move(line));

  if (core->stun_server) {
    if (core->tcp) {
      // A binding request written into the SIP stream would corrupt it; over
      // TCP the server's received/rport tell the public address instead.
      core->log("[NET] STUN is not used over TCP");
    } else if (auto mapped = co_await stun_map_sip(core)) {
      core->log("[NET] STUN: public address " + endpoint_text(*mapped));
      core->public_addr.set(*mapped);
    } else {
      core->log("[ERR] STUN server did not answer");
    }
  }
  co_return Started{Ua(core), std::move(events_rx)};
}

// Up to three tries of 500 ms each, stretched by the Core's time scale. The caller must have
// checked that core->stun_server is set, since it is dereferenced here.
asio::awaitable<std::optional<Endpoint>> stun_map_sip(std::shared_ptr<Core> core) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto txid = sip::stun::new_txid();
    auto [reply_tx, reply_rx] = util::async_channel<Endpoint>();
    // Registered before the request is sent, so that even a fast reply finds its entry. Each try
    // overwrites the last one's transaction id and channel, so a late reply to an earlier try no
    // longer matches.
    core->stun_pending.with([&](std::optional<StunPending>& pending) {
      pending = StunPending{txid, std::move(reply_tx)};
    });
    const auto request = sip::stun::binding_request(txid);
    (void)co_await transport_send(core, *core->stun_server, std::string(request.begin(), request.end()));
    auto mapped = co_await reply_rx.receive_until(std::chrono::steady_clock::now() + core->scaled(500ms));
    if (mapped) co_return *mapped;
  }
  co_return std::nullopt;
}

namespace {

// Takes the list out of the Core, so a second call finds it empty, and returns the aborted tasks
// for a caller that wants to wait for them.
std::vector<util::Task> abort_tasks(Core& core) {
  auto tasks = core.tasks.with([](std::vector<util::Task>& t) { return std::exchange(t, {}); });
  for (auto& task : tasks) task.abort();
  core.end_transactions();
  return tasks;
}

}  // namespace

// Does not wait for the tasks to finish and leaves the sockets open; shutdown_ua can still follow
// to close them.
void stop_tasks(Core& core) { (void)abort_tasks(core); }

asio::awaitable<void> shutdown_ua(std::shared_ptr<Core> core) {
  auto tasks = abort_tasks(*core);
  // Aborting only asks a task to end; joining before the close keeps these tasks from using a
  // socket that is gone.
  for (auto& task : tasks) co_await task.join();
  core->udp->close();
  if (core->tcp) {
    // Taking the writer's lock lets a write in progress finish before the writer is destroyed.
    auto guard = co_await core->tcp->writer_mu.lock();
    core->tcp->writer.reset();
  }
}

}  // namespace zp::ua
