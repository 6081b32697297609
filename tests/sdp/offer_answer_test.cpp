/*
 * Tests how SDP audio offers and answers are built, rendered and negotiated. The builders return
 * an Sdp, which the tests read as fields, as rendered lines, or after a trip through to_string and
 * parse. On the answering side usable_audio finds a section, negotiate picks a codec and payload
 * type from it, and audio_answer with laid_out_for shapes the reply. Session ids are random, so
 * expected texts take the id from the Sdp under test.
 */
#include "sdp/sdp.h"
#include "sdp/sdp_internal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zp::sdp {
namespace {

using Codecs = std::vector<CodecId>;
// Offers list codecs in this order, so the expected payload types 96 9 8 0 depend on it.
const Codecs kAllCodecs = {CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Stepping by 2 skips both CR and LF. For "a\r\nb\r\n" start goes 0, 3, 6, and 6 is the size, so
  // the check below passes; an unterminated last line would leave start short of it.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
  return lines;
}

// The session id of "zemtalPhone {id} {id} IN ..."; checks both are equal.
std::string session_id(const Sdp& sdp) {
  EXPECT_TRUE(sdp.origin);
  const std::string& o = sdp.origin.value_or("");
  // The 11-character name puts the first space at index 11, so first is 12 and the id fills 12 to
  // 21. The 12 characters from 22 on must be a space, the same ten characters and a space, so an
  // id of another length fails too.
  const std::size_t first = o.find(' ') + 1;
  const std::string id = o.substr(first, 10);
  EXPECT_EQ(o.substr(first + 10, 12), " " + id + " ") << o;
  return id;
}

// A failed parse is recorded but does not end the test; the caller carries on with an empty Sdp.
Sdp parse_ok(std::string_view body) {
  auto r = Sdp::parse(body);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : Sdp{};
}

using Choice = std::optional<std::pair<CodecId, std::uint8_t>>;

// What an answerer on IPv4 chooses: a codec of the usable audio section.
Choice choice_in(const Sdp& remote, std::span<const CodecId> accepted) {
  const auto audio = remote.usable_audio(AddressFamily::Ip4);
  // The first star unwraps the result, the second follows its pointer to a Media inside remote.
  // Without a usable section, negotiate is not called and the choice is empty.
  return audio ? Sdp::negotiate(**audio, accepted) : std::nullopt;
}

// Telephone events are offered once for each RTP clock rate in the codec list: 101 at 8000 for
// G722, PCMA and PCMU, and 97 at 48000 for Opus.
TEST(AudioOffer, DefaultOfferLineByLine) {
  const Sdp offer = Sdp::audio_offer(40000, "192.0.2.10", kAllCodecs);
  const std::string id = session_id(offer);
  ASSERT_EQ(id.size(), 10u);
  for (char c : id) EXPECT_TRUE(c >= '0' && c <= '9') << id;

  const std::vector<std::string> expected = {
      "v=0",
      "o=zemtalPhone " + id + " " + id + " IN IP4 192.0.2.10",
      "s=zemtalPhone",
      "c=IN IP4 192.0.2.10",
      "t=0 0",
      "m=audio 40000 RTP/AVP 96 9 8 0 101 97",
      "a=rtpmap:96 opus/48000/2",
      "a=fmtp:96 useinbandfec=1",
      "a=rtpmap:9 G722/8000",
      "a=rtpmap:8 PCMA/8000",
      "a=rtpmap:0 PCMU/8000",
      "a=rtpmap:101 telephone-event/8000",
      "a=fmtp:101 0-16",
      "a=rtpmap:97 telephone-event/48000",
      "a=fmtp:97 0-16",
      "a=ptime:20",
      "a=sendrecv",
  };
  const std::vector<std::string> lines = lines_of(offer.to_string());
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    EXPECT_EQ(lines[i], expected[i]);
  }

  ASSERT_EQ(offer.media.size(), 1u);
  EXPECT_EQ(offer.media[0].connection, std::nullopt);  // session-level only
}

// Codecs keep the order of the list and the event formats follow them: PCMU, Opus gives 0, 96,
// 101, 97. Format 101 is there even for an empty list, while 97 needs Opus in it.
TEST(AudioOffer, PayloadTypesFollowTheCodecList) {
  struct Case {
    std::string_view name;
    Codecs codecs;
    std::vector<std::uint8_t> fmts;
    std::vector<std::string> attrs;
  } cases[] = {
      {"empty", {}, {101}, {"rtpmap:101 telephone-event/8000", "fmtp:101 0-16", "ptime:20", "sendrecv"}},
      {"G722, PCMU",
       {CodecId::G722, CodecId::Pcmu},
       {9, 0, 101},
       {"rtpmap:9 G722/8000", "rtpmap:0 PCMU/8000", "rtpmap:101 telephone-event/8000", "fmtp:101 0-16",
        "ptime:20", "sendrecv"}},
      {"PCMU, Opus",
       {CodecId::Pcmu, CodecId::Opus},
       {0, 96, 101, 97},
       {"rtpmap:0 PCMU/8000", "rtpmap:96 opus/48000/2", "fmtp:96 useinbandfec=1",
        "rtpmap:101 telephone-event/8000", "fmtp:101 0-16", "rtpmap:97 telephone-event/48000", "fmtp:97 0-16",
        "ptime:20", "sendrecv"}},
      {"Opus alone",
       {CodecId::Opus},
       {96, 101, 97},
       {"rtpmap:96 opus/48000/2", "fmtp:96 useinbandfec=1", "rtpmap:101 telephone-event/8000",
        "fmtp:101 0-16", "rtpmap:97 telephone-event/48000", "fmtp:97 0-16", "ptime:20", "sendrecv"}},
      {"PCMA",
       {CodecId::Pcma},
       {8, 101},
       {"rtpmap:8 PCMA/8000", "rtpmap:101 telephone-event/8000", "fmtp:101 0-16", "ptime:20", "sendrecv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sdp offer = Sdp::audio_offer(5004, "192.0.2.1", c.codecs);
    ASSERT_EQ(offer.media.size(), 1u);
    const Media& m = offer.media[0];
    EXPECT_EQ(m.media, "audio");
    EXPECT_EQ(m.port, 5004);
    EXPECT_EQ(m.proto, "RTP/AVP");
    EXPECT_EQ(m.fmts, c.fmts);
    EXPECT_EQ(m.attrs, c.attrs);
    EXPECT_EQ(offer.session, "zemtalPhone");
    EXPECT_EQ(offer.connection, "IN IP4 192.0.2.1");
  }
}

TEST(AudioOffer, ReadsBackThroughTheParser) {
  const Sdp offer = Sdp::audio_offer(40000, "192.0.2.10", kAllCodecs);
  const Sdp parsed = parse_ok(offer.to_string());
  EXPECT_EQ(parsed, offer);
  EXPECT_EQ(parsed.connection_addr(&parsed.media[0]), "192.0.2.10");
  const Media& m = parsed.media[0];
  EXPECT_EQ(m.telephone_event_pt_at(8000), 101);
  EXPECT_EQ(m.telephone_event_pt_at(48000), 97);
  EXPECT_EQ(m.direction(), "sendrecv");
  // The answerer takes the first of our codecs it accepts.
  EXPECT_EQ(choice_in(parsed, Codecs{CodecId::Pcmu, CodecId::G722}),
            std::pair(CodecId{CodecId::G722}, std::uint8_t{9}));
  EXPECT_EQ(choice_in(parsed, kAllCodecs), std::pair(CodecId{CodecId::Opus}, std::uint8_t{96}));
}

TEST(AudioOffer, AddressFamilyFollowsTheAddress) {
  struct Case {
    std::string_view address;
    std::string_view family;
  } cases[] = {
      {"192.0.2.10", "IP4"},  {"2001:db8::1", "IP6"},      {"::1", "IP6"},
      {"fe80::1%en0", "IP6"}, {"::ffff:192.0.2.1", "IP6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string tail = std::string(c.family) + " " + std::string(c.address);
    const Codecs codecs = {CodecId::Pcmu};
    for (const Sdp& sdp : {Sdp::audio_offer(5004, c.address, codecs),
                           Sdp::audio_answer(5004, c.address, CodecId::Pcmu, 0, std::nullopt)}) {
      const std::string id = session_id(sdp);
      EXPECT_EQ(sdp.origin, "zemtalPhone " + id + " " + id + " IN " + tail);
      EXPECT_EQ(sdp.connection, "IN " + tail);
      const Sdp parsed = parse_ok(sdp.to_string());
      EXPECT_EQ(parsed.connection_addr(&parsed.media[0]), c.address);
    }
  }
}

TEST(AudioOffer, EveryDescriptionDrawsANewSessionId) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.insert(session_id(Sdp::audio_offer(5004, "192.0.2.1", kAllCodecs)));
    ids.insert(session_id(Sdp::audio_answer(5004, "192.0.2.1", CodecId::Pcmu, 0, std::nullopt)));
  }
  // A set drops repeats, so one repeated id would leave fewer than 40. Among 40 uniform draws from
  // 10^10 values there are 780 pairs, so a chance repeat is about 1 in 13 million.
  EXPECT_EQ(ids.size(), 40u);
}

// An id is ten characters of text with leading zeros kept; a number printed at its natural width
// would sometimes be shorter. A given digit misses the front in 1000 uniform draws with a chance
// of 0.9^1000, far too small to make the test flaky.
TEST(RandomSessionId, TenUniformDigits) {
  std::set<char> leading, seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = internal::random_session_id();
    ASSERT_EQ(id.size(), 10u);
    for (char c : id) {
      ASSERT_TRUE(c >= '0' && c <= '9') << id;
      seen.insert(c);
    }
    leading.insert(id.front());
  }
  // Every digit, '0' included, turns up in front in 1000 draws.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(leading.size(), 10u);
}

// Opus has no static number and is left out without disturbing the rest: PCMU, Opus, G722 gives 0,
// 9.
TEST(StaticPayloadTypes, ListOrderWithoutOpus) {
  EXPECT_EQ(internal::static_payload_types(kAllCodecs), (std::vector<std::uint8_t>{9, 8, 0}));
  EXPECT_EQ(internal::static_payload_types(Codecs{CodecId::Pcmu, CodecId::Opus, CodecId::G722}),
            (std::vector<std::uint8_t>{0, 9}));
  EXPECT_TRUE(internal::static_payload_types(Codecs{CodecId::Opus}).empty());
  EXPECT_TRUE(internal::static_payload_types(Codecs{}).empty());
}

// build_audio_sdp copies the given names, numbers and parameters as they are, so made-up formats
// will do. It adds ptime and sendrecv but no telephone events, which have to be among the formats.
// An fmtp line is written only when the third member is set, right after the rtpmap of the same
// format.
TEST(BuildAudioSdp, FormatsThenPtimeAndDirection) {
  const std::vector<PayloadFormat> formats = {
      {"L16/16000", 120, std::nullopt},
      {"x/1", 0, "a=b; c"},
  };
  const Sdp sdp = internal::build_audio_sdp("203.0.113.4", 9, formats);
  ASSERT_EQ(sdp.media.size(), 1u);
  EXPECT_EQ(sdp.media[0].port, 9);
  EXPECT_EQ(sdp.media[0].fmts, (std::vector<std::uint8_t>{120, 0}));
  EXPECT_EQ(sdp.media[0].attrs, (std::vector<std::string>{"rtpmap:120 L16/16000", "rtpmap:0 x/1",
                                                          "fmtp:0 a=b; c", "ptime:20", "sendrecv"}));
  EXPECT_EQ(sdp.connection, "IN IP4 203.0.113.4");
}

// event carries the clock rate and payload type of the telephone events, and nullopt leaves them
// out. Only Opus and the events get an fmtp line.
TEST(AudioAnswer, OneCodecAndOptionalTelephoneEvents) {
  struct Case {
    std::string_view name;
    CodecId codec;
    std::uint8_t pt;
    std::optional<TelephoneEvent> event;
    std::vector<std::uint8_t> fmts;
    std::vector<std::string> attrs;
  } cases[] = {
      {"Opus at 111 with events at 110",
       CodecId::Opus,
       111,
       TelephoneEvent{48000, 110},
       {111, 110},
       {"rtpmap:111 opus/48000/2", "fmtp:111 useinbandfec=1", "rtpmap:110 telephone-event/48000",
        "fmtp:110 0-16", "ptime:20", "sendrecv"}},
      {"PCMU at 0", CodecId::Pcmu, 0, std::nullopt, {0}, {"rtpmap:0 PCMU/8000", "ptime:20", "sendrecv"}},
      {"G722 with events",
       CodecId::G722,
       9,
       TelephoneEvent{8000, 101},
       {9, 101},
       {"rtpmap:9 G722/8000", "rtpmap:101 telephone-event/8000", "fmtp:101 0-16", "ptime:20", "sendrecv"}},
      // The offerer's number is used even for a static codec.
      {"PCMA at 100",
       CodecId::Pcma,
       100,
       std::nullopt,
       {100},
       {"rtpmap:100 PCMA/8000", "ptime:20", "sendrecv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sdp answer = Sdp::audio_answer(6000, "192.0.2.20", c.codec, c.pt, c.event);
    ASSERT_EQ(answer.media.size(), 1u);
    EXPECT_EQ(answer.media[0].port, 6000);
    EXPECT_EQ(answer.media[0].proto, "RTP/AVP");
    EXPECT_EQ(answer.media[0].fmts, c.fmts);
    EXPECT_EQ(answer.media[0].attrs, c.attrs);
    EXPECT_EQ(answer.session, "zemtalPhone");
    EXPECT_EQ(answer.connection, "IN IP4 192.0.2.20");
    // Negotiating our own answer gives back the chosen codec.
    EXPECT_EQ(choice_in(parse_ok(answer.to_string()), kAllCodecs), std::pair(c.codec, c.pt));
  }
}

// The answer needs one m= line for each offered one, in the same order, or the offerer could not
// match them up. A section we do not use gets port 0 and keeps its media, protocol and formats;
// the used one gets our port and just the chosen codec.
TEST(AnswerLaidOutForTheOffer, OneLinePerOfferedOneOursInTheOfferedProto) {
  struct Case {
    std::string_view name;
    std::string_view offer;
    std::vector<std::string> m_lines;  // of the answer, in order
  } cases[] = {
      {"one plain section", "m=audio 4000 RTP/AVP 0 101\n", {"m=audio 6000 RTP/AVP 0"}},
      {"feedback answered with feedback", "m=audio 4000 RTP/AVPF 0\n", {"m=audio 6000 RTP/AVPF 0"}},
      {"best effort: answered on the plain section",
       "m=audio 4000 RTP/SAVP 0 8\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\nm=audio 4002 RTP/AVP 0 8\n",
       {"m=audio 0 RTP/SAVP 0 8", "m=audio 6000 RTP/AVP 0"}},
      {"audio then video", "m=audio 4000 RTP/AVP 0\nm=video 5000 RTP/AVP 96\n",
       {"m=audio 6000 RTP/AVP 0", "m=video 0 RTP/AVP 96"}},
      {"a section without formats is rejected with one", "m=image 5000 udptl t38\nm=audio 4000 RTP/AVP 0\n",
       {"m=image 0 udptl 0", "m=audio 6000 RTP/AVP 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sdp offer = parse_ok("c=IN IP4 192.0.2.1\n" + std::string(c.offer));
    // used points into offer.media, so offer has to outlive it.
    const auto used = offer.usable_audio(AddressFamily::Ip4);
    ASSERT_TRUE(used);
    // audio_answer builds a single RTP/AVP section; laid_out_for moves it to the place of the used
    // one and takes over its protocol, such as RTP/AVPF. For the image section the parser kept no
    // format, since t38 is not a number, so laid_out_for fills in 0.
    const Sdp answer = Sdp::audio_answer(6000, "192.0.2.20", CodecId::Pcmu, 0, std::nullopt).laid_out_for(offer, **used);
    std::vector<std::string> m_lines;
    for (const std::string& line : lines_of(answer.to_string()))
      if (line.starts_with("m=")) m_lines.push_back(line);
    EXPECT_EQ(m_lines, c.m_lines);
    // Only our section carries attributes; the session's address is ours.
    for (const Media& m : answer.media) EXPECT_EQ(m.attrs.empty(), m.port == 0);
    EXPECT_EQ(answer.connection, "IN IP4 192.0.2.20");
  }
}

// negotiate goes through the remote formats in m= order and takes the first that stands for an
// accepted codec. An rtpmap outranks the static meaning of a number: 0 mapped to PCMA/8000 gives
// Pcma at 0. A mapping it does not know, such as PCMA/16000 on 8, skips the format instead of
// falling back to the static codec.
TEST(Negotiate, RemoteOrderDecides) {
  const auto pick = [](CodecId c, std::uint8_t pt) { return Choice(std::pair(c, pt)); };
  struct Case {
    std::string_view name;
    std::string_view body;
    Codecs accepted;
    Choice choice;
  } cases[] = {
      {"static numbers",
       "m=audio 4000 RTP/AVP 8 0 101\n",
       {CodecId::Pcmu, CodecId::Pcma},
       pick(CodecId::Pcma, 8)},
      {"G722 static", "m=audio 4000 RTP/AVP 9 0\n", kAllCodecs, pick(CodecId::G722, 9)},
      {"opus not accepted",
       "m=audio 4000 RTP/AVP 111 0\na=rtpmap:111 opus/48000/2\n",
       {CodecId::Pcmu},
       pick(CodecId::Pcmu, 0)},
      {"opus accepted",
       "m=audio 4000 RTP/AVP 111 0\na=rtpmap:111 opus/48000/2\n",
       {CodecId::Opus, CodecId::Pcmu},
       pick(CodecId::Opus, 111)},
      {"opus upper case",
       "m=audio 4000 RTP/AVP 111 0\na=rtpmap:111 OPUS/48000/2\n",
       {CodecId::Opus},
       pick(CodecId::Opus, 111)},
      {"local order plays no part",
       "m=audio 4000 RTP/AVP 0 111\na=rtpmap:111 opus/48000/2\n",
       {CodecId::Opus, CodecId::Pcmu},
       pick(CodecId::Pcmu, 0)},
      {"rtpmap overrides static number", "m=audio 4000 RTP/AVP 0\na=rtpmap:0 PCMA/8000\n", kAllCodecs,
       pick(CodecId::Pcma, 0)},
      {"rtpmap on static number not accepted",
       "m=audio 4000 RTP/AVP 0 8\na=rtpmap:0 PCMA/8000\n",
       {CodecId::Pcmu},
       std::nullopt},
      {"unknown rtpmap skipped", "m=audio 4000 RTP/AVP 8 0\na=rtpmap:8 PCMA/16000\n", kAllCodecs,
       pick(CodecId::Pcmu, 0)},
      {"dynamic without rtpmap", "m=audio 4000 RTP/AVP 96 3 18\n", kAllCodecs, std::nullopt},
      {"telephone-event only", "m=audio 4000 RTP/AVP 101\na=rtpmap:101 telephone-event/8000\n", kAllCodecs,
       std::nullopt},
      {"rejected stream", "m=audio 0 RTP/AVP 0\n", kAllCodecs, std::nullopt},
      {"first active section", "m=audio 0 RTP/AVP 0\nm=audio 4002 RTP/AVP 8\n", kAllCodecs,
       pick(CodecId::Pcma, 8)},
      {"later sections never looked at",
       "m=audio 4000 RTP/AVP 8\nm=audio 4002 RTP/AVP 0\n",
       {CodecId::Pcmu},
       std::nullopt},
      {"video ignored", "m=video 4000 RTP/AVP 0\n", kAllCodecs, std::nullopt},
      {"nothing accepted", "m=audio 4000 RTP/AVP 0 8 9\n", {}, std::nullopt},
      {"no media", "v=0\n", kAllCodecs, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bodies carry no c= line, which usable_audio accepts. Rejected, video-only and empty
    // bodies already stop there. With 8 in the first section and 0 in the second, only the first
    // reaches negotiate, so accepting just PCMU finds nothing.
    EXPECT_EQ(choice_in(parse_ok(c.body), c.accepted), c.choice);
  }
}

}  // namespace
}  // namespace zp::sdp
