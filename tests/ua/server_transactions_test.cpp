// Which transaction a request belongs to, against a running user agent: a
// copy of an INVITE we answered (or that rings) gets the same response, the
// same request by another way gets 482, and anything else is a request of
// its own, whatever Call-ID it reuses; an ACK stops only the repeats of the
// response it acknowledges.
#include "ua/scripted_call_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::branch_of;
using test::describe;
using test::event_is;
using test::is_connected;
using test::is_ended;
using test::is_response;
using test::parse_sip;
using test::peer_sdp;
using test::PeerDialog;
using test::ScriptedCallTest;
using test::tag_param;
using test::wait_message;
using test::wait_response;
using test::with_branch;
using test::with_sent_by;
using test::without_branch;

// What the earlier call left for the request of a case: the peer's dialog
// and INVITE (the waiting call's, when one waits), and our response to it.
struct Earlier {
  PeerDialog dlg;
  std::string invite;
  SipMessage response;
  std::uint16_t rtp_port = 0;
};

// Another caller's INVITE that reuses the earlier Call-ID.
std::string another_caller(const Earlier& e) {
  PeerDialog carol = e.dlg;
  carol.peer_tag = "carolstag";
  carol.ua_tag.clear();
  carol.cseq = 1;
  carol.branch_count += 1000;
  return carol.request(Method::Invite, "", peer_sdp(e.rtp_port));
}

// The earlier caller's next INVITE outside a dialog: same Call-ID and From
// tag, the next CSeq, a new branch (as after a refusal it can mend).
std::string next_invite(const Earlier& e) {
  PeerDialog again = e.dlg;
  again.ua_tag.clear();
  return again.request(Method::Invite, "", peer_sdp(e.rtp_port));
}

std::string resent(const Earlier& e) { return e.invite; }

bool rings(const UaEvent& e) { return event_is<UaEvent::Incoming>(e) || event_is<UaEvent::Waiting>(e); }

// ---- INVITEs ----

enum class Before {
  Ended,          // bob's call was answered, then he hung up
  Declined,       // alice declined bob's call (486), he acknowledged
  NotAcceptable,  // bob's INVITE had no offer (488), he acknowledged
  Ringing,        // bob's call rings
  Waiting,        // bob's call is up, carol's waits
  Declined2543,   // as Declined, bob writing as RFC 2543 did (no branch)
};

struct InviteCase {
  std::string name;
  Before before;
  std::string (*request)(const Earlier&);
  // 0: rings as a new call; 1: our earlier response again; else this code.
  std::uint16_t outcome;
};
constexpr std::uint16_t kRings = 0;
constexpr std::uint16_t kAgain = 1;

void PrintTo(const InviteCase& c, std::ostream* os) { *os << c.name; }

class InviteTransactions : public ScriptedCallTest, public ::testing::WithParamInterface<InviteCase> {
 protected:
  // Brings about the state a case meets.
  Earlier prepare(Before before) {
    Earlier e;
    e.rtp_port = rtp_.port();
    switch (before) {
      case Before::Ended:
        e.response = prepare_ended();
        break;
      case Before::Declined:
        ring();
        e.response = decline();
        ack_refusal();
        break;
      case Before::NotAcceptable:
        invite_ = dlg_.request(Method::Invite);
        send(invite_);
        e.response = wait_response(server_, 488, 2s).value_or(SipMessage{});
        dlg_.ua_tag = tag_param(e.response.header("to"));
        ack_refusal();
        break;
      case Before::Ringing:
        e.response = ring();
        break;
      case Before::Waiting:
        return prepare_waiting();
      case Before::Declined2543: {
        const std::size_t from = ua_.events().size();
        invite_ = without_branch(dlg_.request(Method::Invite, "", peer_sdp(rtp_.port())));
        send(invite_);
        const auto ringing = wait_response(server_, 180, 2s);
        EXPECT_TRUE(ringing && ua_.wait_event(event_is<UaEvent::Incoming>, 2s, from));
        dlg_.ua_tag = ringing ? tag_param(ringing->header("to")) : "";
        e.response = decline();
        send(without_branch(
            dlg_.request(Method::Ack, "", "", std::nullopt, parse_sip(invite_).cseq_number())));
        break;
      }
    }
    EXPECT_FALSE(e.response.headers.empty()) << "no earlier response";
    e.dlg = dlg_;
    e.invite = invite_;
    return e;
  }

  SipMessage prepare_ended() {
    const std::size_t from = ua_.events().size();
    ring();
    SipMessage ok = answer();
    ack_invite();
    EXPECT_TRUE(ua_.wait_event(is_connected, 2s, from));
    send(dlg_.request(Method::Bye));
    EXPECT_TRUE(ua_.wait_event(is_ended, 2s, from));
    return ok;
  }

  Earlier prepare_waiting() {
    incoming_call();
    Earlier e;
    e.rtp_port = rtp2_.port();
    e.dlg = dlg_;
    e.dlg.call_id = "carol@peer";
    e.dlg.peer_tag = "caroltag";
    e.dlg.ua_tag.clear();
    e.dlg.branch_count = 500;
    e.invite = e.dlg.request(Method::Invite, "", peer_sdp(e.rtp_port));
    const std::size_t from = ua_.events().size();
    send(e.invite);
    EXPECT_TRUE(ua_.wait_event(event_is<UaEvent::Waiting>, 2s, from));
    e.response =
        wait_message(
            server_,
            [](const SipMessage& m) { return is_response(m, 180) && m.header("call-id") == "carol@peer"; },
            2s)
            .value_or(SipMessage{});
    EXPECT_FALSE(e.response.headers.empty()) << "carol's call does not ring";
    return e;
  }

  SipMessage decline() {
    ua_.run(ua_.ua().decline());
    return wait_response(server_, 486, 2s).value_or(SipMessage{});
  }
};

TEST_P(InviteTransactions, CopiesAreAnsweredAgainAndNewRequestsAnew) {
  const InviteCase& c = GetParam();
  start([](UaConfig& config) { config.call_waiting = true; });
  const Earlier earlier = prepare(c.before);
  ASSERT_FALSE(HasFailure());

  const std::size_t events_from = ua_.events().size();
  const std::size_t messages_from = server_.received_count();
  const std::string request = c.request(earlier);
  const SipMessage sent = parse_sip(request);
  // Our responses to this request, and to the earlier one when this is a copy.
  auto answers_it = [&](const SipMessage& m) {
    return m.start.response() && branch_of(m) == branch_of(sent) &&
           request_identity(m) == request_identity(sent);
  };
  auto responses = [&] {
    std::vector<SipMessage> out;
    const auto all = server_.received();
    for (std::size_t i = messages_from; i < all.size(); ++i)
      if (SipMessage m = parse_sip(all[i].bytes); answers_it(m)) out.push_back(std::move(m));
    return out;
  };
  send(request);

  const std::string earlier_tag = tag_param(earlier.response.header("to"));
  if (c.outcome == kRings) {
    ASSERT_TRUE(ua_.wait_event(rings, 2s, events_from)) << describe(ua_.events());
    ASSERT_TRUE(zp::test::wait_until(
        [&] {
          for (const auto& m : responses())
            if (is_response(m, 180)) return true;
          return false;
        },
        2s));
    for (const auto& m : responses()) {
      EXPECT_LT(m.start.response()->code, 200) << m.serialize();
      EXPECT_NE(tag_param(m.header("to")), earlier_tag) << m.serialize();
    }
    return;
  }
  const std::string again = earlier.response.serialize();
  ASSERT_TRUE(zp::test::wait_until(
      [&] {
        for (const auto& m : responses())
          if (c.outcome == kAgain ? m.serialize() == again : is_response(m, c.outcome)) return true;
        return false;
      },
      2s))
      << "no answer";
  // A probe answered after it: by then the request was handled.
  PeerDialog probe = earlier.dlg;
  probe.call_id = "probe@peer";
  send(probe.request(Method::Options));
  ASSERT_TRUE(wait_message(
      server_, [](const SipMessage& m) { return m.header("call-id") == "probe@peer"; }, 2s));
  for (const auto& m : responses()) {
    // The earlier response may still be on its way; nothing else is.
    if (m.serialize() == again) continue;
    EXPECT_TRUE(c.outcome != kAgain && is_response(m, c.outcome)) << m.serialize();
  }
  const auto all = ua_.events();
  for (std::size_t i = events_from; i < all.size(); ++i) {
    EXPECT_FALSE(rings(all[i])) << describe(all);
    EXPECT_FALSE(is_ended(all[i])) << describe(all);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InviteTransactions,
    ::testing::Values(
        InviteCase{"AnotherCallerReusingTheCallIdOfAnEndedCall", Before::Ended, another_caller, kRings},
        InviteCase{"AnotherCallerReusingTheCallIdOfADeclinedCall", Before::Declined, another_caller, kRings},
        InviteCase{"TheCallersNextInviteAfterOur488", Before::NotAcceptable, next_invite, kRings},
        InviteCase{"AnotherRfc2543CallerReusingTheCallId", Before::Declined2543,
                   [](const Earlier& e) { return without_branch(another_caller(e)); }, kRings},
        InviteCase{"AnsweredInviteResent", Before::Ended, resent, kAgain},
        InviteCase{"DeclinedInviteResent", Before::Declined, resent, kAgain},
        InviteCase{"DeclinedRfc2543InviteResent", Before::Declined2543, resent, kAgain},
        InviteCase{"RingingInviteResent", Before::Ringing, resent, kAgain},
        InviteCase{"WaitingInviteResent", Before::Waiting, resent, kAgain},
        InviteCase{"DeclinedInviteByAnotherBranch", Before::Declined,
                   [](const Earlier& e) { return with_branch(e.invite, "z9hG4bKmerged"); }, 482},
        InviteCase{"DeclinedInviteWithItsBranchFromAnotherHost", Before::Declined,
                   [](const Earlier& e) { return with_sent_by(e.invite, "192.0.2.7:5060"); }, 482},
        InviteCase{"RingingInviteByAnotherBranch", Before::Ringing,
                   [](const Earlier& e) { return with_branch(e.invite, "z9hG4bKmerged"); }, 482},
        // A new call while one rings, or while one waits, is busy.
        InviteCase{"AnotherCallerReusingTheRingingCallsCallId", Before::Ringing, another_caller, 486},
        InviteCase{"AnotherCallerReusingTheWaitingCallsCallId", Before::Waiting, another_caller, 486}),
    [](const auto& info) { return info.param.name; });

// ---- ACKs ----

struct AckCase {
  std::string name;
  bool declined;  // the ACK is for our 486, else for our 200
  std::string (*ack)(const Earlier&);
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class AckTransactions : public ScriptedCallTest, public ::testing::WithParamInterface<AckCase> {};

std::uint32_t invite_cseq(const Earlier& e) { return parse_sip(e.invite).cseq_number().value_or(0); }

// Only the ACK that belongs to our final response stops its repeats: for a
// refusal, the one in the INVITE's transaction; for a 200, the one in its
// dialog with the INVITE's CSeq number.
TEST_P(AckTransactions, OthersDoNotStopOurRepeats) {
  const AckCase& c = GetParam();
  start({}, 0.25);  // 32 s become 8 s: the repeats outlast a busy machine's delays
  Earlier e;
  e.rtp_port = rtp_.port();
  ASSERT_FALSE(ring().headers.empty());
  if (c.declined) {
    ua_.run(ua_.ua().decline());
    e.response = wait_response(server_, 486, 2s).value_or(SipMessage{});
  } else {
    e.response = answer();
  }
  ASSERT_FALSE(e.response.headers.empty());
  e.dlg = dlg_;
  e.invite = invite_;

  const std::string repeated = e.response.serialize();
  auto repeats = [&] {
    std::size_t n = 0;
    for (const auto& d : server_.received()) n += parse_sip(d.bytes).serialize() == repeated;
    return n;
  };
  const std::size_t before = repeats();
  send(c.ack(e));
  // One repeat may be on its way when an ACK stops them; three are not.
  EXPECT_TRUE(zp::test::wait_until([&] { return repeats() >= before + 3; }, 6s))
      << "repeats stopped after " << repeats() - before;
  if (!c.declined) {
    const bool awaiting = ua_.core()->call_slot.with([](const CallSlot& s) {
      const auto* a = s.get<CallSlot::Active>();
      return a && a->dialog.awaiting_ack;
    });
    EXPECT_TRUE(awaiting) << "the call counts as confirmed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AckTransactions,
    ::testing::Values(AckCase{"RefusalAckByAnotherBranch", true,
                              [](const Earlier& e) {
                                PeerDialog d = e.dlg;
                                return d.request(Method::Ack, "", "", std::string("z9hG4bKnotthatone"),
                                                 invite_cseq(e));
                              }},
                      AckCase{"RefusalAckWithItsBranchFromAnotherHost", true,
                              [](const Earlier& e) {
                                PeerDialog d = e.dlg;
                                return with_sent_by(d.request(Method::Ack, "", "",
                                                              branch_of(parse_sip(e.invite)), invite_cseq(e)),
                                                    "192.0.2.7:5060");
                              }},
                      AckCase{"AnswerAckWithAnotherToTag", false,
                              [](const Earlier& e) {
                                PeerDialog d = e.dlg;
                                d.ua_tag = "notours";
                                return d.request(Method::Ack, "", "", std::nullopt, invite_cseq(e));
                              }},
                      AckCase{"AnswerAckWithAnotherFromTag", false,
                              [](const Earlier& e) {
                                PeerDialog d = e.dlg;
                                d.peer_tag = "notbobs";
                                return d.request(Method::Ack, "", "", std::nullopt, invite_cseq(e));
                              }},
                      AckCase{"AnswerAckWithAnotherCSeqNumber", false,
                              [](const Earlier& e) {
                                PeerDialog d = e.dlg;
                                return d.request(Method::Ack, "", "", std::nullopt, invite_cseq(e) + 1);
                              }}),
    [](const auto& info) { return info.param.name; });

// ---- A ringing call's timers ----

// The automatic answer of a call its caller cancelled is not taken up by
// another caller's call that reuses its Call-ID: the timer knows the call
// by its transaction.
TEST_F(ScriptedCallTest, AnEarlierCallsAutoAnswerLeavesALaterCallWithItsCallIdRinging) {
  constexpr double kScale = 0.1;
  constexpr std::uint32_t kDelayS = 30;  // 3 s here: bob's call is cancelled well within it
  start(
      [](UaConfig& config) {
        config.auto_answer = true;
        config.auto_answer_delay = kDelayS;
      },
      kScale);
  const auto bob_rang = std::chrono::steady_clock::now();
  ASSERT_FALSE(ring().headers.empty());
  send(dlg_.request(Method::Cancel, "", "", branch_of(parse_sip(invite_)), parse_sip(invite_).cseq_number()));
  ASSERT_TRUE(wait_response(server_, 487, 2s));
  ack_refusal();
  ASSERT_EQ(wait_end(), (CallState::Ended{"Missed", 487}));

  // carol's call, with bob's Call-ID, is to ring until someone answers it.
  ua_.core()->auto_answer.store(false);
  Earlier bob;
  bob.dlg = dlg_;
  bob.rtp_port = rtp_.port();
  const std::string carols_invite = another_caller(bob);
  const SipMessage carols = parse_sip(carols_invite);
  const std::size_t from = ua_.events().size();
  send(carols_invite);
  ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Incoming>, 2s, from)) << describe(ua_.events());

  // Past the time bob's call would have been answered (a busy machine only
  // makes this check later, never wrong).
  const auto bobs_answer = bob_rang + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::seconds(kDelayS) * kScale);
  std::this_thread::sleep_until(bobs_answer + 2s);
  const auto answered = test::all_messages(server_, [&](const SipMessage& m) {
    return is_response(m, 200, Method::Invite) && m.header("call-id") == carols.header("call-id");
  });
  EXPECT_TRUE(answered.empty()) << "carol's call was answered by bob's timer";
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Incoming>() != nullptr; }));
  ua_.run(ua_.ua().decline());
}

}  // namespace
}  // namespace zp::ua
