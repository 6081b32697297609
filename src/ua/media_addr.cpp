/*
 * Sets up both ends of a call's media path and edits stored SDP text. On the local side,
 * bind_rtp_socket picks a port and stun_map_rtp asks over that same socket how it looks from
 * outside; this has to happen before anything else reads the socket, because datagrams from other
 * senders are dropped meanwhile. On the remote side, remote_media goes from SDP text to an audio
 * section, a codec and a resolved address. The SDP editors split the text into lines, change some
 * of them and return new text with CRLF endings.
 */
#include "ua/media_addr.h"

#include "sip/srv.h"
#include "sip/stun.h"
#include "util/random.h"
#include "util/text.h"

#include <asio/system_error.hpp>
#include <fmt/format.h>

namespace zp::ua {

namespace {

using namespace std::chrono_literals;

// Lines of an SDP text split at LF, with the CR before each LF removed.
std::vector<std::string_view> sdp_lines(std::string_view sdp) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A text that ends in LF leaves the position equal to the size, and the search then adds
  // nothing, so there is no empty last line: "a\r\nb\r\n" gives just "a" and "b". Empty lines in
  // the middle are kept.
  while (pos <= sdp.size()) {
    std::size_t lf = sdp.find('\n', pos);
    if (lf == std::string_view::npos) {
      if (pos < sdp.size()) lines.push_back(sdp.substr(pos));
      break;
    }
    std::string_view line = sdp.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

// Lines without their trailing CRs, empty lines dropped.
std::vector<std::string> compact_lines(std::string_view sdp) {
  std::vector<std::string> out;
  for (std::string_view line : sdp_lines(sdp)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

template <class Lines>
std::string join_crlf(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string join_fields(const std::vector<std::string_view>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ' ';
    out += fields[i];
  }
  return out;
}

Result<std::shared_ptr<UdpSocket>> bind_any(const Core& core, std::uint16_t port) {
  return UdpSocket::bind(core.executor, Endpoint(asio::ip::address_v4::any(), port));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<UdpSocket>>> bind_rtp_socket(std::shared_ptr<Core> core) {
  const auto& range = core->config.rtp_ports;
  if (range && range->second >= range->first && range->second != 0) {
    // RTP goes on an even port, so an odd start moves up by one: 10001 becomes 10002.
    const std::uint32_t start = range->first + (range->first % 2);
    const std::uint32_t max = range->second;
    // Counts the even ports: 10002 to 10010 gives 8 / 2 + 1 = 5. When rounding has moved the start
    // past the end, the count is 1 and the subtraction is avoided, as it would wrap around in
    // unsigned arithmetic.
    const std::uint32_t count = max >= start ? (max - start) / 2 + 1 : 1;
    // Caps the bind attempts for a wide range. The draws are independent, so one port may come up
    // more than once.
    const std::uint32_t tries = std::min<std::uint32_t>(count, 64);
    for (std::uint32_t i = 0; i < tries; ++i) {
      const std::uint32_t port = start + 2 * util::random_below(count);
      // A range ending at 65535 can round its start up past the end.
      if (port > 65535 || port > std::max(max, start)) continue;
      if (auto socket = bind_any(*core, static_cast<std::uint16_t>(port))) co_return socket;
    }
    core->log(fmt::format("[ERR] no free RTP port in {}-{}, using any", start, max));
  }
  const std::uint16_t fallback = core->config.rtp_fallback_port.value_or(0);
  auto socket = bind_any(*core, fallback);
  // A fallback of 0 has already asked the system for any port, so a second attempt is made just
  // for a fixed port that could not be bound.
  if (socket || fallback == 0) co_return socket;
  co_return bind_any(*core, 0);
}

asio::awaitable<Endpoint> stun_map_rtp(std::shared_ptr<Core> core, std::shared_ptr<UdpSocket> socket) {
  const std::uint16_t port = socket->local_endpoint().port();
  if (!core->stun_server) co_return Endpoint(core->local_ip(), port);
  const auto txid = sip::stun::new_txid();
  const auto request = sip::stun::binding_request(txid);
  std::array<std::uint8_t, 576> buffer{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!socket->send_to(request, *core->stun_server)) break;
    // All receives of one attempt share this deadline, so stray datagrams cannot prolong it. Three
    // unanswered attempts take about 1.5 s at a time scale of 1.
    const auto deadline = std::chrono::steady_clock::now() + core->scaled(500ms);
    for (;;) {
      Endpoint from;
      auto [ec, n] = co_await socket->receive_from_until(buffer, from, deadline);
      // Cancellation has to leave the coroutine here. Handled like the other errors, it would
      // merely end this attempt and let the next one send again.
      if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
      if (ec) break;  // the deadline, or a receive error, ends this attempt
      if (from != *core->stun_server) continue;
      // The transaction id is the same for all attempts, so a late answer to the first request
      // still counts during the second. A datagram from the server that does not parse as the
      // answer is ignored and the wait goes on.
      if (auto mapped = sip::stun::parse_binding_response(std::span(buffer.data(), n), txid))
        co_return util::to_endpoint(*mapped);
    }
  }
  core->log("[ERR] STUN: no mapping for the RTP port, using the local address");
  co_return Endpoint(core->local_ip(), port);
}

asio::awaitable<Result<Endpoint>> resolve_socket_addr(std::string host, std::uint16_t port) {
  if (auto ip = sip::srv::ip_literal(host)) co_return Endpoint(*ip, port);
  auto list = co_await sip::srv::lookup_host(host);
  if (!list) co_return std::unexpected(std::move(list.error()));
  // A lookup that succeeds without any address is turned into an error, so that front() below has
  // an element to return.
  if (list->empty()) co_return fail("cannot resolve " + host);
  co_return Endpoint(list->front(), port);
}

std::optional<TelephoneEvent> telephone_event_for(const sdp::Media& audio, CodecId codec) {
  // Opus uses a 48000 Hz RTP clock. If the other side lists telephone events at 8000 Hz alone, an
  // Opus call falls through to the second lookup and uses those.
  const std::uint32_t rate_hz = codec == CodecId::Opus ? 48000 : 8000;
  if (auto pt = audio.telephone_event_pt_at(rate_hz)) return TelephoneEvent{rate_hz, *pt};
  if (auto pt = audio.telephone_event_pt_at(8000)) return TelephoneEvent{8000, *pt};
  return std::nullopt;
}

asio::awaitable<Result<std::optional<Endpoint>>> media_endpoint(const sdp::Sdp& sdp, const sdp::Media& section) {
  const auto address = sdp.connection_addr(&section);
  if (!address) co_return std::optional<Endpoint>();
  auto resolved = co_await resolve_socket_addr(*address, section.port);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  co_return std::optional(*resolved);
}

// Tells two outcomes apart: an error when the SDP does not parse or its host does not resolve, and
// an empty result when the text is blank, has no usable audio, shares no codec with us or names no
// address. Callers have to check for both before using the target.
asio::awaitable<Result<std::optional<MediaTarget>>> remote_media(std::string sdp_text, std::vector<CodecId> accepted) {
  using Out = std::optional<MediaTarget>;
  if (text::trim(sdp_text).empty()) co_return Out{};
  auto parsed = sdp::Sdp::parse(sdp_text);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  const auto audio = parsed->usable_audio(kRtpFamily);
  if (!audio) co_return Out{};
  const auto chosen = sdp::Sdp::negotiate(**audio, accepted);
  if (!chosen) co_return Out{};
  auto remote = co_await media_endpoint(*parsed, **audio);
  if (!remote) co_return std::unexpected(std::move(remote.error()));
  if (!*remote) co_return Out{};
  co_return MediaTarget{**remote, chosen->first, chosen->second, telephone_event_for(**audio, chosen->first)};
}

// Replaces the address in every "c=IN" line, whether it belongs to the session or to a media
// section. An origin line is changed when it has exactly six fields and is otherwise copied as it
// stands. Empty lines survive here, unlike in the two functions below.
std::string with_address(std::string_view sdp, const asio::ip::address& ip) {
  const std::string family = ip.is_v6() ? "IP6" : "IP4";
  const std::string addr = ip.to_string();
  std::vector<std::string> out;
  for (std::string_view line : sdp_lines(sdp)) {
    if (line.starts_with("c=IN ")) {
      out.push_back(fmt::format("c=IN {} {}", family, addr));
    } else if (line.starts_with("o=")) {
      auto fields = text::split_space(line.substr(2));
      if (fields.size() == 6) {
        // The fields are views, so family and addr have to live until join_fields has copied them.
        fields[4] = family;
        fields[5] = addr;
        out.push_back("o=" + join_fields(fields));
      } else {
        out.emplace_back(line);
      }
    } else {
      out.emplace_back(line);
    }
  }
  return join_crlf(out);
}

// Changes each direction line at whatever level it stands. When there is none, the new line goes
// at the end of the text and so belongs to the last media section, if there is one.
std::string with_direction(std::string_view sdp, std::string_view direction) {
  auto lines = compact_lines(sdp);
  const std::string wanted = fmt::format("a={}", direction);
  bool replaced = false;
  for (auto& line : lines) {
    if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive") {
      line = wanted;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(wanted);
  return join_crlf(lines);
}

std::string bump_sdp_version(std::string_view sdp) {
  auto lines = compact_lines(sdp);
  for (auto& line : lines) {
    if (!line.starts_with("o=")) continue;
    auto fields = text::split_space(std::string_view(line).substr(2));
    // Declared outside the conditions because fields[2] becomes a view of it and is read later by
    // join_fields.
    std::string bumped;
    if (fields.size() >= 3) {
      // A third field of 41 becomes 42. One that is no number or starts with a plus sign is left
      // as it is.
      if (auto version = text::parse_unsigned<std::uint64_t>(fields[2]); version && fields[2][0] != '+') {
        bumped = std::to_string(*version + 1);
        fields[2] = bumped;
      }
    }
    // The fields still point into the old line, so the new text is built completely before the
    // assignment replaces it.
    line = "o=" + join_fields(fields);
  }
  return join_crlf(lines);
}

}  // namespace zp::ua
