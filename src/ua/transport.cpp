/*
 * Carries SIP messages over one UDP socket or one TCP connection and sorts what arrives. The two
 * receive tasks cut their input into messages and await dispatch_incoming for one before going on
 * to the next, so messages are handled in arrival order. Responses reach the waiting client
 * transaction through core.transactions, keyed by branch and method; requests leave through the
 * Incoming callbacks, and STUN answers on the UDP socket go to the pending query. On TCP the
 * reader task owns the read side and the reconnection, while senders share the write half under
 * writer_mu; an empty writer means there is no connection.
 */
#include "ua/transport.h"

#include "sip/stun.h"
#include "ua/client_tx.h"
#include "util/text.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;
// Makes an operation return its error as a value. Plain use_awaitable throws instead, which
// sleep_for relies on: cancelling a task during a sleep unwinds the whole task.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

bool is_sip_space(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

bool only_line_ends(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
}

// Hands a STUN datagram to the query waiting for it, if it is the answer.
void deliver_stun(Core& core, std::span<const std::uint8_t> datagram) {
  // The transaction id is bytes 8 to 19 of the STUN header, so the datagram must hold at least 20
  // bytes.
  std::array<std::uint8_t, 12> txid;
  std::copy_n(datagram.begin() + 8, 12, txid.begin());
  core.stun_pending.with([&](std::optional<StunPending>& pending) {
    // A late answer to an earlier query has another id and leaves the present query waiting, as
    // does an answer that cannot be parsed. Once answered, the entry is cleared, so a duplicate
    // finds nothing.
    if (!pending || pending->txid != txid) return;
    const auto mapped = sip::stun::parse_binding_response(datagram, txid);
    if (!mapped) return;
    (void)pending->reply.send(util::to_endpoint(*mapped));
    pending.reset();
  });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<std::size_t>> transport_send(std::shared_ptr<Core> core, Endpoint to, std::string bytes) {
  if (!core->tcp) co_return core->udp->send_to(bytes, to);
  TcpConnection& tcp = *core->tcp;
  // The writer may be looked at only under this lock, because the reader task empties and replaces
  // it while reconnecting.
  auto guard = co_await tcp.writer_mu.lock();
  if (!tcp.writer) co_return fail("TCP reconnecting");
  auto [ec, n] = co_await asio::async_write(tcp.writer->socket(), asio::buffer(bytes), use_tuple);
  if (ec) co_return fail(ec.message());
  co_return n;
}

void fail_unreachable(Core& core, const util::Unreachable& report) {
  // Only requests to the server have transactions; a report about a
  // response or a STUN query that went elsewhere concerns nobody waiting.
  if (report.destination != core.server) return;
  // The request line and the top Via name the transaction. The report
  // quotes the start of the datagram: only whole lines are read.
  std::string_view text = report.quoted;
  // For a quote starting "INVITE sip:a SIP/2.0", then "Via: SIP/2.0/UDP h;branch=z9hG4bK1", both
  // lines complete, this loop finds the method INVITE and the branch z9hG4bK1.
  std::optional<Method> method;
  std::optional<std::string> branch;
  for (bool first = true;; first = false) {
    const std::size_t end = text.find("\r\n");
    // Stops at the blank line that ends the headers, or at a line the quote cut short: half a
    // branch would make a wrong key.
    if (end == std::string_view::npos || end == 0) break;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (first) {
      method = Method::parse(line.substr(0, line.find(' ')));
      if (!method) return;  // a response
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = text::trim(line.substr(0, colon));
    // "v" is the compact form of Via. The search ends at the first Via even if it has no branch,
    // since those below it belong to other hops.
    if (text::iequals_ascii(name, "via") || text::iequals_ascii(name, "v")) {
      branch = sip::message::param(line.substr(colon + 1), "branch");
      break;
    }
  }
  if (!method || !branch) return;
  const std::string key = transaction_key(*branch, *method);
  // Copies the sender out, so that the send, which may complete a waiting receive, happens outside
  // the table's with().
  auto tx = core.transactions.with([&](auto& table) -> std::optional<util::AsyncSender<TxMessage>> {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
  if (!tx) return;
  Error error = Error(fmt::format("{}: {}", endpoint_text(report.destination), report.error.message()))
                    .context(std::string(kUnreachable));
  (void)tx->send(TxMessage(std::move(error)));
}

asio::awaitable<std::string> send_response(std::shared_ptr<Core> core, Endpoint to, const SipMessage& request,
                                           std::uint16_t code, std::string reason,
                                           std::optional<std::string> to_tag, HeaderList extra,
                                           std::optional<std::string> body) {
  // The coroutine starts only when awaited, so the caller must keep the request alive until then;
  // it is not read after this line.
  std::string bytes = build_response(request, code, reason, to_tag, extra, body).serialize();
  (void)co_await transport_send(core, to, bytes);  // a lost response is recovered by the peer's retransmission
  co_return bytes;
}

asio::awaitable<void> udp_receive_task(std::shared_ptr<Core> core, Incoming incoming) {
  // No UDP payload is larger than this, so a datagram is never cut off.
  std::vector<std::uint8_t> buffer(65535);
  Endpoint source;
  for (;;) {
    auto [ec, n] = co_await core->udp->receive_from(buffer, source);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
        ec == asio::error::network_unreachable)
      continue;  // an earlier datagram's ICMP report, handed on by the socket
    if (ec) {
      // A socket error that persists must not spin the loop.
      co_await sleep_for(20ms);
      continue;
    }
    const std::span<const std::uint8_t> datagram(buffer.data(), n);
    // Datagrams of nothing but white space serve as keep-alives and carry no message.
    if (n == 0 || std::all_of(datagram.begin(), datagram.end(), is_sip_space)) continue;
    if (sip::stun::is_stun(datagram)) {
      deliver_stun(*core, datagram);
      continue;
    }
    // Copied because the next receive overwrites the buffer.
    co_await dispatch_incoming(core, source, std::string(datagram.begin(), datagram.end()), incoming);
  }
}

asio::awaitable<Result<TcpConnected>> tcp_connect(asio::any_io_executor ex, Endpoint server) {
  asio::ip::tcp::socket socket(ex);
  auto [ec] = co_await socket.async_connect(asio::ip::tcp::endpoint(server.address(), server.port()), use_tuple);
  if (ec) co_return fail(ec.message());
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  std::optional<Endpoint> local;
  std::error_code local_ec;
  const auto l = socket.local_endpoint(local_ec);
  // Without a local address the connection is still used; local just stays empty.
  if (!local_ec) local = Endpoint(l.address(), l.port());
  // The write half is a second descriptor of the same connection.
  const int fd = ::dup(socket.native_handle());
  if (fd < 0) co_return fail(std::error_code(errno, std::system_category()).message());
  asio::ip::tcp::socket write(ex);
  // On success the socket owns fd and closes it; on failure fd still belongs to this function.
  write.assign(server.address().is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return fail(ec.message());
  }
  co_return TcpConnected{std::move(socket), TcpWriteHalf(std::move(write)), local};
}

namespace {

// Reads and frames one connection until it ends.
asio::awaitable<void> read_connection(std::shared_ptr<Core> core, asio::ip::tcp::socket& socket,
                                      const Incoming& incoming) {
  std::vector<std::uint8_t> chunk(16384);
  std::vector<std::uint8_t> pending;
  pending.reserve(8192);
  // The rest of a message too large to keep: dropped as it arrives, so that
  // the stream stays in step with the messages after it.
  std::size_t skip = 0;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    // Thrown rather than returned: a plain return means a lost connection to tcp_reader_task,
    // which would then reconnect although it is being cancelled.
    if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
    if (ec || n == 0) co_return;
    // With skip at 20000 and a full read of 16384, the whole chunk is dropped and 3616 remain; the
    // next read loses its first 3616 bytes and keeps the rest.
    const std::size_t skipped = std::min(skip, n);
    skip -= skipped;
    pending.insert(pending.end(), chunk.begin() + static_cast<std::ptrdiff_t>(skipped),
                   chunk.begin() + static_cast<std::ptrdiff_t>(n));
    // One read may complete several messages, or none.
    for (;;) {
      auto frame = sip::message::frame_len(pending);
      if (!frame) {
        frame = sip::message::frame_len_any_head(pending);
        // Framed anyway so that it cannot hold up every later message; the
        // parser decodes it with replacement characters.
        if (frame) core->log("[NET] TCP message head is not valid UTF-8");
      }
      if (!frame) break;
      const auto begin = pending.begin() + static_cast<std::ptrdiff_t>(frame->start);
      std::string message(begin, begin + static_cast<std::ptrdiff_t>(frame->length));
      // Erases from the very front, so that bytes before frame->start go too.
      pending.erase(pending.begin(), begin + static_cast<std::ptrdiff_t>(frame->length));
      co_await dispatch_incoming(core, core->server, std::move(message), incoming);
    }
    // The loop above has taken out every complete message, so what is left is a single unfinished
    // one.
    if (pending.size() > kMaxTcpPending) {
      if (const auto head = sip::message::frame_head(pending)) {
        const std::size_t total = head->start + head->head_len;
        // With start 2, head_len 400, body_len 2000000 and 1050000 bytes pending, 950402 bytes are
        // still to come and are skipped. A length that would overflow becomes SIZE_MAX. Without a
        // readable head there is no length to go by, and only the buffer is dropped.
        skip = head->body_len > SIZE_MAX - total ? SIZE_MAX : total + head->body_len - pending.size();
      }
      pending.clear();
    } else if (only_line_ends(pending)) {
      pending.clear();
    }
  }
}

}  // namespace

asio::awaitable<void> tcp_reader_task(std::shared_ptr<Core> core, asio::ip::tcp::socket read_half, Incoming incoming) {
  asio::ip::tcp::socket socket = std::move(read_half);
  for (;;) {
    co_await read_connection(core, socket, incoming);
    if (!core->tcp) co_return;
    TcpConnection& tcp = *core->tcp;
    {
      // Waits for a write in progress to finish. The lock is released before the back-off, so that
      // senders meanwhile fail at once instead of queueing until the connection is back.
      auto guard = co_await tcp.writer_mu.lock();
      tcp.writer.reset();
    }
    tcp.local_addr.set(std::nullopt);  // no SIP port while reconnecting
    std::error_code ignored;
    // The write half is a duplicate descriptor, so the connection is fully closed only once both
    // it and this socket are gone.
    socket.close(ignored);
    core->log("[NET] TCP connection to the server closed, reconnecting");

    auto backoff = std::chrono::steady_clock::duration(500ms);
    const auto max_backoff = std::chrono::steady_clock::duration(30s);
    std::optional<TcpConnected> conn;
    for (;;) {
      // Waits before the first attempt too. The unscaled waits are 0.5, 1, 2, 4, 8 and 16 s, then
      // 30 s each; a later loss starts again at 0.5 s.
      co_await sleep_for(core->scaled(backoff));
      auto attempt = co_await tcp_connect(core->executor, core->server);
      if (attempt) {
        conn.emplace(std::move(*attempt));
        break;
      }
      backoff = std::min(backoff * 2, max_backoff);
    }
    {
      auto guard = co_await tcp.writer_mu.lock();
      tcp.writer.emplace(std::move(conn->write));
    }
    tcp.local_addr.set(conn->local);
    if (conn->local) core->local_ip_cell.set(conn->local->address());
    // Not carried over, because the new connection may appear under another public address.
    core->public_addr.set(std::nullopt);
    socket = std::move(conn->read);
    core->log("[NET] TCP reconnected");
    // Comes last, when writer and addresses are in place, as the callback may start work that
    // sends. Without a contact there is no registration to renew.
    const bool registered = core->registration.with([](const Registration& r) { return r.contact.has_value(); });
    if (registered && incoming.reconnected) incoming.reconnected(core);
  }
}

asio::awaitable<void> dispatch_incoming(std::shared_ptr<Core> core, Endpoint source, std::string bytes,
                                        const Incoming& incoming) {
  auto parsed = SipMessage::parse(bytes);
  if (!parsed) {
    if (incoming.unparsed) incoming.unparsed(core, std::move(bytes), source);
    co_return;
  }
  SipMessage msg = std::move(*parsed);
  if (msg.start.request()) {
    // The parser does not look at the version: a request of another one is
    // answered from its bytes.
    if (!is_sip_2_0(request_line_version(bytes))) {
      if (incoming.unparsed) incoming.unparsed(core, std::move(bytes), source);
    } else if (incoming.request) {
      incoming.request(core, std::move(msg), source);
    }
    co_return;
  }
  const auto via = msg.header("via");
  if (!via) co_return;
  const auto branch = sip::message::param(*via, "branch");
  const auto method = msg.cseq_method();
  if (!branch || !method) co_return;
  // For example "z9hG4bK1|INVITE". It must equal what transaction_key builds, since
  // fail_unreachable searches the same table with that.
  const std::string key = *branch + "|" + std::string(method->wire_name());
  auto tx = core->transactions.with(
      [&](auto& table) -> std::optional<util::AsyncSender<TxMessage>> {
        const auto it = table.find(key);
        if (it == table.end()) return std::nullopt;
        return it->second;
      });
  if (tx) {
    (void)tx->send(TxMessage(std::move(msg)));
    co_return;
  }
  // A 2xx to our INVITE that comes again after its transaction ended: the
  // ACK was lost, send it again.
  const auto code = msg.start.response()->code;
  if (code < 200 || code > 299 || *method != Method::Invite) co_return;
  const auto call_id = msg.header("call-id");
  if (!call_id) co_return;
  const auto cseq = msg.cseq_number();
  auto ack = core->call_slot.with([&](const CallSlot& s) -> std::optional<std::string> {
    const auto* active = s.get<CallSlot::Active>();
    if (!active || active->dialog.call_id != *call_id) return std::nullopt;
    // Only the 2xx of the INVITE that ACK answers: an older one is stale.
    if (cseq != active->dialog.ack_cseq) return std::nullopt;
    return active->dialog.ack;
  });
  if (ack) (void)co_await transport_send(core, core->server, std::move(*ack));
}

}  // namespace zp::ua
