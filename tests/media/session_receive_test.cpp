// The receive side of a call, packet by packet: which datagrams become audio,
// the sequence rules for loss concealment, and the bounds of the rings.
#include "media/session/rtp_receive.h"

#include "media/codec/codec.h"
#include "rtp_fixture.h"
#include "signals_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace zp::media::session {
namespace {

using codec::CodecId;
using Samples = std::vector<std::int16_t>;
using test::Bytes;
using test::rtp_datagram;

constexpr std::uint32_t kSsrc = 0x11223344;

Samples drain(RingBuffer& ring) {
  Samples out(kRingMaxSamples);
  out.resize(ring.pop(out));
  return out;
}

Samples cat(Samples a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Rx {
  explicit Rx(CodecId codec, std::uint8_t pt, std::uint32_t output_rate_hz = 0)
      : receiver(ReceiveSetup{nullptr, slot, controls, echo, playback, codec, pt, codec.media_rate(),
                              output_rate_hz ? output_rate_hz : codec.media_rate(),
                              std::min<std::uint32_t>(codec.media_rate(), 16000), codec.frame_samples()}) {}

  Received feed(const Bytes& datagram) { return receiver.on_datagram(datagram); }

  std::shared_ptr<AudioControls> controls = std::make_shared<AudioControls>();
  std::shared_ptr<RingBuffer> echo = ring_buffer();
  std::shared_ptr<RingBuffer> playback = ring_buffer();
  // Recordings start and finish in place, so that a tick's effect is seen at once.
  std::shared_ptr<RecordingSlot> slot = std::make_shared<RecordingSlot>(test::run_inline);
  RtpReceiver receiver;
};

// A G.711 payload whose samples tell which packet they came from.
Bytes pcmu_payload(std::uint16_t seq) { return Bytes(160, static_cast<std::uint8_t>(0x10 + seq % 64)); }

Samples pcmu_decoded(std::uint16_t seq) {
  auto c = CodecId(CodecId::Pcmu).create();
  return c->decode(pcmu_payload(seq));
}

TEST(RtpReceive, SequenceRules) {
  struct Packet {
    std::uint16_t seq;
    std::uint32_t ssrc = kSsrc;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    // Per packet: concealed frames before it, or -1 when it is dropped.
    std::vector<int> outcome;
  };
  const Case cases[] = {
      {"in order", {{100}, {101}, {102}}, {0, 0, 0}},
      {"one lost", {{100}, {101}, {103}}, {0, 0, 1}},
      {"three lost", {{100}, {104}}, {0, 3}},
      {"four lost is a new start", {{100}, {105}}, {0, 0}},
      {"duplicate", {{100}, {100}}, {0, -1}},
      {"one behind", {{100}, {99}}, {0, -1}},
      {"101 behind across the wrap", {{100}, {65535}}, {0, -1}},
      {"999 behind", {{1000}, {1}}, {0, -1}},
      {"1000 behind is a jump", {{1000}, {0}}, {0, 0}},
      {"wrap in order", {{65535}, {0}, {1}}, {0, 0, 0}},
      {"two lost across the wrap", {{65535}, {2}}, {0, 2}},
      {"jump and back", {{100}, {50000}, {100}}, {0, 0, 0}},
      {"new SSRC behind", {{100}, {99, 7}}, {0, 0}},
      {"new SSRC close ahead", {{100}, {102, 7}}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rx rx(CodecId::Pcmu, 0);
    Samples expected;
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const auto& p = c.packets[i];
      const auto r = rx.feed(rtp_datagram(0, p.seq, p.seq * 160u, p.ssrc, pcmu_payload(p.seq)));
      EXPECT_EQ(r, c.outcome[i] < 0 ? Received::Dropped : Received::Accepted) << "packet " << i;
      if (c.outcome[i] < 0) continue;
      expected.resize(expected.size() + 160 * static_cast<std::size_t>(c.outcome[i]), 0);
      expected = cat(expected, pcmu_decoded(p.seq));
    }
    EXPECT_EQ(drain(*rx.echo), expected);
    EXPECT_EQ(drain(*rx.playback), expected);
  }
}

TEST(RtpReceive, ForeignPayloadTypesAndShortDatagramsAreIgnored) {
  Rx rx(CodecId::Pcma, 8);
  EXPECT_EQ(rx.feed(rtp_datagram(101, 1, 0, kSsrc, Bytes{5, 0x0A, 0, 160})), Received::Dropped);
  EXPECT_EQ(rx.feed(rtp_datagram(0, 1, 0, kSsrc, Bytes(160, 0xD5))), Received::Dropped);
  EXPECT_EQ(rx.feed(Bytes{0x80, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0}), Received::Dropped);
  EXPECT_TRUE(drain(*rx.echo).empty());
  // The ignored packets left no trace in the sequence memory.
  EXPECT_EQ(rx.feed(rtp_datagram(8, 3, 0, kSsrc, Bytes(160, 0xD5))), Received::Accepted);
  EXPECT_EQ(drain(*rx.echo).size(), 160u);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Mixers add CSRCs, gateways add header extensions, some senders pad: none
// of those bytes may reach the decoder, and a header that does not fit is
// not a packet.
TEST(RtpReceive, OnlyThePayloadIsDecoded) {
  const Bytes audio = pcmu_payload(3);
  const Bytes loud4(4, 0x80);  // 0x80 decodes to near full scale
  auto datagram = [](std::uint8_t first, std::uint16_t seq, const Bytes& rest) {
    Bytes d = rtp_datagram(0, seq, 0, kSsrc, {});
    d[0] = first;
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
  };
  const Bytes ext = join({{0xBE, 0xDE, 0x00, 0x03}, Bytes(12, 0x80)});
  const Bytes padding = join({Bytes(15, 0x80), {16}});
  struct Case {
    const char* name;
    std::uint8_t first;
    Bytes rest;
    bool accepted;
  };
  const Case cases[] = {
      {"four CSRCs", 0x84, join({loud4, loud4, loud4, loud4, audio}), true},
      {"extension", 0x90, join({ext, audio}), true},
      {"padding", 0xA0, join({audio, padding}), true},
      {"CSRC, extension and padding", 0xB1, join({loud4, ext, audio, padding}), true},
      {"version 1", 0x40, audio, false},
      {"CSRCs past the end", 0x8F, Bytes(40, 0x80), false},
      {"extension past the end", 0x90, join({{0xBE, 0xDE, 0x01, 0x00}, audio}), false},
      {"padding past the end", 0xA0, join({Bytes(3, 0x80), {200}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rx rx(CodecId::Pcmu, 0);
    EXPECT_EQ(rx.feed(datagram(c.first, 3, c.rest)), c.accepted ? Received::Accepted : Received::Dropped);
    EXPECT_EQ(drain(*rx.echo), c.accepted ? pcmu_decoded(3) : Samples{});
  }
}

std::vector<Bytes> opus_packets(std::size_t n) {
  auto enc = CodecId(CodecId::Opus).create();
  const auto speech = test::read_fixture("speech_48k.s16");
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(enc->encode(std::span(speech).subspan(48000 + i * 960, 960)));
  return out;
}

TEST(RtpReceive, OpusConcealsTheLastLostFrameFromTheNextPacket) {
  const auto packets = opus_packets(4);
  Rx rx(CodecId::Opus, 111);
  rx.feed(rtp_datagram(111, 100, 0, kSsrc, packets[0]));
  rx.feed(rtp_datagram(111, 101, 960, kSsrc, packets[1]));
  rx.feed(rtp_datagram(111, 103, 2880, kSsrc, packets[3]));

  // The same decoder steps, taken by hand.
  auto ref = CodecId(CodecId::Opus).create();
  Samples expected = ref->decode(packets[0]);
  expected = cat(expected, ref->decode(packets[1]));
  auto fec = ref->decode_fec(packets[3]);
  ASSERT_TRUE(fec) << "libopus gave nothing for the lost frame";
  expected = cat(expected, *fec);
  expected = cat(expected, ref->decode(packets[3]));
  EXPECT_EQ(expected.size(), 4u * 960);
  EXPECT_EQ(drain(*rx.echo), expected);
}

// An empty payload carries no audio. Opus would read it as a lost packet of
// the longest frame (120 ms); nothing of it may reach playback or recording.
TEST(RtpReceive, EmptyOpusPayloadPlaysNothing) {
  const auto packets = opus_packets(3);
  zp::test::TempDir dir;
  Rx rx(CodecId::Opus, 111);
  rx.controls->record.store(true);
  sync_recorder(rx.controls, rx.slot, dir.path(), "peer", 16000, [](std::string_view) {});
  ASSERT_TRUE(rx.slot->recording());

  rx.feed(rtp_datagram(111, 100, 0, kSsrc, packets[0]));
  EXPECT_EQ(rx.feed(rtp_datagram(111, 101, 960, kSsrc, {})), Received::Accepted);
  rx.feed(rtp_datagram(111, 102, 1920, kSsrc, packets[1]));  // in sequence: nothing concealed
  EXPECT_EQ(drain(*rx.echo).size(), 2u * 960);

  // A loss before an empty payload is still concealed, one frame per packet.
  EXPECT_EQ(rx.feed(rtp_datagram(111, 104, 3840, kSsrc, {})), Received::Accepted);
  EXPECT_EQ(drain(*rx.echo).size(), 960u);

  auto rec = rx.slot->close();
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->stop());
  const auto wav = test::read_stereo_wav(rec->path());
  ASSERT_TRUE(wav);
  // 3 x 960 samples at 48 kHz are 960 at 16 kHz, less the resampler's lag.
  EXPECT_LE(wav->right.size(), 960u);
  EXPECT_GE(wav->right.size(), 900u);
}

TEST(RtpReceive, SpeakerOffSilencesPlaybackButNotTheRecording) {
  zp::test::TempDir dir;
  Rx rx(CodecId::Pcmu, 0);
  rx.controls->record.store(true);
  sync_recorder(rx.controls, rx.slot, dir.path(), "peer", 8000, [](std::string_view) {});

  rx.feed(rtp_datagram(0, 1, 0, kSsrc, pcmu_payload(1)));
  const float loud = rx.controls->speaker_level.load();
  EXPECT_NEAR(loud, 1.0f * std::abs(pcmu_decoded(1)[0]) / 32768, 1e-6);

  rx.controls->speaker_off.store(true);
  for (std::uint16_t seq = 2; seq <= 4; ++seq) rx.feed(rtp_datagram(0, seq, 0, kSsrc, pcmu_payload(seq)));
  EXPECT_NEAR(rx.controls->speaker_level.load(), loud * 0.85f * 0.85f * 0.85f, 1e-6);

  const auto echo = drain(*rx.echo);
  ASSERT_EQ(echo.size(), 4u * 160);
  EXPECT_EQ(Samples(echo.begin() + 160, echo.end()), Samples(3 * 160, 0));
  const auto played = drain(*rx.playback);
  EXPECT_EQ(Samples(played.begin() + 160, played.end()), Samples(3 * 160, 0));

  auto rec = rx.slot->close();
  ASSERT_TRUE(rec && rec->stop());
  const auto wav = test::read_stereo_wav(rec->path());
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->right.size(), 4u * 160);
  for (std::uint16_t seq = 1; seq <= 4; ++seq)
    EXPECT_EQ(Samples(wav->right.begin() + (seq - 1) * 160, wav->right.begin() + seq * 160), pcmu_decoded(seq));
}

TEST(RtpReceive, SpeakerVolumeRoundsAndLimits) {
  Rx rx(CodecId::Pcmu, 0);
  rx.controls->speaker_volume.store(3.0f);
  rx.feed(rtp_datagram(0, 1, 0, kSsrc, Bytes{0x80, 0x00, 0xFF, 0xE0}));  // 32124, -32124, 0, small
  const auto out = drain(*rx.echo);
  const auto in = CodecId(CodecId::Pcmu).create()->decode(Bytes{0x80, 0x00, 0xFF, 0xE0});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], in[3] * 3);
  EXPECT_FLOAT_EQ(rx.controls->speaker_level.load(), 1.0f);
}

// However fast packets come, playback holds at most 200 ms and the echo
// reference 500 ms, at the device's rate and the media rate.
TEST(RtpReceive, FloodKeepsTheRingsBounded) {
  struct Case {
    CodecId codec;
    std::uint8_t pt;
    std::uint32_t output_rate_hz;
  };
  for (const auto& c : {Case{CodecId::Pcmu, 0, 8000}, Case{CodecId::Pcma, 8, 48000}, Case{CodecId::G722, 9, 44100}}) {
    SCOPED_TRACE(c.output_rate_hz);
    Rx rx(c.codec, c.pt, c.output_rate_hz);
    const Bytes payload(160, 0x55);
    for (std::uint16_t seq = 0; seq < 500; ++seq) rx.feed(rtp_datagram(c.pt, seq, seq * 160u, kSsrc, payload));
    EXPECT_EQ(drain(*rx.playback).size(), c.output_rate_hz / 5);
    EXPECT_EQ(drain(*rx.echo).size(), c.codec.media_rate() / 2);
  }
}

}  // namespace
}  // namespace zp::media::session
