// The user agent against scripted peers, for what no real server does on
// demand: silence, odd challenges, rewritten Via parameters, TCP streams cut
// anywhere. Protocol timers run scaled down except where the test says.
#include "sip/stun.h"
#include "support/ports.h"
#include "support/scripted_tcp_peer.h"
#include "support/scripted_udp_peer.h"
#include "support/wait_until.h"
#include "ua/client_tx.h"
#include "ua/request.h"
#include "ua/transport.h"
#include "ua/ua_runner_fixture.h"

#include <fmt/format.h>
#include <map>
#include <set>
#include <thread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using sip::message::SipMessage;
using test::loopback_config;
using test::UaRunner;
using zp::test::ScriptedTcpPeer;
using zp::test::ScriptedUdpPeer;
using zp::test::UdpDatagram;

// Bytes that do not parse give an empty message, so a comparison on its headers fails the test
// instead of dereferencing an error.
SipMessage parse(std::string_view bytes) {
  auto m = SipMessage::parse(bytes);
  return m ? *m : SipMessage{};
}

// The response copies the request's Via, and with it the branch by which the user agent matches
// the answer to its transaction. The To gets the fixed tag "srv", and there is no body.
std::string respond(const SipMessage& request, std::uint16_t code, std::string_view reason, HeaderList extra = {}) {
  return build_response(request, code, reason, "srv", extra, std::nullopt).serialize();
}

std::string fail_text(const RegState& s) {
  const auto* f = s.get<RegState::Failed>();
  return f ? f->text : "(not failed)";
}

// Carries no stale parameter, so tests that need a stale challenge append one. The realm and nonce
// are the least a digest can be computed from.
constexpr std::string_view kChallenge = "Digest realm=\"test.local\", nonce=\"abc\", qop=\"auth\"";

// A registrar that answers each new request with the next scripted answer,
// and a retransmission with the answer its request already got.
struct Script {
  // Consumed in order, one per new request. Each is a function because an answer must copy headers
  // from the request it belongs to.
  std::vector<std::function<std::string(const SipMessage&)>> answers;
  // Index of the answer for the next new request; it stays put on retransmissions.
  std::size_t next = 0;
  std::map<std::string, std::string> sent;  // by Via branch
};

void serve(ScriptedUdpPeer& peer, std::shared_ptr<Script> script) {
  // The handler shares ownership of the script, so the script lives as long as the peer may still
  // call it.
  peer.set_handler([script](ScriptedUdpPeer& p, const UdpDatagram& d) {
    const auto parsed = SipMessage::parse(d.bytes);  // keep-alives do not parse
    // Responses and unparsable datagrams get no reply and use up no answer.
    if (!parsed || !parsed->start.request()) return;
    const SipMessage& m = *parsed;
    const std::string branch = sip::message::param(m.header("via").value_or(""), "branch").value_or("");
    // A known branch means a retransmission. Without this lookup a REGISTER repeated on a slow
    // machine would take the answer meant for the next request and shift the whole script.
    if (const auto it = script->sent.find(branch); it != script->sent.end()) {
      p.reply(it->second);
      return;
    }
    // Once the script has run out the peer stays silent, so a request too many ends in a timeout
    // instead of a repeated answer.
    if (script->next >= script->answers.size()) return;
    // The answer is stored under its branch before it is sent, so a later copy of the request gets
    // the same bytes.
    p.reply(script->sent[branch] = script->answers[script->next++](m));
  });
}

// The requests the peer got, retransmissions left out.
std::vector<SipMessage> requests_of(ScriptedUdpPeer& peer) {
  std::vector<SipMessage> out;
  std::set<std::string> branches;
  for (const auto& d : peer.received()) {
    SipMessage m = parse(d.bytes);
    const std::string branch = sip::message::param(m.header("via").value_or(""), "branch").value_or("");
    // insert() reports false for a branch already seen, so the first copy is kept and the list
    // stays in order of arrival.
    if (m.start.request() && branches.insert(branch).second) out.push_back(std::move(m));
  }
  return out;
}

TEST(ScriptedRegistrar, SilentServerRetransmitsElevenTimesThenTimesOut) {
  ScriptedUdpPeer server;
  UaRunner ua;
  const double scale = 0.2;  // 32 s become 6.4 s
  ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{scale}));
  const auto started = std::chrono::steady_clock::now();
  // The wait is in real time: 20 s is ample for a timeout that is due after 32 * 0.2 = 6.4 s.
  const RegState state = ua.register_account(20s);
  EXPECT_EQ(fail_text(state), "408 No response");
  // Divided by the scale, so the bounds below are in protocol seconds and can be read against the
  // 32 s timer.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / scale;
  EXPECT_GE(took, 32.0);
  // Scaled, a busy machine's late timers count five times over; a timer F
  // twice as long, or none at all, still misses this.
  EXPECT_LT(took, 48.0);
  const auto got = server.received();
  // Sends at 0, 0.5, 1.5, 3.5, 7.5, 11.5, ... 31.5 (scaled): gaps 0.5, 1, 2,
  // then 4. Each gap is timed from when the timer fired, so a loaded machine
  // mostly stretches them, and can push the send due at 31.5 past the end;
  // only a send that leaves or arrives late shortens the gap after it.
  ASSERT_GE(got.size(), 10u);
  ASSERT_LE(got.size(), 11u);
  // Ten gaps for eleven sends. They add up to 0.5 + 1 + 2 + 7 * 4 = 31.5, just short of the 32 s
  // timeout.
  const double expected_gaps[] = {0.5, 1, 2, 4, 4, 4, 4, 4, 4, 4};
  for (std::size_t i = 1; i < got.size(); ++i) {
    const double gap = std::chrono::duration<double>(got[i].at - got[i - 1].at).count() / scale;
    EXPECT_GE(gap, expected_gaps[i - 1] - 0.15) << "gap " << i;  // a send delivered late shortens the next (30 ms real)
    // The upper slack is 0.75 * 0.2 = 150 ms of real time, wider than the lower one because load
    // delays timers.
    EXPECT_LE(gap, expected_gaps[i - 1] + 0.75) << "gap " << i;
    EXPECT_EQ(got[i].bytes, got[0].bytes);  // retransmitted unchanged
  }
}

// The same timer in real time: the first retransmissions come 0.5 s and
// 1.5 s after the first send.
TEST(ScriptedRegistrar, RetransmissionTimerInRealTime) {
  ScriptedUdpPeer server;
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(server.port())));
  // Spawned, not awaited: the peer does not answer, and the full timeout would last 32 s in real
  // time.
  util::Task registering = ua.spawn(ua.ua().register_account());
  // Three datagrams are the first send and two retransmissions. The test must stop if they are
  // missing, since got[1] and got[2] are read below.
  ASSERT_TRUE(server.wait_received(3, 3s));
  registering.abort();
  // abort() just asks for the end; joining makes sure the registration has finished before the
  // test goes on.
  ua.run(registering.join());
  const auto got = server.received();
  // Both times are measured from the first send, so the second covers both gaps, 0.5 + 1 = 1.5 s.
  const double first = std::chrono::duration<double>(got[1].at - got[0].at).count();
  const double second = std::chrono::duration<double>(got[2].at - got[0].at).count();
  // Timers fire late on a loaded machine, never early.
  EXPECT_GE(first, 0.48);
  EXPECT_LE(first, 1.0);
  EXPECT_GE(second, 1.48);
  EXPECT_LE(second, 2.2);
}

TEST(ScriptedRegistrar, ChallengeAnsweredWithTheNextCSeqAndANewBranch) {
  ScriptedUdpPeer server;
  auto script = std::make_shared<Script>();
  script->answers = {
      [](const SipMessage& m) { return respond(m, 401, "Unauthorized", {{"www-authenticate", std::string(kChallenge)}}); },
      [](const SipMessage& m) { return respond(m, 200, "OK", {{"expires", "120"}}); },
  };
  serve(server, script);
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{0.05}));
  // Read before registering, because each REGISTER takes the next value. From a counter of n the
  // two requests must carry n + 1 and n + 2.
  const std::uint32_t counter = ua.core()->cseq_counter.load();
  const RegState state = ua.register_account();
  ASSERT_TRUE(state.get<RegState::Registered>()) << fail_text(state);
  EXPECT_EQ(state.get<RegState::Registered>()->expires, 120u);
  const auto reqs = requests_of(server);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].cseq_number(), counter + 1);
  EXPECT_EQ(reqs[1].cseq_number(), counter + 2);
  // The answer to a challenge continues the same registration, so Call-ID and From stay, while the
  // new branch makes it a transaction of its own.
  EXPECT_EQ(reqs[0].header("call-id"), reqs[1].header("call-id"));
  EXPECT_EQ(reqs[0].header("from"), reqs[1].header("from"));
  EXPECT_NE(reqs[0].header("via"), reqs[1].header("via"));
  EXPECT_FALSE(reqs[0].header("authorization"));
  ASSERT_TRUE(reqs[1].header("authorization"));
  EXPECT_THAT(std::string(*reqs[1].header("authorization")), ::testing::StartsWith("Digest username=\"alice\""));
  // The user agent asks for its full lifetime even though this registrar grants 120 s; the grant
  // shows in the state and the log.
  EXPECT_EQ(reqs[1].header("expires"), "3600");
  EXPECT_EQ(reqs[1].header("allow"), "INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, NOTIFY, MESSAGE");
  EXPECT_TRUE(ua.wait_log("[REG] registered sip:alice@test.local for 120s", 1s));
}

TEST(ScriptedRegistrar, SecondChallengeOnlyWhenStaleAndNeverAThird) {
  struct Case {
    std::string name;
    std::vector<std::string> challenges;  // one per REGISTER
    std::string outcome;
  } cases[] = {
      {"second not stale", {std::string(kChallenge), std::string(kChallenge)}, "401 Unauthorized"},
      {"second stale", {std::string(kChallenge), std::string(kChallenge) + ", stale=true"}, "registered"},
      {"third", {std::string(kChallenge), std::string(kChallenge) + ", stale=true", std::string(kChallenge) + ", stale=true"},
       "401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUdpPeer server;
    auto script = std::make_shared<Script>();
    // One 401 for each challenge, then a 200 that is reached if the user agent sends one more
    // REGISTER. "second stale" sends three and is registered. "second not stale" gives up after
    // two and "third" after three, leaving the 200 unused.
    for (const auto& ch : c.challenges)
      script->answers.push_back([ch](const SipMessage& m) {
        return respond(m, 401, "Unauthorized", {{"www-authenticate", ch}});
      });
    script->answers.push_back([](const SipMessage& m) { return respond(m, 200, "OK"); });
    serve(server, script);
    UaRunner ua;
    ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{0.05}));
    const RegState state = ua.register_account();
    // Both kinds of ending become one string, so a wrong outcome prints what happened instead.
    EXPECT_EQ(state.get<RegState::Registered>() ? "registered" : fail_text(state), c.outcome);
  }
}

TEST(ScriptedRegistrar, FailureTexts) {
  struct Case {
    // Each answer takes a different way to fail: a 401 with nothing to answer, a plain refusal
    // reported with its status, and a challenge from which no digest can be computed because the
    // realm is missing.
    std::function<std::string(const SipMessage&)> answer;
    std::string text;
  } cases[] = {
      {[](const SipMessage& m) { return respond(m, 401, "Unauthorized"); }, "401 without challenge"},
      {[](const SipMessage& m) { return respond(m, 403, "Forbidden"); }, "403 Forbidden"},
      {[](const SipMessage& m) { return respond(m, 407, "Proxy Auth", {{"proxy-authenticate", "Digest nonce=\"x\""}}); },
       "challenge has no realm"},
  };
  for (const auto& c : cases) {
    ScriptedUdpPeer server;
    auto script = std::make_shared<Script>();
    script->answers = {c.answer};
    serve(server, script);
    UaRunner ua;
    ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{0.05}));
    EXPECT_EQ(fail_text(ua.register_account()), c.text);
    // The text in the state and the one in the log must be the same, so that a user's report can
    // be found in the log.
    EXPECT_TRUE(ua.wait_log("[ERR] registration failed: " + c.text, 1s));
  }
}

// Behind a NAT the 2xx reveals another address: the Contact is updated once.
TEST(ScriptedRegistrar, ReceivedAndRportUpdateTheContact) {
  ScriptedUdpPeer server;
  auto script = std::make_shared<Script>();
  // Rewrites the Via in a copy of the request and builds the 200 from that copy, since
  // build_response takes the Via over as it stands.
  auto rewritten = [](const SipMessage& m, std::string_view addr, std::uint16_t port) {
    SipMessage copy = m;
    for (auto& h : copy.headers)
      if (h.name == "via") {
        const std::size_t rport = h.value.find(";rport");
        h.value.replace(rport, 6, fmt::format(";received={};rport={}", addr, port));
        // The top Via is the one that describes the user agent's own hop, so the search ends
        // there.
        break;
      }
    return respond(copy, 200, "OK");
  };
  script->answers = {[&](const SipMessage& m) { return rewritten(m, "203.0.113.5", 40000); },
                     [&](const SipMessage& m) { return rewritten(m, "203.0.113.6", 40001); }};
  serve(server, script);
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(server.port()), StartOptions{0.05}));
  ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
  EXPECT_TRUE(ua.wait_log("[REG] public address 203.0.113.5:40000, updating contact", 1s));
  const auto reqs = requests_of(server);
  ASSERT_EQ(reqs.size(), 2u);  // the second 2xx completes it even though it differs again
  EXPECT_EQ(reqs[1].header("contact"), "<sip:alice@203.0.113.5:40000>");
  // Just the Contact moves to the public address; the Via still names the local socket the request
  // leaves from.
  EXPECT_THAT(std::string(*reqs[1].header("via")), ::testing::HasSubstr("127.0.0.1"));
  EXPECT_EQ(ua.core()->registration.with([](const Registration& r) { return r.contact; }),
            "<sip:alice@203.0.113.5:40000>");
}

TEST(ScriptedRegistrar, UnregisterWithoutRegistrationSendsNothing) {
  ScriptedUdpPeer server;
  UaRunner ua;
  ASSERT_TRUE(ua.start(loopback_config(server.port())));
  // Succeeds although there is nothing to remove, so a caller need not check the state first.
  EXPECT_TRUE(ua.run(ua.ua().unregister()));
  EXPECT_EQ(server.received_count(), 0u);
  const UaEvent unregistered{UaEvent::Registration{RegState{RegState::Unregistered{}}}};
  // The event is still reported, so a listener sees the final state even when no request was
  // needed.
  EXPECT_TRUE(ua.wait_event([&](const UaEvent& e) { return e == unregistered; }, 1s));
}

TEST(ScriptedStun, AnsweredQueryGivesThePublicAddressAndSilenceIsReported) {
  ScriptedUdpPeer registrar;
  ScriptedUdpPeer stun;
  stun.set_handler([](ScriptedUdpPeer& p, const UdpDatagram& d) {
    // The STUN code reads unsigned bytes, while the datagram is held as a string; the span is a
    // view and copies nothing.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(d.bytes.data()), d.bytes.size());
    if (!sip::stun::is_stun(bytes)) return;
    // A Binding success response with XOR-MAPPED-ADDRESS 203.0.113.9:7000.
    std::string r(32, '\0');
    // The buffer holds a 20-byte header and one 12-byte attribute. These bytes set the type to
    // 0x0101, Binding success, and the length to 12, which excludes the header.
    r[0] = 0x01, r[1] = 0x01, r[3] = 12;
    // Copies the magic cookie and the transaction id from the request, bytes 4 to 19. An answer
    // with another id would not belong to the query.
    std::copy(d.bytes.begin() + 4, d.bytes.begin() + 20, r.begin() + 4);
    // The attribute header: type 0x0020 for XOR-MAPPED-ADDRESS, 8 bytes of value, family 0x01 for
    // IPv4.
    r[20] = 0x00, r[21] = 0x20, r[23] = 8, r[25] = 0x01;
    // The port is XORed with the upper half of the cookie: 7000 is 0x1B58, and with 0x2112 that
    // gives 0x3A4A, sent as 0x3A then 0x4A.
    const std::uint16_t port = 7000 ^ 0x2112;
    r[26] = static_cast<char>(port >> 8), r[27] = static_cast<char>(port & 0xff);
    const std::uint8_t ip[4] = {203, 0, 113, 9}, cookie[4] = {0x21, 0x12, 0xA4, 0x42};
    // The address is XORed byte by byte with the cookie, so 203 (0xCB) with 0x21 becomes 0xEA.
    for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<char>(ip[i] ^ cookie[i]);
    p.reply(r);
  });
  {
    UaRunner ua;
    UaConfig config = loopback_config(registrar.port());
    config.stun_server = "127.0.0.1:" + std::to_string(stun.port());
    ASSERT_TRUE(ua.start(config, StartOptions{0.1}));
    EXPECT_TRUE(ua.wait_log("[NET] STUN: public address 203.0.113.9:7000", 1s));
    // No REGISTER has been sent yet: the Contact takes the STUN result right from the start.
    EXPECT_EQ(ua.core()->contact(), "<sip:alice@203.0.113.9:7000>");
  }
  ScriptedUdpPeer silent;
  UaRunner ua;
  UaConfig config = loopback_config(registrar.port());
  config.stun_server = "127.0.0.1:" + std::to_string(silent.port());
  // The start succeeds although the STUN server is silent; that is reported in the log and does
  // not keep the user agent from running.
  ASSERT_TRUE(ua.start(config, StartOptions{0.1}));
  EXPECT_TRUE(ua.wait_log("[ERR] STUN server did not answer", 1s));
  // The error comes after the last try, so the count is final by now.
  EXPECT_EQ(silent.received_count(), 3u);
  // Each try has its own transaction id.
  const auto got = silent.received();
  // Bytes 8 to 19 of a STUN header are the transaction id, after type, length and cookie.
  EXPECT_NE(got[0].bytes.substr(8, 12), got[1].bytes.substr(8, 12));
}

TEST(ScriptedTcp, FramesSplitAndCoalescedAreDispatchedInOrder) {
  ScriptedTcpPeer server;
  UaRunner ua;
  UaConfig config = loopback_config(server.port());
  config.transport = TransportSetting::Tcp;
  ASSERT_TRUE(ua.start(config, StartOptions{0.05}));
  // send(0, ...) needs an accepted connection, so the test waits for the first one.
  ASSERT_TRUE(server.wait_connections(1, 2s));

  // Two OPTIONS arrive in pieces and together, with keep-alives in front;
  // each is answered once, in order.
  auto options = [&](int n) {
    // The number goes into branch, Call-ID and CSeq, so each request is a transaction of its own
    // and its answer is recognised by Call-ID.
    return fmt::format("OPTIONS sip:alice@test.local SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:{};branch=z9hG4bKo{}\r\n"
                       "From: <sip:srv>;tag=s\r\nTo: <sip:alice@test.local>\r\nCall-ID: o{}\r\nCSeq: {} OPTIONS\r\n"
                       "Content-Length: 0\r\n\r\n",
                       server.port(), n, n, n);
  };
  // The four keep-alive bytes come first and must be skipped without being taken for an empty
  // message.
  const std::string both = "\r\n\r\n" + options(1) + options(2);
  // Ten bytes are the keep-alive and "OPTION", so the first cut falls inside the method name. The
  // second falls in the From line, and the last piece holds the rest of the first message and the
  // whole second one.
  server.send(0, both.substr(0, 10));
  // The pause lets this piece arrive in a read of its own; sent back to back, the pieces could be
  // merged and the split would go untested.
  std::this_thread::sleep_for(20ms);
  server.send(0, both.substr(10, 100));
  std::this_thread::sleep_for(20ms);
  server.send(0, both.substr(110));
  auto first = server.next_sip_message(0, 2s);
  auto second = server.next_sip_message(0, 2s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(parse(*first).header("call-id"), "o1");
  EXPECT_EQ(parse(*second).header("call-id"), "o2");

  // A head that is not UTF-8 is framed anyway and does not hold up the next.
  const std::string bad = "OPTIONS sip:\xFF SIP/2.0\r\nCall-ID: bad\r\nVia: SIP/2.0/TCP h;branch=z9hG4bKb\r\n"
                          "Content-Length: 0\r\n\r\n";
  // Both messages go out in one write, so the good one is found only if the bad one's length was
  // still worked out correctly.
  server.send(0, bad + options(3));
  EXPECT_TRUE(ua.wait_log("[NET] TCP message head is not valid UTF-8", 2s));
  bool saw3 = false;
  // Looks at up to three messages, because the test leaves open whether the malformed request gets
  // an answer ahead of o3.
  for (int i = 0; i < 3 && !saw3; ++i)
    if (auto m = server.next_sip_message(0, 2s)) saw3 = parse(*m).header("call-id") == "o3";
  EXPECT_TRUE(saw3);

  // A message over 1 MiB is dropped as it arrives; the next one is read.
  server.send(0, "OPTIONS sip:x SIP/2.0\r\nContent-Length: 1100000\r\n\r\n" + std::string(1100000, 'x'));
  // 1,100,000 bytes exceed the limit of 1,048,576. The body must be discarded by its declared
  // length, or its bytes would be read as the start of the next message.
  std::this_thread::sleep_for(100ms);
  server.send(0, options(4));
  bool saw4 = false;
  for (int i = 0; i < 3 && !saw4; ++i)
    if (auto m = server.next_sip_message(0, 2s)) saw4 = parse(*m).header("call-id") == "o4";
  EXPECT_TRUE(saw4);
}

TEST(ScriptedTcp, ReconnectBacksOffAndSendsFailMeanwhile) {
  ScriptedTcpPeer server;
  UaRunner ua;
  UaConfig config = loopback_config(server.port());
  config.transport = TransportSetting::Tcp;
  ASSERT_TRUE(ua.start(config, StartOptions{0.1}));  // back-off 50 ms doubling
  ASSERT_TRUE(server.wait_connections(1, 2s));
  // Comes before the close. In the other order the first retry, due after 50 ms, could be accepted
  // and the user agent would leave the state under test.
  server.stop_accepting();
  server.close(0);
  EXPECT_TRUE(ua.wait_log("[NET] TCP connection to the server closed, reconnecting", 2s));
  const auto sent = ua.run(transport_send(ua.core(), ua.core()->server, std::string("x")));
  ASSERT_FALSE(sent);
  // A send while the connection is down fails at once with its reason; it is not held back until
  // the reconnect.
  EXPECT_EQ(sent.error().to_string(), "TCP reconnecting");
  // With no connection there is no local port to name, which is shown as 0.
  EXPECT_EQ(ua.core()->sip_port(), 0);
}

// A stop ends every task and closes the sockets: a new start binds the same
// fixed port at once.
TEST(ScriptedRegistrar, RestartBindsTheSameLocalPort) {
  ScriptedUdpPeer server;
  // Chosen once for all rounds, so the second and third have to bind exactly the port the one
  // before gave up.
  const std::uint16_t port = zp::test::free_port();
  for (int i = 0; i < 3; ++i) {
    UaRunner ua;
    UaConfig config = loopback_config(server.port());
    config.local_port = port;
    auto started = ua.start(config);
    ASSERT_TRUE(started) << started.error().to_string();
    EXPECT_EQ(ua.core()->sip_port(), port);
    // Stopped inside the round: the socket must be closed by the time the next round starts.
    ua.stop();
  }
}

TEST(ScriptedRegistrar, StartFailures) {
  // Plays two parts: the server address in the cases, and the owner of the port that the bind case
  // tries to take.
  ScriptedUdpPeer holder;
  struct Case {
    // Applied to a valid configuration. The first row blanks both fields and expects the server's
    // error, which fixes the order of the checks; a field with nothing but spaces counts as empty.
    std::function<void(UaConfig&)> change;
    std::string error;
  } cases[] = {
      {[](UaConfig& c) { c.server = "  "; c.username = ""; }, "server is required"},
      {[](UaConfig& c) { c.username = " "; }, "username is required"},
      {[&](UaConfig& c) { c.local_port = holder.port(); }, "failed to bind SIP socket: Address already in use"},
      {[](UaConfig& c) { c.server = "no-such-host.invalid"; }, "cannot resolve no-such-host.invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    UaRunner ua;
    UaConfig config = loopback_config(holder.port());
    c.change(config);
    auto r = ua.start(config);
    ASSERT_FALSE(r);
    // Compared as a prefix, because the text after "cannot resolve" comes from the system's
    // resolver and differs between platforms.
    EXPECT_THAT(r.error().to_string(), ::testing::StartsWith(c.error));
  }
}

}  // namespace
}  // namespace zp::ua

namespace zp::ua {
namespace {

// The keep-alive in real time: "\r\n\r\n" to the server every keepalive_secs
// from the start of the refresh, and none with 0.
TEST(ScriptedRegistrar, KeepAliveEveryPeriod) {
  // The 0 run uses the same steps and waiting time, so an empty list there means that keep-alives
  // are off, not that the test looked too early.
  for (const std::uint32_t period_s : {1u, 0u}) {
    SCOPED_TRACE(period_s);
    ScriptedUdpPeer server;
    auto script = std::make_shared<Script>();
    auto ok = [](const SipMessage& m) { return respond(m, 200, "OK", {{"expires", "3600"}}); };
    script->answers = {ok, ok};  // the registration, and its removal at the end
    serve(server, script);
    UaRunner ua;
    UaConfig config = loopback_config(server.port());
    config.keepalive_secs = period_s;
    ASSERT_TRUE(ua.start(config));
    ASSERT_TRUE(ua.register_account().get<RegState::Registered>());
    const auto registered_at = std::chrono::steady_clock::now();
    // Long enough for the keep-alives at 1 s and 2 s, and 0.7 s short of a third, so the count of
    // two holds on a slow machine too.
    std::this_thread::sleep_for(2300ms);
    std::vector<double> keepalives;
    // The script's handler ignores these datagrams, but the peer still records them with their
    // time of arrival.
    for (const auto& d : server.received())
      if (d.bytes == "\r\n\r\n") keepalives.push_back(std::chrono::duration<double>(d.at - registered_at).count());
    if (period_s == 0) {
      EXPECT_TRUE(keepalives.empty());
      continue;
    }
    ASSERT_EQ(keepalives.size(), 2u);
    // Each one is checked against the registration time, not the one before it, so drift between
    // the two would show in the second.
    EXPECT_NEAR(keepalives[0], 1.0, 0.3);
    EXPECT_NEAR(keepalives[1], 2.0, 0.3);
  }
}

}  // namespace
}  // namespace zp::ua
