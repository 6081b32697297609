// Calls against a scripted far end that plays both the proxy and the phone,
// for what no real phone does on cue: early media, retransmissions, stray
// responses, refused re-INVITEs, silent transfer targets, requests with the
// wrong tags, concurrent INVITEs, address changes. Protocol timers run
// scaled down.
#include "ua/scripted_call_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::all_messages;
using test::call_event;
using test::call_is;
using test::ended_of;
using test::event_is;
using test::is_connected;
using test::is_ended;
using test::is_request;
using test::is_response;
using test::log_line;
using test::parse_sip;
using test::peer_response;
using test::peer_sdp;
using test::PeerDialog;
using test::UaRunner;
using test::wait_message;
using test::wait_request;
using test::wait_response;
using test::without_logs;
using testing::ElementsAre;
using testing::HasSubstr;
using test::branch_of;
using test::dial_task;
using test::hold_task;
using test::ScriptedCallTest;
using test::ssrc_of;
using test::tag_param;
using test::transfer_task;
using zp::test::PeerAddress;
using zp::test::ScriptedUdpPeer;


// ---- Outgoing ----

TEST_F(ScriptedCallTest, EarlyMediaSessionIsKeptWhenTheAnswerMatchesAndReplacedOtherwise) {
  // Each row changes only the payload list of the final answer. Payload type 0 is PCMU and 8 is
  // PCMA, so "0 101" matches the early session and "8 101" asks for another codec.
  struct Case {
    std::string name;
    std::string answer_payloads;
    bool same_session;
  } cases[] = {{"same codec", "0 101", true}, {"other payload type", "8 101", false}};
  // Every case builds its own sockets and runner instead of using the fixture's, so the event list
  // compared at the end holds this case only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUdpPeer server;
    ScriptedUdpPeer early_rtp;
    ScriptedUdpPeer rtp;
    UaRunner ua;
    UaConfig config = test::loopback_config(server.port());
    // Both codecs are offered, so either answer is a valid choice from the offer.
    config.codecs = {CodecId::Pcmu, CodecId::Pcma};
    ASSERT_TRUE(ua.start(config, StartOptions{kScale}));
    util::Task dialing = ua.spawn(dial_task(ua.ua(), "bob"));
    auto invite = wait_request(server, Method::Invite, 2s);
    ASSERT_TRUE(invite);
    // The 183 names one RTP port and the 200 another, so the socket a packet lands on tells which
    // description it was sent by.
    server.reply(peer_response(*invite, 183, "Session Progress", {}, peer_sdp(early_rtp.port())));
    ASSERT_TRUE(early_rtp.wait_received(5, 2s)) << "no early media";
    server.reply(peer_response(*invite, 200, "OK", {{"contact", "<sip:bob@127.0.0.1>"}},
                               peer_sdp(rtp.port(), "sendrecv", c.answer_payloads)));
    ASSERT_TRUE(ua.wait_event(is_connected, 2s));
    ASSERT_TRUE(rtp.wait_received(5, 2s)) << "no media after the answer";
    // The last packet of each socket is compared. A session that was kept goes on with its SSRC
    // although the destination moved, while a replaced one starts with a new SSRC.
    const auto early = early_rtp.received();
    const auto answered = rtp.received();
    EXPECT_EQ(ssrc_of(early.back().bytes) == ssrc_of(answered.back().bytes), c.same_session);
    // The second RTP byte holds the marker bit on top and the payload type in the low seven bits.
    // The mask drops the marker: 0x88 & 0x7f gives 8.
    EXPECT_EQ(static_cast<std::uint8_t>(answered.back().bytes[1]) & 0x7f, c.same_session ? 0 : 8);
    // The list must match exactly: the 183 shows up as Progress, not Ringing, and replacing the
    // session adds no event of its own.
    EXPECT_THAT(without_logs(ua.events()),
                ElementsAre(call_event(CallState::Dialing{"sip:bob@test.local"}), call_event(CallState::Progress{}),
                            call_event(CallState::Connected{"sip:bob@test.local"})));
    // The dial task is stopped and joined while the runner it was spawned on still exists.
    dialing.abort();
    ua.run(dialing.join());
  }
}

// Hanging up an unanswered call is two transactions at once: the CANCEL gets its own 200, and the
// INVITE still needs a final response, the 487, which has to be acknowledged.
TEST_F(ScriptedCallTest, CancelCarriesTheInviteBranchAndThe487IsAcknowledged) {
  start();
  SipMessage invite = dial();
  // SIP lets a CANCEL go out only after a provisional response, so the call has to be ringing
  // before the hang-up.
  server_.reply(peer_response(invite, 180, "Ringing"));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 2s));
  ua_.run(ua_.ua().hang_up());
  auto cancel = wait_request(server_, Method::Cancel, 2s);
  ASSERT_TRUE(cancel);
  // The far end finds the INVITE to cancel by the Via branch, so the whole Via has to be the
  // INVITE's and not a fresh one.
  EXPECT_EQ(cancel->header("via"), invite.header("via"));
  EXPECT_EQ(cancel->start.request()->uri, invite.start.request()->uri);
  EXPECT_EQ(cancel->header("call-id"), invite.header("call-id"));
  EXPECT_EQ(cancel->header("from"), invite.header("from"));
  EXPECT_EQ(cancel->header("to"), invite.header("to"));
  // The number stays the INVITE's and only the method changes, for example "1 INVITE" to "1
  // CANCEL".
  EXPECT_EQ(cancel->header("cseq"), fmt::format("{} CANCEL", *invite.cseq_number()));
  server_.reply(peer_response(*cancel, 200, "OK"));
  server_.reply(peer_response(invite, 487, "Request Terminated"));
  auto ack = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(ack);
  // The ACK of a refusal belongs to the INVITE's transaction and keeps its branch. Its To tag
  // comes from the response, since the INVITE had none to give.
  EXPECT_EQ(branch_of(*ack), branch_of(invite));
  EXPECT_EQ(ack->header("cseq"), fmt::format("{} ACK", *invite.cseq_number()));
  EXPECT_EQ(tag_param(ack->header("to")), "bobtag");
  // The 487 only confirms our own hang-up, so the end carries no status code.
  EXPECT_EQ(wait_end(), (CallState::Ended{"Cancelled", std::nullopt}));
}

// The far end confirms the CANCEL but never finishes the INVITE. The call must then end by a
// timer, with the same outcome as a cancel that went through.
TEST_F(ScriptedCallTest, CancelWithoutAnyFinalResponseEndsAfterItsWait) {
  start();
  SipMessage invite = dial();
  server_.reply(peer_response(invite, 180, "Ringing"));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 2s));
  ua_.run(ua_.ua().hang_up());
  auto cancel = wait_request(server_, Method::Cancel, 2s);
  ASSERT_TRUE(cancel);
  server_.reply(peer_response(*cancel, 200, "OK"));  // but the INVITE gets nothing
  const auto cancelled = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_end(), (CallState::Ended{"Cancelled", std::nullopt}));
  // Without this lower bound the test would also pass if the 200 to the CANCEL were taken as the
  // end of the INVITE. 200 ms is 5 s at a factor of 0.04.
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(200));  // 5 s scaled
}

// A 200 to the INVITE sets up a dialog at the far end even though we gave the call up. It has to
// be acknowledged first and then closed with a BYE, or the far end would keep a call nobody is in.
TEST_F(ScriptedCallTest, AnswerAfterOurCancelIsAcknowledgedAndEndedWithBye) {
  start();
  SipMessage invite = dial();
  server_.reply(peer_response(invite, 180, "Ringing"));
  ASSERT_TRUE(ua_.wait_event(call_is<CallState::Ringing>, 2s));
  ua_.run(ua_.ua().hang_up());
  auto cancel = wait_request(server_, Method::Cancel, 2s);
  ASSERT_TRUE(cancel);
  server_.reply(peer_response(*cancel, 200, "OK"));
  // The answer crossed the CANCEL.
  server_.reply(peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port())));
  auto ack = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header("cseq"), fmt::format("{} ACK", *invite.cseq_number()));
  auto bye = wait_request(server_, Method::Bye, 2s);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->header("call-id"), invite.header("call-id"));
  // The BYE is an in-dialog request, so it needs the tag that the far end put into its answer.
  EXPECT_EQ(tag_param(bye->header("to")), "bobtag");
  server_.reply(peer_response(*bye, 200, "OK"));
  EXPECT_EQ(wait_end(), (CallState::Ended{"Cancelled", std::nullopt}));
  // The user hung up before the answer came, so Connected must not appear, not even for a moment
  // before the end.
  for (const auto& e : ua_.events()) EXPECT_FALSE(is_connected(e));
}

TEST_F(ScriptedCallTest, RepeatedAnswerGetsTheSameAckAndStrayAnswersAreIgnored) {
  start();
  SipMessage invite = outgoing_call();
  // Exactly one ACK so far is the starting point; its bytes are the reference for the repeat
  // below.
  const auto first_ack = all_messages(server_, [](const SipMessage& m) { return is_request(m, Method::Ack); });
  ASSERT_EQ(first_ack.size(), 1u);
  // The 200 again (our ACK was lost): the same ACK again.
  server_.reply(peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port())));
  auto again = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(again);
  // Comparing the whole text means that an ACK built anew, with another branch for instance, would
  // fail as well.
  EXPECT_EQ(again->serialize(), first_ack[0].serialize());
  // A 200 of a call we do not have: nothing.
  SipMessage stray = invite;
  // Only the Call-ID differs. Via, From and CSeq still fit the live call, so a match on those
  // alone would wrongly take this response for ours.
  stray.set_header("call-id", "stray@elsewhere");
  server_.reply(peer_response(stray, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port())));
  // The predicate accepts a request of whatever method, so neither an ACK nor a BYE may follow the
  // stray answer.
  EXPECT_FALSE(wait_message(server_, [](const SipMessage& m) { return m.start.request() != nullptr; }, 300ms));
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }));
}

// A hang-up that comes while the answer is being taken in ends the call,
// whichever step it meets: no call stays up, and the far end gets its BYE.
TEST_F(ScriptedCallTest, HangUpRacingTheAnswerEndsTheCall) {
  start();
  // From here the far end answers by itself, so the time between INVITE and answer is not set by
  // the test and the hang-up can meet different steps.
  test::accept_everything(server_, rtp_.port());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Both marks are taken before dialing: events are searched from the first, and the second is
    // the index at which this round's INVITE arrives.
    const auto from = ua_.events().size();
    const auto seen = server_.received_count();
    spawn(dial_task(ua_.ua(), "bob"));
    ASSERT_TRUE(server_.wait_received(seen + 1, 2s));
    // The hang-up moves 250 microseconds later each round, from 0 in the first to 2.75 ms in the
    // twelfth, to sweep over the steps of taking in the answer.
    std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
    ua_.run(ua_.ua().hang_up());
    auto end = ua_.wait_event(is_ended, 3s, from);
    ASSERT_TRUE(end) << test::describe(ua_.events());
    const auto reason = ended_of(*end)->reason;
    // Which reason appears depends on whether the hang-up came before or after the answer had been
    // taken in. Both are right, so the test must not insist on one.
    EXPECT_TRUE(reason == "Cancelled" || reason == "Hung up") << reason;
    // The Call-ID of this round's INVITE picks its BYE out of those of earlier rounds, which are
    // still in the received list.
    const std::string call_id(parse_sip(server_.received()[seen].bytes).header("call-id").value_or("?"));
    EXPECT_TRUE(zp::test::wait_until(
        [&] {
          return !all_messages(server_, [&](const SipMessage& m) {
                    return is_request(m, Method::Bye) && m.header("call-id") == call_id;
                  }).empty();
        },
        2s))
        << "no BYE";
    // The next round dials into the same slot, so it has to be empty before the loop goes on. The
    // Ended event alone is not relied on for that.
    ASSERT_TRUE(zp::test::wait_until(
        [&] { return ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }); },
        2s))
        << "a call is left in the slot";
  }
}

// ---- Incoming ----

TEST_F(ScriptedCallTest, AnswerIsRepeatedUntilTheAckAndCarriesTheRecordRoute) {
  start();
  // The lr parameter marks a loose router: later requests carry this entry in a Route header and
  // keep the peer's contact as their request URI, as the BYE at the end shows.
  dlg_.route = "<sip:127.0.0.1:" + std::to_string(server_.port()) + ";lr>";
  // ring() hands back an empty message when no 180 came, hence the check of the headers before
  // going on.
  SipMessage ringing = ring();
  ASSERT_FALSE(ringing.headers.empty());
  EXPECT_EQ(ringing.header("record-route"), dlg_.route);
  // A retransmitted INVITE gets the same 180 and rings nothing new.
  send(invite_);
  auto again = wait_response(server_, 180, 2s);
  ASSERT_TRUE(again);
  // Equal bytes include the To tag. A second tag would look like another dialog to the far end.
  EXPECT_EQ(again->serialize(), ringing.serialize());
  SipMessage ok = answer();
  EXPECT_EQ(ok.header("record-route"), dlg_.route);
  EXPECT_EQ(tag_param(ok.header("to")), dlg_.ua_tag);
  EXPECT_EQ(ok.header("content-type"), "application/sdp");
  // Repeated at 0.5, 1.5, 3.5 s (scaled) while no ACK comes.
  ASSERT_TRUE(server_.wait_received(server_.received_count() + 3, 1s));
  const auto oks = all_messages(server_, [](const SipMessage& m) { return is_response(m, 200, Method::Invite); });
  ASSERT_GE(oks.size(), 4u);
  for (const auto& m : oks) EXPECT_EQ(m.serialize(), ok.serialize());
  ack_invite();
  // A repeat may already be on its way when the ACK goes out. The pause lets it arrive before the
  // count is taken, so that only repeats sent after the ACK can fail the test.
  std::this_thread::sleep_for(100ms);
  const auto after_ack = server_.received_count();
  std::this_thread::sleep_for(600ms);  // past two more repeats
  EXPECT_EQ(server_.received_count(), after_ack);
  // Our BYE follows the route set.
  ua_.run(ua_.ua().hang_up());
  auto bye = wait_request(server_, Method::Bye, 2s);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->header("route"), dlg_.route);
  // The request URI is the contact the peer gave, not the address of the route.
  EXPECT_EQ(bye->start.request()->uri, "sip:bob@127.0.0.1:" + std::to_string(server_.port()));
  server_.reply(peer_response(*bye, 200, "OK"));
}

// After the decline the INVITE may still be repeated because the 486 got lost. It must get the
// stored refusal again and must not ring as a new call.
TEST_F(ScriptedCallTest, RetransmittedInviteAfterTheRefusalGetsTheSameResponse) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  ua_.run(ua_.ua().decline());
  auto busy = wait_response(server_, 486, 2s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(tag_param(busy->header("to")), dlg_.ua_tag);
  send(invite_);
  auto again = wait_response(server_, 486, 2s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serialize(), busy->serialize());
  // The ACK of the refusal belongs to no dialog and changes nothing (the
  // refusal's own repeats aside).
  ack_refusal();
  // Repeats of the 486 may still come in, so they are let through; whatever else arrives within
  // 200 ms counts as a reaction to the ACK.
  EXPECT_FALSE(wait_message(server_, [](const SipMessage& m) { return !is_response(m, 486); }, 200ms));
  const auto events = ua_.events();
  // The decline ends the call once. Neither the repeated INVITE nor the ACK may report a second
  // end.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const UaEvent& e) { return is_ended(e); }), 1);
}

// One call stays up while a row of requests is sent at it. Those that differ in Call-ID, From tag
// or To tag must be refused with 481 and leave the call alone.
TEST_F(ScriptedCallTest, InDialogRequestsAreMatchedByCallIdAndBothTags) {
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  // The request is a function and not a finished string, so each one is built when its turn comes
  // and the CSeq numbers rise in the order of sending.
  struct Case {
    std::string name;
    std::function<std::string()> request;
    std::uint16_t expected;
  };
  // The two empty optionals leave the branch and the CSeq number to the dialog helper.
  auto with = [this](Method method, std::string_view extra = "", std::string_view body = "",
                     std::string_view type = "application/dtmf-relay") {
    return dlg_.request(method, extra, body, std::nullopt, std::nullopt, type);
  };
  // Builds a request from a dialog with one field changed and then puts the dialog back, all but
  // the CSeq. Restoring that too would hand the same number out twice, and the loop below tells
  // responses apart by it.
  auto altered = [this, with](Method method, auto change, std::string_view extra = "") {
    PeerDialog saved = dlg_;
    change(dlg_);
    std::string r = with(method, extra);
    saved.cseq = dlg_.cseq;
    dlg_ = saved;
    return r;
  };
  // Matching tags are not enough for every row. A NOTIFY also needs the refer event, where a
  // parameter such as ";id=3" does no harm. The CANCEL has the INVITE's own branch and number, yet
  // gets 481 because that INVITE already has its final answer and nothing is left to cancel.
  const Case cases[] = {
      {"INFO in the dialog", [&] { return with(Method::Info, "", "Signal=5\r\nDuration=160\r\n"); }, 200},
      {"UPDATE in the dialog", [&] { return with(Method::Update); }, 200},
      {"INFO with another From tag", [&] { return altered(Method::Info, [](PeerDialog& d) { d.peer_tag = "x"; }); }, 481},
      {"INFO with another To tag", [&] { return altered(Method::Info, [](PeerDialog& d) { d.ua_tag = "y"; }); }, 481},
      {"UPDATE of another call", [&] { return altered(Method::Update, [](PeerDialog& d) { d.call_id = "other"; }); }, 481},
      {"NOTIFY of the dialog without the refer event", [&] { return with(Method::Notify, "Event: dialog\r\n"); }, 481},
      {"NOTIFY with another To tag",
       [&] { return altered(Method::Notify, [](PeerDialog& d) { d.ua_tag = "y"; }, "Event: refer\r\n"); }, 481},
      {"NOTIFY of the dialog", [&] { return with(Method::Notify, "Event: refer;id=3\r\n"); }, 200},
      {"BYE with another From tag", [&] { return altered(Method::Bye, [](PeerDialog& d) { d.peer_tag = "x"; }); }, 481},
      {"BYE with another To tag", [&] { return altered(Method::Bye, [](PeerDialog& d) { d.ua_tag = "y"; }); }, 481},
      {"CANCEL of an answered INVITE",
       [&] { return dlg_.request(Method::Cancel, "", "", branch_of(parse_sip(invite_)), 1); }, 481},
      {"re-INVITE with another To tag",
       [&] {
         // This does by hand what altered does, since that helper passes no body on and this
         // request has to carry an SDP offer.
         PeerDialog saved = dlg_;
         dlg_.ua_tag = "y";
         std::string r = dlg_.request(Method::Invite, "", peer_sdp(rtp_.port()));
         saved.cseq = dlg_.cseq;
         dlg_ = saved;
         return r;
       },
       481},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is parsed back so that the CSeq and Call-ID it really carries can be used to
    // find its response.
    const SipMessage request = parse_sip(c.request());
    send(request.serialize());
    // Several rows end in the same status, so the code alone could match the response to an
    // earlier row. The Call-ID is needed as well, since one row uses another call's.
    auto response = wait_message(
        server_, [&](const SipMessage& m) { return m.start.response() && m.header("cseq") == request.header("cseq") &&
                                                  m.header("call-id") == request.header("call-id"); },
        2s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->start.response()->code, c.expected);
  }
  // The call is still up, and a BYE with the right tags ends it.
  EXPECT_FALSE(ua_.wait_event(is_ended, 1ms));
  // If one of the refused requests had changed the dialog, this ordinary BYE would no longer be
  // accepted.
  send(dlg_.request(Method::Bye));
  EXPECT_TRUE(wait_response(server_, 200, 2s));
  EXPECT_EQ(wait_end(), (CallState::Ended{"Remote hangup", std::nullopt}));
}

// A CANCEL takes effect only when its branch is that of the ringing INVITE; right Call-ID, tags
// and number do not make up for a wrong branch.
TEST_F(ScriptedCallTest, CancelMatchesTheInviteBranch) {
  start();
  ASSERT_FALSE(ring().headers.empty());
  const std::string branch = branch_of(parse_sip(invite_));
  send(dlg_.request(Method::Cancel, "", "", std::string("z9hG4bKother"), 1));
  auto refused = wait_response(server_, 481, 2s);
  ASSERT_TRUE(refused);
  // The 481 answers the CANCEL itself; the INVITE stays open and the phone goes on ringing.
  EXPECT_EQ(refused->cseq_method(), Method::Cancel);
  EXPECT_FALSE(ua_.wait_event(is_ended, 100ms));
  send(dlg_.request(Method::Cancel, "", "", branch, 1));
  // A CANCEL that matches brings two responses, a 200 for itself and a 487 for the INVITE. Both
  // must carry the To tag that the 180 already gave.
  auto ok = wait_message(server_, [](const SipMessage& m) { return is_response(m, 200, Method::Cancel); }, 2s);
  ASSERT_TRUE(ok);
  auto terminated = wait_response(server_, 487, 2s);
  ASSERT_TRUE(terminated);
  EXPECT_EQ(tag_param(ok->header("to")), dlg_.ua_tag);
  EXPECT_EQ(tag_param(terminated->header("to")), dlg_.ua_tag);
  // A caller who gives up counts as a missed call, and the status sent for the INVITE is kept.
  EXPECT_EQ(wait_end(), (CallState::Ended{"Missed", 487}));
}

TEST_F(ScriptedCallTest, AnswerKeepsOneMediaLinePerOfferedSection) {
  start();
  // Three sections are offered: PCMU audio, H.264 video and a second audio line. An SDP answer
  // must have as many media lines as the offer, in the same order, so refused ones cannot just be
  // dropped.
  const std::string offer = peer_sdp(rtp_.port(), "sendrecv", "0 101",
                                     "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                     "m=audio 5002 RTP/AVP 0\r\n");
  ASSERT_FALSE(ring(offer).headers.empty());
  const std::string body = answer().body;
  // The accepted audio line first, then the video and the second audio
  // line, both refused.
  const auto audio = body.find("\nm=audio ");
  // Port 0 is how SDP refuses a section. The leading newline ties the match to the start of a
  // line.
  const auto video = body.find("\nm=video 0 ");
  ASSERT_NE(audio, std::string::npos) << body;
  ASSERT_NE(video, std::string::npos) << body;
  // Searching from the top and from the video line must find the same refused audio line, which
  // proves that the first audio line is not refused. Two failed searches would be equal too, so
  // the next check rules that out.
  EXPECT_EQ(body.find("\nm=audio 0 "), body.find("\nm=audio 0 ", video)) << body;
  EXPECT_NE(body.find("\nm=audio 0 ", video), std::string::npos) << body;
  EXPECT_LT(audio, video) << body;
  std::size_t lines = 0;
  // Each search starts one character past the last match, so every media line is counted once and
  // the loop ends.
  for (std::size_t at = body.find("\nm="); at != std::string::npos; at = body.find("\nm=", at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << body;
}

TEST_F(ScriptedCallTest, ConcurrentInvitesRingOnceAndTheOtherIsBusy) {
  start();
  // The copy is taken before either INVITE is built. Its own Call-ID and From tag make it a
  // separate call from a separate caller.
  PeerDialog second = dlg_;
  second.call_id = "call-2@peer";
  second.peer_tag = "carol";
  // Both requests are built first and then sent back to back, to leave as little time as possible
  // between them.
  const std::string a = dlg_.request(Method::Invite, "", peer_sdp(rtp_.port()));
  const std::string b = second.request(Method::Invite, "", peer_sdp(rtp2_.port()));
  send(a);
  send(b);
  ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Incoming>, 2s));
  auto busy = wait_response(server_, 486, 2s);
  ASSERT_TRUE(busy);
  // Leaves time for a wrong second Incoming event to show up before the events are counted.
  std::this_thread::sleep_for(200ms);
  const auto events = ua_.events();
  const auto incoming =
      std::count_if(events.begin(), events.end(), [](const UaEvent& e) { return event_is<UaEvent::Incoming>(e); });
  EXPECT_EQ(incoming, 1);
  // The one that rings is not the refused one.
  const std::string rings = ua_.core()->call_slot.with([](const CallSlot& s) {
    const auto* in = s.get<CallSlot::Incoming>();
    return in ? std::string(in->call.invite.header("call-id").value_or("")) : std::string();
  });
  EXPECT_NE(rings, std::string(busy->header("call-id").value_or("")));
  // An empty string would pass the comparison above, so it is checked that a call does ring.
  EXPECT_FALSE(rings.empty());
}

TEST_F(ScriptedCallTest, ForwardingOnNoAnswerToAnUnusableTargetIsMissed) {
  // The target is only blanks, so no address can be made of it. When the no-answer time is over
  // the call must still get a final response, a 480, and be recorded as missed.
  start([](UaConfig& c) { c.forward = ForwardRule{ForwardRule::NoAnswer{"  ", 5}}; });
  ASSERT_FALSE(ring().headers.empty());
  auto unavailable = wait_response(server_, 480, 2s);
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(tag_param(unavailable->header("to")), dlg_.ua_tag);
  EXPECT_EQ(wait_end(), (CallState::Ended{"Missed", 480}));
}

// ---- Mid-call ----

TEST_F(ScriptedCallTest, HoldRefusedWith488RevertsTheDirection) {
  start();
  ASSERT_NO_FATAL_FAILURE(outgoing_call());
  // Taken before the hold, since the version number in this description is what the later one is
  // measured against.
  const std::string before = local_sdp();
  // Shared with the task, which fills it in when the hold returns. While the optional is empty the
  // hold is still running.
  auto result = std::make_shared<std::optional<Result<void>>>();
  spawn(hold_task(ua_.ua(), true, result));
  auto reinvite = wait_request(server_, Method::Invite, 2s);
  ASSERT_TRUE(reinvite);
  // Holding is offered as sendonly.
  EXPECT_THAT(reinvite->body, HasSubstr("a=sendonly\r\n"));
  EXPECT_EQ(tag_param(reinvite->header("to")), "bobtag");
  server_.reply(peer_response(*reinvite, 488, "Not Acceptable Here"));
  auto ack = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(ack);
  // As with a first INVITE, the ACK of a refusal reuses the branch of the request it belongs to.
  EXPECT_EQ(branch_of(*ack), branch_of(*reinvite));
  ASSERT_TRUE(zp::test::wait_until([&] { return result->has_value(); }, 2s));
  // The first star reaches the optional and the second the Result, whose truth value says whether
  // the hold worked.
  ASSERT_FALSE(**result);
  EXPECT_EQ((*result)->error().to_string(), "488 Not Acceptable Here");
  const std::string after = local_sdp();
  EXPECT_THAT(after, HasSubstr("a=sendrecv\r\n"));
  // o=... version: two above the one before the hold.
  auto version = [](const std::string& sdp) {
    const auto o = sdp.find("o=");
    const auto parts = sdp.substr(o, sdp.find("\r\n", o) - o);
    std::istringstream in(parts);
    std::string user, id, v;
    in >> user >> id >> v;
    return std::stoull(v);
  };
  // One step is for the refused sendonly offer and one for the return to sendrecv, for example 7,
  // 8, 9. The far end has seen 8 with other contents, so that number cannot be used again.
  EXPECT_EQ(version(after), version(before) + 2);
  EXPECT_FALSE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>()->dialog.on_hold; }));
  // A refused hold changes nothing for the user, so no Hold event may be reported at all.
  for (const auto& e : ua_.events()) EXPECT_FALSE(e.get<UaEvent::Hold>());
}

TEST_F(ScriptedCallTest, RepeatedAnswerToOurReInviteGetsTheReInvitesAck) {
  start();
  SipMessage invite = outgoing_call();
  auto result = std::make_shared<std::optional<Result<void>>>();
  spawn(hold_task(ua_.ua(), true, result));
  auto reinvite = wait_request(server_, Method::Invite, 2s);
  ASSERT_TRUE(reinvite);
  // Kept as one string, so that the second sending is a true retransmission with the same bytes.
  const std::string ok = peer_response(*reinvite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port(), "recvonly"));
  server_.reply(ok);
  auto ack = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(ack);
  // The ACK of a 200 takes the number of the INVITE it confirms, which is what tells the two ACKs
  // of this call apart.
  EXPECT_EQ(ack->cseq_number(), reinvite->cseq_number());
  ASSERT_TRUE(zp::test::wait_until([&] { return result->has_value(); }, 2s));
  EXPECT_TRUE(**result);
  // The re-INVITE's 200 again: its ACK again, not the first INVITE's.
  server_.reply(ok);
  auto again = wait_request(server_, Method::Ack, 2s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cseq_number(), reinvite->cseq_number());
  EXPECT_EQ(again->serialize(), ack->serialize());
  // A late repeat of the first INVITE's 200 is not answered with it.
  server_.reply(peer_response(invite, 200, "OK", {{"contact", contact()}}, peer_sdp(rtp_.port())));
  // No ACK may come at all here: the re-INVITE's would confirm the wrong transaction.
  EXPECT_FALSE(wait_request(server_, Method::Ack, 300ms));
}

TEST_F(ScriptedCallTest, ReInviteAnsweredOnlyProvisionallyIsGivenUp) {
  start({}, 0.01);  // 180 s become 1.8 s
  ASSERT_NO_FATAL_FAILURE(outgoing_call());
  auto result = std::make_shared<std::optional<Result<void>>>();
  spawn(hold_task(ua_.ua(), true, result));
  auto reinvite = wait_request(server_, Method::Invite, 2s);
  ASSERT_TRUE(reinvite);
  // The far end is there but does not decide. Only the limit on waiting for a final response can
  // end the hold.
  server_.reply(peer_response(*reinvite, 180, "Ringing"));
  // The scaled limit of 1.8 s lies between the two waits: nothing after 1 s, a result within 3 s
  // more.
  EXPECT_FALSE(zp::test::wait_until([&] { return result->has_value(); }, 1s)) << "gave up before the limit";
  ASSERT_TRUE(zp::test::wait_until([&] { return result->has_value(); }, 3s)) << "never gave up";
  EXPECT_FALSE(**result);
  // The call itself stays.
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }));
}

TEST_F(ScriptedCallTest, RemoteReInviteMovesTheMedia) {
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  // Media must first flow to the old port, or packets at the new one would not show a move.
  ASSERT_TRUE(rtp_.wait_received(3, 2s));
  const SipMessage reinvite = parse_sip(dlg_.request(Method::Invite, "", peer_sdp(rtp2_.port(), "sendonly")));
  send(reinvite.serialize());
  auto ok = wait_message(
      server_,
      [&](const SipMessage& m) { return is_response(m, 200) && m.header("cseq") == reinvite.header("cseq"); }, 2s);
  ASSERT_TRUE(ok);
  // An offer of sendonly has to be answered with recvonly, the same direction seen from our side.
  EXPECT_THAT(ok->body, HasSubstr("a=recvonly\r\n"));
  EXPECT_TRUE(ua_.wait_log("[CALL] held by remote", 1s));
  // The far end holds the call, yet packets have to reach the port named in its new offer.
  EXPECT_TRUE(rtp2_.wait_received(3, 2s)) << "media not moved";
}

// ---- DTMF ----

struct DtmfCase {
  // Also becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits.
  std::string name;
  DtmfSetting setting;
  bool telephone_event;                // negotiated for the call
  std::optional<std::string> info;     // the INFO body sent, if one
  std::optional<std::string> error;    // the error of send_dtmf, if one
};

class ScriptedDtmf : public ScriptedCallTest, public ::testing::WithParamInterface<DtmfCase> {};

TEST_P(ScriptedDtmf, DigitGoesTheConfiguredWay) {
  const auto& c = GetParam();
  // The setting goes into the configuration before the start, so the whole call runs under it.
  start([&](UaConfig& config) { config.dtmf = c.setting; });
  ASSERT_FALSE(ring(peer_sdp(rtp_.port(), "sendrecv", c.telephone_event ? "0 101" : "0")).headers.empty());
  ASSERT_FALSE(answer().headers.empty());
  ack_invite();
  ASSERT_TRUE(ua_.wait_event(is_connected, 2s));
  // The digit is given in lower case on purpose: the INFO bodies expected below have "Signal=A",
  // so it has to be converted on the way.
  auto sent = ua_.run(ua_.ua().send_dtmf('a'));
  if (c.error) {
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), *c.error);
  } else {
    EXPECT_TRUE(sent) << sent.error().to_string();
  }
  // An expected INFO gets a generous wait, while its absence is taken as proven after 300 ms to
  // keep the test short.
  auto info = wait_request(server_, Method::Info, c.info ? 2s : 300ms);
  if (!c.info) {
    EXPECT_FALSE(info);
    return;
  }
  ASSERT_TRUE(info);
  EXPECT_EQ(info->body, *c.info);
  EXPECT_EQ(info->header("content-type"), "application/dtmf-relay");
  EXPECT_EQ(tag_param(info->header("to")), "bobtag");
  server_.reply(peer_response(*info, 200, "OK"));
}

// Auto falls back to INFO only when telephone events were not negotiated. The RFC 2833 setting
// fails in that case rather than choosing another way, INFO is sent even if events are available,
// and in-band digits cause no SIP request.
INSTANTIATE_TEST_SUITE_P(
    Settings, ScriptedDtmf,
    ::testing::Values(DtmfCase{"AutoWithEvents", DtmfSetting::Auto, true, std::nullopt, std::nullopt},
                      DtmfCase{"AutoWithoutEvents", DtmfSetting::Auto, false, "Signal=A\r\nDuration=160\r\n",
                               std::nullopt},
                      DtmfCase{"Rfc2833WithoutEvents", DtmfSetting::Rfc2833, false, std::nullopt,
                               "RFC 2833 was not negotiated"},
                      DtmfCase{"SipInfoWithEvents", DtmfSetting::SipInfo, true, "Signal=A\r\nDuration=160\r\n",
                               std::nullopt},
                      DtmfCase{"InbandWithEvents", DtmfSetting::Inband, true, std::nullopt, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ScriptedCallTest, DtmfRefusesOtherCharactersAndNeedsACall) {
  start();
  // A valid digit is used, so that the missing call is the only thing wrong.
  auto no_call = ua_.run(ua_.ua().send_dtmf('5'));
  ASSERT_FALSE(no_call);
  EXPECT_EQ(no_call.error().to_string(), "no active call");
  // There is still no call, yet the error is about the character, so the digit is checked before
  // the call. The letters of DTMF end at D, which makes 'e' the first one outside.
  auto not_digit = ua_.run(ua_.ua().send_dtmf('e'));
  ASSERT_FALSE(not_digit);
  EXPECT_EQ(not_digit.error().to_string(), "not a DTMF digit: e");
}

// The RTP port of a call comes from the configured range.
TEST_F(ScriptedCallTest, CallMediaUsesThePortRange) {
  const std::uint16_t first = zp::test::free_port_block(2);
  // The range holds just two ports, so a port taken from elsewhere is very unlikely to pass by
  // chance.
  start([&](UaConfig& c) { c.rtp_ports = std::pair<std::uint16_t, std::uint16_t>{first, first + 1}; });
  ASSERT_FALSE(ring().headers.empty());
  const std::string body = answer().body;
  const auto m = body.find("m=audio ");
  ASSERT_NE(m, std::string::npos) << body;
  // "m=audio " is 8 characters long, so the number starts right there, and stoi stops at the blank
  // after it: "m=audio 4000 RTP/AVP 0" gives 4000.
  const int port = std::stoi(body.substr(m + 8));
  EXPECT_GE(port, first);
  EXPECT_LE(port, first + 1);
}

// ---- Transfer ----

struct TransferCase {
  std::string name;
  std::vector<std::string> notify_bodies;  // sent after the 202
  // Each row sets exactly one of end and failure. The test reads failure without a check whenever
  // end is empty.
  std::optional<CallState::Ended> end;
  std::optional<std::string> failure;
};

class ScriptedTransfer : public ScriptedCallTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(ScriptedTransfer, EndsOrFailsByTheProgressReports) {
  const auto& c = GetParam();
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  // Marks where the transfer begins, so that events of the call setup are not searched.
  const auto from = ua_.events().size();
  spawn(transfer_task(ua_.ua(), "carol"));
  auto refer = wait_request(server_, Method::Refer, 2s);
  ASSERT_TRUE(refer);
  // A bare name is completed with the account's domain, and the transferring side names itself in
  // Referred-By.
  EXPECT_EQ(refer->header("refer-to"), "<sip:carol@test.local>");
  EXPECT_EQ(refer->header("referred-by"), "<sip:alice@test.local>");
  // The 202 only says that the peer will try. The outcome comes from the NOTIFY bodies, or from
  // their absence.
  server_.reply(peer_response(*refer, 202, "Accepted"));
  for (const auto& body : c.notify_bodies) {
    send(dlg_.request(Method::Notify, "Event: refer\r\nSubscription-State: active\r\n", body, std::nullopt,
                      std::nullopt, "message/sipfrag"));
    // Each report must be confirmed before the next is sent, so they are handled in the listed
    // order.
    ASSERT_TRUE(wait_message(server_, [](const SipMessage& m) { return is_response(m, 200, Method::Notify); }, 2s));
  }
  if (c.end) {
    EXPECT_EQ(wait_end(2s, from), *c.end);
    // After a successful transfer it is our side that closes the old call with a BYE.
    auto bye = wait_request(server_, Method::Bye, 2s);
    ASSERT_TRUE(bye);
    server_.reply(peer_response(*bye, 200, "OK"));
  } else {
    auto failed = ua_.wait_event(event_is<UaEvent::TransferFailed>, 2s, from);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->get<UaEvent::TransferFailed>()->text, *c.failure);
    EXPECT_TRUE(ua_.wait_event(log_line("[ERR] transfer failed: " + *c.failure), 1s, from));
    // The failure must also not turn into an end later on, when the wait for reports would have
    // run out; the user goes on talking to the peer.
    EXPECT_FALSE(ua_.wait_event(is_ended, 500ms, from));
  }
}

// Only a readable final status decides early: a 200 ends the call and a 486 reports a failure.
// With no reports, or only unreadable ones, the peer's 202 is trusted and the call ends as
// transferred.
INSTANTIATE_TEST_SUITE_P(
    Progress, ScriptedTransfer,
    ::testing::Values(
        TransferCase{"TryingThenOk", {"SIP/2.0 100 Trying\r\n", "SIP/2.0 200 OK\r\n"},
                     CallState::Ended{"Transferred", std::nullopt}, std::nullopt},
        TransferCase{"NoNotifyAtAll", {}, CallState::Ended{"Transferred", std::nullopt}, std::nullopt},
        TransferCase{"UnreadableReportsIgnored", {"garbage\r\n", "SIP/2.0 abc\r\n"},
                     CallState::Ended{"Transferred", std::nullopt}, std::nullopt},
        TransferCase{"TargetBusy", {"SIP/2.0 100 Trying\r\n", "SIP/2.0 486 Busy Here\r\n"}, std::nullopt,
                     "486 from transfer target"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ScriptedCallTest, ReferRefusedReportsTheStatus) {
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  spawn(transfer_task(ua_.ua(), "carol"));
  auto refer = wait_request(server_, Method::Refer, 2s);
  ASSERT_TRUE(refer);
  server_.reply(peer_response(*refer, 403, "Forbidden"));
  auto failed = ua_.wait_event(event_is<UaEvent::TransferFailed>, 2s);
  ASSERT_TRUE(failed);
  // Here the peer itself refuses the REFER, so the text is its status and reason phrase, unlike
  // the "from transfer target" texts that come from a NOTIFY.
  EXPECT_EQ(failed->get<UaEvent::TransferFailed>()->text, "403 Forbidden");
}

// A second transfer takes the progress reports over: the first one's wait
// ends without ending the call; the second one's outcome counts.
TEST_F(ScriptedCallTest, ReplacedTransferDoesNotEndTheCall) {
  start();
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  const auto from = ua_.events().size();
  spawn(transfer_task(ua_.ua(), "carol"));
  auto first = wait_request(server_, Method::Refer, 2s);
  ASSERT_TRUE(first);
  server_.reply(peer_response(*first, 202, "Accepted"));
  // Started while the first transfer still waits for its reports, which is what makes it a
  // replacement.
  spawn(transfer_task(ua_.ua(), "dave"));
  auto second = wait_request(server_, Method::Refer, 2s);
  ASSERT_TRUE(second);
  server_.reply(peer_response(*second, 202, "Accepted"));
  // The event has no id, so nothing in the report says which REFER it is about; it has to count
  // for the newer one.
  send(dlg_.request(Method::Notify, "Event: refer\r\n", "SIP/2.0 404 Not Found\r\n", std::nullopt, std::nullopt,
                    "message/sipfrag"));
  auto failed = ua_.wait_event(event_is<UaEvent::TransferFailed>, 2s, from);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->get<UaEvent::TransferFailed>()->text, "404 from transfer target");
  // Past both 5 s waits (scaled): the call is still up.
  EXPECT_FALSE(ua_.wait_event(is_ended, 600ms, from)) << test::describe(ua_.events());
}

// ---- Call waiting and stopping ----

TEST_F(ScriptedCallTest, StoppingEndsTheHeldCall) {
  start([](UaConfig& c) { c.call_waiting = true; });
  test::accept_everything(server_, rtp_.port());  // the hold's re-INVITE
  ASSERT_NO_FATAL_FAILURE(outgoing_call());
  // An empty handler turns the automatic answers off again.
  server_.set_handler({});
  PeerDialog carol = carol_waits();
  // A failed assertion inside the helper does not stop this test by itself, so it is asked for
  // here.
  ASSERT_FALSE(HasFailure());
  // Parked: the first call is held, carol's is answered.
  test::accept_everything(server_, rtp_.port());
  // Taking the waiting call puts the first one on hold, which needs the far end to answer a
  // re-INVITE; hence the handler set just before.
  auto answered = ua_.run(ua_.ua().answer_waiting());
  ASSERT_TRUE(answered) << answered.error().to_string();
  ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Held>, 1s));
  const auto before = server_.received_count();
  const auto parked = ua_.events().size();
  // After this returns the stopping flag stays set, which also keeps later call ends from bringing
  // a held call back.
  ua_.run(ua_.ua().end_parked_calls());
  EXPECT_TRUE(ua_.core()->stopping.load());
  // Held without a value means that no call is parked any more.
  EXPECT_TRUE(ua_.wait_event([](const UaEvent& e) { return e == UaEvent{UaEvent::Held{std::nullopt}}; }, 1s, parked));
  // The held call got a BYE.
  const auto byes = all_messages(server_, [&](const SipMessage& m) {
    return is_request(m, Method::Bye) && m.header("call-id") == dlg_.call_id;
  });
  // The Call-ID limits the count to the first call; carol's call is still up and must not get a
  // BYE yet.
  EXPECT_EQ(byes.size(), 1u);
  EXPECT_GT(server_.received_count(), before);
  // Hanging up carol brings nothing back.
  const auto from = ua_.events().size();
  ua_.run(ua_.ua().hang_up());
  std::this_thread::sleep_for(200ms);
  // Ended must be the only event. A call brought back would add others to the list.
  EXPECT_THAT(without_logs(ua_.events(), from),
              ElementsAre(call_event(CallState::Ended{"Hung up", std::nullopt})));
}

// The parked call's peer still talks to us: its re-INVITE is answered from
// the held dialog (held stays held), its ACK stops the repeats of that 200,
// and its BYE ends only the held call.
TEST_F(ScriptedCallTest, HeldCallAnswersItsPeersRequests) {
  start([](UaConfig& c) { c.call_waiting = true; });
  test::accept_everything(server_, rtp_.port());
  ASSERT_NO_FATAL_FAILURE(outgoing_call());
  PeerDialog carol = carol_waits();
  ASSERT_FALSE(HasFailure());
  auto answered = ua_.run(ua_.ua().answer_waiting());
  ASSERT_TRUE(answered) << answered.error().to_string();
  ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Held>, 1s));
  // From here the test sends every reply itself, so that it can count the repeats of one
  // particular 200.
  server_.set_handler({});
  // Let carol's 200 be acknowledged, so that only the held call's 200 repeats.
  const SipMessage carol_ok = wait_message(server_, [](const SipMessage& m) {
    return is_response(m, 200, Method::Invite) && m.header("call-id") == "carol@peer"; }, 2s).value_or(SipMessage{});
  carol.ua_tag = tag_param(carol_ok.header("to"));
  // An ACK has the number of the INVITE it confirms, so the 1 is given outright instead of taking
  // the next one.
  send(carol.request(Method::Ack, "", "", std::nullopt, 1));

  const SipMessage reinvite = parse_sip(dlg_.request(Method::Invite, "", peer_sdp(rtp_.port())));
  send(reinvite.serialize());
  // carol's dialog began as a copy of this one, so the CSeq alone is shared.
  auto is_its_ok = [&](const SipMessage& m) {
    return is_response(m, 200) && m.header("cseq") == reinvite.header("cseq") && m.header("call-id") == dlg_.call_id;
  };
  auto ok = wait_message(server_, is_its_ok, 2s);
  ASSERT_TRUE(ok);
  EXPECT_THAT(ok->body, HasSubstr("a=sendonly\r\n"));  // we still hold it
  send(dlg_.request(Method::Ack, "", "", std::nullopt, reinvite.cseq_number()));
  std::this_thread::sleep_for(100ms);
  // Counted after a short pause, since repeats may have gone out before the ACK was handled; only
  // growth from here on is wrong.
  const auto acked = all_messages(server_, is_its_ok).size();
  std::this_thread::sleep_for(500ms);  // several repeat intervals (scaled)
  EXPECT_EQ(all_messages(server_, is_its_ok).size(), acked) << "the 200 is still repeated after the ACK";

  const auto from = ua_.events().size();
  const SipMessage bye = parse_sip(dlg_.request(Method::Bye));
  send(bye.serialize());
  auto bye_ok = wait_message(server_, [&](const SipMessage& m) {
    return is_response(m, 200) && m.header("cseq") == bye.header("cseq"); }, 2s);
  ASSERT_TRUE(bye_ok);
  EXPECT_TRUE(ua_.wait_event(log_line("[CALL] held call sip:bob@test.local hung up"), 1s, from));
  EXPECT_TRUE(ua_.wait_event([](const UaEvent& e) { return e == UaEvent{UaEvent::Held{std::nullopt}}; }, 1s, from));
  // Carol's call is the active one and must survive the BYE of the parked call.
  EXPECT_TRUE(ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Active>() != nullptr; }));
  // Ended speaks of the active call; the end of a held call is reported by the Held event and the
  // log line alone.
  for (const auto& e : without_logs(ua_.events(), from)) EXPECT_FALSE(is_ended(e));
}

TEST_F(ScriptedCallTest, StoppingRefusesTheWaitingCall) {
  start([](UaConfig& c) { c.call_waiting = true; });
  ASSERT_NO_FATAL_FAILURE(incoming_call());
  PeerDialog carol = carol_waits();
  ASSERT_FALSE(HasFailure());
  ua_.run(ua_.ua().end_parked_calls());
  // The Call-ID makes sure that the refusal is for carol's INVITE and not for the call that is up.
  auto busy = wait_message(server_, [](const SipMessage& m) { return is_response(m, 486) && m.header("call-id") == "carol@peer"; }, 2s);
  ASSERT_TRUE(busy);
  EXPECT_TRUE(ua_.wait_event(event_is<UaEvent::WaitingGone>, 1s));
  // Nobody took it: the history keeps it as missed.
  const UaEvent missed{UaEvent::Missed{"sip:bob@test.local", "Bob"}};
  // The entry names Bob because carol's dialog began as a copy of the first one and kept the
  // caller's name and address.
  EXPECT_TRUE(ua_.wait_event([&](const UaEvent& e) { return e == missed; }, 1s)) << test::describe(ua_.events());
  // The end of the active call presents nothing any more.
  const auto from = ua_.events().size();
  send(dlg_.request(Method::Bye));
  EXPECT_EQ(wait_end(2s, from), (CallState::Ended{"Remote hangup", std::nullopt}));
  std::this_thread::sleep_for(200ms);
  // Only the Ended event may appear; another one would mean that the refused call was offered
  // again.
  EXPECT_EQ(without_logs(ua_.events(), from).size(), 1u) << test::describe(ua_.events());
}

// ---- Network change ----

TEST_F(ScriptedCallTest, AddressChangeRegistersAgainAndMovesTheCall) {
  // Real-time timers: the watch, which still routes from 127.0.0.1, must not
  // move everything back while this change is under way.
  start({}, 1.0);
  test::accept_everything(server_, rtp_.port());
  // The account has to be registered first, or the address change would have no registration to
  // renew.
  ASSERT_TRUE(ua_.register_account().get<RegState::Registered>());
  server_.set_handler({});
  ASSERT_NO_FATAL_FAILURE(outgoing_call());
  // Automatic answers are needed again, now for the REGISTER and the re-INVITE that the change
  // sends.
  test::accept_everything(server_, rtp_.port());
  const auto from = ua_.events().size();
  const auto seen = server_.received_count();
  ua_.run(handle_network_change(ua_.core(), asio::ip::make_address("127.0.0.2")));
  EXPECT_TRUE(ua_.wait_event(log_line("[NET] local address changed 127.0.0.1 -> 127.0.0.2"), 1s, from));
  EXPECT_TRUE(ua_.wait_event(log_line("[NET] call moved to the new address"), 2s, from));
  auto reg = ua_.wait_event(test::is_registered, 1s, from);
  ASSERT_TRUE(reg);
  const auto got = server_.received();
  std::vector<SipMessage> sent;
  for (std::size_t i = seen; i < got.size(); ++i) sent.push_back(parse_sip(got[i].bytes));
  // Returns an empty message when the method was not sent; the header and body checks below then
  // fail instead of reading something invalid.
  auto first = [&](Method m) {
    for (const auto& s : sent)
      if (is_request(s, m)) return s;
    return SipMessage{};
  };
  const SipMessage reregister = first(Method::Register);
  EXPECT_THAT(std::string(reregister.header("contact").value_or("")), HasSubstr("@127.0.0.2:"));
  const SipMessage reinvite = first(Method::Invite);
  // The new address has to appear in the media description and in both contacts. A place left on
  // the old one would make the far end go on sending there.
  EXPECT_THAT(reinvite.body, HasSubstr("c=IN IP4 127.0.0.2\r\n"));
  // Moving the call must not look like a hold to the far end.
  EXPECT_THAT(reinvite.body, HasSubstr("a=sendrecv\r\n"));
  EXPECT_THAT(std::string(reinvite.header("contact").value_or("")), HasSubstr("@127.0.0.2:"));
  // No "[REG]" line for this registration.
  const auto events = ua_.events();
  // Starts at the mark, so lines logged by the first registration do not count.
  for (std::size_t i = from; i < events.size(); ++i) {
    const auto* l = events[i].get<UaEvent::Log>();
    if (l) {
      EXPECT_FALSE(l->line.starts_with("[REG]")) << l->line;
    }
  }
}

// The watch notices by itself that the route to the server leaves from
// another address than the one in use.
TEST_F(ScriptedCallTest, WatchNoticesTheChangedAddress) {
  start({}, 0.1);  // a check every 0.5 s
  ua_.core()->local_ip_cell.set(asio::ip::make_address("127.0.0.9"));
  EXPECT_TRUE(ua_.wait_event(log_line("[NET] local address changed 127.0.0.9 -> 127.0.0.1"), 3s));
  EXPECT_EQ(ua_.core()->local_ip(), asio::ip::make_address("127.0.0.1"));
  // Handled once: no second change follows.
  std::this_thread::sleep_for(700ms);
  std::size_t changes = 0;
  for (const auto& line : ua_.log_lines()) changes += line.starts_with("[NET] local address changed");
  EXPECT_EQ(changes, 1u);
}

}  // namespace
}  // namespace zp::ua
