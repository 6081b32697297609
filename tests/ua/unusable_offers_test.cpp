// Offers in the forms other phones send: secured RTP (SDES, DTLS), RTP
// with feedback, the "best effort" SRTP form, a video line beside audio,
// an address of another family. What we can carry is answered on the
// section it stands in; what we cannot is refused with 488 rather than
// answered into a silent call.
#include "sdp/sdp.h"
#include "ua/scripted_call_fixture.h"
#include "util/text.h"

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
using test::is_ended;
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
std::string audio(std::string_view proto, std::uint16_t port, std::string_view extra = "",
                  std::string_view direction = "sendrecv") {
  return fmt::format(
      "m=audio {} {} 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n{}a={}\r\n", port,
      proto, extra, direction);
}

constexpr std::string_view kVideo = "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=sendrecv\r\n";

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

// The direction of the first section with a port.
std::string answered_direction(const std::string& body) {
  auto parsed = sdp::Sdp::parse(body);
  if (!parsed) return "(unreadable)";
  for (const auto& m : parsed->media)
    if (m.port != 0) return std::string(m.direction());
  return "(no section)";
}

// An offer of the far end and what must come of it.
struct OfferCase {
  std::string name;
  std::string body;
  // Refused: the reason the log gives. Otherwise the answer's m= lines
  // and where our media goes from then on.
  std::optional<std::string> why;
  std::vector<std::string> answer_lines;
  ScriptedUdpPeer* media_to = nullptr;
  std::string direction = "sendrecv";  // of the answered section
  bool hold_after = false;             // we hold the call afterwards
};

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
  const std::vector<OfferCase> cases = {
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
      // Paging, an announcement, a call taken back from a park: what we
      // send goes on, the answer tells the far end what it may expect.
      {"sendonly", session() + audio("RTP/AVP", rtp_.port(), "", "sendonly"), std::nullopt, {"audio P RTP/AVP 0 101"},
       &rtp_, "recvonly"},
      {"recvonly", session() + audio("RTP/AVP", rtp_.port(), "", "recvonly"), std::nullopt, {"audio P RTP/AVP 0 101"},
       &rtp_, "sendonly"},
      {"inactive", session() + audio("RTP/AVP", rtp_.port(), "", "inactive"), std::nullopt, {"audio P RTP/AVP 0 101"},
       &rtp_, "inactive"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const OfferCase& c = cases[i];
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
    EXPECT_EQ(answered_direction(ok.body), c.direction) << ok.body;
    EXPECT_THAT(ok.body, testing::HasSubstr("\r\nc=IN IP4 "));
    EXPECT_THAT(ok.body, testing::Not(testing::HasSubstr("a=crypto")));
    ack_invite();
    ASSERT_TRUE(ua_.wait_event(is_connected, 2s, from));
    EXPECT_EQ(local_sdp(), ok.body) << "hold and resume start from what we answered";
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

// Who placed the call the far end re-offers in.
enum class Placed { ByThePeer, ByUs };

// The session id and version of an origin line.
std::pair<std::string, std::uint64_t> origin_of(const std::string& body) {
  auto parsed = sdp::Sdp::parse(body);
  if (!parsed || !parsed->origin) return {"(none)", 0};
  const auto fields = text::split_space(*parsed->origin);
  if (fields.size() < 3) return {"(short)", 0};
  return {std::string(fields[1]), text::parse_unsigned<std::uint64_t>(fields[2]).value_or(0)};
}

// The RTP payload type of a packet.
unsigned payload_type_of(const std::string& packet) {
  return packet.size() < 2 ? 256u : static_cast<unsigned>(static_cast<std::uint8_t>(packet[1]) & 0x7f);
}

// A call's far end offers again what it wants, the way other phones do:
// video beside the audio, SRTP first, feedback, a new port, another codec.
// The answer has one line per offered one, the call's own codec on the
// line we carry; an offer without that codec is refused and the call goes
// on as it was.
class ReofferTest : public UnusableOfferTest, public testing::WithParamInterface<Placed> {
 protected:
  void call(std::size_t i) {
    if (GetParam() == Placed::ByUs) {
      const std::size_t from = ua_.events().size();
      (void)outgoing_call();
      ASSERT_TRUE(ua_.wait_event(is_connected, 2s, from));
      return;
    }
    dlg_.call_id = fmt::format("reoffer-{}@peer", i);
    dlg_.ua_tag.clear();
    incoming_call();
  }

  // Packets at `peer` from the `from`th on, with the payload type of PCMU.
  std::size_t pcmu_packets(const ScriptedUdpPeer& peer, std::size_t from) {
    return peer.look_at_received([from](std::span<const zp::test::UdpDatagram> got) {
      return static_cast<std::size_t>(std::count_if(got.begin() + static_cast<std::ptrdiff_t>(std::min(from, got.size())),
                                                    got.end(), [](const auto& d) { return payload_type_of(d.bytes) == 0; }));
    });
  }
};

TEST_P(ReofferTest, AnsweredLineForLineWithTheCallsCodecOrRefused) {
  start();
  const std::vector<OfferCase> cases = {
      {"video beside the audio", session() + audio("RTP/AVP", rtp_.port()) + std::string(kVideo), std::nullopt,
       {"audio P RTP/AVP 0 101", "video 0 RTP/AVP 96"}, &rtp_, "sendrecv", true},
      {"SRTP first, then plain RTP at a new port",
       session() + audio("RTP/SAVP", rtp_.port(), kCrypto) + audio("RTP/AVP", rtp2_.port()), std::nullopt,
       {"audio 0 RTP/SAVP 0 101", "audio P RTP/AVP 0 101"}, &rtp2_},
      {"RTP with feedback", session() + audio("RTP/AVPF", rtp_.port()), std::nullopt, {"audio P RTP/AVPF 0 101"},
       &rtp_},
      {"a new port", session() + audio("RTP/AVP", rtp2_.port()), std::nullopt, {"audio P RTP/AVP 0 101"}, &rtp2_},
      {"no telephone events any more", test::peer_sdp(rtp_.port(), "sendrecv", "0"), std::nullopt,
       {"audio P RTP/AVP 0"}, &rtp_},
      {"PCMA only, at a new port", test::peer_sdp(rtp2_.port(), "sendrecv", "8 101"),
       "the call's PCMU at 0 not offered", {}, nullptr},
      {"PCMU under another number",
       "v=0\r\no=bob 10 11 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" +
           fmt::format("m=audio {} RTP/AVP 100 101\r\na=rtpmap:100 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n",
                       rtp2_.port()),
       "the call's PCMU at 0 not offered", {}, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const OfferCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::size_t from = ua_.events().size();
    ASSERT_NO_FATAL_FAILURE(call(i));
    ASSERT_TRUE(rtp_.wait_received(rtp_.received_count() + 3, 2s)) << "no media before the re-offer";
    const std::string before = local_sdp();
    const std::size_t at_old = rtp_.received_count();
    const std::size_t at_new = rtp2_.received_count();

    const SipMessage reinvite = parse_sip(dlg_.request(Method::Invite, "", c.body));
    send(reinvite.serialize());
    auto response = wait_message(
        server_,
        [&](const SipMessage& m) { return m.start.response() && m.header("cseq") == reinvite.header("cseq"); }, 2s);
    ASSERT_TRUE(response);
    if (c.why) {
      EXPECT_EQ(response->start.response()->code, 488);
      EXPECT_TRUE(ua_.wait_event(log_line("[CALL] not acceptable: re-INVITE refused (" + *c.why + ")"), 2s, from))
          << test::describe(ua_.events());
      send(dlg_.request(Method::Ack, "", "", test::branch_of(reinvite), reinvite.cseq_number()));
      // As it was: its SDP, its media to the old address in the old codec.
      EXPECT_EQ(local_sdp(), before);
      EXPECT_TRUE(zp::test::wait_until([&] { return pcmu_packets(rtp_, at_old) >= 5; }, 2s)) << "the call fell silent";
      EXPECT_EQ(rtp2_.received_count(), at_new);
    } else {
      ASSERT_EQ(response->start.response()->code, 200);
      const std::string& answer = response->body;
      EXPECT_EQ(m_lines(answer), c.answer_lines) << answer;
      EXPECT_EQ(answered_direction(answer), "sendrecv");
      EXPECT_THAT(answer, testing::HasSubstr("a=rtpmap:0 PCMU/8000\r\n"));
      EXPECT_THAT(answer, testing::Not(testing::HasSubstr("opus")));
      EXPECT_THAT(answer, testing::Not(testing::HasSubstr("telephone-event/48000")));
      EXPECT_THAT(answer, testing::Not(testing::HasSubstr("a=crypto")));
      const auto [id, version] = origin_of(answer);
      EXPECT_EQ(id, origin_of(before).first) << "a new session";
      // A new version only for a text that changed (not for a new port alone).
      EXPECT_EQ(version, origin_of(before).second + (answer == before ? 0 : 1));
      EXPECT_EQ(local_sdp(), answer) << "the answer is what the call's next offer starts from";
      send(dlg_.request(Method::Ack, "", "", std::nullopt, reinvite.cseq_number()));
      const std::size_t at = c.media_to == &rtp_ ? at_old : at_new;
      EXPECT_TRUE(zp::test::wait_until([&] { return pcmu_packets(*c.media_to, at) >= 5; }, 2s))
          << "no media to the answered section";
    }
    if (c.hold_after) {
      auto held = std::make_shared<std::optional<Result<void>>>();
      spawn(test::hold_task(ua_.ua(), true, held));
      auto hold = test::wait_request(server_, Method::Invite, 2s);
      ASSERT_TRUE(hold);
      auto offer = sdp::Sdp::parse(hold->body);
      ASSERT_TRUE(offer);
      ASSERT_EQ(offer->media.size(), 2u) << hold->body;
      EXPECT_EQ(offer->media[0].direction(), "sendonly") << hold->body;
      EXPECT_EQ(offer->media[1].port, 0) << hold->body;
      EXPECT_TRUE(offer->media[1].attrs.empty()) << "a direction on the rejected line: " << hold->body;
      HeaderList headers;
      headers.emplace_back("contact", contact());
      server_.reply(test::peer_response(*hold, 200, "OK", std::move(headers), test::peer_sdp(rtp_.port(), "recvonly")));
      EXPECT_TRUE(zp::test::wait_until([&] { return held->has_value(); }, 2s));
    }
    send(dlg_.request(Method::Bye));
    EXPECT_TRUE(wait_message(server_, [](const SipMessage& m) { return is_response(m, 200, Method::Bye); }, 2s));
    ASSERT_TRUE(ua_.wait_event(is_ended, 3s, from));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ReofferTest, testing::Values(Placed::ByThePeer, Placed::ByUs),
                         [](const testing::TestParamInfo<Placed>& p) {
                           return p.param == Placed::ByUs ? std::string("WePlaced") : std::string("WeTook");
                         });

}  // namespace
}  // namespace zp::ua
