// Calls through a real proxy (kamailio: digest authentication, record
// routing) with real phones at the other end (baresip bob and carol).
#include "support/baresip.h"
#include "support/kamailio.h"
#include "support/wait_until.h"
#include "ua/call_events.h"
#include "ua/ua_runner_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::call_event;
using test::call_is;
using test::ended_of;
using test::event_is;
using test::is_connected;
using test::is_ended;
using test::log_line;
using test::UaRunner;
using test::without_logs;
using testing::ElementsAre;
using testing::HasSubstr;
using zp::test::Baresip;
using zp::test::BaresipAnswer;
using zp::test::BaresipOptions;
using zp::test::BaresipTransport;

// Both arguments are taken by value so that they live in the coroutine's own frame: the test goes
// on while the task is suspended, and a reference could dangle. The result is dropped, because
// tests that spawn the operation judge it by the events and log lines it causes.
asio::awaitable<void> dial_task(Ua ua, std::string target) { (void)co_await ua.dial(std::move(target)); }
asio::awaitable<void> transfer_task(Ua ua, std::string target) { (void)co_await ua.transfer(std::move(target)); }

// Events and log lines carry this full form, while the tests dial the bare name "bob", so each
// comparison also checks that the name was completed with the domain.
constexpr std::string_view kBob = "sip:bob@test.local";
constexpr std::string_view kCarol = "sip:carol@test.local";

// Shared setting for the tests: one proxy, alice as the user agent under test, and up to two
// phones, which each test starts as needed. Tests note the size of the event list before an action
// and search only from that index, so older events cannot satisfy a later wait.
class CallsPeerTest : public ::testing::Test {
 protected:
  // The proxy comes first because alice's configuration and the phones' options both read its
  // port.
  void SetUp() override { ASSERT_TRUE(kamailio_.start()); }
  void TearDown() override {
    // A spawned operation may still be suspended when the test body ends. Each one is aborted and
    // then joined through the runner, which has to drive the coroutine to its end, while the agent
    // and the phones still exist.
    for (auto& t : tasks_) {
      t.abort();
      ua_.run(t.join());
    }
  }

  // Runs an operation of alice's without waiting for it.
  void spawn(asio::awaitable<void> op) { tasks_.push_back(ua_.spawn(std::move(op))); }

  UaConfig alice_config() { return test::loopback_config(kamailio_.port()); }

  // alice (us) registered at kamailio.
  void start_alice(UaConfig config = {}) {
    // An empty server stands for "no configuration given". The whole value is replaced then, so a
    // test that wants other settings starts from alice_config() and changes that.
    if (config.server.empty()) config = alice_config();
    // Registration has to succeed before a test goes on, since the proxy can route a call to alice
    // only once it knows her contact.
    ASSERT_TRUE(ua_.start(config, StartOptions{}));
    ASSERT_TRUE(ua_.register_account().get<RegState::Registered>());
  }

  // A baresip phone registered at kamailio.
  void start_phone(Baresip& phone, BaresipOptions options) {
    // The options are this function's own copy, so filling in the port leaves the caller's value
    // alone.
    options.kamailio_port = kamailio_.port();
    auto started = phone.start(options);
    ASSERT_TRUE(started) << started.error().to_string();
  }
  void start_bob(BaresipOptions options = {}) { start_phone(bob_, options); }
  void start_carol(BaresipOptions options = {}) {
    // The user is set here whatever the caller passed, so the second phone always registers as
    // carol.
    options.user = "carol";
    start_phone(carol_, options);
  }

  // Waits for the end of the call and returns it.
  CallState::Ended wait_end(std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
    // The search starts at event index `from`; with the default 0 it finds the first end since the
    // start, so a test with several calls must pass a later index. On a timeout the made-up "(no
    // end)" value makes the caller's comparison fail with a readable text instead of dereferencing
    // nothing.
    auto e = ua_.wait_event(is_ended, timeout, from);
    return e ? *ended_of(*e) : CallState::Ended{"(no end)", std::nullopt};
  }

  // alice calls bob, who answers at once.
  void call_bob() {
    // Taken before dialing, because the connected event may already be in the list by the time
    // dial returns.
    const auto from = ua_.events().size();
    // Running the dial to its end works here because bob answers by himself. Tests in which the
    // phone must first be told to accept or refuse spawn the dial instead, or they would wait on
    // themselves. A fatal failure only leaves this helper, hence the ASSERT_NO_FATAL_FAILURE
    // around its calls.
    auto dialed = ua_.run(ua_.ua().dial("bob"));
    ASSERT_TRUE(dialed) << dialed.error().to_string();
    ASSERT_TRUE(ua_.wait_event(is_connected, 10s, from)) << test::describe(ua_.events());
    // Alice's connected event covers only her side. Waiting for bob's as well means a following
    // hold, transfer or hangup meets a call that both ends regard as established.
    ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
  }

  // `phone` calls alice; returns once alice reports the incoming call.
  void ring_alice(Baresip& phone, std::size_t from) {
    // The reply to the command says only that baresip took the order; the Incoming event below is
    // what proves that the INVITE arrived.
    auto dialed = phone.command("dial", "sip:alice@test.local");
    ASSERT_TRUE(dialed && dialed->ok);
    ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Incoming>, 10s, from)) << test::describe(ua_.events());
  }

  // The SDP we keep for the established call.
  std::string local_sdp() {
    // The SDP is returned as a copy, so nothing refers into the slot after the callback. Without
    // an active call the text "(no call)" matches no expected attribute and shows up in the
    // failure message.
    return ua_.core()->call_slot.with([](const CallSlot& s) {
      const auto* a = s.get<CallSlot::Active>();
      return a ? a->dialog.local_sdp : std::string("(no call)");
    });
  }

  // Members are destroyed in reverse order: the task handles first, then the phones, then alice,
  // and the proxy last, so it outlives everyone registered with it.
  zp::test::Kamailio kamailio_;
  UaRunner ua_;
  Baresip bob_;
  Baresip carol_;
  std::vector<util::Task> tasks_;
};

// ---- Outgoing calls ----

TEST_F(CallsPeerTest, OutgoingCallAnsweredAndHungUpByUs) {
  start_bob();
  start_alice();
  ASSERT_NO_FATAL_FAILURE(call_bob());
  EXPECT_TRUE(ua_.wait_log("[CALL] connected sip:bob", 1s));
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(), (CallState::Ended{"Hung up", std::nullopt}));
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s));
}

TEST_F(CallsPeerTest, OutgoingCallIsChallengedRingsIsAnsweredAndEndedByTheRemote) {
  start_bob({.answer = BaresipAnswer::Manual});
  start_alice();
  const auto from = ua_.events().size();
  // The proxy's log already holds lines from the registrations, so the checks below look only at
  // what was written after this point.
  const auto kam_from = kamailio_.log_size();
  spawn(dial_task(ua_.ua(), "bob"));
  // Bob must have the call before he can be told to accept it, and the ringing event is awaited as
  // well so that Ringing surely comes before Connected in the exact sequence checked at the end.
  ASSERT_TRUE(bob_.wait_event("CALL_INCOMING", 10s));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 5s, from));
  auto accepted = bob_.command("accept");
  ASSERT_TRUE(accepted && accepted->ok);
  ASSERT_TRUE(ua_.wait_event(is_connected, 10s, from));
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
  // The proxy asked for credentials (407) and accepted the second INVITE.
  EXPECT_TRUE(kamailio_.wait_log("challenge INVITE from alice", 1s, kam_from));
  EXPECT_TRUE(kamailio_.wait_log("authenticated INVITE from alice", 1s, kam_from));

  auto hung = bob_.command("hangup");
  ASSERT_TRUE(hung && hung->ok);
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Remote hangup", std::nullopt}));
  // The list must match exactly and in order, so a repeated Ringing or a second Ended would fail
  // the test too.
  EXPECT_THAT(without_logs(ua_.events(), from),
              ElementsAre(call_event(CallState::Dialing{std::string(kBob)}), call_event(CallState::Ringing{}),
                          call_event(CallState::Connected{std::string(kBob)}),
                          call_event(CallState::Ended{"Remote hangup", std::nullopt})));
  EXPECT_TRUE(ua_.wait_log("[CALL] ended: Remote hangup", 1s));
  // The slot is free again: a second call can be placed.
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
}

// bob answers with 183 and SDP first: our media starts before the answer.
TEST_F(CallsPeerTest, OutgoingCallWithEarlyMedia) {
  start_bob({.answer = BaresipAnswer::Early});
  start_alice();
  const auto from = ua_.events().size();
  spawn(dial_task(ua_.ua(), "bob"));
  // Progress stands for the 183 with SDP. Bob is told to accept only later, so whatever media he
  // logs before that belongs to the early phase.
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Progress>, 10s, from)) << test::describe(ua_.events()) << bob_.log();
  // Our RTP reaches bob before he answers.
  EXPECT_TRUE(zp::test::wait_until([&] { return bob_.log().find("incoming rtp for 'audio' established") != std::string::npos; }, 3s))
      << bob_.log();
  auto accepted = bob_.command("accept");
  ASSERT_TRUE(accepted && accepted->ok);
  ASSERT_TRUE(ua_.wait_event(is_connected, 10s, from));
  // baresip sends a 180 too, before or after its 183.
  const auto seen = without_logs(ua_.events(), from);
  // Four events are expected: Dialing at index 0, Progress and Ringing in either order at 1 and 2,
  // and Connected at 3. The size is asserted first because the iterator range below would
  // otherwise run past the end of a shorter list.
  ASSERT_EQ(seen.size(), 4u) << test::describe(seen);
  EXPECT_EQ(seen.front(), call_event(CallState::Dialing{std::string(kBob)}));
  EXPECT_THAT(std::vector<UaEvent>(seen.begin() + 1, seen.begin() + 3),
              testing::UnorderedElementsAre(call_event(CallState::Progress{}), call_event(CallState::Ringing{})));
  EXPECT_EQ(seen.back(), call_event(CallState::Connected{std::string(kBob)}));
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Hung up", std::nullopt}));
}

TEST_F(CallsPeerTest, OutgoingCallRefusedAsBusyOrNotFound) {
  start_bob({.answer = BaresipAnswer::Manual});
  start_alice();
  {
    SCOPED_TRACE("busy");
    // Each block takes its own index. With a shared one, the wait in the second block would find
    // the "Busy" end of the first call at once.
    const auto from = ua_.events().size();
    spawn(dial_task(ua_.ua(), "bob"));
    ASSERT_TRUE(bob_.wait_event("CALL_INCOMING", 10s));
    auto refused = bob_.command("hangup");  // an incoming call: 486
    ASSERT_TRUE(refused && refused->ok);
    EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Busy", 486}));
    EXPECT_TRUE(ua_.wait_log("[CALL] ended: Busy (486)", 1s));
  }
  {
    SCOPED_TRACE("not found");
    const auto from = ua_.events().size();
    // No phone for carol is started in this test, so the proxy has no contact for her and answers
    // 404 itself. The call also shows that the slot was released after the busy one.
    spawn(dial_task(ua_.ua(), "carol"));  // not registered
    EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Not found", 404}));
  }
}

TEST_F(CallsPeerTest, OutgoingCallCancelledWhileRinging) {
  start_bob({.answer = BaresipAnswer::Manual});
  start_alice();
  const auto from = ua_.events().size();
  spawn(dial_task(ua_.ua(), "bob"));
  ASSERT_TRUE(bob_.wait_event("CALL_INCOMING", 10s));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 5s, from));
  ua_.run(ua_.ua().hang_up());
  // A call we cancel ourselves carries no status, although a 487 finishes it on the wire; compare
  // the busy call above, where the remote's 486 is passed on.
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Cancelled", std::nullopt}));
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s));
  // Ended by the 487, not by the 5 s wait after the CANCEL.
  const auto events = ua_.events();
  // Checks the last event rather than the whole list: nothing may follow the end of the call.
  EXPECT_THAT(without_logs(events, from).back(), call_event(CallState::Ended{"Cancelled", std::nullopt}));
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
}

// ---- Incoming calls ----

class IncomingTransport : public CallsPeerTest, public ::testing::WithParamInterface<BaresipTransport> {};

TEST_P(IncomingTransport, IncomingCallRingsIsAnsweredAndEndedByTheRemote) {
  // The one parameter drives both sides: bob's phone takes it as it is, and alice's own setting is
  // derived from it, so both registrations use the same transport.
  const bool tcp = GetParam() == BaresipTransport::Tcp;
  start_bob({.transport = GetParam()});
  UaConfig config = alice_config();
  config.transport = tcp ? TransportSetting::Tcp : TransportSetting::Udp;
  start_alice(config);
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  EXPECT_TRUE(bob_.wait_event("CALL_RINGING", 5s));  // our 180
  EXPECT_TRUE(ua_.wait_log("[CALL] incoming from sip:bob@test.local", 1s));
  auto answered = ua_.run(ua_.ua().answer());
  ASSERT_TRUE(answered) << answered.error().to_string();
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
  ASSERT_TRUE(ua_.wait_event(is_connected, 5s, from));
  EXPECT_TRUE(ua_.wait_log("[CALL] answered sip:bob@test.local", 1s));
  // The ACK stopped the repeats of the 200.
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        // An invalid handle means that no repeat task is held, a finished one that it has stopped;
        // either will do. This is polled because bob reports the call as established when he sends
        // his ACK, which may be before alice has handled it.
        return ua_.core()->call_slot.with([](const CallSlot& s) {
          const auto* a = s.get<CallSlot::Active>();
          return a && (!a->dialog.retransmit_2xx.valid() || a->dialog.retransmit_2xx.finished());
        });
      },
      3s));
  // A second answer finds nothing to answer.
  auto again = ua_.run(ua_.ua().answer());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "no incoming call");

  auto hung = bob_.command("hangup");
  ASSERT_TRUE(hung && hung->ok);
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Remote hangup", std::nullopt}));
  const auto seen = without_logs(ua_.events(), from);
  // Incoming, Connected and Ended. The last was already compared through wait_end, so only the
  // first two are looked at below, and of Incoming only the remote.
  ASSERT_EQ(seen.size(), 3u) << test::describe(seen);
  const auto* incoming = seen[0].get<UaEvent::Incoming>();
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->remote, kBob);
  EXPECT_EQ(seen[1], call_event(CallState::Connected{std::string(kBob)}));
}

// The generator supplies readable test name suffixes; GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Transports, IncomingTransport,
                         ::testing::Values(BaresipTransport::Udp, BaresipTransport::Tcp),
                         [](const auto& info) { return info.param == BaresipTransport::Tcp ? "Tcp" : "Udp"; });

TEST_F(CallsPeerTest, IncomingCallCancelledByTheCallerIsMissed) {
  start_bob();
  start_alice();
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  auto hung = bob_.command("hangup");  // bob's CANCEL
  ASSERT_TRUE(hung && hung->ok);
  // The caller gave up before an answer, so the end carries the 487 with which the INVITE is
  // closed.
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Missed", 487}));
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s));
  // The ringing call's cancellation is an ended call, not a missed event.
  for (const auto& e : ua_.events()) EXPECT_FALSE(e.get<UaEvent::Missed>());
}

TEST_F(CallsPeerTest, IncomingCallDeclined) {
  start_bob();
  start_alice();
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  ua_.run(ua_.ua().decline());
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Declined", 486}));
  auto closed = bob_.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
  // The phone's closing event carries the reason as text, so the status is searched for inside it.
  // This checks what went over the wire, not just what alice reports.
  EXPECT_THAT(closed->param, HasSubstr("486"));
}

// A call refused before it rings: bob hears the status, alice sees a missed
// call and a log line, and nothing rings.
struct RefusedCase {
  // Becomes the test name suffix, so it must be made of letters, digits or underscores.
  std::string name;
  // Changes alice's configuration before she starts.
  std::function<void(UaConfig&)> configure;
  // The callers handed to set_allowed, as bare user names without a domain.
  std::vector<std::string> allowed;
  // The status code, looked for as text in the reason bob's phone gives for the closed call.
  std::string status;
  std::string log;
};

class RefusedIncoming : public CallsPeerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedIncoming, IsAnsweredAndReportedAsMissed) {
  const auto& c = GetParam();
  start_bob();
  start_carol();
  UaConfig config = alice_config();
  c.configure(config);
  start_alice(config);
  // The list is given to the running agent, not to its configuration, so this comes after the
  // start and before bob dials.
  ua_.ua().set_allowed(c.allowed);
  const auto from = ua_.events().size();
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  auto missed = ua_.wait_event(event_is<UaEvent::Missed>, 10s, from);
  ASSERT_TRUE(missed) << test::describe(ua_.events());
  EXPECT_EQ(missed->get<UaEvent::Missed>()->remote, kBob);
  EXPECT_TRUE(ua_.wait_event(log_line(c.log), 1s, from));
  auto closed = bob_.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, HasSubstr(c.status));
  // Runs after bob's call has closed, so an Incoming event raised at any stage of the refused call
  // would be seen.
  for (const auto& e : without_logs(ua_.events(), from)) EXPECT_FALSE(e.get<UaEvent::Incoming>());
}

// The first two cases put bob on the allowed list and still expect a refusal, 486 for do not
// disturb and 603 for deny all, so the list does not override those settings. In the third only
// carol is listed, so it is bob's absence from the list that gets him the 603.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedIncoming,
    ::testing::Values(
        RefusedCase{"DoNotDisturb", [](UaConfig& c) { c.dnd = true; }, {"bob"}, "486",
                    "[CALL] DND: rejected sip:bob@test.local"},
        RefusedCase{"DenyAll", [](UaConfig& c) { c.deny = DenySetting::All; }, {"bob"}, "603",
                    "[CALL] denied sip:bob@test.local"},
        RefusedCase{"DenyNotInHistory", [](UaConfig& c) { c.deny = DenySetting::NotInHistory; }, {"carol"}, "603",
                    "[CALL] denied sip:bob@test.local"}),
    [](const auto& info) { return info.param.name; });

// baresip follows the 302 and reaches carol; for us the call is missed.
TEST_F(CallsPeerTest, CallForwardedAlwaysReachesTheTarget) {
  start_bob();
  start_carol();
  UaConfig config = alice_config();
  // Carol's phone has to be registered before bob dials, because the redirected call goes through
  // the proxy to her.
  config.forward = ForwardRule{ForwardRule::Always{"carol"}};
  start_alice(config);
  const auto from = ua_.events().size();
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  auto missed = ua_.wait_event(event_is<UaEvent::Missed>, 10s, from);
  ASSERT_TRUE(missed) << test::describe(ua_.events());
  EXPECT_EQ(missed->get<UaEvent::Missed>()->remote, kBob);
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] forwarded sip:bob@test.local to carol"), 1s, from));
  EXPECT_TRUE(carol_.wait_event("CALL_ESTABLISHED", 5s)) << bob_.log();
  for (const auto& e : without_logs(ua_.events(), from)) EXPECT_FALSE(e.get<UaEvent::Incoming>());
}

TEST_F(CallsPeerTest, CallerOnTheAllowListRingsWhenOthersAreDenied) {
  start_bob();
  UaConfig config = alice_config();
  config.deny = DenySetting::NotInHistory;
  start_alice(config);
  ua_.ua().set_allowed({"bob"});
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  ua_.run(ua_.ua().decline());
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Declined", 486}));
}

TEST_F(CallsPeerTest, UnansweredCallIsForwardedAfterItsSeconds) {
  start_bob();
  UaConfig config = alice_config();
  // Forwards after 1 second of ringing. Carol has no phone here: the test covers alice's side, the
  // 302 and its timing, and for bob only that his call closes.
  config.forward = ForwardRule{ForwardRule::NoAnswer{"carol", 1}};
  start_alice(config);
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  const auto rang = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_end(5s, from), (CallState::Ended{"Forwarded to carol", 302}));
  // The lower bound is 900 ms and not 1 s because `rang` is read only after the Incoming event has
  // been noticed, a little later than the agent's own timer may have started. The 5 s limit of the
  // wait is the upper bound.
  EXPECT_GE(std::chrono::steady_clock::now() - rang, 900ms);
  auto closed = bob_.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
}

TEST_F(CallsPeerTest, CallAnsweredAutomaticallyAfterTheDelay) {
  start_bob();
  UaConfig config = alice_config();
  config.auto_answer = true;
  // In seconds; the check below allows 100 ms less, for the same reason as in the forwarding test.
  config.auto_answer_delay = 1;
  start_alice(config);
  const auto from = ua_.events().size();
  ASSERT_NO_FATAL_FAILURE(ring_alice(bob_, from));
  const auto rang = std::chrono::steady_clock::now();
  ASSERT_TRUE(ua_.wait_event(is_connected, 5s, from));
  EXPECT_GE(std::chrono::steady_clock::now() - rang, 900ms);
  EXPECT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 5s));
}

// ---- Hold and resume ----

TEST_F(CallsPeerTest, HoldAndResumeByUs) {
  start_bob();
  start_alice();
  ASSERT_NO_FATAL_FAILURE(call_bob());
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendrecv"));
  const auto from = ua_.events().size();
  auto held = ua_.run(ua_.ua().hold(true));
  ASSERT_TRUE(held) << held.error().to_string();
  // Read straight after hold() returns, without polling: the stored SDP must already be the new
  // offer by then. Sendonly means that we may still send, while the remote is asked not to.
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendonly\r\n"));
  auto resumed = ua_.run(ua_.ua().hold(false));
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendrecv\r\n"));
  EXPECT_THAT(without_logs(ua_.events(), from),
              ElementsAre(UaEvent{UaEvent::Hold{true}}, UaEvent{UaEvent::Hold{false}}));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] on hold"), 1s, from));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] resumed"), 1s, from));
  // The call is still up.
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(5s, from), (CallState::Ended{"Hung up", std::nullopt}));
}

TEST_F(CallsPeerTest, HoldAndResumeByTheRemote) {
  start_bob();
  start_alice();
  ASSERT_NO_FATAL_FAILURE(call_bob());
  const auto from = ua_.events().size();
  auto held = bob_.command("hold");
  ASSERT_TRUE(held && held->ok);
  ASSERT_TRUE(ua_.wait_event(log_line("[CALL] held by remote"), 5s, from));
  // We answer its sendonly with recvonly.
  EXPECT_TRUE(zp::test::wait_until([&] { return local_sdp().find("a=recvonly\r\n") != std::string::npos; }, 2s))
      << local_sdp();
  auto resumed = bob_.command("resume");
  ASSERT_TRUE(resumed && resumed->ok);
  EXPECT_TRUE(zp::test::wait_until([&] { return local_sdp().find("a=sendrecv\r\n") != std::string::npos; }, 5s))
      << local_sdp();
  // The remote's hold is not our hold: no Hold event.
  for (const auto& e : ua_.events()) EXPECT_FALSE(e.get<UaEvent::Hold>());
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(5s, from), (CallState::Ended{"Hung up", std::nullopt}));
}

// ---- Transfer ----

TEST_F(CallsPeerTest, BlindTransferToASecondPhone) {
  start_bob();
  start_carol();
  start_alice();
  ASSERT_NO_FATAL_FAILURE(call_bob());
  const auto from = ua_.events().size();
  // Spawned so that the test can follow the progress of the transfer while it is under way.
  spawn(transfer_task(ua_.ua(), "carol"));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] transferring to sip:carol@test.local"), 5s, from));
  // Nobody hangs up in this test: alice's own leg ends as a result of the transfer, with a text of
  // its own and no status.
  EXPECT_EQ(wait_end(10s, from), (CallState::Ended{"Transferred", std::nullopt}));
  // bob now talks to carol.
  EXPECT_TRUE(carol_.wait_event("CALL_ESTABLISHED", 5s));
  for (const auto& e : ua_.events()) EXPECT_FALSE(e.get<UaEvent::TransferFailed>());
}

TEST_F(CallsPeerTest, BlindTransferToAnUnknownTargetFails) {
  start_bob();
  start_alice();
  ASSERT_NO_FATAL_FAILURE(call_bob());
  const auto from = ua_.events().size();
  // Bob reports the outcome of his call to carol back to alice, and his 404 turns into the text of
  // the TransferFailed event.
  spawn(transfer_task(ua_.ua(), "carol"));  // not registered: 404
  auto failed = ua_.wait_event(event_is<UaEvent::TransferFailed>, 10s, from);
  ASSERT_TRUE(failed) << test::describe(ua_.events());
  EXPECT_EQ(failed->get<UaEvent::TransferFailed>()->text, "404 from transfer target");
  EXPECT_TRUE(ua_.wait_event(log_line("[ERR] transfer failed: 404 from transfer target"), 1s, from));
  // The call stays up.
  EXPECT_FALSE(ua_.wait_event(is_ended, 500ms, from));
  // The "Hung up" end checked next also proves that the call was still there to be hung up; the
  // 500 ms wait above only shows that it had not ended by then.
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(5s, from), (CallState::Ended{"Hung up", std::nullopt}));
}

// ---- DTMF ----

struct DtmfCase {
  std::string name;
  DtmfSetting setting;
  // Must contain "{}", since the test replaces it without checking that it was found.
  std::string bob_sees;  // a text in bob's log per digit, "{}" for the digit
};

class DtmfOverTheWire : public CallsPeerTest, public ::testing::WithParamInterface<DtmfCase> {};

TEST_P(DtmfOverTheWire, DigitsReachTheRemote) {
  const auto& c = GetParam();
  start_bob();
  UaConfig config = alice_config();
  config.dtmf = c.setting;
  start_alice(config);
  ASSERT_NO_FATAL_FAILURE(call_bob());
  // The digits differ from each other on purpose of the check below: bob's log is searched from
  // its beginning, so a repeated digit would be found in the line of the earlier one. "#" covers a
  // key that is not a number.
  for (char digit : std::string("15#")) {
    auto sent = ua_.run(ua_.ua().send_dtmf(digit));
    ASSERT_TRUE(sent) << sent.error().to_string();
    std::string expected = c.bob_sees;
    // For the digit 5, "received event: '{}'" becomes "received event: '5'". The 2 is the length
    // of the placeholder.
    expected.replace(expected.find("{}"), 2, std::string(1, digit));
    EXPECT_TRUE(zp::test::wait_until([&] { return bob_.log().find(expected) != std::string::npos; }, 3s))
        << "missing: " << expected << "\n"
        << bob_.log();
  }
  // A digit could arrive and still leave an error behind, so alice's log is checked as a whole at
  // the end.
  for (const auto& line : ua_.log_lines()) EXPECT_FALSE(line.starts_with("[ERR]")) << line;
}

// The wording in bob's log tells the two ways apart: "received event" for digits sent as RTP
// events, "received DTMF" for those sent by SIP INFO. Auto expects the same text as Rfc2833, so
// with this phone it must choose RTP events.
INSTANTIATE_TEST_SUITE_P(Settings, DtmfOverTheWire,
                         ::testing::Values(DtmfCase{"Auto", DtmfSetting::Auto, "received event: '{}'"},
                                           DtmfCase{"Rfc2833", DtmfSetting::Rfc2833, "received event: '{}'"},
                                           DtmfCase{"SipInfo", DtmfSetting::SipInfo, "received DTMF: '{}'"}),
                         [](const auto& info) { return info.param.name; });

// ---- Call waiting ----

class CallWaitingPeerTest : public CallsPeerTest {
 protected:
  // alice talks to bob; carol's call waits.
  void SetUpCalls() {
    // Called by the tests themselves, after the inherited SetUp has started the proxy. Both phones
    // register before alice calls, and the call to bob must be up before carol dials, or hers
    // would be an ordinary incoming call.
    start_bob();
    start_carol();
    UaConfig config = alice_config();
    config.call_waiting = true;
    start_alice(config);
    ASSERT_NO_FATAL_FAILURE(call_bob());
    const auto from = ua_.events().size();
    auto dialed = carol_.command("dial", "sip:alice@test.local");
    ASSERT_TRUE(dialed && dialed->ok);
    auto waiting = ua_.wait_event(event_is<UaEvent::Waiting>, 10s, from);
    ASSERT_TRUE(waiting) << test::describe(ua_.events());
    EXPECT_EQ(waiting->get<UaEvent::Waiting>()->remote, kCarol);
    EXPECT_TRUE(ua_.wait_event(log_line("[CALL] call waiting: sip:carol@test.local"), 1s, from));
  }
};

TEST_F(CallWaitingPeerTest, AnsweredWaitingCallParksTheFirstWhichComesBackAfterwards) {
  ASSERT_NO_FATAL_FAILURE(SetUpCalls());
  const auto from = ua_.events().size();
  // Answering the waiting call takes several steps, and the event order below fixes them: Hold for
  // the active call, Held naming bob as the parked one, WaitingGone, and only then Connected with
  // carol.
  auto answered = ua_.run(ua_.ua().answer_waiting());
  ASSERT_TRUE(answered) << answered.error().to_string();
  ASSERT_TRUE(carol_.wait_event("CALL_ESTABLISHED", 5s));
  // bob was put on hold by re-INVITE before carol got her 200.
  EXPECT_THAT(without_logs(ua_.events(), from),
              ElementsAre(UaEvent{UaEvent::Hold{true}}, UaEvent{UaEvent::Held{std::string(kBob)}},
                          UaEvent{UaEvent::WaitingGone{}}, call_event(CallState::Connected{std::string(kCarol)})));
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendrecv"));

  // carol hangs up: bob comes back, still held.
  const auto back = ua_.events().size();
  auto hung = carol_.command("hangup");
  ASSERT_TRUE(hung && hung->ok);
  // Hold is the last of the four events expected here, so waiting for it means the list is
  // complete when it is compared. Searching from `back` keeps the Hold of the first switch from
  // matching.
  ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Hold>, 5s, back)) << test::describe(ua_.events());
  EXPECT_THAT(without_logs(ua_.events(), back),
              ElementsAre(call_event(CallState::Ended{"Remote hangup", std::nullopt}),
                          UaEvent{UaEvent::Held{std::nullopt}}, call_event(CallState::Connected{std::string(kBob)}),
                          UaEvent{UaEvent::Hold{true}}));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] back to sip:bob@test.local (on hold)"), 1s, back));
  // The active dialog is bob's again, and its SDP is still the one from when he was parked.
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendonly"));
  // Resuming makes it two-way again.
  auto resumed = ua_.run(ua_.ua().hold(false));
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_THAT(local_sdp(), HasSubstr("a=sendrecv"));
  ua_.run(ua_.ua().hang_up());
  EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 5s));
}

TEST_F(CallWaitingPeerTest, RejectedWaitingCallGetsBusy) {
  ASSERT_NO_FATAL_FAILURE(SetUpCalls());
  const auto from = ua_.events().size();
  // Only the waiting call is refused. The single WaitingGone event checked below also means that
  // it is not reported as missed.
  ua_.run(ua_.ua().reject_waiting());
  auto closed = carol_.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, HasSubstr("486"));
  EXPECT_THAT(without_logs(ua_.events(), from), ElementsAre(UaEvent{UaEvent::WaitingGone{}}));
  // The first call goes on.
  ua_.run(ua_.ua().hang_up());
  EXPECT_EQ(wait_end(5s, from), (CallState::Ended{"Hung up", std::nullopt}));
}

TEST_F(CallWaitingPeerTest, WaitingCallRingsWhenTheActiveCallEnds) {
  ASSERT_NO_FATAL_FAILURE(SetUpCalls());
  const auto from = ua_.events().size();
  auto hung = bob_.command("hangup");
  ASSERT_TRUE(hung && hung->ok);
  // The waiting call becomes an ordinary incoming one as soon as the slot is free. Incoming comes
  // last in the sequence, so waiting for it also covers the end of bob's call and WaitingGone.
  auto incoming = ua_.wait_event(event_is<UaEvent::Incoming>, 5s, from);
  ASSERT_TRUE(incoming) << test::describe(ua_.events());
  EXPECT_THAT(without_logs(ua_.events(), from),
              ElementsAre(call_event(CallState::Ended{"Remote hangup", std::nullopt}), UaEvent{UaEvent::WaitingGone{}},
                          UaEvent{UaEvent::Incoming{std::string(kCarol), std::nullopt}}));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] incoming from sip:carol@test.local"), 1s, from));
  // answer() and not answer_waiting(), since carol's call now rings in the main slot.
  auto answered = ua_.run(ua_.ua().answer());
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_TRUE(carol_.wait_event("CALL_ESTABLISHED", 5s));
}

TEST_F(CallWaitingPeerTest, ThirdCallerIsBusy) {
  ASSERT_NO_FATAL_FAILURE(SetUpCalls());
  Baresip dave;  // bob's account on a second phone
  ASSERT_NO_FATAL_FAILURE(start_phone(dave, {.user = "bob"}));
  const auto from = ua_.events().size();
  auto dialed = dave.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  auto closed = dave.wait_event("CALL_CLOSED", 5s);
  ASSERT_TRUE(closed);
  EXPECT_THAT(closed->param, HasSubstr("486"));
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] busy: rejected sip:bob@test.local"), 1s, from));
  // Unlike the callers refused by a rule, a caller turned away because both places are taken
  // leaves only a log line and no Missed event.
  for (const auto& e : without_logs(ua_.events(), from)) EXPECT_FALSE(e.get<UaEvent::Missed>());
}

}  // namespace
}  // namespace zp::ua
