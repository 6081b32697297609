/*
 * Checks what the codecs share behind their common interface: an id creates a codec object, which
 * encodes a frame, decodes a payload and fills in for lost packets. The tests loop over ids and
 * compare sizes with the figures the id itself gives, so a codec and its id cannot drift apart
 * unnoticed.
 */
#include "media/codec/codec.h"

#include "media/codec/g711.h"
#include "media/codec/g722.h"
#include "media/codec/opus.h"

#include <gtest/gtest.h>

namespace zp::media::codec {
namespace {

TEST(Codec, CreateMakesTheNamedCodec) {
  for (const CodecId id : {CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu}) {
    SCOPED_TRACE(id.key());
    const auto codec = id.create();
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->id(), id);
  }
  EXPECT_NE(dynamic_cast<Opus*>(CodecId(CodecId::Opus).create().get()), nullptr);
  EXPECT_NE(dynamic_cast<G722*>(CodecId(CodecId::G722).create().get()), nullptr);
  const auto pcma = CodecId(CodecId::Pcma).create();
  const auto pcmu = CodecId(CodecId::Pcmu).create();
  ASSERT_NE(dynamic_cast<G711*>(pcma.get()), nullptr);
  ASSERT_NE(dynamic_cast<G711*>(pcmu.get()), nullptr);
  // Both laws share one class, so the type alone cannot show that the right one was made; the flag
  // can.
  EXPECT_TRUE(dynamic_cast<G711&>(*pcma).alaw());
  EXPECT_FALSE(dynamic_cast<G711&>(*pcmu).alaw());
}

TEST(Codec, FrameRoundTripSizes) {
  for (const CodecId id : {CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu}) {
    SCOPED_TRACE(id.key());
    const auto codec = id.create();
    const std::vector<std::int16_t> frame(id.frame_samples(), 1000);
    const auto payload = codec->encode(frame);
    EXPECT_FALSE(payload.empty());
    // Only sizes are compared, as the codecs are lossy and the decoded samples need not equal the
    // input.
    EXPECT_EQ(codec->decode(payload).size(), id.frame_samples());
  }
}

// Whatever came before, a lost packet of G.711 or G.722 is one frame of
// silence, and neither carries redundancy.
TEST(Codec, LostFramesWithoutRedundancy) {
  struct Case {
    CodecId id;
    std::size_t lost_samples;
  } cases[] = {{CodecId::G722, 320}, {CodecId::Pcma, 160}, {CodecId::Pcmu, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.key());
    const auto codec = c.id.create();
    const std::vector<std::int16_t> silence(c.lost_samples);
    EXPECT_EQ(codec->decode_lost(), silence);
    // For G722 this is 1280 bytes, or 2560 samples. The loss that follows must still give 320, so
    // the length of the last packet must not leak into it.
    const std::vector<std::uint8_t> payload(c.id.frame_samples() * 4, 0x5A);  // longer than a frame
    EXPECT_FALSE(codec->decode(payload).empty());
    EXPECT_EQ(codec->decode_lost(), silence);
    EXPECT_EQ(codec->decode_fec(payload), std::nullopt);
    EXPECT_EQ(codec->decode_fec({}), std::nullopt);
  }
}

}  // namespace
}  // namespace zp::media::codec
