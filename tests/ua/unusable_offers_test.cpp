// Offers in the forms other phones send: secured RTP (SDES, DTLS), RTP
// with feedback, the "best effort" SRTP form, a video line beside audio,
// an address of another family. What we can carry is answered on the
// section it stands in; what we cannot is refused with 488 rather than
// answered into a silent call.
#include "sdp/sdp.h"
#include "ua/scripted_call_fixture.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::all_messages;
using test::event_is;
using test::is_connected;
using test::is_response;
using test::log_line;
using test::parse_sip;
using test::PeerDialog;
using test::ScriptedCallTest;
using test::tag_param;
using test::wait_message;
using test::wait_response;
using test::without_logs;
using zp::test::ScriptedUdpPeer;

constexpr std::string_view kCrypto =
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
constexpr std::string_view kFingerprint =
    "a=fingerprint:sha-256 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD:B9:B1:3F:82:18:3B:54:"
    "02:12:DF\r\na=setup:actpass\r\n";

// The session lines of the peer's offer, at `address` ("IP4 127.0.0.1").
std::string session(std::string_view address = "IP4 127.0.0.1") {
  return fmt::format("v=0\r\no=bob 10 10 IN {}\r\ns=-\r\nc=IN {}\r\nt=0 0\r\n", address, address);
}

// One audio section over `proto`: PCMU and telephone events.
std::string audio(std::string_view proto, std::uint16_t port, std::string_view extra = "") {
  return fmt::format(
      "m=audio {} {} 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n{}a=sendrecv\r\n", port,
      proto, extra);
}

// The m= lines of a description, each as "media port proto formats" with a
// port other than 0 written "P".
std::vector<std::string> m_lines(const std::string& body) {
  std::vector<std::string> out;
  auto parsed = sdp::Sdp::parse(body);
  if (!parsed) return {"(unreadable)"};
  for (const auto& m : parsed->media) {
    out.push_back(fmt::format("{} {} {} {}", m.media, m.port ? "P" : "0", m.proto, fmt::join(m.fmts, " ")));
  }
  return out;
}

class UnusableOfferTest : public ScriptedCallTest {
 protected:
  // A new call from the peer with `body`; its first final or 180 response.
  std::optional<SipMessage> offer(std::size_t i, const std::string& body) {
    dlg_.call_id = fmt::format("offer-{}@peer", i);
    dlg_.ua_tag.clear();
    invite_ = dlg_.request(Method::Invite, "", body);
    send(invite_);
    return wait_message(
        server_,
        [&](const SipMessage& m) {
          return m.start.response() && m.start.response()->code >= 180 && m.header("call-id") == dlg_.call_id;
        },
        2s);
  }
};

TEST_F(UnusableOfferTest, WhatWeCannotCarryIsRefusedAndTheRestAnsweredOnItsSection) {
  start();
  struct Case {
    std::string name;
    std::string body;
    // Refused: the reason the log gives. Otherwise the answer's m= lines
    // and where our media goes.
    std::optional<std::string> why;
    std::vector<std::string> answer_lines;
    ScriptedUdpPeer* media_to = nullptr;
  };
  const std::vector<Case> cases = {
      {"SDES SRTP alone", session() + audio("RTP/SAVP", rtp_.port(), kCrypto), "audio over RTP/SAVP only", {}, nullptr},
      {"SRTP with feedback", session() + audio("RTP/SAVPF", rtp_.port(), kCrypto), "audio over RTP/SAVPF only", {}, nullptr},
      {"DTLS-SRTP", session() + audio("UDP/TLS/RTP/SAVPF", rtp_.port(), kFingerprint),
       "audio over UDP/TLS/RTP/SAVPF only", {}, nullptr},
      {"an IPv6 address while our media is on IPv4", session("IP6 ::1") + audio("RTP/AVP", rtp_.port()),
       "audio at an IPv6 address only", {}, nullptr},
      {"best effort: SRTP, then plain RTP",
       session() + audio("RTP/SAVP", rtp2_.port(), kCrypto) + audio("RTP/AVP", rtp_.port()),
       std::nullopt,
       {"audio 0 RTP/SAVP 0 101", "audio P RTP/AVP 0 101"},
       &rtp_},
      {"optional SRTP: crypto on plain RTP", session() + audio("RTP/AVP", rtp_.port(), kCrypto), std::nullopt,
       {"audio P RTP/AVP 0 101"}, &rtp_},
      {"RTP with feedback", session() + audio("RTP/AVPF", rtp_.port()), std::nullopt, {"audio P RTP/AVPF 0 101"},
       &rtp_},
      {"audio, then video",
       session() + audio("RTP/AVP", rtp_.port()) + "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
       std::nullopt,
       {"audio P RTP/AVP 0 101", "video 0 RTP/AVP 96"},
       &rtp_},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::size_t from = ua_.events().size();
    const std::size_t media_before = rtp_.received_count();
    const std::size_t media2_before = rtp2_.received_count();
    auto response = offer(i, c.body);
    ASSERT_TRUE(response);
    if (c.why) {
      EXPECT_EQ(response->start.response()->code, 488);
      EXPECT_EQ(response->start.response()->reason, "Not Acceptable Here");
      EXPECT_TRUE(ua_.wait_event(log_line("[CALL] not acceptable: rejected sip:bob@test.local (" + *c.why + ")"), 2s,
                                 from))
          << test::describe(ua_.events());
      dlg_.ua_tag = tag_param(response->header("to"));
      ack_refusal();
      // Nothing rang, and nothing is sent to the caller's media address.
      EXPECT_FALSE(rtp_.wait_received(media_before + 1, 200ms));
      EXPECT_TRUE(without_logs(ua_.events(), from).empty()) << test::describe(ua_.events());
      continue;
    }
    ASSERT_EQ(response->start.response()->code, 180);
    ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Incoming>, 2s, from));
    dlg_.ua_tag = tag_param(response->header("to"));
    const SipMessage ok = answer();
    EXPECT_EQ(m_lines(ok.body), c.answer_lines) << ok.body;
    EXPECT_THAT(ok.body, testing::HasSubstr("\r\nc=IN IP4 "));
    EXPECT_THAT(ok.body, testing::Not(testing::HasSubstr("a=crypto")));
    ack_invite();
    ASSERT_TRUE(ua_.wait_event(is_connected, 2s, from));
    EXPECT_TRUE(c.media_to->wait_received((c.media_to == &rtp_ ? media_before : media2_before) + 5, 2s))
        << "no media to the answered section";
    if (c.media_to != &rtp2_) {
      EXPECT_EQ(rtp2_.received_count(), media2_before);
    }
    send(dlg_.request(Method::Bye));
    EXPECT_TRUE(wait_response(server_, 200, 2s));
    EXPECT_EQ(wait_end(3s, from), (CallState::Ended{"Remote hangup", std::nullopt}));
  }
}

// A connected call whose peer offers to move it onto SRTP alone: refused,
// and the call goes on as it was.
TEST_F(UnusableOfferTest, AReInviteWeCannotCarryIsRefusedAndTheCallGoesOn) {
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  ASSERT_TRUE(rtp_.wait_received(3, 2s));
  const std::string before = local_sdp();
  const std::size_t from = ua_.events().size();

  const std::string reinvite_bytes = dlg_.request(Method::Invite, "", session() + audio("RTP/SAVP", rtp2_.port(), kCrypto));
  const SipMessage reinvite = parse_sip(reinvite_bytes);
  send(reinvite_bytes);
  auto refused = [&](const SipMessage& m) { return is_response(m, 488) && m.header("cseq") == reinvite.header("cseq"); };
  auto response = wait_message(server_, refused, 2s);
  ASSERT_TRUE(response);
  EXPECT_EQ(tag_param(response->header("to")), dlg_.ua_tag);
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] not acceptable: re-INVITE refused (audio over RTP/SAVP only)"), 2s, from));
  // Repeated until its ACK, the same bytes for a copy of the re-INVITE.
  ASSERT_TRUE(zp::test::wait_until([&] { return all_messages(server_, refused).size() >= 2; }, 2s));
  send(reinvite_bytes);
  ASSERT_TRUE(zp::test::wait_until([&] { return all_messages(server_, refused).size() >= 3; }, 2s));
  const auto copies = all_messages(server_, refused);
  for (const auto& m : copies) EXPECT_EQ(m.serialize(), copies.front().serialize());
  send(dlg_.request(Method::Ack, "", "", test::branch_of(reinvite), reinvite.cseq_number()));
  std::this_thread::sleep_for(100ms);  // a repeat already on its way
  const std::size_t acked = all_messages(server_, refused).size();
  std::this_thread::sleep_for(500ms);  // past more than one gap
  EXPECT_EQ(all_messages(server_, refused).size(), acked);

  // The call is as it was: its SDP, its media to the old address.
  EXPECT_EQ(local_sdp(), before);
  const std::size_t media = rtp_.received_count();
  EXPECT_TRUE(rtp_.wait_received(media + 5, 2s)) << "the call fell silent";
  EXPECT_EQ(rtp2_.received_count(), 0u);
  EXPECT_TRUE(without_logs(ua_.events(), from).empty()) << test::describe(ua_.events());
  send(dlg_.request(Method::Bye));
  auto bye_ok = wait_message(server_, [](const SipMessage& m) { return is_response(m, 200, Method::Bye); }, 2s);
  EXPECT_TRUE(bye_ok);
  EXPECT_EQ(wait_end(3s, from), (CallState::Ended{"Remote hangup", std::nullopt}));
}

}  // namespace
}  // namespace zp::ua
