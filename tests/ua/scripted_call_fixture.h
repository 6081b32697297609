// The scripted far end of a call for the user agent's call tests: one
// scripted UDP peer plays both the proxy and the phone behind it, and the
// fixture drives alice's user agent against it with scaled timers.
#pragma once

#include "support/ports.h"
#include "support/scripted_udp_peer.h"
#include "support/wait_until.h"
#include "ua/call_events.h"
#include "ua/calls.h"
#include "ua/sip_script.h"
#include "ua/ua_runner_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::ua::test {

using namespace std::chrono_literals;
using zp::test::PeerAddress;
using zp::test::ScriptedUdpPeer;

inline asio::awaitable<void> dial_task(Ua ua, std::string target) { (void)co_await ua.dial(std::move(target)); }
inline asio::awaitable<void> transfer_task(Ua ua, std::string target) { (void)co_await ua.transfer(std::move(target)); }
inline asio::awaitable<void> hold_task(Ua ua, bool on, std::shared_ptr<std::optional<Result<void>>> out) {
  *out = co_await ua.hold(on);
}

inline std::string tag_param(std::optional<std::string_view> name_addr) {
  return name_addr ? sip::message::param(*name_addr, "tag").value_or("") : "";
}

inline std::string branch_of(const SipMessage& m) {
  const auto via = m.header("via");
  return via ? sip::message::param(*via, "branch").value_or("") : "";
}

// The SSRC of an RTP packet.
inline std::uint32_t ssrc_of(const std::string& packet) {
  if (packet.size() < 12) return 0;
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(packet[i])); };
  return b(8) << 24 | b(9) << 16 | b(10) << 8 | b(11);
}

class ScriptedCallTest : public ::testing::Test {
 protected:
  static constexpr double kScale = 0.05;  // 32 s become 1.6 s, 5 s 250 ms

  void start(const std::function<void(UaConfig&)>& configure = {}, double scale = kScale) {
    UaConfig config = loopback_config(server_.port());
    if (configure) configure(config);
    ASSERT_TRUE(ua_.start(config, StartOptions{scale}));
    started_ = true;
    dlg_.peer_port = server_.port();
    dlg_.ua_port = ua_.core()->sip_port();
  }

  // Transactions still open at the end (an INFO's, a BYE's) finish first:
  // a stopped runtime would leave their tasks suspended.
  void TearDown() override {
    if (started_)
      zp::test::wait_until([&] { return ua_.core()->transactions.with([](const auto& t) { return t.empty(); }); }, 3s);
    for (auto& t : tasks_) {
      t.abort();
      ua_.run(t.join());
    }
  }

  // Runs an operation of alice's without waiting for it.
  void spawn(asio::awaitable<void> op) { tasks_.push_back(ua_.spawn(std::move(op))); }

  void send(const std::string& bytes) { ASSERT_TRUE(server_.send_to(PeerAddress{"127.0.0.1", dlg_.ua_port}, bytes)); }

  // The peer calls alice; returns the 180 and learns alice's tag.
  SipMessage ring(const std::string& body) {
    const auto from = ua_.events().size();
    invite_ = dlg_.request(Method::Invite, "", body);
    send(invite_);
    auto ringing = wait_response(server_, 180, 2s);
    // The 180 leaves just before the call is stored as ringing.
    if (!ringing || !ua_.wait_event(event_is<UaEvent::Incoming>, 2s, from)) return SipMessage{};
    dlg_.ua_tag = tag_param(ringing->header("to"));
    return *ringing;
  }
  SipMessage ring() { return ring(peer_sdp(rtp_.port())); }

  // alice answers the ringing call; returns the (first) 200.
  SipMessage answer() {
    auto answered = ua_.run(ua_.ua().answer());
    EXPECT_TRUE(answered);
    return wait_response(server_, 200, 2s).value_or(SipMessage{});
  }

  void ack_invite() { send(dlg_.request(Method::Ack, "", "", std::nullopt, parse_sip(invite_).cseq_number())); }
  // The ACK of a final response other than 2xx: in the INVITE's transaction.
  void ack_refusal() {
    send(dlg_.request(Method::Ack, "", "", branch_of(parse_sip(invite_)), parse_sip(invite_).cseq_number()));
  }

  // An established call the peer placed to alice.
  void incoming_call() {
    ASSERT_FALSE(ring().headers.empty());
    ASSERT_FALSE(answer().headers.empty());
    ack_invite();
    ASSERT_TRUE(ua_.wait_event(is_connected, 2s));
  }

  // alice dials; returns the INVITE the peer got (its challenge-free one).
  SipMessage dial() {
    spawn(dial_task(ua_.ua(), "bob"));
    return wait_request(server_, Method::Invite, 2s).value_or(SipMessage{});
  }

  // alice dials and the peer answers at once; the dialog is set up for
  // the peer's requests.
  SipMessage outgoing_call() {
    SipMessage invite = dial();
    server_.reply(peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port())));
    EXPECT_TRUE(wait_request(server_, Method::Ack, 2s));
    EXPECT_TRUE(ua_.wait_event(is_connected, 2s));
    dlg_.call_id = std::string(invite.header("call-id").value_or(""));
    dlg_.ua_tag = tag_param(invite.header("from"));
    return invite;
  }

  // carol calls alice during a call; returns her dialog once her call waits.
  PeerDialog carol_waits() {
    PeerDialog carol = dlg_;
    carol.call_id = "carol@peer";
    carol.peer_tag = "caroltag";
    carol.ua_tag.clear();
    send(carol.request(Method::Invite, "", peer_sdp(rtp2_.port())));
    EXPECT_TRUE(ua_.wait_event(event_is<UaEvent::Waiting>, 2s));
    return carol;
  }

  std::string contact() const { return "<sip:bob@127.0.0.1:" + std::to_string(server_.port()) + ">"; }

  std::string local_sdp() {
    return ua_.core()->call_slot.with([](const CallSlot& s) {
      const auto* a = s.get<CallSlot::Active>();
      return a ? a->dialog.local_sdp : std::string("(no call)");
    });
  }

  CallState::Ended wait_end(std::chrono::milliseconds timeout = 3s, std::size_t from = 0) {
    auto e = ua_.wait_event(is_ended, timeout, from);
    return e ? *ended_of(*e) : CallState::Ended{"(no end)", std::nullopt};
  }

  ScriptedUdpPeer server_;
  ScriptedUdpPeer rtp_;
  ScriptedUdpPeer rtp2_;
  PeerDialog dlg_;
  std::string invite_;
  bool started_ = false;
  UaRunner ua_;
  std::vector<util::Task> tasks_;
};

}  // namespace zp::ua::test
