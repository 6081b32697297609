// Requests a user agent must refuse (RFC 3261), sent on the wire to a
// running one: what comes back, and that nothing else happens (no call
// rings, the call in progress goes on, nothing is logged about it).
#include "ua/scripted_call_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::all_messages;
using test::branch_of;
using test::describe;
using test::is_connected;
using test::is_ended;
using test::log_line;
using test::parse_sip;
using test::peer_sdp;
using test::PeerDialog;
using test::ScriptedCallTest;
using test::tag_param;
using test::wait_message;
using test::with_branch;

// The request with the header line that begins with `name` taken out.
std::string without_header(std::string request, std::string_view name) {
  // Searching from the line end before the name keeps it from matching inside a value. The match
  // is case-sensitive and takes the first such line.
  const std::size_t at = request.find(std::string("\r\n") + std::string(name) + ":");
  if (at == std::string::npos) return request;
  // Erases from the line end before the header up to the one after it, which stays. Searching from
  // at + 2 steps over the first line end; it would otherwise be found again and give a length of
  // 0.
  request.erase(at, request.find("\r\n", at + 2) - at);
  return request;
}

// The request with the header line that begins with `name` replaced by
// `line` (more than one line, when it holds line ends).
std::string with_header(std::string request, std::string_view name, std::string_view line) {
  // The + 2 moves past the line end to the name itself. The header has to be present, as npos is
  // not checked here.
  const std::size_t at = request.find(std::string("\r\n") + std::string(name) + ":") + 2;
  return request.replace(at, request.find("\r\n", at) - at, line);
}

// The request with one more header line at the end of its head.
std::string plus_header(std::string request, std::string_view line) {
  // The + 2 puts the new line after the last header and before the empty line, so a second header
  // of the same name comes below the first.
  return request.insert(request.find("\r\n\r\n") + 2, std::string(line) + "\r\n");
}

// The request with another request line.
std::string with_request_line(std::string request, std::string_view line) {
  return std::string(line) + request.substr(request.find("\r\n"));
}

// Swaps the last word of the request line: rfind walks back from the line end to the space before
// the version, so spaces in the headers play no part.
std::string with_version(std::string request, std::string_view version) {
  const std::size_t end = request.find("\r\n");
  const std::size_t at = request.rfind(' ', end);
  return request.replace(at + 1, end - at - 1, version);
}

bool is_incoming(const UaEvent& e) {
  return e.get<UaEvent::Incoming>() != nullptr || e.get<UaEvent::Waiting>() != nullptr;
}

class RefusedRequestsTest : public ScriptedCallTest {
 protected:
  // The state a request meets.
  enum class Before {
    Nothing,  // no call
    Call,     // bob called alice, she answered, he acknowledged
  };

  // bob's call to alice, answered and acknowledged, in dlg_ and invite_.
  void call_from_bob() {
    // Taken before the call, since events pile up over the cases and a connected event from an
    // earlier one would satisfy the wait.
    const std::size_t from = ua_.events().size();
    // A failed ASSERT ends this helper only, not the test that called it, so the caller has to
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(ring().headers.empty());
    ASSERT_FALSE(answer().headers.empty());
    ack_invite();
    ASSERT_TRUE(ua_.wait_event(is_connected, 2s, from)) << describe(ua_.events());
  }

  // Gives a copy of the Active call's Call-ID, and an empty string in any other state. Empty
  // therefore does not prove that the slot is Idle; slot_idle does.
  std::string active_call_id() {
    return ua_.core()->call_slot.with([](const CallSlot& s) {
      const auto* a = s.get<CallSlot::Active>();
      return a ? a->dialog.call_id : std::string();
    });
  }

  bool slot_idle() {
    return ua_.core()->call_slot.with([](const CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; });
  }
};

// Each case sets up its state, sends one request, checks the final answer, waits for a later
// OPTIONS to be answered, checks that no call or event came of the request, and empties the slot
// for the next case.
TEST_F(RefusedRequestsTest, AnsweredAsRfc3261SaysAndNothingElseHappens) {
  start();
  struct Case {
    std::string name;
    Before before;
    // A function rather than a text, because the tags, CSeq and invite_ it draws on are there only
    // after the case's call has been set up.
    std::function<std::string(PeerDialog&)> request;  // on the wire
    std::optional<std::uint16_t> code;                // none: no answer at all
    std::optional<std::string> unsupported{};
    std::optional<std::string> accept{};
  };
  // An ordinary INVITE with an offer; the cases built on it change one thing, so the code that
  // comes back can be put down to that.
  auto invite = [this](PeerDialog& d) { return d.request(Method::Invite, "", peer_sdp(rtp_.port())); };
  auto via = [](const PeerDialog& d) { return fmt::format("Via: SIP/2.0/UDP 127.0.0.1:{}", d.peer_port); };
  // The merged INVITE is the answered one under another branch, with Call-ID, From tag and CSeq
  // unchanged, which RFC 3261 has refused with 482. The OPTIONS without Via expects no code, as a
  // response is routed by the Via.
  const std::vector<Case> cases = {
      {"INVITE without From", Before::Nothing, [&](auto& d) { return without_header(invite(d), "From"); }, 400},
      {"INVITE without To", Before::Nothing, [&](auto& d) { return without_header(invite(d), "To"); }, 400},
      {"INVITE without CSeq", Before::Nothing, [&](auto& d) { return without_header(invite(d), "CSeq"); }, 400},
      {"INVITE without Call-ID", Before::Nothing, [&](auto& d) { return without_header(invite(d), "Call-ID"); }, 400},
      {"OPTIONS without Via", Before::Nothing,
       [](auto& d) { return without_header(d.request(Method::Options), "Via"); }, std::nullopt},
      {"INVITE requiring an extension", Before::Nothing,
       [this](auto& d) { return d.request(Method::Invite, "Require: x-no-such-ext\r\n", peer_sdp(rtp_.port())); }, 420,
       "x-no-such-ext"},
      {"OPTIONS in SIP/3.0", Before::Nothing,
       [](auto& d) { return with_version(d.request(Method::Options), "SIP/3.0"); }, 505},
      {"INVITE in SIP/3.0", Before::Nothing, [&](auto& d) { return with_version(invite(d), "SIP/3.0"); }, 505},
      {"OPTIONS to a mailto: URI", Before::Nothing,
       [](auto& d) { return with_request_line(d.request(Method::Options), "OPTIONS mailto:alice@test.local SIP/2.0"); },
       416},
      {"INVITE to a mailto: URI", Before::Nothing,
       [&](auto& d) { return with_request_line(invite(d), "INVITE mailto:alice@test.local SIP/2.0"); }, 416},
      {"BYE below the dialog's CSeq", Before::Call,
       [](auto& d) { return d.request(Method::Bye, "", "", std::nullopt, d.cseq - 1); }, 500},
      {"INFO below the dialog's CSeq", Before::Call,
       [](auto& d) { return d.request(Method::Info, "", "", std::nullopt, d.cseq - 1); }, 500},
      {"INVITE merged with the answered one", Before::Call,
       [this](auto&) { return with_branch(invite_, "z9hG4bKmerged"); }, 482},
      {"INVITE whose top Via does not parse", Before::Nothing,
       [&](auto& d) { return with_header(invite(d), "Via", via(d) + ";;,;,,"); }, 400},
      {"INVITE whose Via names no host", Before::Nothing,
       [&](auto& d) { return with_header(invite(d), "Via", "Via: SIP/2.0/UDP ;branch=z9hG4bKnohost"); }, 400},
      {"INVITE with a Via element that does not parse below the top one", Before::Nothing,
       [&](auto& d) { return plus_header(invite(d), "Via: SIP/2.0/UDP 192.0.2.15;=x"); }, 400},
      {"INVITE whose Content-Length exceeds the datagram", Before::Nothing,
       [&](auto& d) { return with_header(invite(d), "Content-Length", "Content-Length: 9999"); }, 400},
      {"INVITE with a negative Content-Length", Before::Nothing,
       [&](auto& d) { return with_header(invite(d), "Content-Length", "Content-Length: -999"); }, 400},
      {"INVITE with two Call-IDs", Before::Nothing,
       [&](auto& d) { return plus_header(invite(d), "i: other@192.0.2.2"); }, 400},
      {"INVITE with two CSeqs", Before::Nothing,
       [&](auto& d) { return plus_header(invite(d), fmt::format("CSeq: {} INVITE", d.cseq + 1)); }, 400},
      {"INVITE with two Tos", Before::Nothing,
       [&](auto& d) { return plus_header(invite(d), "To: <sip:other@example.net>"); }, 400},
      {"INVITE with two Froms", Before::Nothing,
       [&](auto& d) { return plus_header(invite(d), "From: <sip:caller@example.net>;tag=2923420123"); }, 400},
      {"OPTIONS with two differing Content-Lengths", Before::Nothing,
       [](auto& d) {
         // The body is 25 bytes, so the added length of 5 contradicts the one the request already
         // carries. The answer is 400, not a body cut to fit.
         return plus_header(d.request(Method::Options, "", "There's no way to know.\r\n", std::nullopt, std::nullopt,
                                      "text/plain"),
                            "Content-Length: 5");
       },
       400},
      {"INVITE whose body is not SDP", Before::Nothing,
       [](auto& d) {
         // Plain XML with an ordinary head, so that the content type is what gets refused. The 415
         // has to name the acceptable type in Accept.
         const std::string xml = "<?xml version=\"1.0\"?>\r\n<audio>\r\n <pcmu port=\"443\"/>\r\n</audio>\r\n";
         return d.request(Method::Invite, "", xml, std::nullopt, std::nullopt, "application/unknown-type");
       },
       415, std::nullopt, "application/sdp"},
      {"INVITE whose Accept leaves out SDP", Before::Nothing,
       [this](auto& d) { return d.request(Method::Invite, "Accept: text/nobodyKnowsThis\r\n", peer_sdp(rtp_.port())); },
       406},
      {"re-INVITE of a stranger", Before::Nothing,
       [this](auto& d) {
         // A tag that no dialog has makes this a request inside an unknown dialog, so it gets 481
         // instead of ringing as a new call. d is dlg_ itself, so the tag stays there for the
         // probe below.
         d.ua_tag = "nosuchtag";
         return d.request(Method::Invite, "", peer_sdp(rtp_.port(), "sendonly"));
       },
       481},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    dlg_ = PeerDialog{};
    dlg_.call_id = fmt::format("case-{}@peer", i);
    dlg_.peer_port = server_.port();
    dlg_.ua_port = ua_.core()->sip_port();
    // Case 0 counts from 100 and case 1 from 200. Answers are looked up among the messages server_
    // has received, so a branch used twice could match an older case's answer.
    dlg_.branch_count = static_cast<int>(100 * (i + 1));  // branches of its own
    if (c.before == Before::Call) {
      ASSERT_NO_FATAL_FAILURE(call_from_bob());
    }
    // The id and the event count are read after the setup and before the request goes out, so the
    // setup's own events do not count against the case.
    const std::string call_before = active_call_id();
    const std::size_t from = ua_.events().size();
    const std::string request = c.request(dlg_);
    // What the user agent sends about this request: by its branch, or by
    // its Call-ID when it has no Via.
    const std::string branch = branch_of(parse_sip(request));
    const std::string call_id(parse_sip(request).header("call-id").value_or(""));
    // The Call-ID alone would be too wide: the merged INVITE shares it with the INVITE already
    // answered, and that answer would be counted too.
    auto about_it = [&](const SipMessage& m) {
      return m.start.response() && (branch.empty() ? m.header("call-id") == call_id : branch_of(m) == branch);
    };
    auto answers_it = [&](const SipMessage& m) { return about_it(m) && m.start.response()->code >= 200; };
    send(request);
    if (c.code) {
      auto answer = wait_message(server_, answers_it, 2s);
      // A missing answer is recorded without leaving the test, so that the slot is still emptied
      // and the later cases run.
      if (answer) {
        EXPECT_EQ(answer->start.response()->code, *c.code) << answer->serialize();
        const SipMessage sent = parse_sip(request);
        // RFC 3261 has the answering side add a tag to To in a final answer. A request without To
        // gives it nothing to tag.
        if (sent.header("to")) {
          EXPECT_FALSE(tag_param(answer->header("to")).empty()) << answer->serialize();
        }
        // It names only what the request had, and every header has a value.
        for (std::string_view name : {"from", "to", "call-id", "cseq"}) {
          if (!sent.header(name)) {
            EXPECT_FALSE(answer->header(name)) << name << " in\n" << answer->serialize();
          }
        }
        for (const auto& h : answer->headers) EXPECT_FALSE(h.value.empty()) << h.name << " in\n" << answer->serialize();
        if (c.unsupported) {
          EXPECT_EQ(answer->header("unsupported"), *c.unsupported) << answer->serialize();
        }
        if (c.accept) {
          EXPECT_EQ(answer->header("accept"), *c.accept) << answer->serialize();
        }
      } else {
        ADD_FAILURE() << "no final answer";
      }
    }
    // An OPTIONS sent after it is answered once the request has been handled.
    PeerDialog probe = dlg_;
    // Its own Call-ID tells the probe's answer from the case's. The rest is copied, ua_tag
    // included, so the answer may have any code and the wait looks at the Call-ID alone.
    probe.call_id = fmt::format("probe-{}@peer", i);
    send(probe.request(Method::Options));
    ASSERT_TRUE(wait_message(server_, [&](const SipMessage& m) { return m.header("call-id") == probe.call_id; }, 2s));
    // Leaves time for a second answer or a late event to show up before the checks below.
    std::this_thread::sleep_for(100ms);
    // One answer (an INVITE's comes again until its ACK, the same bytes).
    std::set<std::string> answers;
    // Collecting the serialized text folds repeats into one, while a 400 followed by a 500 would
    // give 2.
    for (const auto& m : all_messages(server_, answers_it)) answers.insert(m.serialize());
    EXPECT_EQ(answers.size(), c.code ? 1u : 0u);
    for (const auto& m : all_messages(server_, about_it))
      EXPECT_GE(m.start.response()->code, 200) << "rang: " << m.serialize();

    // Nothing started, nothing ended, nothing said about a call.
    const auto all = ua_.events();
    const std::vector<UaEvent> events(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    for (const auto& e : events) {
      EXPECT_FALSE(is_incoming(e)) << describe(events);
      EXPECT_FALSE(is_ended(e)) << describe(events);
      // An offer with sendonly, as in the stranger's re-INVITE, is how a peer puts a call on hold,
      // so a hold acted on by mistake would show here.
      EXPECT_FALSE(log_line("[CALL] held by remote")(e)) << describe(events);
    }
    EXPECT_EQ(active_call_id(), call_before);
    // Equal empty ids would also fit a call that is not Active yet, so Idle is asked for as well.
    if (c.before == Before::Nothing) {
      EXPECT_TRUE(slot_idle());
    }

    // Back to no call, whatever happened.
    const std::size_t end_from = ua_.events().size();
    // Three ends are possible: a call still up is ended by the peer's BYE, any other occupied slot
    // is hung up from this side, and an idle slot needs nothing.
    if (c.before == Before::Call && !active_call_id().empty()) {
      send(dlg_.request(Method::Bye));
      EXPECT_TRUE(ua_.wait_event(is_ended, 2s, end_from));
    } else if (!slot_idle()) {
      ua_.run(ua_.ua().hang_up());
    }
    // The next case counts on an idle slot, so the whole test stops if there is none.
    ASSERT_TRUE(zp::test::wait_until([&] { return slot_idle(); }, 2s));
  }
}

// What RFC 3261 allows, however odd it looks, keeps the answer it has
// always had: the INVITEs ring (one without an offer gets 488).
TEST_F(RefusedRequestsTest, OddButLegalInvitesKeepTheirAnswers) {
  start();
  struct Ports {
    std::uint16_t ua, peer, rtp;
  };
  struct Case {
    std::string name;
    // The head after the request line, without Content-Length; {peer}, {id},
    // {n} and {length} stand for the peer's port, the Call-ID, the case's
    // number and the body's length.
    std::string head;
    bool body = true;
    // When false, the head goes out with no length at all; over UDP the end of the datagram bounds
    // the body.
    bool content_length = true;
    std::optional<std::uint16_t> code{};  // none: it rings
  };
  // The head of an ordinary INVITE, ending in a line end so that a case can add its one odd line
  // after it.
  const std::string usual =
      "Via: SIP/2.0/UDP 127.0.0.1:{peer};branch=z9hG4bK-{n}\r\nFrom: <sip:bob@test.local>;tag=t-{n}\r\n"
      "To: <sip:alice@test.local>\r\nCall-ID: {id}\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
      "Content-Type: application/sdp\r\n";
  // Leading zeros and folding are legal: a cseq of 0009 with INVITE on the next line means 9
  // INVITE. The l: case needs content_length to stay true, so that {length} and the appended
  // Content-Length give the same number twice.
  const std::vector<Case> cases = {
      {"folded and oddly spaced headers",
       "TO :\r\n <sip:alice@test.local>\r\nFrom   : \"Bob\" <sip:bob@test.local>\r\n  ;tag=t-{n}\r\n"
       "MaX-fOrWaRdS: 0068\r\nCall-ID: {id}\r\ncseq: 0009\r\n  INVITE\r\n"
       "Via  : SIP/2.0\r\n  /UDP\r\n    127.0.0.1:{peer};branch=390skdjuw{n}\r\n"
       "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\r\n  branch  =   z9hG4bK9ikj8  ,\r\n"
       " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\r\n z9hG4bK30239\r\n"
       "Content-Type: application/sdp\r\n"},
      {"compact header names",
       "v: SIP/2.0/UDP 127.0.0.1:{peer};branch=z9hG4bK-{n}\r\nf: <sip:bob@test.local>;tag=t-{n}\r\n"
       "t: <sip:alice@test.local>\r\ni: {id}\r\nCSeq: 1 INVITE\r\nm: <sip:bob@127.0.0.1:{peer}>\r\n"
       "c: application/sdp\r\n"},
      {"transports we do not speak in lower Vias",
       "Via: SIP/2.0/UDP 127.0.0.1:{peer};branch=z9hG4bK-{n}\r\n"
       "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasj\r\n"
       "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980u, SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0\r\n"
       "From: <sip:bob@test.local>;tag=t-{n}\r\nTo: <sip:alice@test.local>\r\nCall-ID: {id}\r\n"
       "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"},
      {"IPv6 references in Via",
       "Via: SIP/2.0/UDP [2001:db8::9:1]:5060;received=[2001:db8::9:255];branch=z9hG4bK-{n}\r\n"
       "Via: SIP/2.0/UDP [2001:db8::9:2];received=2001:db8::9:255;branch=z9hG4bKas3\r\n"
       "From: <sip:bob@test.local>;tag=t-{n}\r\nTo: <sip:alice@test.local>\r\nCall-ID: {id}\r\n"
       "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"},
      {"a Via with many parameters",
       "Via: SIP/2.0/UDP 127.0.0.1:{peer};ttl=1;maddr=239.255.255.1;received=127.0.0.1;rport;"
       "x-note=\"two words\" ; branch = z9hG4bK-{n};x-flag\r\n"
       "From: <sip:bob@test.local>;tag=t-{n}\r\nTo: <sip:alice@test.local>\r\nCall-ID: {id}\r\n"
       "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"},
      {"escaped characters in URIs",
       "Via: SIP/2.0/UDP 127.0.0.1:{peer};branch=z9hG4bK-{n}\r\n"
       "From: <sip:I%20have%20spaces@test.local>;tag=t-{n}\r\nTo: sip:%61lice@test.local\r\n"
       "Call-ID: {id}\r\nCSeq: 1 INVITE\r\nContact: <sip:cal%6Cer@127.0.0.1:{peer};%6C%72;n%61me=v%61lue%25%34%31>\r\n"
       "Content-Type: application/sdp\r\n"},
      {"no Content-Length over UDP", usual, true, false},
      {"an RFC 2543 INVITE without a branch",
       "Via: SIP/2.0/UDP 127.0.0.1:{peer}\r\nFrom: <sip:bob@test.local>;tag=t-{n}\r\n"
       "To: <sip:alice@test.local>\r\nCall-ID: {id}\r\nCSeq: 1 INVITE\r\nContent-Type: application/sdp\r\n"},
      {"a Content-Type in capitals with a parameter",
       "Via: SIP/2.0/UDP 127.0.0.1:{peer};branch=z9hG4bK-{n}\r\nFrom: <sip:bob@test.local>;tag=t-{n}\r\n"
       "To: <sip:alice@test.local>\r\nCall-ID: {id}\r\nCSeq: 1 INVITE\r\n"
       "Content-Type: Application/SDP ; charset=ISO-10646\r\n"},
      {"an Accept naming SDP among others", usual + "Accept: text/plain, application/sdp;level=1\r\n"},
      {"an Accept of application/*", usual + "Accept: application/*\r\n"},
      {"an Accept of */*", usual + "Accept: text/html,*/*\r\n"},
      {"two equal Content-Lengths", usual + "l: {length}\r\n"},
      {"an INVITE without a body", usual, false, true, 488},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("odd-{}@peer", i);
    const std::string body = c.body ? peer_sdp(rtp_.port()) : "";
    // The format string is known only at run time, so a misspelt placeholder throws here instead
    // of failing to compile. For case 3, {id} gives odd-3@peer and {n} gives 3, which keeps the
    // cases' tags and branches apart.
    const std::string head =
        fmt::format(fmt::runtime(c.head), fmt::arg("peer", dlg_.peer_port), fmt::arg("id", id), fmt::arg("n", i),
                    fmt::arg("length", body.size()));
    // Written out as text instead of through dlg_.request, so that folding, spacing and compact
    // names reach the wire as they stand.
    std::string request = fmt::format("INVITE sip:alice@127.0.0.1:{} SIP/2.0\r\n{}", dlg_.ua_port, head);
    if (c.content_length) request += fmt::format("Content-Length: {}\r\n", body.size());
    request += "\r\n" + body;
    const std::size_t from = ua_.events().size();
    send(request);
    // Matches by Call-ID, since one case has no branch and others write theirs in ways of their
    // own.
    auto answer = [&](auto code_fits) {
      return wait_message(server_, [&](const SipMessage& m) {
        return m.start.response() && m.header("call-id") == id && code_fits(m.start.response()->code);
      }, 2s);
    };
    if (c.code) {
      auto final_answer = answer([](std::uint16_t code) { return code >= 200; });
      ASSERT_TRUE(final_answer);
      EXPECT_EQ(final_answer->start.response()->code, *c.code);
      // A refused INVITE leaves no ringing call, so the steps below, which wait for one and
      // decline it, are skipped.
      continue;
    }
    ASSERT_TRUE(ua_.wait_event(is_incoming, 2s, from)) << describe(ua_.events());
    // The 180 has to reach server_ whatever host the top Via names, an IPv6 one included.
    EXPECT_TRUE(answer([](std::uint16_t code) { return code == 180; }));
    // Clears the ringing call, so that the next INVITE finds the slot idle.
    ua_.run(ua_.ua().decline());
    ASSERT_TRUE(zp::test::wait_until([&] { return slot_idle(); }, 2s));
  }
}

}  // namespace
}  // namespace zp::ua
