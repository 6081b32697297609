// Calls through kamailio with a phone that reads Via, From, To, Call-ID and
// CSeq only as RFC 3261 spells them and drops, without a word, every message
// in which one of them is written otherwise (a phone in wide use does so).
// No real phone installed here is that strict, so a scripted one plays it:
// it registers, calls and is called, answers re-INVITEs and INFO, and hangs
// up.
#include "sip/digest.h"
#include "support/kamailio.h"
#include "support/scripted_udp_peer.h"
#include "ua/call_events.h"
#include "ua/sip_script.h"
#include "ua/ua_runner_fixture.h"
#include "util/text.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using sip::message::Method;
using sip::message::SipMessage;
using test::ended_of;
using test::event_is;
using test::is_connected;
using test::is_ended;
using test::is_request;
using test::is_response;
using test::UaRunner;
using zp::test::Kamailio;
using zp::test::ScriptedUdpPeer;
using zp::test::UdpDatagram;

// True when Via, From, To, Call-ID and CSeq are all there and every line of
// them is written in exactly that spelling (a compact form is not).
bool strictly_written(std::string_view bytes) {
  constexpr std::array<std::string_view, 5> kNames = {"Via", "From", "To", "Call-ID", "CSeq"};
  constexpr std::array<std::string_view, 5> kCompact = {"v", "f", "t", "i", ""};
  std::array<bool, 5> seen{};
  std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n"));
  head.remove_prefix(std::min(head.size(), head.find("\r\n")));
  while (!head.empty()) {
    head.remove_prefix(std::min<std::size_t>(2, head.size()));  // the line end before
    const std::string_view line = head.substr(0, head.find("\r\n"));
    head.remove_prefix(line.size());
    const std::string_view name = text::trim(line.substr(0, line.find(':')));
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (text::iequals_ascii(name, kNames[i])) {
        if (name != kNames[i]) return false;
        seen[i] = true;
      } else if (!kCompact[i].empty() && text::iequals_ascii(name, kCompact[i])) {
        return false;
      }
    }
  }
  return std::ranges::all_of(seen, [](bool s) { return s; });
}

std::string tag_of(std::string_view name_addr) { return sip::message::param(name_addr, "tag").value_or(""); }

// The phone. It writes its own messages by hand, in the usual spellings, and
// keeps one call at a time; everything runs on the peer's receiving thread
// except what the test starts (register, dial, hang up).
class StrictPhone {
 public:
  StrictPhone(const Kamailio& kamailio, std::string user) : kamailio_(kamailio), user_(std::move(user)) {
    sip_.set_handler([this](ScriptedUdpPeer&, const UdpDatagram& d) { on_datagram(d); });
  }

  // REGISTER, answered with credentials when challenged.
  bool register_at_server(std::chrono::milliseconds timeout) {
    const std::size_t from = heard_count();
    {
      std::lock_guard lock(mu_);
      send_register("");
    }
    return wait_heard([](const SipMessage& m) { return is_response(m, 200, Method::Register); }, timeout, from)
        .has_value();
  }

  // An INVITE to `user` at the server; the proxy's challenge is answered.
  void dial(std::string_view user) {
    std::lock_guard lock(mu_);
    call_ = Call{};
    call_.call_id = fmt::format("strict-call-{}@127.0.0.1", ++calls_);
    call_.local_tag = fmt::format("strict-tag-{}", calls_);
    call_.remote_uri = fmt::format("<sip:{}@test.local>", user);
    call_.remote_target = fmt::format("sip:{}@test.local", user);
    send_invite("");
  }

  // A BYE in the current call.
  void hang_up() {
    std::lock_guard lock(mu_);
    send_in_dialog(Method::Bye, ++call_.local_cseq);
  }

  // The number of messages the phone has read so far (not the dropped ones).
  std::size_t heard_count() {
    std::lock_guard lock(mu_);
    return heard_.size();
  }
  // Waits until a message read from index `from` on satisfies `pred`.
  std::optional<SipMessage> wait_heard(const std::function<bool(const SipMessage&)>& pred,
                                       std::chrono::milliseconds timeout, std::size_t from = 0) {
    std::unique_lock lock(mu_);
    std::optional<SipMessage> found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < heard_.size(); ++i) {
        if (pred(heard_[i])) {
          found = heard_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Everything it dropped, one message after the other.
  std::string dropped() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& d : dropped_) out += d + "\n";
    return out;
  }

 private:
  struct Call {
    std::string call_id;
    std::string local_tag;
    std::string remote_uri;  // with the remote's tag once known
    std::string remote_target;
    std::vector<std::string> route;
    std::uint32_t local_cseq = 0;
    std::uint32_t invite_cseq = 0;  // of our INVITE
    std::string invite_via;
    std::string ack;  // for each repeat of the 200 to our INVITE
  };

  std::string local() const { return sip_.address().to_string(); }
  std::string aor() const { return fmt::format("<sip:{}@test.local>", user_); }
  std::string contact() const { return fmt::format("<sip:{}@{}>", user_, local()); }
  std::string via() { return fmt::format("SIP/2.0/UDP {};rport;branch=z9hG4bKstrict{}", local(), ++branches_); }

  std::string sdp(std::string_view direction) const {
    return fmt::format(
        "v=0\r\no={} 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio {} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na={}\r\n",
        user_, rtp_.port(), direction);
  }

  void send(const std::string& text) { sip_.send_to(kamailio_.address(), text); }

  void send_register(const std::string& authorization) {
    send(fmt::format(
        "REGISTER {} SIP/2.0\r\nVia: {}\r\nMax-Forwards: 70\r\nFrom: {};tag=strict-reg\r\nTo: {}\r\n"
        "Call-ID: strict-reg@127.0.0.1\r\nCSeq: {} REGISTER\r\nContact: {}\r\nExpires: 600\r\n{}"
        "Content-Length: 0\r\n\r\n",
        kamailio_.uri(), via(), aor(), aor(), ++register_cseq_, contact(), authorization));
  }

  void send_invite(const std::string& authorization) {
    const std::string body = sdp("sendrecv");
    call_.invite_cseq = ++call_.local_cseq;
    call_.invite_via = via();
    send(fmt::format(
        "INVITE {} SIP/2.0\r\nVia: {}\r\nMax-Forwards: 70\r\nFrom: {};tag={}\r\nTo: {}\r\nCall-ID: {}\r\n"
        "CSeq: {} INVITE\r\nContact: {}\r\n{}Content-Type: application/sdp\r\nContent-Length: {}\r\n\r\n{}",
        call_.remote_target, call_.invite_via, aor(), call_.local_tag, call_.remote_uri, call_.call_id,
        call_.invite_cseq, contact(), authorization, body.size(), body));
  }

  // ACK or BYE along the dialog's route.
  void send_in_dialog(Method method, std::uint32_t cseq) {
    std::string routes;
    for (const auto& r : call_.route) routes += "Route: " + r + "\r\n";
    const std::string text = fmt::format(
        "{} {} SIP/2.0\r\nVia: {}\r\nMax-Forwards: 70\r\n{}From: {};tag={}\r\nTo: {}\r\nCall-ID: {}\r\n"
        "CSeq: {} {}\r\nContent-Length: 0\r\n\r\n",
        method.wire_name(), call_.remote_target, via(), routes, aor(), call_.local_tag, call_.remote_uri,
        call_.call_id, cseq, method.wire_name());
    if (method == Method::Ack) call_.ack = text;
    send(text);
  }

  // A response that copies the request's identity, with our tag in To.
  std::string response(const SipMessage& request, std::uint16_t code, std::string_view reason,
                       std::string_view body = "") const {
    std::string out = fmt::format("SIP/2.0 {} {}\r\n", code, reason);
    for (std::string_view v : request.header_values("via")) out += fmt::format("Via: {}\r\n", v);
    const bool invite = is_request(request, Method::Invite);
    if (invite)
      for (std::string_view r : request.header_values("record-route")) out += fmt::format("Record-Route: {}\r\n", r);
    out += fmt::format("From: {}\r\n", request.header("from").value_or(""));
    const std::string_view to = request.header("to").value_or("");
    out += fmt::format("To: {}{}\r\n", to, tag_of(to).empty() ? ";tag=" + call_.local_tag : "");
    out += fmt::format("Call-ID: {}\r\nCSeq: {}\r\n", request.header("call-id").value_or(""),
                       request.header("cseq").value_or(""));
    if (invite) out += fmt::format("Contact: {}\r\n", contact());
    if (!body.empty()) out += "Content-Type: application/sdp\r\n";
    out += fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
    return out;
  }

  void answer(const SipMessage& request, const std::string& text) {
    answered_[std::string(request.header("via").value_or("")) + std::string(request.header("cseq").value_or(""))] =
        text;
    send(text);
  }

  std::string credentials(const SipMessage& challenge, std::string_view challenge_header,
                          std::string_view credentials_header, std::string_view method, std::string_view uri) {
    const auto picked = sip::digest::DigestChallenge::parse(challenge.header(challenge_header).value_or(""));
    if (!picked) return {};
    const auto value = sip::digest::authorization_header(*picked, user_, "secret", method, uri, "strictcn", 1, "");
    return value ? fmt::format("{}: {}\r\n", credentials_header, *value) : std::string();
  }

  void on_request(const SipMessage& m) {
    const auto key = std::string(m.header("via").value_or("")) + std::string(m.header("cseq").value_or(""));
    if (const auto again = answered_.find(key); again != answered_.end()) {
      send(again->second);
      return;
    }
    const Method method = m.start.request()->method;
    if (method == Method::Ack) return;
    if (method == Method::Invite && tag_of(m.header("to").value_or("")).empty()) {
      // A new call: ring, then answer at once.
      call_ = Call{};
      call_.call_id = std::string(m.header("call-id").value_or(""));
      call_.local_tag = fmt::format("strict-tag-{}", ++calls_);
      call_.remote_uri = std::string(m.header("from").value_or(""));
      call_.remote_target = sip::message::addr_uri(m.header("contact").value_or(""));
      for (std::string_view r : m.header_values("record-route")) call_.route.emplace_back(r);
      send(response(m, 180, "Ringing"));
      answer(m, response(m, 200, "OK", sdp("sendrecv")));
      return;
    }
    if (method == Method::Invite) {
      const bool held = m.body.find("a=sendonly") != std::string::npos;
      answer(m, response(m, 200, "OK", sdp(held ? "recvonly" : "sendrecv")));
      return;
    }
    answer(m, response(m, 200, "OK"));
  }

  void on_response(const SipMessage& m) {
    const std::uint16_t code = m.start.response()->code;
    if (is_response(m, 401, Method::Register)) {
      send_register(credentials(m, "www-authenticate", "Authorization", "REGISTER", kamailio_.uri()));
    } else if (is_response(m, 407, Method::Invite)) {
      // The ACK of a refusal goes with the INVITE's branch and the To of
      // the refusal.
      send(fmt::format(
          "ACK {} SIP/2.0\r\nVia: {}\r\nMax-Forwards: 70\r\nFrom: {};tag={}\r\nTo: {}\r\nCall-ID: {}\r\n"
          "CSeq: {} ACK\r\nContent-Length: 0\r\n\r\n",
          call_.remote_target, call_.invite_via, aor(), call_.local_tag, m.header("to").value_or(""),
          call_.call_id, call_.invite_cseq));
      send_invite(credentials(m, "proxy-authenticate", "Proxy-Authorization", "INVITE", call_.remote_target));
    } else if (code >= 200 && code < 300 && m.cseq_method() == Method::Invite) {
      if (call_.ack.empty()) {
        call_.remote_uri = std::string(m.header("to").value_or(""));
        call_.remote_target = sip::message::addr_uri(m.header("contact").value_or(""));
        const auto routes = m.header_values("record-route");
        call_.route.assign(routes.rbegin(), routes.rend());
        send_in_dialog(Method::Ack, call_.invite_cseq);
      } else {
        send(call_.ack);
      }
    }
  }

  void on_datagram(const UdpDatagram& d) {
    std::lock_guard lock(mu_);
    if (!strictly_written(d.bytes)) {
      dropped_.push_back(d.bytes);
      return;
    }
    auto m = SipMessage::parse(d.bytes);
    if (!m) return;
    if (m->start.request())
      on_request(*m);
    else
      on_response(*m);
    heard_.push_back(std::move(*m));
    changed_.notify_all();
  }

  const Kamailio& kamailio_;
  std::string user_;
  ScriptedUdpPeer rtp_;  // takes our RTP, unread

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<SipMessage> heard_;                // guarded by mu_
  std::vector<std::string> dropped_;             // guarded by mu_
  std::map<std::string, std::string> answered_;  // guarded by mu_: by Via and CSeq
  Call call_;                        // guarded by mu_
  std::uint32_t register_cseq_ = 0;  // guarded by mu_
  unsigned branches_ = 0;            // guarded by mu_
  unsigned calls_ = 0;               // guarded by mu_

  ScriptedUdpPeer sip_;  // last, so that it goes first: its thread calls into the rest
};

asio::awaitable<void> dial_task(Ua ua, std::string target) { (void)co_await ua.dial(std::move(target)); }

// Who places the call; the other side hangs up.
enum class Caller { Us, Phone };

class StrictPhoneCall : public ::testing::TestWithParam<Caller> {
 protected:
  void SetUp() override { ASSERT_TRUE(kamailio_.start()); }
  void TearDown() override {
    for (auto& t : tasks_) {
      t.abort();
      ua_.run(t.join());
    }
  }

  Kamailio kamailio_;
  UaRunner ua_;
  std::vector<util::Task> tasks_;
};

TEST_P(StrictPhoneCall, ConnectsHoldsSendsDigitsAndHangsUp) {
  StrictPhone bob(kamailio_, "bob");
  ASSERT_TRUE(bob.register_at_server(10s));
  ASSERT_TRUE(ua_.start(test::loopback_config(kamailio_.port()), StartOptions{}));
  ASSERT_TRUE(ua_.register_account().get<RegState::Registered>());
  const auto from = ua_.events().size();

  if (GetParam() == Caller::Us) {
    tasks_.push_back(ua_.spawn(dial_task(ua_.ua(), "bob")));
    ASSERT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_request(m, Method::Invite); }, 10s))
        << "the phone dropped:\n" << bob.dropped();
    ASSERT_TRUE(ua_.wait_event(is_connected, 10s, from)) << test::describe(ua_.events());
    EXPECT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_request(m, Method::Ack); }, 5s));
  } else {
    bob.dial("alice");
    ASSERT_TRUE(ua_.wait_event(event_is<UaEvent::Incoming>, 10s, from)) << test::describe(ua_.events());
    EXPECT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_response(m, 180, Method::Invite); }, 5s))
        << "the phone dropped:\n" << bob.dropped();
    auto answered = ua_.run(ua_.ua().answer());
    ASSERT_TRUE(answered) << answered.error().to_string();
    ASSERT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_response(m, 200, Method::Invite); }, 5s))
        << "the phone dropped:\n" << bob.dropped();
    ASSERT_TRUE(ua_.wait_event(is_connected, 5s, from));
  }

  // Hold and resume: each re-INVITE is answered and acknowledged.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "hold" : "resume");
    const std::size_t heard = bob.heard_count();
    auto held = ua_.run(ua_.ua().hold(on));
    ASSERT_TRUE(held) << held.error().to_string();
    const auto reinvite = bob.wait_heard([](const SipMessage& m) { return is_request(m, Method::Invite); }, 5s, heard);
    ASSERT_TRUE(reinvite);
    EXPECT_THAT(reinvite->body, testing::HasSubstr(on ? "a=sendonly\r\n" : "a=sendrecv\r\n"));
    EXPECT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_request(m, Method::Ack); }, 5s, heard));
  }

  // The phone offers no telephone events: the digits go as INFO.
  for (const char digit : std::string("1#")) {
    SCOPED_TRACE(digit);
    auto sent = ua_.run(ua_.ua().send_dtmf(digit));
    ASSERT_TRUE(sent) << sent.error().to_string();
    const std::string signal = fmt::format("Signal={}\r\n", digit);
    EXPECT_TRUE(bob.wait_heard(
        [&](const SipMessage& m) { return is_request(m, Method::Info) && m.body.starts_with(signal); }, 5s));
  }

  if (GetParam() == Caller::Us) {
    ua_.run(ua_.ua().hang_up());
    EXPECT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_request(m, Method::Bye); }, 5s));
    auto end = ua_.wait_event(is_ended, 5s, from);
    ASSERT_TRUE(end);
    EXPECT_EQ(ended_of(*end)->reason, "Hung up");
  } else {
    bob.hang_up();
    EXPECT_TRUE(bob.wait_heard([](const SipMessage& m) { return is_response(m, 200, Method::Bye); }, 5s));
    auto end = ua_.wait_event(is_ended, 5s, from);
    ASSERT_TRUE(end);
    EXPECT_EQ(ended_of(*end)->reason, "Remote hangup");
  }
  EXPECT_EQ(bob.dropped(), "");
  for (const auto& line : ua_.log_lines()) EXPECT_FALSE(line.starts_with("[ERR]")) << line;
}

INSTANTIATE_TEST_SUITE_P(Callers, StrictPhoneCall, ::testing::Values(Caller::Us, Caller::Phone),
                         [](const auto& info) { return info.param == Caller::Us ? "WeCall" : "PhoneCalls"; });

}  // namespace
}  // namespace zp::ua
