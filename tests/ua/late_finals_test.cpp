// Responses to our INVITEs that come late: the answer to a call we
// cancelled that a slow proxy passes on after the user was told the call is
// over, the repeats of a refusal whose ACK the far end did not get, and the
// ringing that follows a CANCEL sent before it. Finals get their ACK (an
// answer its BYE too), and the window hears nothing more of the call.
#include "ua/scripted_call_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::branch_of;
using test::call_is;
using test::hold_task;
using test::is_ended;
using test::is_request;
using test::peer_response;
using test::peer_sdp;
using test::ScriptedCallTest;
using test::tag_param;
using test::wait_request;
using test::without_logs;

// Timers at a tenth: the call ends 0.5 s after the CANCEL, the INVITE is
// listened to until 3.2 s after it.
constexpr double kTenth = 0.1;

class LateFinalTest : public ScriptedCallTest {
 protected:
  // alice dials, it rings, she hangs up and the far end confirms the CANCEL.
  // Returns the INVITE.
  SipMessage cancelled_call() {
    const std::size_t from = ua_.events().size();
    SipMessage invite = dial();
    server_.reply(peer_response(invite, 180, "Ringing"));
    EXPECT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 2s, from));
    ua_.run(ua_.ua().hang_up());
    auto cancel = wait_request(server_, Method::Cancel, 2s);
    EXPECT_TRUE(cancel);
    if (cancel) server_.reply(peer_response(*cancel, 200, "OK"));
    return invite;
  }

  // Requests of `method` the far end got from its `from`th message on.
  std::vector<SipMessage> requests(Method method, std::size_t from = 0) {
    std::vector<SipMessage> out;
    const auto received = server_.received();
    for (std::size_t i = from; i < received.size(); ++i) {
      SipMessage m = test::parse_sip(received[i].bytes);
      if (is_request(m, method)) out.push_back(std::move(m));
    }
    return out;
  }
  // How many of them are distinct requests (retransmissions aside).
  std::size_t distinct(Method method, std::size_t from) {
    std::set<std::string> branches;
    for (const auto& m : requests(method, from)) branches.insert(branch_of(m));
    return branches.size();
  }
};

TEST_F(LateFinalTest, FinalResponseLongAfterOurCancelIsAcknowledgedWithoutTellingTheWindow) {
  struct Case {
    std::uint16_t code;
    std::string reason;
  } cases[] = {{487, "Request Terminated"}, {200, "OK"}};
  start({}, kTenth);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::size_t seen = server_.received_count();
    const std::size_t from = ua_.events().size();
    SipMessage invite = cancelled_call();
    const auto cancelled = std::chrono::steady_clock::now();
    // The call ends for the user after its wait, with its slot free.
    auto end = ua_.wait_event(is_ended, 3s, from);
    ASSERT_TRUE(end);
    EXPECT_EQ(*test::ended_of(*end), (CallState::Ended{"Cancelled", std::nullopt}));
    EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
    const std::size_t after_end = ua_.events().size();

    // 10 s after the CANCEL the final response comes, then twice again.
    std::this_thread::sleep_until(cancelled + 1s);
    const bool answered = c.code == 200;
    const std::string final_response =
        answered ? peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port()))
                 : peer_response(invite, c.code, c.reason);
    for (int copy = 0; copy < 3; ++copy) {
      SCOPED_TRACE(copy);
      server_.reply(final_response);
      auto ack = wait_request(server_, Method::Ack, 2s);
      ASSERT_TRUE(ack) << "no ACK";
      EXPECT_EQ(ack->header("call-id"), invite.header("call-id"));
      EXPECT_EQ(ack->header("cseq"), fmt::format("{} ACK", *invite.cseq_number()));
      EXPECT_EQ(tag_param(ack->header("to")), "bobtag");
      if (!answered) {
        EXPECT_EQ(branch_of(*ack), branch_of(invite));
      }
      if (answered && copy == 0) {
        auto bye = wait_request(server_, Method::Bye, 2s);
        ASSERT_TRUE(bye) << "no BYE";
        EXPECT_EQ(bye->header("call-id"), invite.header("call-id"));
        EXPECT_EQ(tag_param(bye->header("to")), "bobtag");
        server_.reply(peer_response(*bye, 200, "OK"));
      }
    }
    if (answered) {
      // Another phone the call was forked to answers as well: its own ACK
      // and BYE.
      server_.reply(
          peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port()), "othertag"));
      auto bye = wait_request(server_, Method::Bye, 2s);
      ASSERT_TRUE(bye) << "no BYE to the second answer";
      EXPECT_EQ(tag_param(bye->header("to")), "othertag");
      server_.reply(peer_response(*bye, 200, "OK"));
      const auto acks = requests(Method::Ack, seen);
      ASSERT_EQ(acks.size(), 4u);
      EXPECT_EQ(tag_param(acks.back().header("to")), "othertag");
      EXPECT_EQ(distinct(Method::Bye, seen), 2u);
    } else {
      EXPECT_EQ(distinct(Method::Bye, seen), 0u);
    }
    EXPECT_EQ(distinct(Method::Invite, seen), 1u);
    EXPECT_TRUE(without_logs(ua_.events(), after_end).empty()) << test::describe(ua_.events());
    EXPECT_FALSE(rtp_.wait_received(1, 200ms)) << "media for a call given up";
  }
}

// A hang-up right after dialling: the CANCEL goes out before the INVITE was
// answered at all, and the ringing that comes next must not make the call
// wait for a final response that may never come.
TEST_F(LateFinalTest, RingingAfterOurCancelDoesNotHoldUpTheEnd) {
  start({}, kTenth);
  SipMessage invite = dial();
  ua_.run(ua_.ua().hang_up());
  auto cancel = wait_request(server_, Method::Cancel, 2s);
  ASSERT_TRUE(cancel);
  server_.reply(peer_response(invite, 180, "Ringing"));
  server_.reply(peer_response(*cancel, 200, "OK"));
  auto end = ua_.wait_event(is_ended, 3s);
  ASSERT_TRUE(end) << test::describe(ua_.events());
  EXPECT_EQ(*test::ended_of(*end), (CallState::Ended{"Cancelled", std::nullopt}));
  for (const auto& e : ua_.events()) EXPECT_FALSE(call_is<CallState::Ringing>(e));
}

TEST_F(LateFinalTest, EveryRepeatOfARefusalOfOurInviteIsAcknowledged) {
  start({}, kTenth);
  struct Case {
    std::string name;
    bool reinvite;
  } cases[] = {{"call refused with 486", false}, {"hold refused with 488", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = ua_.events().size();
    const std::size_t seen = server_.received_count();
    auto held = std::make_shared<std::optional<Result<void>>>();
    std::optional<SipMessage> invite;
    if (c.reinvite) {
      ASSERT_NO_FATAL_FAILURE(outgoing_call());
      spawn(hold_task(ua_.ua(), true, held));
      invite = wait_request(server_, Method::Invite, 2s);
    } else {
      invite = dial();
    }
    ASSERT_TRUE(invite);
    const std::string refusal =
        c.reinvite ? peer_response(*invite, 488, "Not Acceptable Here") : peer_response(*invite, 486, "Busy Here");
    for (int copy = 0; copy < 3; ++copy) {
      SCOPED_TRACE(copy);
      server_.reply(refusal);
      auto ack = wait_request(server_, Method::Ack, 2s);
      ASSERT_TRUE(ack) << "no ACK";
      EXPECT_EQ(branch_of(*ack), branch_of(*invite));
      EXPECT_EQ(ack->header("cseq"), fmt::format("{} ACK", *invite->cseq_number()));
    }
    EXPECT_EQ(requests(Method::Ack, seen).size(), c.reinvite ? 4u : 3u);
    if (c.reinvite) {
      ASSERT_TRUE(zp::test::wait_until([&] { return held->has_value(); }, 2s));
      EXPECT_FALSE(**held);
      EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }));
      for (const auto& e : without_logs(ua_.events(), from)) EXPECT_FALSE(is_ended(e)) << test::describe(e);
    } else {
      const auto events = without_logs(ua_.events(), from);
      EXPECT_EQ(std::count_if(events.begin(), events.end(), is_ended), 1) << test::describe(events);
      EXPECT_EQ(*test::ended_of(events.back()), (CallState::Ended{"Busy", 486}));
    }
  }
}

// What is left of the INVITEs of ended calls neither holds up a stop nor
// keeps the user agent alive after it (with real timers it would last 32 s).
TEST(LateFinalStop, StopEndsWhatIsLeftOfTheInvitesOfEndedCalls) {
  struct Case {
    std::string name;
    bool cancelled;
  } cases[] = {{"refused", false}, {"answered after our CANCEL, BYE unanswered", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zp::test::ScriptedUdpPeer server;
    test::UaRunner ua;
    ASSERT_TRUE(ua.start(test::loopback_config(server.port())));
    util::Task dialing = ua.spawn(test::dial_task(ua.ua(), "bob"));
    auto invite = wait_request(server, Method::Invite, 2s);
    ASSERT_TRUE(invite);
    if (c.cancelled) {
      server.reply(peer_response(*invite, 180, "Ringing"));
      ASSERT_TRUE(ua.wait_event(call_is<CallState::Ringing>, 2s));
      ua.run(ua.ua().hang_up());
      auto cancel = wait_request(server, Method::Cancel, 2s);
      ASSERT_TRUE(cancel);
      server.reply(peer_response(*cancel, 200, "OK"));
      server.reply(peer_response(*invite, 200, "OK", {{"contact", "<sip:bob@127.0.0.1>"}}));
      ASSERT_TRUE(wait_request(server, Method::Bye, 2s));
    } else {
      server.reply(peer_response(*invite, 486, "Busy Here"));
      ASSERT_TRUE(wait_request(server, Method::Ack, 2s));
    }
    ASSERT_TRUE(ua.wait_event(is_ended, 2s));
    ua.run(dialing.join());
    const std::weak_ptr<Core> core = ua.core();
    ua.stop();
    EXPECT_TRUE(zp::test::wait_until([&] { return core.expired(); }, 10s)) << "the user agent lives on";
  }
}

}  // namespace
}  // namespace zp::ua
