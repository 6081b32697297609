// Requests a user agent must refuse (RFC 3261), sent on the wire to a
// running one: what comes back, and that nothing else happens (no call
// rings, the call in progress goes on, nothing is logged about it).
#include "ua/scripted_call_fixture.h"

#include <gtest/gtest.h>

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

// The request with the header line that begins with `name` taken out.
std::string without_header(std::string request, std::string_view name) {
  const std::size_t at = request.find(std::string("\r\n") + std::string(name) + ":");
  if (at == std::string::npos) return request;
  request.erase(at, request.find("\r\n", at + 2) - at);
  return request;
}

// The request with another request line.
std::string with_request_line(std::string request, std::string_view line) {
  return std::string(line) + request.substr(request.find("\r\n"));
}

std::string with_version(std::string request, std::string_view version) {
  const std::size_t end = request.find("\r\n");
  const std::size_t at = request.rfind(' ', end);
  return request.replace(at + 1, end - at - 1, version);
}

// The request with another top Via branch.
std::string with_branch(std::string request, std::string_view branch) {
  const std::size_t at = request.find(";branch=") + 8;
  return request.replace(at, request.find("\r\n", at) - at, branch);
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
    const std::size_t from = ua_.events().size();
    ASSERT_FALSE(ring().headers.empty());
    ASSERT_FALSE(answer().headers.empty());
    ack_invite();
    ASSERT_TRUE(ua_.wait_event(is_connected, 2s, from)) << describe(ua_.events());
  }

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

TEST_F(RefusedRequestsTest, AnsweredAsRfc3261SaysAndNothingElseHappens) {
  start();
  struct Case {
    std::string name;
    Before before;
    std::function<std::string(PeerDialog&)> request;  // on the wire
    std::optional<std::uint16_t> code;                // none: no answer at all
    std::optional<std::string> unsupported{};
  };
  auto invite = [this](PeerDialog& d) { return d.request(Method::Invite, "", peer_sdp(rtp_.port())); };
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
      {"re-INVITE of a stranger", Before::Nothing,
       [this](auto& d) {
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
    dlg_.branch_count = static_cast<int>(100 * (i + 1));  // branches of its own
    if (c.before == Before::Call) {
      ASSERT_NO_FATAL_FAILURE(call_from_bob());
    }
    const std::string call_before = active_call_id();
    const std::size_t from = ua_.events().size();
    const std::string request = c.request(dlg_);
    // What the user agent sends about this request: by its branch, or by
    // its Call-ID when it has no Via.
    const std::string branch = branch_of(parse_sip(request));
    const std::string call_id(parse_sip(request).header("call-id").value_or(""));
    auto about_it = [&](const SipMessage& m) {
      return m.start.response() && (branch.empty() ? m.header("call-id") == call_id : branch_of(m) == branch);
    };
    auto answers_it = [&](const SipMessage& m) { return about_it(m) && m.start.response()->code >= 200; };
    send(request);
    if (c.code) {
      auto answer = wait_message(server_, answers_it, 2s);
      if (answer) {
        EXPECT_EQ(answer->start.response()->code, *c.code) << answer->serialize();
        EXPECT_FALSE(tag_param(answer->header("to")).empty()) << answer->serialize();
        if (c.unsupported) {
          EXPECT_EQ(answer->header("unsupported"), *c.unsupported) << answer->serialize();
        }
      } else {
        ADD_FAILURE() << "no final answer";
      }
    }
    // An OPTIONS sent after it is answered once the request has been handled.
    PeerDialog probe = dlg_;
    probe.call_id = fmt::format("probe-{}@peer", i);
    send(probe.request(Method::Options));
    ASSERT_TRUE(wait_message(server_, [&](const SipMessage& m) { return m.header("call-id") == probe.call_id; }, 2s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(all_messages(server_, answers_it).size(), c.code ? 1u : 0u);
    for (const auto& m : all_messages(server_, about_it))
      EXPECT_GE(m.start.response()->code, 200) << "rang: " << m.serialize();

    // Nothing started, nothing ended, nothing said about a call.
    const auto all = ua_.events();
    const std::vector<UaEvent> events(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    for (const auto& e : events) {
      EXPECT_FALSE(is_incoming(e)) << describe(events);
      EXPECT_FALSE(is_ended(e)) << describe(events);
      EXPECT_FALSE(log_line("[CALL] held by remote")(e)) << describe(events);
    }
    EXPECT_EQ(active_call_id(), call_before);
    if (c.before == Before::Nothing) {
      EXPECT_TRUE(slot_idle());
    }

    // Back to no call, whatever happened.
    const std::size_t end_from = ua_.events().size();
    if (c.before == Before::Call && !active_call_id().empty()) {
      send(dlg_.request(Method::Bye));
      EXPECT_TRUE(ua_.wait_event(is_ended, 2s, end_from));
    } else if (!slot_idle()) {
      ua_.run(ua_.ua().hang_up());
    }
    ASSERT_TRUE(zp::test::wait_until([&] { return slot_idle(); }, 2s));
  }
}

}  // namespace
}  // namespace zp::ua
