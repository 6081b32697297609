/*
 * Checks how text becomes a one-byte CodecId and which audio figures belong to each codec.
 * from_rtpmap wants a name together with its matching clock rate, while from_key takes a bare
 * name. Both ignore case and answer nullopt for text they do not accept.
 */
#include "media/codec/codec_id.h"

#include <gtest/gtest.h>

namespace zp::media::codec {
namespace {

// G722 is announced at 8000 although it samples at 16000, so its real sampling rate is refused.
// 99999999999 does not fit in 32 bits and must be refused, not wrapped.
TEST(CodecId, FromRtpmap) {
  struct Case {
    std::string_view text;
    std::optional<CodecId> id;
  } cases[] = {
      {"opus/48000/2", CodecId::Opus},  {"OPUS/48000", CodecId::Opus},  {"opus/16000", std::nullopt},
      {"G722/8000", CodecId::G722},     {"G722/16000", std::nullopt},   {"PCMU", std::nullopt},
      {"PCMU/", std::nullopt},          {"PCMU/ 8000", std::nullopt},   {"PCMU /8000", std::nullopt},
      {"PCMU/8000  ", CodecId::Pcmu},   {"PCMU/+8000", CodecId::Pcmu},  {"PCMU/08000", CodecId::Pcmu},
      {"PCMA/8000/1", CodecId::Pcma},   {"telephone-event/8000", std::nullopt},
      {"PCMU/99999999999", std::nullopt}, {"pcmu/8000", CodecId::Pcmu}, {"PCMU/-8000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CodecId::from_rtpmap(c.text), c.id);
  }
}

TEST(CodecId, FromKey) {
  EXPECT_EQ(CodecId::from_key("  opus "), CodecId::Opus);
  EXPECT_EQ(CodecId::from_key("Opus"), CodecId::Opus);
  EXPECT_EQ(CodecId::from_key("pcma"), CodecId::Pcma);
  for (std::string_view bad : {"G.722", "PCM", "", "OPUS2"}) EXPECT_EQ(CodecId::from_key(bad), std::nullopt) << bad;
}

// All frames last 20 ms: 960 / 48000, 320 / 16000 and 160 / 8000. G722 timestamps advance by 160,
// half its samples, because RTP counts it at 8 kHz.
TEST(CodecId, Properties) {
  struct Case {
    CodecId id;
    std::uint32_t rate, samples, step;
  } cases[] = {{CodecId::Opus, 48000, 960, 960},
               {CodecId::G722, 16000, 320, 160},
               {CodecId::Pcma, 8000, 160, 160},
               {CodecId::Pcmu, 8000, 160, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.key());
    EXPECT_EQ(c.id.media_rate(), c.rate);
    EXPECT_EQ(c.id.frame_samples(), c.samples);
    EXPECT_EQ(c.id.rtp_ts_step(), c.step);
  }
  static_assert(sizeof(CodecId) == 1);
}

}  // namespace
}  // namespace zp::media::codec
