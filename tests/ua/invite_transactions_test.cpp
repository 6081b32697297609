// The answering side of INVITE transactions against a scripted caller:
// copies of an INVITE (before and after our answer), final responses that
// are repeated until their ACK, a 200 that never gets one, an ACK or BYE
// that overtakes the start of the media, and requests we cannot handle.
#include "ua/scripted_call_fixture.h"

#include "util/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::all_messages;
using test::event_is;
using test::is_connected;
using test::is_ended;
using test::is_request;
using test::is_response;
using test::parse_sip;
using test::peer_sdp;
using test::PeerDialog;
using test::ScriptedCallTest;
using test::tag_param;
using test::UaRunner;
using test::wait_message;
using test::wait_request;
using test::wait_response;
using zp::test::ScriptedUdpPeer;

std::size_t count_events(const std::vector<UaEvent>& events, bool (*pred)(const UaEvent&)) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), pred));
}

bool is_incoming(const UaEvent& e) { return e.get<UaEvent::Incoming>() != nullptr; }

bool slot_idle(UaRunner& ua) {
  return ua.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; });
}

// The caller resends its INVITE after 500 ms whatever we are doing; while
// we still wait for STUN, the copy must not become a call of its own.
TEST_F(ScriptedCallTest, InviteCopiesWhileWeWaitForStunRingOnce) {
  ScriptedUdpPeer silent_stun;
  start([&](UaConfig& c) { c.stun_server = "127.0.0.1:" + std::to_string(silent_stun.port()); });
  invite_ = dlg_.request(Method::Invite, "", peer_sdp(rtp_.port()));
  send(invite_);
  ASSERT_TRUE(silent_stun.wait_received(1, 2s)) << "no STUN query";
  send(invite_);
  send(invite_);
  ASSERT_TRUE(ua_.wait_event(is_incoming, 3s));
  send(invite_);  // and once more while it rings
  ASSERT_TRUE(zp::test::wait_until(
      [&] { return all_messages(server_, [](const SipMessage& m) { return is_response(m, 180); }).size() >= 2; }, 2s));
  std::this_thread::sleep_for(200ms);

  std::set<std::string> to_tags;
  for (const auto& m : all_messages(server_, [](const SipMessage& m) { return m.start.response() != nullptr; })) {
    EXPECT_LT(m.start.response()->code, 200) << m.serialize();
    to_tags.insert(tag_param(m.header("to")));
  }
  EXPECT_EQ(to_tags.size(), 1u);
  EXPECT_EQ(count_events(ua_.events(), is_incoming), 1u);
}

TEST_F(ScriptedCallTest, InviteCopyAfterOurAnswerGetsThe200Again) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  SipMessage ok = answer();
  ASSERT_FALSE(ok.headers.empty());
  send(invite_);  // the caller did not get our 200
  ASSERT_TRUE(zp::test::wait_until(
      [&] { return all_messages(server_, [](const SipMessage& m) { return is_response(m, 200); }).size() >= 2; }, 2s));
  ack_invite();
  std::this_thread::sleep_for(150ms);
  for (const auto& m : all_messages(server_, [](const SipMessage& m) { return m.start.response() != nullptr; })) {
    if (m.start.response()->code < 200) continue;
    EXPECT_EQ(m.serialize(), ok.serialize());
  }
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }));
  EXPECT_EQ(count_events(ua_.events(), is_ended), 0u);
}

// The dialog exists once our 200 is out: a caller that acknowledges and
// hangs up at once reaches the call, whatever the media is doing, and the
// call was answered: it connects before it ends.
TEST_F(ScriptedCallTest, AckAndByeOvertakingTheMediaStartEndTheCall) {
  start();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    dlg_ = PeerDialog{};
    dlg_.call_id = fmt::format("hasty-{}@peer", round);
    dlg_.peer_port = server_.port();
    dlg_.ua_port = ua_.core()->sip_port();
    const std::size_t from = ua_.events().size();
    ASSERT_FALSE(ring().headers.empty());
    PeerDialog* dlg = &dlg_;
    const std::string invite = invite_;
    const std::uint16_t ua_port = dlg_.ua_port;
    server_.set_handler([dlg, invite, ua_port](ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
      const SipMessage m = parse_sip(d.bytes);
      if (!is_response(m, 200, Method::Invite)) return;
      dlg->ua_tag = tag_param(m.header("to"));
      const zp::test::PeerAddress ua{"127.0.0.1", ua_port};
      p.send_to(ua, dlg->request(Method::Ack, "", "", std::nullopt, parse_sip(invite).cseq_number()));
      p.send_to(ua, dlg->request(Method::Bye));
    });
    ASSERT_TRUE(ua_.run(ua_.ua().answer()));
    auto end = ua_.wait_event(is_ended, 2s, from);
    ASSERT_TRUE(end) << test::describe(ua_.events());
    EXPECT_EQ(*test::ended_of(*end), (CallState::Ended{"Remote hangup", std::nullopt}));
    auto bye_answer = wait_message(server_, [](const SipMessage& m) {
      return m.start.response() && m.cseq_method() == Method::Bye; }, 2s);
    ASSERT_TRUE(bye_answer);
    EXPECT_EQ(bye_answer->start.response()->code, 200);
    server_.set_handler({});
    ASSERT_TRUE(zp::test::wait_until([&] { return slot_idle(ua_); }, 2s));
    // Connected once, before the end.
    const auto events = ua_.events();
    bool ended = false;
    std::size_t connected = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
      if (is_ended(events[i])) ended = true;
      if (is_connected(events[i])) {
        ++connected;
        EXPECT_FALSE(ended) << "Connected after Ended";
      }
    }
    EXPECT_EQ(connected, 1u) << test::describe(events);
  }
}

TEST_F(ScriptedCallTest, UnacknowledgedAnswerEndsTheCallWithBye) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  const auto answered_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(answer().headers.empty());
  // 32 s scaled: no ACK comes, so the call ends.
  auto bye = wait_request(server_, Method::Bye, 4s);
  ASSERT_TRUE(bye);
  EXPECT_GE(std::chrono::steady_clock::now() - answered_at, 1500ms);
  EXPECT_EQ(bye->header("call-id"), dlg_.call_id);
  server_.reply(test::peer_response(*bye, 200, "OK"));
  auto end = ua_.wait_event(is_ended, 2s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*test::ended_of(*end), (CallState::Ended{"No ACK", std::nullopt}));
  ASSERT_TRUE(zp::test::wait_until([&] { return slot_idle(ua_); }, 2s));
  // The line is free: the next call rings.
  dlg_ = PeerDialog{};
  dlg_.call_id = "next@peer";
  dlg_.peer_port = server_.port();
  dlg_.ua_port = ua_.core()->sip_port();
  const std::size_t before = count_events(ua_.events(), is_incoming);
  ASSERT_FALSE(ring().headers.empty());
  EXPECT_EQ(count_events(ua_.events(), is_incoming), before + 1);
}

TEST_F(ScriptedCallTest, RefusalIsRepeatedUntilItsAck) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  ua_.run(ua_.ua().decline());
  auto busy = [](const SipMessage& m) { return is_response(m, 486); };
  // 25, 75, 175 ms scaled: three repeats besides the first.
  ASSERT_TRUE(zp::test::wait_until([&] { return all_messages(server_, busy).size() >= 4; }, 2s));
  const auto copies = all_messages(server_, busy);
  for (const auto& m : copies) EXPECT_EQ(m.serialize(), copies.front().serialize());
  ack_refusal();
  std::this_thread::sleep_for(100ms);  // a repeat already on its way
  const std::size_t acked = all_messages(server_, busy).size();
  std::this_thread::sleep_for(500ms);  // past more than one gap
  EXPECT_EQ(all_messages(server_, busy).size(), acked);
}

// A refusal before any call starts (a body we cannot read, an Accept
// without SDP) is an INVITE's final answer like the others: repeated until
// the ACK, and the same bytes for a copy of the INVITE.
TEST_F(ScriptedCallTest, RefusalOfAnInviteWeCannotTakeIsRepeatedUntilItsAck) {
  start();
  struct Case {
    const char* name;
    std::string extra_headers;
    std::string body;
    std::string content_type;
    std::uint16_t code;
  };
  const std::vector<Case> cases = {
      {"a body that is no session description", "", "<audio><pcmu port=\"443\"/></audio>\r\n",
       "application/unknown-type", 415},
      {"an Accept without SDP", "Accept: text/nobodyKnowsThis\r\n", peer_sdp(rtp_.port()), "application/sdp",
       406},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    dlg_.call_id = fmt::format("refused-{}@peer", i);
    dlg_.ua_tag.clear();
    invite_ = dlg_.request(Method::Invite, c.extra_headers, c.body, std::nullopt, std::nullopt, c.content_type);
    auto refused = [&](const SipMessage& m) { return is_response(m, c.code) && m.header("call-id") == dlg_.call_id; };
    send(invite_);
    // 25, 75, 175 ms scaled: repeats besides the first.
    ASSERT_TRUE(zp::test::wait_until([&] { return all_messages(server_, refused).size() >= 3; }, 2s));
    send(invite_);  // a copy, as when the caller missed the answer
    ASSERT_TRUE(zp::test::wait_until([&] { return all_messages(server_, refused).size() >= 4; }, 2s));
    const auto copies = all_messages(server_, refused);
    for (const auto& m : copies) EXPECT_EQ(m.serialize(), copies.front().serialize());
    dlg_.ua_tag = tag_param(copies.front().header("to"));
    ack_refusal();
    std::this_thread::sleep_for(100ms);  // a repeat already on its way
    const std::size_t acked = all_messages(server_, refused).size();
    std::this_thread::sleep_for(500ms);  // past more than one gap
    EXPECT_EQ(all_messages(server_, refused).size(), acked);
  }
}

TEST_F(ScriptedCallTest, RefusalStopsRepeatingAfterItsTime) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  ua_.run(ua_.ua().decline());
  auto busy = [](const SipMessage& m) { return is_response(m, 486); };
  std::this_thread::sleep_for(2s);  // 32 s scaled, and more
  const std::size_t total = all_messages(server_, busy).size();
  EXPECT_GE(total, 6u);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(all_messages(server_, busy).size(), total);
}

TEST_F(ScriptedCallTest, WaitingCallThatStartsRingingIsAnsweredAutomatically) {
  start([](UaConfig& c) {
    c.call_waiting = true;
    c.auto_answer = false;
  });
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  ua_.core()->auto_answer.store(true);  // switched on during the call
  PeerDialog carol = carol_waits();
  ASSERT_FALSE(HasFailure());
  const std::size_t from = ua_.events().size();
  send(dlg_.request(Method::Bye));  // the first call ends: carol rings
  ASSERT_TRUE(ua_.wait_event(is_incoming, 2s, from));
  auto ok = wait_message(server_, [](const SipMessage& m) {
    return is_response(m, 200, Method::Invite) && m.header("call-id") == "carol@peer"; }, 2s);
  ASSERT_TRUE(ok) << "carol's call was not answered";
}

TEST_F(ScriptedCallTest, RequestsWeCannotHandleAreRefusedByKind) {
  start();
  struct Case {
    std::string method;
    std::uint16_t code;
  } cases[] = {{"PUBLISH", 405}, {"SUBSCRIBE", 405}, {"FOOBAR", 501}, {"x-Private.1", 501}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    PeerDialog d = dlg_;
    d.call_id = c.method + "@peer";
    std::string request = d.request(Method::Options);
    request.replace(0, 7, c.method);  // the request line
    const auto cseq = request.find("CSeq: ");
    request.replace(request.find("OPTIONS", cseq), 7, c.method);
    send(request);
    auto answer = wait_message(server_, [&](const SipMessage& m) { return m.header("call-id") == d.call_id; }, 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->start.response()->code, c.code);
    EXPECT_EQ(answer->header("cseq"), fmt::format("{} {}", d.cseq, c.method));
    EXPECT_EQ(answer->header("allow"), kAllow);
  }
  // Garbage is not answered.
  send("not a request at all\r\n\r\n");
  EXPECT_FALSE(server_.next(200ms));
}

TEST_F(ScriptedCallTest, IdentityThatIsNotUtf8ComesBackUnchanged) {
  start();
  dlg_.call_id = "id-\xFF\xFE@peer";
  dlg_.peer_tag = "t\xC3";
  SipMessage ringing = ring();
  ASSERT_FALSE(ringing.headers.empty());
  EXPECT_EQ(ringing.header("call-id"), dlg_.call_id);
  EXPECT_EQ(tag_param(ringing.header("from")), "t\xC3");
  // What reaches the window is text.
  for (const auto& e : ua_.events()) {
    if (const auto* in = e.get<UaEvent::Incoming>()) {
      EXPECT_TRUE(text::is_valid_utf8(in->remote));
    }
    if (const auto* log = e.get<UaEvent::Log>()) {
      EXPECT_TRUE(text::is_valid_utf8(log->line));
    }
  }
  ua_.run(ua_.ua().decline());
  auto busy = wait_response(server_, 486, 2s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->header("call-id"), dlg_.call_id);
  ack_refusal();
}

}  // namespace
}  // namespace zp::ua
