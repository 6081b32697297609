/*
 * Tests reading SDP text into the Sdp model, writing it back, and the questions the model answers.
 * parse_ok turns text into a model for the checks on fields, to_string, connection_addr and
 * usable_audio; the Media lookups run on sections built by hand with media_with. Parsing passes
 * over odd lines and drops what the model has no place for, so a rendered description may differ
 * from its source text but must parse to the same model. usable_audio picks the section that
 * connection_addr then takes the address from.
 */
#include "sdp/sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zp::sdp {
namespace {

// A typical offer from a desktop phone, with lines the model drops.
constexpr std::string_view kOffer =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
    "s=Talk\r\n"
    "i=ignored\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "b=AS:64\r\n"
    "t=0 0\r\n"
    "a=tool:ignored\r\n"
    "m=audio 49170 RTP/AVP 111 0 8 101\r\n"
    "b=AS:64\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 useinbandfec=1\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=ptime:20\r\n"
    "a=sendonly\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 192.0.2.99\r\n"
    "a=rtpmap:96 H264/90000\r\n";

Sdp parse_ok(std::string_view body) {
  auto r = Sdp::parse(body);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : Sdp{};
}

// Port 4000 marks the section as active, since 0 means rejected. proto keeps its default, which
// renders as RTP/AVP.
Media media_with(std::vector<std::uint8_t> fmts, std::vector<std::string> attrs) {
  Media m;
  m.media = "audio";
  m.port = 4000;
  m.fmts = std::move(fmts);
  m.attrs = std::move(attrs);
  return m;
}

// A c= line belongs to the part it stands in: the video's does not replace the session's, and the
// audio section without one stays empty rather than inheriting. A section with port 0 is still
// kept, so positions in media match the m= lines.
TEST(SdpParse, ReadsSessionAndMediaSections) {
  const Sdp sdp = parse_ok(kOffer);
  EXPECT_EQ(sdp.origin, "alice 2890844526 2890844527 IN IP4 192.0.2.10");
  EXPECT_EQ(sdp.session, "Talk");
  EXPECT_EQ(sdp.connection, "IN IP4 192.0.2.10");
  ASSERT_EQ(sdp.media.size(), 2u);

  const Media& audio = sdp.media[0];
  EXPECT_EQ(audio.media, "audio");
  EXPECT_EQ(audio.port, 49170);
  EXPECT_EQ(audio.proto, "RTP/AVP");
  EXPECT_EQ(audio.fmts, (std::vector<std::uint8_t>{111, 0, 8, 101}));
  EXPECT_EQ(audio.attrs, (std::vector<std::string>{"rtpmap:111 opus/48000/2", "fmtp:111 useinbandfec=1",
                                                   "rtpmap:101 telephone-event/8000", "fmtp:101 0-16",
                                                   "ptime:20", "sendonly"}));
  EXPECT_EQ(audio.connection, std::nullopt);
  EXPECT_EQ(audio.direction(), "sendonly");

  const Media& video = sdp.media[1];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.port, 0);
  EXPECT_EQ(video.fmts, (std::vector<std::uint8_t>{96}));
  EXPECT_EQ(video.connection, "IN IP4 192.0.2.99");
  EXPECT_EQ(video.attrs, (std::vector<std::string>{"rtpmap:96 H264/90000"}));
}

TEST(SdpParse, LineEndings) {
  std::string lf;
  for (char c : kOffer)
    if (c != '\r') lf += c;
  EXPECT_EQ(parse_ok(lf), parse_ok(kOffer));

  // Extra CRs before the LF, and a last line without any line end.
  const Sdp sdp = parse_ok("v=0\r\r\no=x\r\r\r\nm=audio 5004 RTP/AVP 0\na=recvonly");
  EXPECT_EQ(sdp.origin, "x");
  ASSERT_EQ(sdp.media.size(), 1u);
  EXPECT_EQ(sdp.media[0].attrs, std::vector<std::string>{"recvonly"});
  // A CR inside a line stays part of the value.
  EXPECT_EQ(parse_ok("s=a\rb\r\n").session, "a\rb");
}

// Odd lines such as "x", "s" or an empty one do not make the parse fail. The c= lines are counted
// apart: two before the m= line compete for the session's connection, two after it for the
// section's, and the later wins each time.
TEST(SdpParse, LenientLines) {
  const Sdp sdp = parse_ok(
      " s=leading space\n"
      "s\n"
      "\n"
      "x\n"
      "S=upper case type\n"
      "s:no equals\n"
      "s= \t Talk \xC2\xA0\n"  // trimmed with Unicode white space
      "c=IN IP4 192.0.2.1\n"
      "c=IN IP4 192.0.2.2\n"  // a later session c= replaces the earlier
      "m=audio 5004 RTP/AVP 0\n"
      "o=late origin\n"  // o= and s= are session-level anywhere
      "c=IN IP4 198.51.100.1\n"
      "c=IN IP4 198.51.100.2\n"
      "a=  ptime:20  \n"
      "a=\n");
  EXPECT_EQ(sdp.session, "Talk");
  EXPECT_EQ(sdp.origin, "late origin");
  EXPECT_EQ(sdp.connection, "IN IP4 192.0.2.2");
  ASSERT_EQ(sdp.media.size(), 1u);
  EXPECT_EQ(sdp.media[0].connection, "IN IP4 198.51.100.2");
  EXPECT_EQ(sdp.media[0].attrs, (std::vector<std::string>{"ptime:20", ""}));

  // No line is required, not even v=, so an empty or meaningless body parses to a default Sdp.
  EXPECT_EQ(parse_ok(""), Sdp{});
  EXPECT_EQ(parse_ok("garbage\r\nmore garbage"), Sdp{});
}

// The first body shows that the line is not copied into the section's attributes. The second needs
// recvonly, because sendrecv is also what direction() returns when it finds nothing.
TEST(SdpParse, SessionLevelAttributesAreDropped) {
  const Sdp sendrecv = parse_ok("v=0\r\na=sendrecv\r\nm=audio 5004 RTP/AVP 0\r\n");
  ASSERT_EQ(sendrecv.media.size(), 1u);
  EXPECT_TRUE(sendrecv.media[0].attrs.empty());
  EXPECT_EQ(sendrecv.media[0].direction(), "sendrecv");

  const Sdp recvonly = parse_ok("v=0\r\na=recvonly\r\nm=audio 5004 RTP/AVP 0\r\n");
  ASSERT_EQ(recvonly.media.size(), 1u);
  EXPECT_EQ(recvonly.media[0].direction(), "sendrecv");
}

// Formats are decimal numbers from 0 to 255, with a plus sign or leading zeros allowed, and other
// tokens are dropped one by one: "300 +8 255 256 -1 9x 009" leaves 8, 255, 9. The port count after
// the slash is dropped, and a missing protocol becomes RTP/AVP.
TEST(SdpParse, MediaLine) {
  // The last row is split into two literals because a hex escape takes in every hex digit after
  // it, so \x83 followed directly by 0 would be read as one escape.
  struct Case {
    std::string_view line;
    std::string_view media;
    std::uint16_t port;
    std::string_view proto;
    std::vector<std::uint8_t> fmts;
  } cases[] = {
      {"m=audio 5004", "audio", 5004, "RTP/AVP", {}},
      {"m=audio 49170/2 RTP/AVP 0", "audio", 49170, "RTP/AVP", {0}},
      {"m=audio 5004 RTP/AVP 0 t38 101", "audio", 5004, "RTP/AVP", {0, 101}},
      {"m=audio 5004 RTP/SAVP 300 +8 255 256 -1 9x 009", "audio", 5004, "RTP/SAVP", {8, 255, 9}},
      {"m=audio +0 UDP/TLS/RTP/SAVPF", "audio", 0, "UDP/TLS/RTP/SAVPF", {}},
      {"m=audio 65535 RTP/AVP", "audio", 65535, "RTP/AVP", {}},
      {"m=image 5006 udptl t38", "image", 5006, "udptl", {}},
      {"m=  audio\t\t5004 \xC2\xA0RTP/AVP\xE2\x80\x83"
       "0  ",
       "audio",
       5004,
       "RTP/AVP",
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Sdp sdp = parse_ok(c.line);
    ASSERT_EQ(sdp.media.size(), 1u);
    const Media& m = sdp.media[0];
    EXPECT_EQ(m.media, c.media);
    EXPECT_EQ(m.port, c.port);
    EXPECT_EQ(m.proto, c.proto);
    EXPECT_EQ(m.fmts, c.fmts);
    EXPECT_TRUE(m.attrs.empty());
    EXPECT_EQ(m.connection, std::nullopt);
  }
}

// Unlike a bad format, a bad port fails the whole parse, and so does an empty m= line, even after
// good sections. The port, up to a slash, must be ASCII digits with at most one plus sign in
// front, and 65535 is the highest value. "/2" fails because nothing stands before the slash.
TEST(SdpParse, Errors) {
  struct Case {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {"m=", "empty m= line"},
      {"m= \t ", "empty m= line"},
      {"v=0\r\nm=audio 5004 RTP/AVP 0\r\nm=\r\n", "empty m= line"},
      {"m=audio", "invalid media port"},
      {"m=audio 70000 RTP/AVP 0", "invalid media port"},
      {"m=audio 65536 RTP/AVP 0", "invalid media port"},
      {"m=audio + RTP/AVP 0", "invalid media port"},
      {"m=audio /2 RTP/AVP 0", "invalid media port"},
      {"m=audio -1 RTP/AVP 0", "invalid media port"},
      {"m=audio 50a4 RTP/AVP 0", "invalid media port"},
      {"m=audio ++5004 RTP/AVP 0", "invalid media port"},
      {"m=audio \xEF\xBC\x95 RTP/AVP 0", "invalid media port"},  // a full-width digit
      // The first error wins; nothing after it is read.
      {"m=audio x\r\nm=\r\n", "invalid media port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = Sdp::parse(c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// Unset optional fields write no line, while v= and t=0 0 are written even for an empty Sdp. A
// section's c= line comes before its a= lines. The video section has no formats, so its m= line
// ends after the protocol, without a trailing space.
TEST(SdpRender, WritesFieldsInOrder) {
  Sdp sdp;
  sdp.origin = "me 1 2 IN IP4 192.0.2.1";
  sdp.session = "-";
  sdp.connection = "IN IP4 192.0.2.1";
  Media audio = media_with({0, 101}, {"rtpmap:0 PCMU/8000", "sendrecv"});
  audio.port = 5004;
  audio.connection = "IN IP4 192.0.2.2";
  Media video;
  video.media = "video";
  video.proto = "RTP/AVPF";
  sdp.media = {audio, video};
  EXPECT_EQ(sdp.to_string(),
            "v=0\r\n"
            "o=me 1 2 IN IP4 192.0.2.1\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\n"
            "m=audio 5004 RTP/AVP 0 101\r\n"
            "c=IN IP4 192.0.2.2\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=sendrecv\r\n"
            "m=video 0 RTP/AVPF\r\n");
  EXPECT_EQ(Sdp{}.to_string(), "v=0\r\nt=0 0\r\n");
}

// Rendering writes what the model kept: the port count and t38 are gone, +0 and 008 come out as 0
// and 8, the times become 0 0, and s= and c= move to their fixed places. The second parse
// therefore compares models, not texts.
TEST(SdpRender, ParsedDescription) {
  const Sdp sdp = parse_ok(
      "v=0\n"
      "m=audio 49170/2 RTP/AVP +0 t38 008\n"
      "t=2873397496 2873404696\n"
      "a=sendrecv\n"
      "c=IN IP4 192.0.2.5\n"
      "s=late\n");
  const std::string text = sdp.to_string();
  EXPECT_EQ(text,
            "v=0\r\n"
            "s=late\r\n"
            "t=0 0\r\n"
            "m=audio 49170 RTP/AVP 0 8\r\n"
            "c=IN IP4 192.0.2.5\r\n"
            "a=sendrecv\r\n");
  // What is rendered reads back to the same model.
  EXPECT_EQ(parse_ok(text), sdp);
  EXPECT_EQ(parse_ok(parse_ok(kOffer).to_string()), parse_ok(kOffer));
}

// connection_addr returns the third word of the c= line as it stands, so the "/127" stays and the
// first two words are not checked. The section's line comes before the session's, and a section
// line without a third word gives nothing instead of falling back to the session.
TEST(SdpConnectionAddr, PicksActiveAudioSection) {
  struct Case {
    std::string_view body;
    std::optional<std::string> addr;
  } cases[] = {
      {"c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\nc=IN IP4 198.51.100.7\n", "198.51.100.7"},
      {"c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\n", "192.0.2.1"},
      {"m=audio 0 RTP/AVP 0\nc=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 8\nc=IN IP4 192.0.2.2\n", "192.0.2.2"},
      // Rejected section only: its own c= is not used.
      {"c=IN IP4 192.0.2.1\nm=audio 0 RTP/AVP 0\nc=IN IP4 192.0.2.9\n", "192.0.2.1"},
      {"m=audio 0 RTP/AVP 0\nc=IN IP4 192.0.2.9\n", std::nullopt},
      // Only "audio" exactly counts.
      {"c=IN IP4 192.0.2.1\nm=video 5000 RTP/AVP 96\nc=IN IP4 192.0.2.3\n", "192.0.2.1"},
      {"c=IN IP4 192.0.2.1\nm=Audio 5000 RTP/AVP 0\nc=IN IP4 192.0.2.3\n", "192.0.2.1"},
      {"v=0\n", std::nullopt},
      {"c=IN IP4\n", std::nullopt},
      {"c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\nc=IN IP4\n", std::nullopt},
      {"c=IN IP6 2001:db8::1\n", "2001:db8::1"},
      {"c=IN IP4 233.252.0.1/127\n", "233.252.0.1/127"},
      {"c=x y host.example extra\n", "host.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Sdp sdp = parse_ok(c.body);
    const auto audio = sdp.usable_audio(AddressFamily::Ip4);
    EXPECT_EQ(sdp.connection_addr(audio ? *audio : nullptr), c.addr);
  }
}

// A section is usable if its media is audio, its port is not 0, its protocol is RTP/AVP or
// RTP/AVPF in upper or lower case, and its address is of the reachable family. The family is read
// from the address itself, so "IN IP4 ::1" is IPv6. A host name or a missing address rules nothing
// out.
TEST(SdpUsableAudio, PlainRtpAtAnAddressWeReach) {
  struct Case {
    std::string_view name;
    std::string_view body;
    AddressFamily reachable;
    int section;  // index of the usable section; -1: none
    // Expected error text, empty for usable rows. The first audio section with a nonzero port
    // gives the reason: RTP/SAVP followed by a plain section at an IPv6 address reports RTP/SAVP.
    std::string_view why;
  } cases[] = {
      {"plain RTP", "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, 0, ""},
      {"with feedback", "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVPF 0\n", AddressFamily::Ip4, 0, ""},
      {"proto in odd case", "c=IN IP4 192.0.2.1\nm=audio 5004 rtp/avp 0\n", AddressFamily::Ip4, 0, ""},
      {"optional SRTP: crypto on plain RTP",
       "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\n",
       AddressFamily::Ip4, 0, ""},
      {"SDES SRTP", "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\n",
       AddressFamily::Ip4, -1, "audio over RTP/SAVP only"},
      {"SRTP with feedback", "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/SAVPF 0\n", AddressFamily::Ip4, -1,
       "audio over RTP/SAVPF only"},
      {"DTLS", "c=IN IP4 192.0.2.1\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=fingerprint:sha-256 AB:CD\n",
       AddressFamily::Ip4, -1, "audio over UDP/TLS/RTP/SAVPF only"},
      {"over TCP", "c=IN IP4 192.0.2.1\nm=audio 9 TCP/RTP/AVP 0\n", AddressFamily::Ip4, -1,
       "audio over TCP/RTP/AVP only"},
      {"best effort: SRTP then plain",
       "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/SAVP 0\nm=audio 5006 RTP/AVP 0\n", AddressFamily::Ip4, 1, ""},
      {"rejected plain section skipped", "c=IN IP4 192.0.2.1\nm=audio 0 RTP/AVP 0\nm=audio 5006 RTP/AVP 8\n",
       AddressFamily::Ip4, 1, ""},
      {"video first", "c=IN IP4 192.0.2.1\nm=video 5000 RTP/AVP 96\nm=audio 5004 RTP/AVP 0\n",
       AddressFamily::Ip4, 1, ""},
      {"IPv6 session address", "c=IN IP6 ::1\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, -1,
       "audio at an IPv6 address only"},
      {"IPv6 reachable", "c=IN IP6 ::1\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip6, 0, ""},
      {"IPv4 unreachable", "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip6, -1,
       "audio at an IPv4 address only"},
      {"the section's own address counts",
       "c=IN IP6 2001:db8::1\nm=audio 5004 RTP/AVP 0\nc=IN IP4 192.0.2.1\n", AddressFamily::Ip4, 0, ""},
      {"an IPv6 section, then an IPv4 one",
       "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/AVP 0\nc=IN IP6 ::1\nm=audio 5006 RTP/AVP 0\n",
       AddressFamily::Ip4, 1, ""},
      {"a colon makes the address IPv6", "c=IN IP4 ::1\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, -1,
       "audio at an IPv6 address only"},
      {"host name", "c=IN IP4 host.example\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, 0, ""},
      {"no connection at all", "m=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, 0, ""},
      {"connection without an address", "c=IN IP6\nm=audio 5004 RTP/AVP 0\n", AddressFamily::Ip4, 0, ""},
      {"first unusable section names the reason",
       "c=IN IP4 192.0.2.1\nm=audio 5004 RTP/SAVP 0\nm=audio 5006 RTP/AVP 0\nc=IN IP6 ::1\n",
       AddressFamily::Ip4, -1, "audio over RTP/SAVP only"},
      {"rejected stream only", "c=IN IP4 192.0.2.1\nm=audio 0 RTP/AVP 0\n", AddressFamily::Ip4, -1,
       "no audio stream"},
      {"video only", "c=IN IP4 192.0.2.1\nm=video 5000 RTP/AVP 96\n", AddressFamily::Ip4, -1, "no audio stream"},
      {"no media", "v=0\n", AddressFamily::Ip4, -1, "no audio stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sdp sdp = parse_ok(c.body);
    const auto usable = sdp.usable_audio(c.reachable);
    if (c.section < 0) {
      ASSERT_FALSE(usable);
      EXPECT_EQ(usable.error().message(), c.why);
    } else {
      // The streamed message is evaluated only if the assertion fails, so error() is not called on
      // a good result.
      ASSERT_TRUE(usable) << usable.error().message();
      // Compares addresses, not contents: the result points into sdp.media, so it is valid only
      // while sdp lives and its media stays unchanged.
      EXPECT_EQ(*usable, &sdp.media[static_cast<std::size_t>(c.section)]);
    }
  }
}

// The lookup trims the attribute, but upper-case RTPMAP and "096" do not match 96, although a
// format written with leading zeros on the m= line is read as a number. An entry with no encoding,
// "rtpmap:96", is passed over, and words after the encoding are left out.
TEST(MediaRtpmap, FindsFirstMatchingAttribute) {
  const Media m = media_with({0, 96, 101}, {"ptime:20", "rtpmap:96", "RTPMAP:96 bad/1", "rtpmap:096 bad/2",
                                            "  rtpmap:96  opus/48000/2 extra", "rtpmap:96 second/8000",
                                            "rtpmap: 101 telephone-event/8000", "rtpmap:7 LPC/8000"});
  EXPECT_EQ(m.rtpmap(96), "opus/48000/2");
  EXPECT_EQ(m.rtpmap(101), "telephone-event/8000");
  EXPECT_EQ(m.rtpmap(7), "LPC/8000");  // not on the m= line, still answered
  // Static numbers are not known here: 0 is listed but has no attribute, so nothing is returned.
  EXPECT_EQ(m.rtpmap(0), std::nullopt);
  EXPECT_EQ(m.rtpmap(255), std::nullopt);
}

// Unlike with rtpmap(), the number must also be on the m= line, whose order decides between two
// matches: 97 wins over 101 though its rtpmap comes second. The name is compared without regard to
// case, but just the rate may follow it, so "/8000/1" does not match.
TEST(MediaTelephoneEvent, PayloadTypeAtRate) {
  struct Case {
    std::string_view name;
    Media media;
    std::uint32_t rate_hz;
    std::optional<std::uint8_t> pt;
  } cases[] = {
      {"mixed case", media_with({0, 101}, {"rtpmap:101 Telephone-Event/8000"}), 8000, 101},
      {"other rate", media_with({0, 101}, {"rtpmap:101 Telephone-Event/8000"}), 48000, std::nullopt},
      {"not listed", media_with({0}, {"rtpmap:101 telephone-event/8000"}), 8000, std::nullopt},
      {"channel count", media_with({101}, {"rtpmap:101 telephone-event/8000/1"}), 8000, std::nullopt},
      {"m= order wins",
       media_with({97, 101}, {"rtpmap:101 telephone-event/8000", "rtpmap:97 telephone-event/8000"}), 8000,
       97},
      {"48 kHz",
       media_with({101, 97}, {"rtpmap:101 telephone-event/8000", "rtpmap:97 telephone-event/48000"}), 48000,
       97},
      {"no rtpmap", media_with({101}, {}), 8000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.media.telephone_event_pt_at(c.rate_hz), c.pt);
  }
}

// The first attribute that is, once trimmed, exactly one of the lower-case direction words
// decides; "SENDONLY" and "sendonlyx" are skipped. With none, the answer is sendrecv.
TEST(MediaDirection, FirstDirectionAttribute) {
  struct Case {
    std::vector<std::string> attrs;
    std::string_view direction;
  } cases[] = {
      {{}, "sendrecv"},
      {{"ptime:20"}, "sendrecv"},
      {{"sendonly"}, "sendonly"},
      {{"ptime:20", "recvonly", "sendrecv"}, "recvonly"},
      {{" inactive "}, "inactive"},
      {{"SENDONLY", "sendonlyx", "inactive"}, "inactive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs.empty() ? "none" : c.attrs.front());
    EXPECT_EQ(media_with({0}, c.attrs).direction(), c.direction);
  }
}

}  // namespace
}  // namespace zp::sdp
