/*
 * Exercises Core operations by direct calls, then checks return values, events drained from the
 * channel, or state inside the Core. Guarded state such as the call slot and the remembered final
 * responses is reached through with() and a lambda. Remembered responses are keyed by
 * server_transaction, so a test finds an entry again by building the same INVITE a second time.
 * Each fixture lives for one test or one table row, so no state carries over.
 */
#include "ua/core.h"
#include "ua/core_fixture.h"
#include "ua/registration.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace zp::ua {
namespace {

using test::config_for;
using test::CoreFixture;
using ::testing::ElementsAre;

TEST(UaConfig, Defaults) {
  const UaConfig c;
  EXPECT_TRUE(c.server.empty() && c.username.empty() && c.password.empty());
  EXPECT_THAT(c.codecs, ElementsAre(CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu));
  EXPECT_EQ(c.expires, 3600u);
  EXPECT_EQ(c.keepalive_secs, 25u);
  EXPECT_EQ(c.default_port, 5060);
  EXPECT_EQ(c.local_port, 0);
  EXPECT_TRUE(c.rport);
  EXPECT_TRUE(c.dsp.echo_cancel && c.dsp.noise_suppress && !c.dsp.auto_gain && !c.dsp.vad);
  EXPECT_EQ(c.transport, TransportSetting::Udp);
  EXPECT_EQ(c.deny, DenySetting::Off);
  EXPECT_EQ(c.dtmf, DtmfSetting::Auto);
  // The optional fields start unset, which keeps "not configured" apart from a real value such as
  // port 0.
  EXPECT_FALSE(c.domain || c.auth_username || c.display_name || c.stun_server || c.nameserver || c.forward ||
               c.rtp_ports || c.rtp_fallback_port || c.input_device || c.output_device || c.record_dir);
  ASSERT_TRUE(c.controls);
  EXPECT_EQ(c.controls->speaker_volume.load(), 1.0f);
  EXPECT_FALSE(c.controls->record);
}

// Off lets everyone through and All refuses even a listed caller. NotInHistory compares the user
// part with the allowed list: letter case is ignored, and +44 20 7946 0958 matches 02079460958
// despite the different prefix. The short number 123 does not match 0123, an empty entry does not
// admit an empty user, and a caller that does not parse is denied.
TEST(CoreDenied, Rules) {
  struct Case {
    DenySetting deny;
    std::vector<std::string> allowed;
    std::string_view caller;
    bool denied;
  } cases[] = {
      {DenySetting::Off, {}, "sip:anyone@h", false},
      {DenySetting::All, {"anyone"}, "sip:anyone@h", true},
      {DenySetting::All, {}, "sip:host:notaport", true},
      {DenySetting::NotInHistory, {}, "sip:alice@h", true},
      {DenySetting::NotInHistory, {"Alice"}, "sip:alice@h", false},
      {DenySetting::NotInHistory, {"+44 20 7946 0958"}, "sip:02079460958@h", false},
      {DenySetting::NotInHistory, {"123"}, "sip:0123@h", true},
      {DenySetting::NotInHistory, {"123"}, "sip:123@h", false},
      {DenySetting::NotInHistory, {""}, "sip:@h", true},
      {DenySetting::NotInHistory, {"bob", "alice"}, "sip:alice@h", false},
      {DenySetting::NotInHistory, {"alice"}, "not a uri:x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    UaConfig config = config_for();
    config.deny = c.deny;
    CoreFixture f(config);
    // The list is set through Ua but the question is put to the Core, so the two must share state
    // for a row to pass.
    Ua(f.core).set_allowed(c.allowed);
    EXPECT_EQ(f.core->denied(c.caller), c.denied);
  }
}

// The order of the events matters as well as their content: each ending gives a log line, then the
// state change. The status code appears in parentheses only when there is one.
TEST(Core, CallEndedLogsBeforeTheCallEvent) {
  CoreFixture f(config_for());
  f.core->call_ended("Declined", 486);
  f.core->call_ended("Hung up", std::nullopt);
  EXPECT_THAT(f.drain(),
              ElementsAre(UaEvent{UaEvent::Log{"[CALL] ended: Declined (486)"}},
                          UaEvent{UaEvent::Call{CallState{CallState::Ended{"Declined", 486}}}},
                          UaEvent{UaEvent::Log{"[CALL] ended: Hung up"}},
                          UaEvent{UaEvent::Call{CallState{CallState::Ended{"Hung up", std::nullopt}}}}));
}

// An INVITE of that Call-ID in the transaction of that branch (by default
// one of its own).
SipMessage invite_in(std::string_view call_id, std::string_view branch = "", std::string_view tag = "f") {
  // Without a branch the Call-ID supplies it, so "a" gives z9hG4bK-a and different Call-IDs fall
  // into different transactions. Equal arguments give an equal message, which lets later lookups
  // rebuild the key. The parse result is dereferenced unchecked, so arguments must keep the text a
  // valid message.
  return *SipMessage::parse(fmt::format(
      "INVITE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch={}\r\nFrom: <sip:b@h>;tag={}\r\n"
      "To: <sip:a@h>\r\nCall-ID: {}\r\nCSeq: 1 INVITE\r\n\r\n",
      branch.empty() ? fmt::format("z9hG4bK-{}", call_id) : std::string(branch), tag, call_id));
}

TEST(Core, RememberFinalReplacesAndExpires) {
  CoreFixture f(config_for(), false, 0.01);  // 32 s become 320 ms
  const Endpoint to(asio::ip::make_address("127.0.0.1"), 9);
  const SipMessage a = invite_in("a");
  f.core->remember_final(a, "first", to);
  f.core->remember_final(a, "second", to);
  // A second final for the same transaction overwrites the first, leaving one entry. A failed
  // ASSERT inside the lambda leaves only the lambda, not the test.
  f.core->remembered_finals.with([&](auto& m) {
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(server_transaction(a)).bytes, "second");
  });
  // 330 ms is just past the scaled lifetime of 320 ms. The map is inspected after b has been
  // stored, so the test does not require a to disappear without a further call.
  std::this_thread::sleep_for(std::chrono::milliseconds(330));
  const SipMessage b = invite_in("b");
  f.core->remember_final(b, "x", to);
  f.core->remembered_finals.with([&](auto& m) {
    EXPECT_EQ(m.count(server_transaction(a)), 0u);
    EXPECT_EQ(m.count(server_transaction(b)), 1u);
  });
}

TEST(Core, RememberedFinalsOfOneCallIdAreKeptPerTransaction) {
  CoreFixture f(config_for());
  const Endpoint to(asio::ip::make_address("127.0.0.1"), 9);
  // Another caller reusing the Call-ID, and the same caller's next INVITE.
  const SipMessage first = invite_in("same", "z9hG4bK1", "bob");
  // Branch and From tag both differ from the first INVITE while the Call-ID is the same; keying by
  // Call-ID alone would let this response replace bob's.
  const SipMessage other = invite_in("same", "z9hG4bK2", "carol");
  f.core->remember_final(first, "486 to bob", to);
  f.core->remember_final(other, "603 to carol", to);
  f.core->remembered_finals.with([&](auto& m) {
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(server_transaction(first)).bytes, "486 to bob");
    EXPECT_EQ(m.at(server_transaction(other)).bytes, "603 to carol");
  });
}

TEST(Core, RememberedFinalsStayWithinTheirBounds) {
  CoreFixture f(config_for());
  const Endpoint to(asio::ip::make_address("127.0.0.1"), 9);
  // A flood of large refusals: the oldest go, the newest stay.
  const std::string large(20 * 1024, 'x');
  // 200 bodies of 20 KiB come to 4000 KiB before keys are counted, enough to push the earliest
  // entries out.
  for (int i = 0; i < 200; ++i) f.core->remember_final(invite_in(fmt::format("big-{}", i)), large, to);
  f.core->remembered_finals.with([&](auto& m) {
    std::size_t total = 0;
    // Keys count towards the byte limit along with the bodies.
    for (const auto& [id, final] : m) total += id.size() + final.bytes.size();
    EXPECT_LE(total, kMaxRememberedBytes);
    EXPECT_EQ(m.count(server_transaction(invite_in("big-199"))), 1u);
    EXPECT_EQ(m.count(server_transaction(invite_in("big-0"))), 0u);
  });
  // Many of one Call-ID, as a caller that keeps reusing it would leave.
  for (int i = 0; i < 1000; ++i)
    f.core->remember_final(invite_in("small", fmt::format("z9hG4bK{}", i)), "486", to);
  // With bodies of three bytes the limit on the number of entries is the one reached. Only the
  // branch varies here, so it alone is enough to make separate entries, and the newest survives
  // while the first is evicted.
  f.core->remembered_finals.with([&](auto& m) {
    EXPECT_EQ(m.size(), kMaxRememberedFinals);
    EXPECT_EQ(m.count(server_transaction(invite_in("small", "z9hG4bK999"))), 1u);
    EXPECT_EQ(m.count(server_transaction(invite_in("small", "z9hG4bK0"))), 0u);
  });
}

// Takes the call slot from Incoming to Active to Idle. The slot is filled by hand, so no call has
// to be set up over the network.
TEST(Core, RingingAndTakeActive) {
  CoreFixture f(config_for());
  WaitingCall call;
  call.invite = *sip::message::SipMessage::parse(
      "INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nCall-ID: abc\r\nCSeq: 1 INVITE\r\n\r\n");
  // Another call with the same Call-ID is another transaction.
  const auto other = *sip::message::SipMessage::parse(
      "INVITE sip:a SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK2\r\nCall-ID: abc\r\nCSeq: 1 INVITE\r\n\r\n");
  // The key has to be computed before the next statement moves the call, and its INVITE, into the
  // slot.
  const std::string ringing = server_transaction(call.invite);
  f.core->call_slot.with([&](CallSlot& s) { s.value = CallSlot::Incoming{std::move(call)}; });
  EXPECT_TRUE(f.core->ringing(ringing));
  EXPECT_FALSE(f.core->ringing(server_transaction(other)));
  // Only an active call can be taken; the attempt must leave an incoming one in place, as the next
  // line confirms.
  EXPECT_FALSE(Ua(f.core).take_active());
  EXPECT_TRUE(f.core->ringing(ringing));  // still ringing

  Dialog d;
  d.call_id = "abc";
  d.local_cseq = 5;
  f.core->call_slot.with([&](CallSlot& s) { s.value = CallSlot::Active{nullptr, std::move(d)}; });
  EXPECT_FALSE(f.core->ringing(ringing));
  // The number is raised first and then returned, so 5 gives 6. A Call-ID that is not the active
  // dialog's yields nothing and leaves the counter alone, which is why the taken dialog still
  // holds 6.
  EXPECT_EQ(f.core->bump_dialog_cseq("abc"), 6u);
  EXPECT_EQ(f.core->bump_dialog_cseq("other"), std::nullopt);
  auto taken = Ua(f.core).take_active();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->dialog.local_cseq, 6u);
  // Taking the call hands its dialog to the caller and frees the slot.
  EXPECT_TRUE(f.core->call_slot.with([](CallSlot& s) { return s.get<CallSlot::Idle>() != nullptr; }));
}

TEST(Core, RequestsAndIdentity) {
  UaConfig config = config_for("pbx.example.com:5080", "alice");
  config.display_name = "  Alice Smith ";
  CoreFixture f(config);
  const auto port = f.core->sip_port();
  ASSERT_NE(port, 0);
  // The server's port 5080 is left out of the address of record, while the Contact carries the
  // port of the local socket. The display name is trimmed and quoted.
  EXPECT_EQ(f.core->aor(), "sip:alice@pbx.example.com");
  EXPECT_EQ(f.core->local_name_addr(), "\"Alice Smith\" <sip:alice@pbx.example.com>");
  EXPECT_EQ(f.core->contact(), fmt::format("<sip:alice@127.0.0.1:{}>", port));

  const auto a = f.core->new_request(Method::Options, "sip:x", "<f>", "<t>", "cid", 7);
  const auto b = f.core->new_request(Method::Options, "sip:x", "<f>", "<t>", "cid", 7);
  // Identical arguments must still give different Via headers, because each request needs a branch
  // of its own to count as a new transaction.
  EXPECT_NE(a.header("via"), b.header("via"));
  EXPECT_TRUE(std::regex_match(std::string(*a.header("via")),
                               std::regex(fmt::format("SIP/2.0/UDP 127\\.0\\.0\\.1:{};rport;branch=z9hG4bK[a-z0-9]{{16}}", port))));
  // Comparing everything from Max-Forwards to the end fixes the order of the headers and shows
  // that none follows User-Agent.
  EXPECT_EQ(a.serialize().substr(a.serialize().find("Max-Forwards")),
            "Max-Forwards: 70\r\nFrom: <f>\r\nTo: <t>\r\nCall-ID: cid\r\nCSeq: 7 OPTIONS\r\n"
            "User-Agent: zemtalPhone/0.5.0\r\n\r\n");

  // The public address goes into the Contact, never into the Via.
  f.core->public_addr.set(Endpoint(asio::ip::make_address("203.0.113.5"), 40000));
  EXPECT_EQ(f.core->contact(), "<sip:alice@203.0.113.5:40000>");
  EXPECT_NE(f.core->new_request(Method::Bye, "u", "f", "t", "c", 1).header("via")->find("127.0.0.1"),
            std::string_view::npos);

  Dialog d;
  d.call_id = "c1";
  d.local = "<sip:alice@h>;tag=1";
  d.remote = "<sip:bob@h>;tag=2";
  d.remote_target = "sip:bob@10.0.0.2";
  d.route_set = {"<sip:p1;lr>", "<sip:p2;lr>"};
  d.local_cseq = 10;
  // The dialog is modified: its local_cseq goes from 10 to 11 and the BYE carries the new value.
  const auto bye = f.core->dialog_request(d, Method::Bye);
  EXPECT_EQ(d.local_cseq, 11u);
  EXPECT_EQ(bye.header("cseq"), "11 BYE");
  EXPECT_THAT(bye.header_values("route"), ElementsAre("<sip:p1;lr>", "<sip:p2;lr>"));
  // Third from the end is user-agent, so the two Route headers were appended after it. Names are
  // stored in lower case, although serialize writes User-Agent.
  EXPECT_EQ(bye.headers[bye.headers.size() - 3].name, "user-agent");
}

TEST(Core, TcpAndNoRportAndIpv6Domain) {
  UaConfig config = config_for("[2001:db8::5]:5070", "bob");
  config.rport = false;
  config.display_name = "   ";
  CoreFixture f(config, /*tcp=*/true);
  // With TCP the port comes from the connection's local address, not from the UDP socket the
  // fixture has also bound.
  EXPECT_EQ(f.core->sip_port(), 0);  // no TCP connection address yet
  f.core->tcp->local_addr.set(Endpoint(asio::ip::make_address("127.0.0.1"), 40123));
  EXPECT_EQ(f.core->sip_port(), 40123);
  const auto via = std::string(*f.core->new_request(Method::Register, "u", "f", "t", "c", 1).header("via"));
  // Here branch follows the port directly, which shows that rport = false removes the parameter.
  EXPECT_TRUE(via.starts_with("SIP/2.0/TCP 127.0.0.1:40123;branch=z9hG4bK")) << via;
  EXPECT_EQ(f.core->contact(), "<sip:bob@127.0.0.1:40123;transport=tcp>");
  // The IPv6 brackets stay and the port 5070 goes. A display name of blanks counts as none, so no
  // empty quotes appear below.
  EXPECT_EQ(f.core->aor(), "sip:bob@[2001:db8::5]");
  EXPECT_EQ(f.core->local_name_addr(), "<sip:bob@[2001:db8::5]>");
}

TEST(Core, RegistrationIdentityAndMediaParams) {
  CoreFixture f(config_for());
  const auto [call_id, from_tag] =
      f.core->registration.with([](const Registration& r) { return std::pair{r.call_id, r.from_tag}; });
  EXPECT_TRUE(std::regex_match(call_id, std::regex("[a-z0-9]{16}@127\\.0\\.0\\.1")));
  EXPECT_TRUE(std::regex_match(from_tag, std::regex("[a-z0-9]{8}")));
  EXPECT_LE(f.core->cseq_counter.load(), 65535u);

  const Endpoint remote(asio::ip::make_address("10.0.0.2"), 4000);
  // remote_user is the user part of the URI. When the URI does not parse or has no user, the whole
  // string stands in, so the field is not left empty.
  EXPECT_EQ(f.core->media_params(remote, CodecId::Pcma, 8, std::nullopt, "sip:bob@h").remote_user, "bob");
  EXPECT_EQ(f.core->media_params(remote, CodecId::Pcma, 8, std::nullopt, "sip:h:port").remote_user, "sip:h:port");
  EXPECT_EQ(f.core->media_params(remote, CodecId::Pcma, 8, std::nullopt, "sip:h").remote_user, "sip:h");
  const auto p = f.core->media_params(remote, CodecId::Opus, 111, TelephoneEvent{48000, 110}, "sip:bob@h");
  EXPECT_EQ(util::to_endpoint(p.remote), remote);
  EXPECT_EQ(p.codec, CodecId::Opus);
  EXPECT_EQ(p.payload_type, 111);
  // The media side gets the same controls object as the config, so a change made through one is
  // seen through the other.
  EXPECT_EQ(p.controls, f.core->config.controls);
}

// The delay is four fifths of the granted time, rounded down: 27 gives 21.6 and so 21. It is at
// least 1, since a grant of 1 would otherwise round to 0, and a grant of 0 gives 20.
TEST(Registration, RefreshDelay) {
  struct Case {
    std::uint32_t granted, delay;
  } cases[] = {{3600, 2880}, {60, 48}, {27, 21}, {26, 20}, {25, 20}, {0, 20},
               // A binding shorter than 20 s is refreshed before it lapses.
               {24, 19}, {20, 16}, {10, 8}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granted);
    EXPECT_EQ(refresh_delay_s(c.granted), c.delay);
  }
}

}  // namespace
}  // namespace zp::ua
