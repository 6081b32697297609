// The send side of a call, tick by tick: what goes on the wire (read back by
// a plain UDP socket), what voice detection withholds, telephone events,
// in-band DTMF, mute and hold, and the latency bound of the frame queue.
#include "media/session/rtp_send.h"

#include "media/codec/codec.h"
#include "rtp_fixture.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zp::media::session {
namespace {

using codec::CodecId;
using Samples = std::vector<std::int16_t>;
using test::UdpPeer;
using test::WireRtp;
using namespace std::chrono_literals;

// Starts the tests with the four processing switches off, so that payloads depend on the pushed
// samples alone. The voice detection tests turn vad on in a copy.
dsp::DspOptions no_dsp() { return {false, false, false, false}; }

// offset counts the samples already sent, so frames made with i * 160 join without a phase jump.
// The amplitude is in sample units and must stay within 32767, since the cast does not limit.
Samples sine(std::size_t n, double freq_hz, double rate_hz, double amplitude, std::size_t offset = 0) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * freq_hz * (i + offset) / rate_hz));
  return out;
}

// Drives an RtpSender by hand, without a timer, and shares its inputs with the test through
// pointers. The log callback keeps this, so a Tx must stay where it was built.
struct Tx {
  struct Config {
    CodecId codec = CodecId::Pcmu;
    std::uint8_t pt = 0;
    std::optional<TelephoneEvent> telephone_event;
    dsp::DspOptions dsp = no_dsp();
    std::uint32_t input_rate_hz = 0;  // 0: the media rate
    std::filesystem::path record_folder = "/nonexistent";
  };

  explicit Tx(Config c) : config(c), sender(setup(c)) {}

  // Runs inside the initialiser of sender and both reads and assigns other members, so those must
  // be constructed by then. The sending ends of the two channels stay here for the tests; the
  // receiving ends go to the sender.
  SendSetup setup(const Config& c) {
    auto [dtx, drx] = util::async_channel<char>();
    auto [etx, erx] = util::async_channel<std::uint8_t>();
    digits = std::move(dtx);
    events = std::move(etx);
    socket = *util::UdpSocket::bind(io.get_executor(), {asio::ip::address_v4::loopback(), 0});
    remote = std::make_shared<RemoteCell>(peer.endpoint());
    const std::uint32_t rate = c.codec.media_rate();
    // The values are positional and must follow the field order of SendSetup. An input rate of 0
    // becomes the media rate, and the recording rate is the media rate capped at 16000, so PCMU
    // records at 8000.
    return SendSetup{capture,
                     echo,
                     muted,
                     held,
                     controls,
                     std::move(drx),
                     std::move(erx),
                     slot,
                     remote,
                     socket,
                     [this](std::string_view text) { log.emplace_back(text); },
                     "+49 30 123",
                     c.record_folder,
                     c.input_rate_hz ? c.input_rate_hz : rate,
                     rate,
                     std::min<std::uint32_t>(rate, 16000),
                     c.codec.frame_samples(),
                     c.codec,
                     c.pt,
                     c.telephone_event,
                     c.dsp};
  }

  // One tick; returns what went out on it.
  std::vector<WireRtp> tick() {
    sender.tick();
    // The fence leaves through the same socket after the tick's packets, so on loopback it arrives
    // behind them and a tick that sent nothing is recognised without waiting for a timeout. One
    // byte is too short for RTP, whose header alone takes 12.
    constexpr std::uint8_t fence = 0;
    EXPECT_TRUE(socket->send_to(std::span(&fence, 1), peer.endpoint()));
    return peer.receive_until_fence(2s);
  }
  // An empty result means the tick withheld its packet. A second packet fails the test, but the
  // first is still returned so that the caller can go on.
  std::optional<WireRtp> tick_one() {
    auto got = tick();
    EXPECT_LE(got.size(), 1u);
    if (got.empty()) return std::nullopt;
    return got.front();
  }
  // Counted at the media rate: 320 for G.722, although its timestamp advances by 160. Input at
  // another rate needs a different count per tick.
  std::size_t frame() const { return config.codec.frame_samples(); }

  Config config;
  asio::io_context io;
  UdpPeer peer;
  std::shared_ptr<util::UdpSocket> socket;
  std::shared_ptr<RemoteCell> remote;
  std::shared_ptr<RingBuffer> capture = ring_buffer();
  std::shared_ptr<RingBuffer> echo = ring_buffer();
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<AudioControls> controls = std::make_shared<AudioControls>();
  // Recordings start and finish in place, so that a tick's effect is seen at once.
  std::shared_ptr<RecordingSlot> slot = std::make_shared<RecordingSlot>(test::run_inline);
  util::AsyncSender<char> digits;
  util::AsyncSender<std::uint8_t> events;
  std::vector<std::string> log;
  // Must remain the last member: its initialiser calls setup(), which uses the members above, and
  // it is destroyed first, while the buffers, the socket and the log still exist.
  RtpSender sender;
};

// A fresh decoder per packet is enough because u-law decodes each byte by itself.
Samples decode_pcmu(const WireRtp& p) {
  return CodecId(CodecId::Pcmu).create()->decode(p.payload);
}

// Nothing is pushed to capture, which shows that an empty queue still yields one full frame of
// silence per tick.
TEST(RtpSend, HeaderFieldsOfAVoiceStream) {
  Tx tx(Tx::Config{});
  std::vector<WireRtp> packets;
  for (int i = 0; i < 6; ++i) {
    auto p = tx.tick_one();
    ASSERT_TRUE(p) << "tick " << i;
    packets.push_back(*p);
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = packets[i];
    EXPECT_EQ(p.version, 2u);
    EXPECT_FALSE(p.padding);
    EXPECT_FALSE(p.extension);
    EXPECT_EQ(p.csrc_count, 0u);
    EXPECT_EQ(p.payload_type, 0u);
    EXPECT_EQ(p.marker, i == 0);
    EXPECT_EQ(p.ssrc, packets[0].ssrc);
    // The sum is an int, so the cast brings it back to 16 bits: a stream starting at 65533 has its
    // fifth packet at 1, not 65537.
    EXPECT_EQ(p.seq, static_cast<std::uint16_t>(packets[0].seq + i));
    EXPECT_EQ(p.timestamp, packets[0].timestamp + 160 * i);
    EXPECT_EQ(p.payload, test::Bytes(160, 0x7F));  // silence, u-law
  }
}

TEST(RtpSend, TimestampStepAndPayloadPerCodec) {
  struct Case {
    CodecId codec;
    std::uint8_t pt;
    std::uint32_t ts_step;
    std::optional<std::size_t> payload_bytes;  // none: variable (Opus)
  };
  // G.722 samples at 16000 Hz but its RTP clock runs at 8000, so 320 samples advance the timestamp
  // by 160. Opus counts at 48000 Hz, which makes 960 per 20 ms.
  for (const auto& c : {Case{CodecId::Opus, 111, 960, std::nullopt}, Case{CodecId::G722, 9, 160, 160},
                        Case{CodecId::Pcma, 8, 160, 160}, Case{CodecId::Pcmu, 0, 160, 160}}) {
    SCOPED_TRACE(c.codec.key());
    Tx::Config config;
    config.codec = c.codec;
    config.pt = c.pt;
    Tx tx(config);
    std::vector<WireRtp> packets;
    for (int i = 0; i < 4; ++i) {
      tx.capture->push(sine(tx.frame(), 440, c.codec.media_rate(), 8000, i * tx.frame()));
      auto p = tx.tick_one();
      ASSERT_TRUE(p);
      packets.push_back(*p);
    }
    for (std::size_t i = 1; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].payload_type, c.pt);
      // Unsigned subtraction gives the right step even if the 32-bit timestamp wraps between the
      // two packets.
      EXPECT_EQ(packets[i].timestamp - packets[i - 1].timestamp, c.ts_step);
      EXPECT_EQ(static_cast<std::uint16_t>(packets[i].seq - packets[i - 1].seq), 1);
      if (c.payload_bytes) {
        EXPECT_EQ(packets[i].payload.size(), *c.payload_bytes);
      }
      EXPECT_FALSE(packets[i].payload.empty());
    }
  }
}

// With voice detection a silent microphone sends nothing after the 300 ms
// hangover, yet the clock runs on: the next voice packet is marked and its
// timestamp shows the time withheld while its sequence number has no gap.
TEST(RtpSend, VoiceDetectionWithholdsSilenceAndMarksTheRestart) {
  auto dsp = no_dsp();
  dsp.vad = true;
  Tx::Config config;
  config.dsp = dsp;
  Tx tx(config);
  std::vector<std::optional<WireRtp>> per_tick;
  for (int t = 0; t < 31; ++t) {
    const bool speaking = t < 5 || t == 30;
    tx.capture->push(speaking ? sine(160, 440, 8000, 8000, t * 160) : Samples(160, 0));
    per_tick.push_back(tx.tick_one());
  }
  for (int t = 0; t < 31; ++t) {
    SCOPED_TRACE(t);
    const bool sent = t < 20 || t == 30;  // 5 speech frames, 15 of hangover, 10 withheld
    // Fatal on purpose, because the lines below dereference the packet; it also guarantees the
    // packets of ticks 0, 19 and 30 used later.
    ASSERT_EQ(per_tick[t].has_value(), sent);
    if (!sent) continue;
    EXPECT_EQ(per_tick[t]->marker, t == 0 || t == 30);
    // The offset follows the tick, not the number of packets: tick 30 lies 4800 after the first
    // although it is the 21st packet sent.
    EXPECT_EQ(per_tick[t]->timestamp, per_tick[0]->timestamp + 160u * t);
  }
  EXPECT_EQ(per_tick[30]->seq, static_cast<std::uint16_t>(per_tick[19]->seq + 1));
}

TEST(RtpSend, TelephoneEventPackets) {
  struct Case {
    CodecId codec;
    std::uint8_t pt;
    TelephoneEvent te;
  };
  for (const auto& c : {Case{CodecId::Pcmu, 0, {8000, 101}}, Case{CodecId::Opus, 111, {48000, 96}}}) {
    SCOPED_TRACE(c.codec.key());
    Tx::Config config;
    config.codec = c.codec;
    config.pt = c.pt;
    config.telephone_event = c.te;
    Tx tx(config);
    const std::uint32_t ts_step = c.codec.rtp_ts_step();
    // A te holds the clock rate and the payload type. One tick is a fiftieth of a second, so the
    // step is 160 at 8000 Hz and 960 at 48000 Hz.
    const std::uint16_t step = static_cast<std::uint16_t>(c.te.first / 50);
    // This voice packet takes the marker of the stream's start and gives the base that later
    // timestamps and sequence numbers are counted from.
    const auto first = tx.tick_one();
    ASSERT_TRUE(first);
    // Both events are queued before the next tick, so they must play back to back: 11 packets
    // each, 22 ticks with no voice between them.
    ASSERT_TRUE(tx.events.send(11));
    ASSERT_TRUE(tx.events.send(3));
    std::vector<WireRtp> events;
    for (int i = 0; i < 22; ++i) {
      auto p = tx.tick_one();
      ASSERT_TRUE(p);
      events.push_back(*p);
    }
    const auto after = tx.tick_one();
    ASSERT_TRUE(after);

    for (int e = 0; e < 2; ++e) {
      // An event keeps the timestamp of its first tick throughout. The first starts one step after
      // the voice packet, the second 12 steps after it.
      const std::uint32_t start_ts = first->timestamp + ts_step * (1 + 11 * e);
      for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(testing::Message() << "event " << e << " packet " << i);
        const auto& p = events[e * 11 + i];
        EXPECT_EQ(p.payload_type, c.te.second);
        EXPECT_EQ(p.marker, i == 0);
        EXPECT_EQ(p.timestamp, start_ts);
        EXPECT_EQ(p.seq, static_cast<std::uint16_t>(first->seq + 1 + e * 11 + i));
        EXPECT_EQ(p.ssrc, first->ssrc);
        ASSERT_EQ(p.payload.size(), 4u);
        EXPECT_EQ(p.payload[0], e == 0 ? 11 : 3);
        // The top bit marks the end of the event and the low six bits carry the volume, 10.
        // Packets 8 to 10 differ from the earlier ones by that bit alone.
        EXPECT_EQ(p.payload[1], i < 8 ? 0x0A : 0x8A);
        const unsigned duration = (p.payload[2] << 8) | p.payload[3];
        // The duration grows by one step per packet up to the eighth and then stands still for the
        // three end packets: 160, 320 and so on to 1280 at 8000 Hz.
        EXPECT_EQ(duration, step * std::min(i + 1, 8));
      }
    }
    // Voice resumes on the tick after the last end packet, unmarked.
    EXPECT_EQ(after->payload_type, c.pt);
    EXPECT_FALSE(after->marker);
    // The clock ran on under the events: 1 voice tick and 22 event ticks put this packet 23 steps
    // after the first.
    EXPECT_EQ(after->timestamp, first->timestamp + ts_step * 23);
    EXPECT_EQ(after->seq, static_cast<std::uint16_t>(first->seq + 23));
  }
}

// telephone_event stays empty, so the queued digit must neither replace a voice packet nor disturb
// the ticks after it. An event's 4-byte payload would fail the size check.
TEST(RtpSend, EventsWithoutNegotiationAreNeverSent) {
  Tx tx(Tx::Config{});
  ASSERT_TRUE(tx.events.send(5));
  for (int i = 0; i < 3; ++i) {
    auto p = tx.tick_one();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->payload_type, 0u);
    EXPECT_EQ(p->payload.size(), 160u);
  }
}

// Frame index -> whether the two keypad tones of `f` sound in it.
std::vector<bool> tone_frames(const std::vector<WireRtp>& packets, std::pair<double, double> f) {
  std::vector<bool> out;
  for (const auto& p : packets) {
    const auto s = decode_pcmu(p);
    // Both tones are required because keys share them: A and 1 have 697 Hz in common and differ in
    // the second tone.
    out.push_back(zp::test::tone_amplitude(s, f.first, 8000) > 0.1 &&
                  zp::test::tone_amplitude(s, f.second, 8000) > 0.1);
  }
  return out;
}

TEST(RtpSend, InbandDigitLastsEightFramesWithAGapAfterIt) {
  Tx tx(Tx::Config{});
  for (char c : std::string("x5a1")) ASSERT_TRUE(tx.digits.send(c));
  std::vector<WireRtp> packets;
  // One tick for the dropped x, three digits of 10 ticks each and one tick of silence make 32.
  for (int i = 0; i < 32; ++i) {
    auto p = tx.tick_one();
    ASSERT_TRUE(p);
    packets.push_back(*p);
  }
  // x is not a key: dropped on the first tick, so 5 starts on the second.
  std::vector<bool> five(32, false), a(32, false), one(32, false);
  for (int i = 1; i < 9; ++i) five[i] = true;    // 8 frames, 2 of gap
  for (int i = 11; i < 19; ++i) a[i] = true;     // a plays as A
  for (int i = 21; i < 29; ++i) one[i] = true;
  // Comparing the whole vector checks the gaps as well: a tone running into frame 9 or starting
  // late would show up.
  EXPECT_EQ(tone_frames(packets, {770, 1336}), five);
  EXPECT_EQ(tone_frames(packets, {697, 1633}), a);
  EXPECT_EQ(tone_frames(packets, {697, 1209}), one);
  // The two tones together peak at about 11468 over the silent microphone.
  Samples all;
  // The peak is sought over the whole digit, because the crests of the two tones need not meet
  // within a given frame.
  for (int i = 1; i < 9; ++i) {
    const auto s = decode_pcmu(packets[i]);
    all.insert(all.end(), s.begin(), s.end());
  }
  const auto peak = *std::max_element(all.begin(), all.end());
  // At this level u-law steps are 512 wide, so rounding alone can move the peak by 256.
  EXPECT_NEAR(peak, 11468, 600);
}

// The microphone is silent from the start, so voice detection has nothing to let through. The 8
// packets are the tone; the 4 ticks after it send nothing, so a tone starts no hangover.
TEST(RtpSend, InbandToneIsSentWhileVoiceDetectionWouldWithhold) {
  auto dsp = no_dsp();
  dsp.vad = true;
  Tx::Config config;
  config.dsp = dsp;
  Tx tx(config);
  ASSERT_TRUE(tx.digits.send('#'));
  int sent = 0;
  for (int i = 0; i < 12; ++i) sent += tx.tick_one().has_value();
  EXPECT_EQ(sent, 8);
}

// Loud frames keep arriving while the flag is set, so the silence on the wire comes from the flag.
// The stream itself is not interrupted: sequence and timestamp advance as usual and no marker is
// set.
TEST(RtpSend, MuteAndHoldSendSilenceAndTheMeterDecays) {
  for (const bool use_hold : {false, true}) {
    SCOPED_TRACE(use_hold ? "hold" : "mute");
    Tx tx(Tx::Config{});
    auto flag = use_hold ? tx.held : tx.muted;
    // At 8 samples per period the sine is sampled right on its crest, so the meter can read 16384
    // / 32768 = 0.5.
    tx.capture->push(sine(160, 1000, 8000, 16384));
    auto loud = tx.tick_one();
    ASSERT_TRUE(loud);
    const float level = tx.controls->mic_level.load();
    EXPECT_NEAR(level, 0.5f, 0.01f);

    flag->store(true);
    std::vector<WireRtp> quiet;
    for (int i = 1; i <= 3; ++i) {
      tx.capture->push(sine(160, 1000, 8000, 16384, i * 160));
      auto p = tx.tick_one();
      ASSERT_TRUE(p);
      EXPECT_EQ(p->payload, test::Bytes(160, 0x7F));
      EXPECT_EQ(p->timestamp, loud->timestamp + 160u * i);
      EXPECT_EQ(p->seq, static_cast<std::uint16_t>(loud->seq + i));
      EXPECT_FALSE(p->marker);
      // The meter falls by a factor of 0.85 per tick instead of dropping to zero: from 0.5 to
      // about 0.425, 0.361 and 0.307.
      EXPECT_NEAR(tx.controls->mic_level.load(), level * std::pow(0.85f, static_cast<float>(i)), 1e-5);
    }
    flag->store(false);
    tx.capture->push(sine(160, 1000, 8000, 16384, 4 * 160));
    auto back = tx.tick_one();
    ASSERT_TRUE(back);
    EXPECT_GT(zp::test::tone_amplitude(decode_pcmu(*back), 1000, 8000), 0.4);
  }
}

// 20000 * 2.5 is 50000, beyond the 16-bit range, so it must stop at 32767; a plain wrap would give
// -15536. The meter is read after the gain.
TEST(RtpSend, MicrophoneGainRoundsAndLimits) {
  Tx tx(Tx::Config{});
  tx.controls->mic_volume.store(2.5f);
  tx.capture->push(Samples(160, 20000));
  auto p = tx.tick_one();
  ASSERT_TRUE(p);
  EXPECT_FLOAT_EQ(tx.controls->mic_level.load(), 32767.0f / 32768.0f);
  EXPECT_EQ(decode_pcmu(*p)[0], 32124);  // u-law's largest value
}

// A capture device delivering faster than the call consumes: the queue is
// cut back to the newest 2 frames whenever it holds more than 4.
TEST(RtpSend, FrameQueueKeepsLatencyBounded) {
  Tx tx(Tx::Config{});
  for (int i = 0; i < 20; ++i) {
    tx.capture->push(Samples(3 * 160, 100));
    tx.sender.tick();
    // Three frames come in and one goes out per tick. 5 queued frames are cut to 2 and leave 1;
    // the next 3 make 4, which is not over the limit, and leave 3.
    EXPECT_LE(tx.sender.queued_samples(), 3u * 160);
  }
  // A burst of 100 frames, each of its own level: the frame sent is the
  // second newest.
  (void)tx.peer.drain();
  // The loop above ticked the sender without reading the peer, so its packets had to be drained
  // before tick_one() can see the burst's packet alone.
  Samples burst;
  for (int f = 0; f < 100; ++f) burst.insert(burst.end(), 160, static_cast<std::int16_t>(100 * f));
  tx.capture->push(burst);
  auto p = tx.tick_one();
  ASSERT_TRUE(p);
  EXPECT_EQ(tx.sender.queued_samples(), 160u);
  // The cut keeps frames 98 and 99. Frame 98, at level 9800, is sent and frame 99 remains as the
  // 160 queued samples. The tolerance covers u-law rounding.
  EXPECT_NEAR(decode_pcmu(*p)[0], 9800, 300);
}

TEST(RtpSend, CaptureIsResampledToTheMediaRate) {
  Tx::Config config;
  config.codec = CodecId::G722;
  config.pt = 9;
  config.input_rate_hz = 48000;
  Tx tx(config);
  std::vector<WireRtp> packets;
  for (int i = 0; i < 10; ++i) {
    // 960 samples at 48000 Hz last 20 ms, the same as the 320 that one G.722 frame takes at 16000
    // Hz.
    tx.capture->push(sine(960, 1000, 48000, 10000, i * 960));
    auto p = tx.tick_one();
    ASSERT_TRUE(p);
    packets.push_back(*p);
  }
  // One decoder serves the whole stream, since G.722 adapts its state from packet to packet.
  auto dec = CodecId(CodecId::G722).create();
  Samples out;
  for (const auto& p : packets) {
    auto s = dec->decode(p.payload);
    out.insert(out.end(), s.begin(), s.end());
  }
  ASSERT_EQ(out.size(), 3200u);
  // The first 100 ms are skipped so that the resampler and the codec can settle. The tone went in
  // at about 0.3 of full scale.
  EXPECT_GT(zp::test::tone_amplitude(std::span(out).subspan(1600), 1000, 16000), 0.2);
}

TEST(RtpSend, NextPacketGoesToANewRemote) {
  Tx tx(Tx::Config{});
  ASSERT_TRUE(tx.tick_one());
  UdpPeer other;
  tx.remote->set(other.endpoint());
  // Ticks the sender directly, because tick() would also send its fence to the old peer, which is
  // expected to receive nothing.
  tx.sender.tick();
  // Waiting for the new peer first shows that the packet has gone out, so a short wait is enough
  // for the old one.
  EXPECT_TRUE(other.receive(200ms));
  EXPECT_FALSE(tx.peer.receive(20ms));
}

TEST(RtpSend, RecordSwitchFollowedWithinOneTick) {
  zp::test::TempDir dir;
  Tx::Config config;
  // The folder does not exist yet, so starting the recording has to create it.
  config.record_folder = dir.path() / "calls";
  Tx tx(config);
  tx.tick();
  EXPECT_FALSE(tx.slot->recording());
  tx.controls->record.store(true);
  tx.capture->push(sine(160, 440, 8000, 5000));
  tx.tick();
  ASSERT_TRUE(tx.slot->recording());
  ASSERT_EQ(tx.log.size(), 1u);
  EXPECT_THAT(tx.log[0], testing::StartsWith("[REC] recording to " + (dir.path() / "calls").string() + "/"));
  // The spaces of the remote user's name become underscores in the file name, while the plus sign
  // is kept.
  EXPECT_THAT(tx.log[0], testing::EndsWith("_+49_30_123.wav"));
  const std::string path = tx.log[0].substr(std::string("[REC] recording to ").size());

  tx.controls->record.store(false);
  // The switch is followed before a frame is recorded, so this tick adds nothing to the file. With
  // the inline slot the file is complete when tick() returns.
  tx.tick();
  EXPECT_FALSE(tx.slot->recording());
  ASSERT_EQ(tx.log.size(), 2u);
  EXPECT_EQ(tx.log[1], "[REC] saved " + path);
  const auto wav = test::read_stereo_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->rate_hz, 8000u);
  EXPECT_EQ(wav->left.size(), 160u);  // the one frame recorded, the far side zero-filled
  // Two channels of 16-bit samples take 4 bytes per sample pair, 640 in total.
  EXPECT_EQ(wav->data_bytes, 160u * 4);
}

TEST(RtpSend, RecordingThatCannotStartTurnsTheSwitchOff) {
  zp::test::TempDir dir;
  { std::ofstream(dir.path() / "file") << "x"; }
  Tx::Config config;
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the user has.
  config.record_folder = dir.path() / "file" / "sub";
  Tx tx(config);
  tx.controls->record.store(true);
  tx.tick();
  // A switch left on would make this second tick try again and log a second error.
  tx.tick();
  EXPECT_FALSE(tx.controls->record.load());
  EXPECT_FALSE(tx.controls->recording.load());  // the window shows no recording
  ASSERT_EQ(tx.log.size(), 1u);
  EXPECT_THAT(tx.log[0], testing::StartsWith("[ERR] recording: "));
}

}  // namespace
}  // namespace zp::media::session
