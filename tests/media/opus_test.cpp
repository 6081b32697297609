#include "media/codec/opus.h"

#include "signals_fixture.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>

namespace zp::media::codec {
namespace {

std::vector<std::vector<std::uint8_t>> encode_frames(Opus& codec, std::span<const std::int16_t> in) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t i = 0; i + 960 <= in.size(); i += 960) packets.push_back(codec.encode(in.subspan(i, 960)));
  return packets;
}

double rms(std::span<const std::int16_t> s) {
  double sum = 0;
  for (const double v : s) sum += v * v;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(Opus, HasBothHalves) {
  Opus codec;
  EXPECT_TRUE(codec.has_encoder());
  EXPECT_TRUE(codec.has_decoder());
  EXPECT_EQ(codec.id(), CodecId::Opus);
}

TEST(Opus, FrameSizes) {
  const auto speech = test::read_fixture("speech_48k.s16");
  Opus codec;
  const auto packet = codec.encode(std::span(speech).subspan(48000, 960));
  EXPECT_FALSE(packet.empty());
  EXPECT_LE(packet.size(), 1275u);
  EXPECT_EQ(opus_packet_get_samples_per_frame(packet.data(), 48000), 960);

  // Not an Opus frame size at 48 kHz.
  EXPECT_TRUE(codec.encode(std::span(speech).subspan(0, 500)).empty());
  EXPECT_TRUE(codec.encode({}).empty());

  Opus decoder;
  EXPECT_EQ(decoder.decode(packet).size(), 960u);
  EXPECT_EQ(decoder.decode({}).size(), 5760u);  // a missing packet: 120 ms of concealment
  EXPECT_EQ(decoder.decode_lost().size(), 960u);
}

TEST(Opus, DecodeLostIsAlwaysOneFrame) {
  const auto speech = test::read_fixture("speech_48k.s16");
  Opus enc;
  const auto packets = encode_frames(enc, speech);
  Opus dec;
  EXPECT_EQ(dec.decode_lost().size(), 960u);  // before any packet
  for (std::size_t i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    if (i % 7 == 3)
      EXPECT_EQ(dec.decode_lost().size(), 960u);
    else
      EXPECT_EQ(dec.decode(packets[i]).size(), 960u);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dec.decode_lost().size(), 960u);  // a long gap
}

TEST(Opus, BrokenPacketDecodesToNothing) {
  // Code 3 packet whose frame count is zero: libopus rejects it.
  const std::vector<std::uint8_t> broken = {0x03 | (15 << 3), 0x00};
  Opus codec;
  EXPECT_TRUE(codec.decode(broken).empty());
  EXPECT_EQ(codec.decode_fec(broken), std::nullopt);
  EXPECT_EQ(codec.decode_lost().size(), 960u);
}

TEST(Opus, SpeechRoundTrip) {
  const auto speech = test::read_fixture("speech_48k.s16");
  Opus enc;
  Opus dec;
  std::vector<std::int16_t> out;
  std::size_t bytes = 0;
  const auto packets = encode_frames(enc, speech);
  for (const auto& packet : packets) {
    bytes += packet.size();
    const auto frame = dec.decode(packet);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  // 32 kbit/s is 80 bytes per 20 ms; the encoder varies around it.
  const double mean_bytes = static_cast<double>(bytes) / static_cast<double>(packets.size());
  EXPECT_GT(mean_bytes, 60.0);
  EXPECT_LT(mean_bytes, 100.0);
  ASSERT_EQ(out.size(), speech.size() / 960 * 960);
  // Opus keeps the waveform only roughly, behind its 6.5 ms of delay.
  std::size_t delay = 0;
  EXPECT_GE(test::best_snr_db(speech, out, 400, 4800, &delay), 6.0);
  EXPECT_EQ(delay, 310u);
}

// The receive task's road over a lost packet: the frame is rebuilt from the
// redundancy in the next packet, then that packet is decoded as usual. FEC
// data is only worth something once the encoder has warmed up and sees speech,
// so many loss positions are tried and compared with plain concealment.
TEST(Opus, FecRebuildsTheLostFrame) {
  const auto speech = test::read_fixture("speech_48k.s16");
  Opus enc;
  const auto packets = encode_frames(enc, speech);
  ASSERT_GE(packets.size(), 150u);

  Opus lossless;
  std::vector<std::vector<std::int16_t>> reference;
  for (const auto& p : packets) reference.push_back(lossless.decode(p));

  constexpr std::size_t first = 50;  // after 1 s of audio
  constexpr std::size_t spacing = 5;
  int voiced = 0;
  int fec_better = 0;
  double fec_sum = 0;
  double plc_sum = 0;
  for (std::size_t offset = 0; offset < spacing; ++offset) {
    Opus with_fec;
    Opus with_plc;
    for (std::size_t k = 0; k + 1 < packets.size(); ++k) {
      if (k < first || (k - first) % spacing != offset) {
        with_fec.decode(packets[k]);
        with_plc.decode(packets[k]);
        continue;
      }
      SCOPED_TRACE(k);
      const auto fec = with_fec.decode_fec(packets[k + 1]);
      ASSERT_TRUE(fec.has_value());
      ASSERT_EQ(fec->size(), 960u);
      const auto plc = with_plc.decode_lost();
      if (rms(reference[k]) < 300) continue;  // too quiet to judge
      ++voiced;
      const double fec_snr = test::snr_db(reference[k], *fec, 0);
      const double plc_snr = test::snr_db(reference[k], plc, 0);
      fec_sum += fec_snr;
      plc_sum += plc_snr;
      if (fec_snr > plc_snr + 3) ++fec_better;
    }
  }
  ASSERT_GE(voiced, 60);
  // Measured with libopus 1.3.1: FEC beats concealment at about 70 % of the
  // voiced positions, by about 7 dB on average.
  EXPECT_GE(fec_better, voiced / 2);
  EXPECT_GE((fec_sum - plc_sum) / voiced, 4.0);
}

}  // namespace
}  // namespace zp::media::codec
