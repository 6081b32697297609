// Playing the far end of a call by hand: a scripted UDP peer that stands for
// both the proxy (the user agent's server) and the phone behind it. Builds
// the peer's requests and responses and picks the user agent's messages out
// of what the peer received.
#pragma once

#include "sip/message.h"
#include "support/scripted_udp_peer.h"
#include "ua/request.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zp::ua::test {

using sip::message::Method;
using sip::message::SipMessage;

inline SipMessage parse_sip(std::string_view bytes) {
  auto m = SipMessage::parse(bytes);
  return m ? *m : SipMessage{};
}

inline bool is_request(const SipMessage& m, Method method) {
  const auto* line = m.start.request();
  return line && line->method == method;
}

inline bool is_response(const SipMessage& m, std::uint16_t code, std::optional<Method> method = std::nullopt) {
  const auto* line = m.start.response();
  return line && line->code == code && (!method || m.cseq_method() == method);
}

// The next SIP message at the peer that satisfies `pred`; others are passed
// over (they stay in received()).
inline std::optional<SipMessage> wait_message(zp::test::ScriptedUdpPeer& peer,
                                              const std::function<bool(const SipMessage&)>& pred,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return std::nullopt;
    auto d = peer.next(left);
    if (!d) return std::nullopt;
    SipMessage m = parse_sip(d->bytes);
    if (pred(m)) return m;
  }
}

inline std::optional<SipMessage> wait_request(zp::test::ScriptedUdpPeer& peer, Method method,
                                              std::chrono::milliseconds timeout) {
  return wait_message(peer, [method](const SipMessage& m) { return is_request(m, method); }, timeout);
}

inline std::optional<SipMessage> wait_response(zp::test::ScriptedUdpPeer& peer, std::uint16_t code,
                                               std::chrono::milliseconds timeout) {
  return wait_message(peer, [code](const SipMessage& m) { return is_response(m, code); }, timeout);
}

// Every message of the peer's record that satisfies `pred`.
inline std::vector<SipMessage> all_messages(const zp::test::ScriptedUdpPeer& peer,
                                            const std::function<bool(const SipMessage&)>& pred) {
  std::vector<SipMessage> out;
  for (const auto& d : peer.received()) {
    SipMessage m = parse_sip(d.bytes);
    if (pred(m)) out.push_back(std::move(m));
  }
  return out;
}

// An audio offer or answer of the peer: PCMU and telephone-event.
inline std::string peer_sdp(std::uint16_t rtp_port, std::string_view direction = "sendrecv",
                            std::string_view payloads = "0 101", std::string_view extra_media = "") {
  std::string s = fmt::format(
      "v=0\r\no=bob 10 10 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio {} RTP/AVP {}\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na={}\r\n",
      rtp_port, payloads, direction);
  s += extra_media;
  return s;
}

// A response of the peer to a request of the user agent, with its own tag.
inline std::string peer_response(const SipMessage& request, std::uint16_t code, std::string_view reason,
                                 HeaderList extra = {}, std::optional<std::string> body = std::nullopt,
                                 std::string_view tag = "bobtag") {
  if (body) extra.emplace_back("content-type", "application/sdp");
  return build_response(request, code, reason, tag, extra, body).serialize();
}

// The request with another branch in its top Via.
inline std::string with_branch(std::string request, std::string_view branch) {
  const std::size_t at = request.find(";branch=") + 8;
  return request.replace(at, request.find("\r\n", at) - at, branch);
}

// The request with its top Via's branch taken out, as an RFC 2543 peer
// writes it.
inline std::string without_branch(std::string request) {
  const std::size_t at = request.find(";branch=");
  return request.erase(at, request.find("\r\n", at) - at);
}

// The request with another sent-by in its top Via.
inline std::string with_sent_by(std::string request, std::string_view sent_by) {
  const std::size_t at = request.find("Via: SIP/2.0/UDP ") + 17;
  return request.replace(at, request.find(';', at) - at, sent_by);
}

// What the peer keeps of a dialog it has with the user agent.
struct PeerDialog {
  std::string call_id = "call-1@peer";
  std::string peer_tag = "bobtag";  // the peer's tag
  std::string ua_tag;               // the user agent's tag, once known
  std::uint32_t cseq = 1;
  std::uint16_t peer_port = 0;  // the peer's SIP port
  std::uint16_t ua_port = 0;    // the user agent's SIP port
  std::string route;            // Record-Route the "proxy" puts into the INVITE, if any
  int branch_count = 0;

  std::string next_branch() { return fmt::format("z9hG4bKpeer{}x{}", call_id.size(), ++branch_count); }

  std::string to_value() const {
    return ua_tag.empty() ? "<sip:alice@test.local>" : "<sip:alice@test.local>;tag=" + ua_tag;
  }

  // A request of the peer towards the user agent.
  std::string request(Method method, std::string_view extra_headers = "", std::string_view body = "",
                      std::optional<std::string> branch = std::nullopt, std::optional<std::uint32_t> cseq_no = {},
                      std::string_view content_type = "application/sdp") {
    const std::uint32_t n = cseq_no.value_or(method == Method::Ack || method == Method::Cancel ? cseq : ++cseq);
    std::string m = fmt::format(
        "{} sip:alice@127.0.0.1:{} SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:{};branch={}\r\n"
        "Max-Forwards: 70\r\n"
        "From: \"Bob\" <sip:bob@test.local>;tag={}\r\n"
        "To: {}\r\n"
        "Call-ID: {}\r\n"
        "CSeq: {} {}\r\n"
        "Contact: <sip:bob@127.0.0.1:{}>\r\n",
        method.wire_name(), ua_port, peer_port, branch.value_or(next_branch()), peer_tag, to_value(), call_id, n,
        method.wire_name(), peer_port);
    if (!route.empty()) m += "Record-Route: " + route + "\r\n";
    m += extra_headers;
    if (!body.empty()) m += fmt::format("Content-Type: {}\r\n", content_type);
    m += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    m += body;
    return m;
  }
};

}  // namespace zp::ua::test

namespace zp::ua::test {

// A far end that accepts everything: 200 with its SDP to every INVITE
// (rtp_port), 200 to every other request but ACK.
inline void accept_everything(zp::test::ScriptedUdpPeer& server, std::uint16_t rtp_port) {
  server.set_handler([rtp_port](zp::test::ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
    const SipMessage m = parse_sip(d.bytes);
    if (!m.start.request() || is_request(m, Method::Ack)) return;
    if (is_request(m, Method::Invite))
      p.reply(peer_response(m, 200, "OK", {{"contact", "<sip:bob@127.0.0.1:" + std::to_string(p.port()) + ">"}},
                            peer_sdp(rtp_port)));
    else
      p.reply(peer_response(m, 200, "OK"));
  });
}

}  // namespace zp::ua::test
