// Responses to our INVITEs that come late: the answer to a call we
// cancelled that a slow proxy passes on after the user was told the call is
// over, the repeats of a refusal whose ACK the far end did not get, and the
// answers to an INVITE hung up on before the callee's first answer, whose
// CANCEL waits for it. Finals get their ACK (an answer its BYE too), and the
// window hears nothing more of the call.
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

  // alice dials and hangs up before any answer comes. With `end_shown`, it
  // returns once the call was reported ended (5 s scaled after the
  // hang-up, as when a CANCEL goes unanswered). Returns the INVITE.
  SipMessage hung_up_unanswered(std::size_t from, bool end_shown) {
    SipMessage invite = dial();
    ua_.run(ua_.ua().hang_up());
    if (end_shown) {
      EXPECT_EQ(wait_end(3s, from), (CallState::Ended{"Cancelled", std::nullopt}));
      EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
    }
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

// A hang-up before the callee's first answer: RFC 3261 section 9.1 lets
// the CANCEL go only once a provisional response has come, whether that
// comes while the user still waits for the end or after it was shown. The
// ringing is not reported: the user hung up.
TEST_F(LateFinalTest, CancelWaitsForTheFirstProvisionalResponse) {
  start({}, kTenth);
  struct Case {
    std::string name;
    bool after_the_end;
  } cases[] = {{"ringing while the end is awaited", false}, {"ringing after the end was shown", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = ua_.events().size();
    const std::size_t seen = server_.received_count();
    SipMessage invite = hung_up_unanswered(from, c.after_the_end);
    if (!c.after_the_end) std::this_thread::sleep_for(200ms);  // 2 s scaled
    EXPECT_TRUE(requests(Method::Cancel, seen).empty()) << "a CANCEL before any provisional response";
    EXPECT_GE(requests(Method::Invite, seen).size(), 2u) << "the INVITE is not resent meanwhile";
    server_.reply(peer_response(invite, 180, "Ringing"));
    auto cancel = wait_request(server_, Method::Cancel, 2s);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(branch_of(*cancel), branch_of(invite));
    EXPECT_EQ(cancel->header("cseq"), fmt::format("{} CANCEL", *invite.cseq_number()));
    server_.reply(peer_response(*cancel, 200, "OK"));
    server_.reply(peer_response(invite, 487, "Request Terminated"));
    auto ack = wait_request(server_, Method::Ack, 2s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(branch_of(*ack), branch_of(invite));
    if (!c.after_the_end) {
      EXPECT_EQ(wait_end(3s, from), (CallState::Ended{"Cancelled", std::nullopt}));
    }
    EXPECT_EQ(distinct(Method::Cancel, seen), 1u);
    const auto events = without_logs(ua_.events(), from);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), is_ended), 1) << test::describe(events);
    for (const auto& e : events) EXPECT_FALSE(call_is<CallState::Ringing>(e)) << test::describe(events);
  }
}

// With no answer at all, nothing is cancelled: the INVITE is resent until
// its Timer B (64*T1 after it was sent), then never again.
TEST_F(LateFinalTest, WithoutAnyAnswerNoCancelGoesAndTheInviteEndsAtTimerB) {
  start({}, kTenth);  // T1 50 ms: copies at 0, 1, 3, 7, 15, 31 and 63 T1; Timer B at 64 T1, 3.2 s
  const std::size_t seen = server_.received_count();
  (void)dial();
  auto copies = [&] {
    std::vector<std::chrono::steady_clock::time_point> sent;
    const auto received = server_.received();
    for (std::size_t i = seen; i < received.size(); ++i)
      if (is_request(test::parse_sip(received[i].bytes), Method::Invite)) sent.push_back(received[i].at);
    return sent;
  };
  // Hung up half way to Timer B: counted from the hang-up, it would end the
  // INVITE 1.5 s later than counted from the INVITE.
  ASSERT_TRUE(zp::test::wait_until([&] { return copies().size() >= 6; }, 5s));
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(), (CallState::Ended{"Cancelled", std::nullopt}));
  // Once its transaction is gone, the INVITE cannot be resent.
  ASSERT_TRUE(zp::test::wait_until(
      [&] { return ua_.core()->transactions.with([](const auto& t) { return t.empty(); }); }, 10s))
      << "its transaction lives on";
  const auto gone = std::chrono::steady_clock::now();
  const auto sent = copies();
  EXPECT_LT(gone - sent.front(), 4000ms) << "Timer B counted from the hang-up";
  EXPECT_LT(sent.back() - sent.front(), 3200ms) << "resent after Timer B";
  EXPECT_TRUE(requests(Method::Cancel, seen).empty());
  EXPECT_EQ(without_logs(ua_.events()).size(), 2u) << test::describe(ua_.events());  // Dialing, Ended
}

// Timer B bounds an INVITE only until its first provisional response: a
// call that rang longer and is hung up waits, as any other, for the answer
// to its CANCEL.
TEST_F(LateFinalTest, ACallThatRangPastTimerBEndsAfterTheAnswerToItsCancel) {
  start({}, 0.2);  // Timer B 6.4 s after the INVITE; the wait for the end 1 s
  const std::size_t from = ua_.events().size();
  const SipMessage invite = dial();
  server_.reply(peer_response(invite, 180, "Ringing"));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 2s, from));
  std::this_thread::sleep_for(6600ms);  // it rings past Timer B
  ua_.run(ua_.ua().hang_up());
  auto cancel = wait_request(server_, Method::Cancel, 2s);
  ASSERT_TRUE(cancel);
  server_.reply(peer_response(*cancel, 200, "OK"));
  std::this_thread::sleep_for(100ms);  // a far end that takes a moment over its 487
  EXPECT_FALSE(ua_.wait_event(is_ended, 0ms, from)) << "ended before the 487";
  server_.reply(peer_response(invite, 487, "Request Terminated"));
  auto ack = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(ack) << "the 487 was not acknowledged";
  EXPECT_EQ(branch_of(*ack), branch_of(invite));
  EXPECT_EQ(wait_end(2s, from), (CallState::Ended{"Cancelled", std::nullopt}));
}

// A final answer to an INVITE hung up on before any provisional response,
// while the user waits for the end or after it: no CANCEL, a refusal gets
// its ACK and an answer its ACK and a BYE; the window hears only its end.
TEST_F(LateFinalTest, AFinalAnswerBeforeAnyProvisionalIsSettledWithoutCancel) {
  start({}, kTenth);
  struct Case {
    std::uint16_t code;
    bool after_the_end;
  } cases[] = {{486, false}, {486, true}, {200, false}, {200, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.code, c.after_the_end ? "after the end" : "before the end"));
    const std::size_t from = ua_.events().size();
    const std::size_t seen = server_.received_count();
    SipMessage invite = hung_up_unanswered(from, c.after_the_end);
    const bool answered = c.code == 200;
    server_.reply(answered ? peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port()))
                           : peer_response(invite, 486, "Busy Here"));
    auto ack = wait_request(server_, Method::Ack, 2s);
    ASSERT_TRUE(ack) << "no ACK";
    EXPECT_EQ(tag_param(ack->header("to")), "bobtag");
    if (!answered) {
      EXPECT_EQ(branch_of(*ack), branch_of(invite));
    } else {
      auto bye = wait_request(server_, Method::Bye, 2s);
      ASSERT_TRUE(bye) << "no BYE";
      EXPECT_EQ(bye->header("call-id"), invite.header("call-id"));
      server_.reply(peer_response(*bye, 200, "OK"));
    }
    if (!c.after_the_end) {
      EXPECT_EQ(wait_end(3s, from), (CallState::Ended{"Cancelled", std::nullopt}));
    }
    EXPECT_TRUE(requests(Method::Cancel, seen).empty());
    const auto events = without_logs(ua_.events(), from);
    ASSERT_EQ(events.size(), 2u) << test::describe(events);  // Dialing, Ended
    EXPECT_FALSE(rtp_.wait_received(1, 100ms)) << "media for a call given up";
  }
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
