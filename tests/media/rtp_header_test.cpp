// The RTP header as received from mixers and gateways (RFC 3550, 5.1 and
// 5.3.1): what is audio and what is not, and what is not RTP at all.
#include "media/session/rtp_header.h"

#include <gtest/gtest.h>

#include <vector>

namespace zp::media::session {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 12 header bytes: version 2, payload type 0, seq 0x1234, ts 0x01020304,
// ssrc 0xA1B2C3D4, with the given first byte.
Bytes header(std::uint8_t first) {
  // The first byte carries the version in its top two bits, then padding (0x20), extension (0x10)
  // and the CSRC count in the low four. So 0xB1 is version 2 with padding, an extension and one
  // CSRC. The second byte, 0x80, sets the marker.
  return {first, 0x80, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4};
}

// Takes the first part by value and returns it extended, so calls can be nested to add parts in
// wire order.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RtpHeader, ParseTable) {
  const Bytes audio{0x11, 0x22, 0x33};
  const Bytes csrc2{0, 0, 0, 1, 0, 0, 0, 2};
  const Bytes ext1{0xBE, 0xDE, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};  // one 32-bit word
  struct Case {
    const char* name;
    Bytes datagram;
    std::optional<Bytes> payload;  // none: dropped
  };
  // The parts follow the header as CSRCs, extension, payload, padding. Lengths that do not fit
  // mean a drop: 0x83 announces three CSRCs, or 12 bytes, where only 8 follow. The last padding
  // byte counts itself, so 0, 0, 0, 4 takes off four bytes and a count of zero is invalid. An
  // empty payload is still a valid packet, unlike a dropped one.
  const Case cases[] = {
      {"plain", cat(header(0x80), audio), audio},
      {"empty payload", header(0x80), Bytes{}},
      {"two CSRCs", cat(cat(header(0x82), csrc2), audio), audio},
      {"fifteen CSRCs", cat(cat(header(0x8F), Bytes(60, 7)), audio), audio},
      {"CSRC list runs past the end", cat(header(0x83), csrc2), std::nullopt},
      {"extension", cat(cat(header(0x90), ext1), audio), audio},
      {"extension of zero words", cat(cat(header(0x90), Bytes{0x10, 0x00, 0x00, 0x00}), audio), audio},
      {"CSRC then extension", cat(cat(cat(header(0x92), csrc2), ext1), audio), audio},
      {"extension header cut short", cat(header(0x90), Bytes{0xBE, 0xDE}), std::nullopt},
      {"extension words run past the end", cat(header(0x90), Bytes{0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4}),
       std::nullopt},
      {"padding of 4", cat(cat(header(0xA0), audio), Bytes{0, 0, 0, 4}), audio},
      {"padding of 1", cat(cat(header(0xA0), audio), Bytes{1}), audio},
      {"padding takes the whole payload", cat(header(0xA0), Bytes{0, 0, 3}), Bytes{}},
      {"padding longer than the payload", cat(header(0xA0), Bytes{0, 9}), std::nullopt},
      {"padding count of zero", cat(cat(header(0xA0), audio), Bytes{0}), std::nullopt},
      {"padding bit without bytes", header(0xA0), std::nullopt},
      {"CSRC, extension and padding", cat(cat(cat(cat(header(0xB1), Bytes{0, 0, 0, 9}), ext1), audio), Bytes{0, 2}),
       audio},
      {"version 1", cat(header(0x40), audio), std::nullopt},
      {"version 0", cat(header(0x00), audio), std::nullopt},
      {"version 3", cat(header(0xC0), audio), std::nullopt},
      {"11 bytes", Bytes{0x80, 0x80, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3}, std::nullopt},
      {"nothing", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = parse_rtp(c.datagram);
    // A mismatch leaves the whole test, so later rows do not run; the trace names the row that
    // failed.
    ASSERT_EQ(p.has_value(), c.payload.has_value());
    if (!p) continue;
    EXPECT_EQ(Bytes(p->payload.begin(), p->payload.end()), *c.payload);
    // Accepted rows differ in the first byte only, so the same fixed fields must come back
    // whatever optional parts follow.
    EXPECT_TRUE(p->header.marker);
    EXPECT_EQ(p->header.payload_type, 0);
    EXPECT_EQ(p->header.seq, 0x1234);
    EXPECT_EQ(p->header.timestamp, 0x01020304u);
    EXPECT_EQ(p->header.ssrc, 0xA1B2C3D4u);
  }
}

TEST(RtpHeader, VoicePacketRoundTrips) {
  const Bytes payload{9, 8, 7};
  const RtpHeader h{true, 111, 0xFFFE, 0xDEADBEEF, 0x01020304};
  const auto packet = voice_packet(h, payload);
  // Marker and type share the second byte, 0x80 | 111 = 0xEF. The sequence number, timestamp and
  // SSRC follow with the high byte first, and the payload starts at byte 12.
  EXPECT_EQ(packet, (Bytes{0x80, 0x80 | 111, 0xFF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 9, 8, 7}));
  const auto p = parse_rtp(packet);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->header.payload_type, 111);
  EXPECT_EQ(Bytes(p->payload.begin(), p->payload.end()), payload);
}

// After the 12 header bytes come four more: the event, a byte with the end flag and volume, and a
// 16-bit duration. Here event 11 is not ended, the volume is 10 (0x0A), and 320 becomes 0x01,
// 0x40.
TEST(RtpHeader, EventPacketLayout) {
  const RtpHeader h{false, 101, 7, 1000, 5};
  const auto packet = event_packet(h, 11, false, 320);
  EXPECT_EQ(Bytes(packet.begin(), packet.end()),
            (Bytes{0x80, 101, 0, 7, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 11, 0x0A, 0x01, 0x40}));
  // The end flag is the top bit of byte 13 and leaves the volume as it was: 0x80 | 0x0A = 0x8A.
  EXPECT_EQ(event_packet(h, 5, true, 1280)[13], 0x8A);
}

}  // namespace
}  // namespace zp::media::session
