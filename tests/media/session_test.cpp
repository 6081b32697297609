// Two media sessions (or a session and a plain UDP peer) talking over
// loopback without sound devices: what goes over the wire, as tshark decodes
// it; in-band digits as spandsp's DTMF receiver hears them in the far end's
// recording; concealment in the recording; the record switch and release.
#include "media/session/session.h"

#include "media/codec/codec.h"
#include "media/resampler.h"
#include "session_fixture.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zp::media {
namespace {

using codec::CodecId;
using namespace std::chrono_literals;
using test::Logs;
using test::Runtime;
using test::UdpPeer;
using Samples = std::vector<std::int16_t>;

std::string saved_path(const std::string& line) { return line.substr(std::string("[REC] saved ").size()); }

class InbandDigits : public testing::TestWithParam<CodecId::Value> {};

// Each digit travels as a tone through the codec into the far end's
// recording, where spandsp must hear every one, including a digit repeated.
TEST_P(InbandDigits, FarEndHearsEveryKey) {
  const CodecId codec = GetParam();
  const std::string digits = "123A456B789C*0#D11";
  Runtime rt;
  zp::test::TempDir dir;
  auto sock_a = test::loopback_socket(rt);
  auto sock_b = test::loopback_socket(rt);
  Logs log_a, log_b;
  auto pa = test::call_params(sock_b->local_endpoint(), codec, test::payload_type_of(codec));
  auto pb = test::call_params(sock_a->local_endpoint(), codec, test::payload_type_of(codec));
  pa.record_dir = (dir.path() / "a").string();
  pb.record_dir = (dir.path() / "b").string();
  pa.controls->record.store(true);
  pb.controls->record.store(true);
  auto a = test::start_session(rt, pa, sock_a, log_a);
  auto b = test::start_session(rt, pb, sock_b, log_b);
  const auto recording_a = log_a.wait_for("[REC] recording to ");
  const auto recording_b = log_b.wait_for("[REC] recording to ");
  ASSERT_TRUE(recording_a && recording_b);

  for (char c : digits) ASSERT_TRUE(a->dtmf_tx.send(c));
  // 200 ms per digit (160 ms of tone, 40 ms of gap) and some to spare. The
  // sessions keep time only as well as a loaded machine lets them, so the
  // recordings are watched until they are that long.
  const std::uint32_t record_rate = std::min<std::uint32_t>(codec.media_rate(), 16000);
  const std::uintmax_t needed_bytes = 44 + (200 * digits.size() + 400) * record_rate / 1000 * 4;
  auto recorded_bytes = [](const std::string& line) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(line.substr(std::string("[REC] recording to ").size()), ec);
    return ec ? 0 : size;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200 * digits.size() + 400));
  EXPECT_TRUE(test::eventually(
      [&] { return recorded_bytes(*recording_a) >= needed_bytes && recorded_bytes(*recording_b) >= needed_bytes; },
      20s));
  a.reset();
  b.reset();
  const auto saved_a = log_a.wait_for("[REC] saved ", 2000ms);
  const auto saved_b = log_b.wait_for("[REC] saved ", 2000ms);
  ASSERT_TRUE(saved_a && saved_b);

  auto at_8k = [&](const Samples& s) {
    if (record_rate == 8000) return s;
    Resampler down(record_rate, 8000);
    Samples out;
    down.process(s, out);
    return out;
  };
  const auto wav_a = test::read_stereo_wav(saved_path(*saved_a));
  const auto wav_b = test::read_stereo_wav(saved_path(*saved_b));
  ASSERT_TRUE(wav_a && wav_b);
  EXPECT_EQ(wav_b->rate_hz, record_rate);
  EXPECT_EQ(test::detect_dtmf(at_8k(wav_a->left)), digits) << "what A recorded of itself";
  EXPECT_EQ(test::detect_dtmf(at_8k(wav_b->right)), digits) << "what B received";
}

INSTANTIATE_TEST_SUITE_P(Codecs, InbandDigits, testing::Values(CodecId::Pcmu, CodecId::G722, CodecId::Opus),
                         [](const auto& info) { return std::string(CodecId(info.param).key()); });

// The stream from A to B as an independent decoder (tshark) reads it off
// the loopback interface: RTP version 2, one SSRC, consecutive sequence
// numbers, the marker on the first packet, the timestamp stepping per 20 ms,
// and an RFC 4733 event as 11 packets of rising duration, the last three
// marked as its end.
TEST(MediaSessionWire, StreamAndTelephoneEventAsTsharkDecodesThem) {
  Runtime rt;
  auto sock_a = test::loopback_socket(rt);
  auto sock_b = test::loopback_socket(rt);
  std::string why_not;
  auto capture = test::TsharkCapture::start(
      sock_b->local_endpoint().port(),
      {"rtp.version", "rtp.p_type", "rtp.marker", "rtp.seq", "rtp.timestamp", "rtp.ssrc", "rtpevent.event_id",
       "rtpevent.end_of_event", "rtpevent.duration"},
      why_not);
  if (!capture) GTEST_SKIP() << "no capture on loopback here: " << why_not;

  Logs log_a, log_b;
  auto pa = test::call_params(sock_b->local_endpoint(), CodecId::G722, 9);
  pa.telephone_event = TelephoneEvent{8000, 101};
  auto a = test::start_session(rt, pa, sock_a, log_a);
  auto b = test::start_session(rt, test::call_params(sock_a->local_endpoint(), CodecId::G722, 9), sock_b, log_b);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(a->event_tx.send(11));
  std::this_thread::sleep_for(11 * 20ms + 200ms);
  a.reset();
  const auto rows = capture->stop();
  ASSERT_GT(rows.size(), 20u);

  struct Row {
    unsigned pt, marker, seq, ts, ssrc;
    std::string event, end, duration;
  };
  std::vector<Row> packets;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[0], "2");
    packets.push_back({static_cast<unsigned>(std::stoul(r[1])), r[2] == "1" || r[2] == "True" ? 1u : 0u,
                       static_cast<unsigned>(std::stoul(r[3])), static_cast<unsigned>(std::stoul(r[4])),
                       static_cast<unsigned>(std::stoul(r[5], nullptr, 0)), r[6], r[7], r[8]});
  }
  std::vector<std::string> durations, ends;
  std::optional<unsigned> event_ts;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& p = packets[i];
    EXPECT_EQ(p.ssrc, packets[0].ssrc);
    if (i > 0) {
      EXPECT_EQ(p.seq, (packets[i - 1].seq + 1) % 65536);
    }
    if (p.pt == 9) {
      EXPECT_EQ(p.marker, i == 0 ? 1u : 0u);
      EXPECT_EQ(p.ts - packets[0].ts, 160u * i);  // the clock runs on through the event
    } else {
      ASSERT_EQ(p.pt, 101u);
      EXPECT_EQ(p.event, "11");
      if (!event_ts) {
        EXPECT_EQ(p.marker, 1u);
        event_ts = p.ts;
      } else {
        EXPECT_EQ(p.marker, 0u);
      }
      EXPECT_EQ(p.ts, *event_ts);
      durations.push_back(p.duration);
      ends.push_back(p.end);
    }
  }
  EXPECT_THAT(durations, testing::ElementsAre("160", "320", "480", "640", "800", "960", "1120", "1280", "1280",
                                              "1280", "1280"));
  ASSERT_EQ(ends.size(), 11u);
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const bool end = ends[i] == "1" || ends[i] == "True";
    EXPECT_EQ(end, i >= 8) << i;
  }
}

// With voice detection and a silent microphone nothing is sent at all; an
// in-band digit is sent whole, its first packet marked.
TEST(MediaSessionWire, VoiceDetectionWithholdsSilence) {
  Runtime rt;
  UdpPeer peer;
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcma, 8);
  p.dsp.vad = true;
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log);
  EXPECT_TRUE(peer.receive_for(300ms).empty());
  ASSERT_TRUE(s->dtmf_tx.send('7'));
  const auto got = peer.receive_for(400ms);
  ASSERT_EQ(got.size(), 8u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].marker, i == 0);
    EXPECT_EQ(got[i].payload_type, 8u);
  }
}

TEST(MediaSessionWire, SetRemoteRedirectsTheStream) {
  Runtime rt;
  UdpPeer first, second;
  Logs log;
  auto s = test::start_session(rt, test::call_params(first.endpoint(), CodecId::Pcmu, 0), test::loopback_socket(rt),
                               log);
  const auto before = first.receive(1000ms);
  ASSERT_TRUE(before);
  s->set_remote(second.endpoint());
  EXPECT_EQ(s->remote(), second.endpoint());
  const auto after = second.receive(1000ms);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ssrc, before->ssrc);
  (void)first.drain();
  EXPECT_FALSE(first.receive(100ms));
}

// Packets from a peer that is not the session's remote, with losses: the
// recording shows each lost packet (up to three in a row) as a concealed
// frame, and nothing for duplicates, late packets or a larger jump.
TEST(MediaSessionRecording, ConcealmentFollowsTheSequenceRules) {
  Runtime rt;
  zp::test::TempDir dir;
  UdpPeer sender, elsewhere;
  Logs log;
  auto p = test::call_params(elsewhere.endpoint(), CodecId::Pcmu, 0);
  p.record_dir = dir.path().string();
  p.controls->record.store(true);
  auto sock = test::loopback_socket(rt);
  auto s = test::start_session(rt, p, sock, log);
  ASSERT_TRUE(log.wait_for("[REC] recording to "));

  // seq -> concealed frames before it, -1: dropped
  const std::vector<std::pair<std::uint16_t, int>> plan{{100, 0}, {101, 0}, {103, 1}, {106, 2}, {110, 3},
                                                        {115, 0}, {115, -1}, {114, -1}, {116, 0}};
  Samples expected;
  auto pcmu = CodecId(CodecId::Pcmu).create();
  for (const auto& [seq, concealed] : plan) {
    const test::Bytes payload(160, static_cast<std::uint8_t>(0x80 + seq % 32));
    sender.send_to(sock->local_endpoint(), test::rtp_datagram(0, seq, seq * 160u, 42, payload));
    if (concealed < 0) continue;
    expected.resize(expected.size() + 160 * static_cast<std::size_t>(concealed), 0);
    const auto decoded = pcmu->decode(payload);
    expected.insert(expected.end(), decoded.begin(), decoded.end());
  }
  std::this_thread::sleep_for(200ms);
  s.reset();
  const auto saved = log.wait_for("[REC] saved ", 2000ms);
  ASSERT_TRUE(saved);
  const auto wav = test::read_stereo_wav(saved_path(*saved));
  ASSERT_TRUE(wav);
  ASSERT_GE(wav->right.size(), expected.size());
  EXPECT_EQ(Samples(wav->right.begin(), wav->right.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  // Past that, only the zero-fill for the local side that ran on.
  EXPECT_EQ(Samples(wav->right.begin() + static_cast<std::ptrdiff_t>(expected.size()), wav->right.end()),
            Samples(wav->right.size() - expected.size(), 0));
}

TEST(MediaSessionRecording, SwitchedOnAndOffWithinATick) {
  Runtime rt;
  zp::test::TempDir dir;
  UdpPeer peer;
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcmu, 0);
  p.record_dir = (dir.path() / "rec").string();
  auto controls = p.controls;
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log);
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(log.wait_for("[REC]", 0ms));

  // The send task follows the switch on its next tick (checked tick by tick
  // in the send tests); here the whole road through a running session.
  controls->record.store(true);
  const auto started = log.wait_for("[REC] recording to ", 1000ms);
  ASSERT_TRUE(started);
  std::this_thread::sleep_for(300ms);
  controls->record.store(false);
  const auto saved = log.wait_for("[REC] saved ", 1000ms);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved_path(*saved), started->substr(std::string("[REC] recording to ").size()));

  const auto wav = test::read_stereo_wav(saved_path(*saved));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 2u);
  EXPECT_EQ(wav->data_bytes, wav->left.size() * 4);
  // About 300 ms of the call, at 8000 Hz.
  EXPECT_GT(wav->left.size(), 2000u);
  EXPECT_LT(wav->left.size(), 8000u);
  EXPECT_FALSE(controls->record.load());

  // Switching it on again starts a second file.
  controls->record.store(true);
  ASSERT_TRUE(test::eventually([&] {
    std::size_t n = 0;
    for (const auto& l : log.lines()) n += l.starts_with("[REC] recording to ");
    return n == 2;
  }));
}

TEST(MediaSessionRecording, FolderThatCannotBeCreatedIsReportedOnce) {
  Runtime rt;
  zp::test::TempDir dir;
  { std::ofstream(dir.path() / "plain-file") << "x"; }
  UdpPeer peer;
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::Pcmu, 0);
  p.record_dir = (dir.path() / "plain-file" / "rec").string();
  p.controls->record.store(true);
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log);
  ASSERT_TRUE(log.wait_for("[ERR] recording: "));
  EXPECT_FALSE(p.controls->record.load());
  std::this_thread::sleep_for(100ms);
  std::size_t errors = 0;
  for (const auto& l : log.lines()) errors += l.starts_with("[ERR] recording: ");
  EXPECT_EQ(errors, 1u);
  EXPECT_TRUE(peer.receive(500ms)) << "the call goes on";
}

// Hanging up while recording completes the file as part of the release;
// sox reads it back as a stereo 16-bit file of the call's length.
TEST(MediaSessionRecording, ReleaseCompletesTheRecording) {
  Runtime rt;
  zp::test::TempDir dir;
  UdpPeer peer;
  Logs log;
  auto p = test::call_params(peer.endpoint(), CodecId::G722, 9);
  p.record_dir = dir.path().string();
  p.remote_user = "+49 (30) 12345";
  p.controls->record.store(true);
  auto controls = p.controls;
  auto s = test::start_session(rt, p, test::loopback_socket(rt), log);
  ASSERT_TRUE(log.wait_for("[REC] recording to "));
  ASSERT_TRUE(s->dtmf_tx.send('9'));
  std::this_thread::sleep_for(500ms);
  controls->mic_level.store(0.5f);
  controls->speaker_level.store(0.5f);
  s.reset();
  const auto saved = log.wait_for("[REC] saved ", 2000ms);
  ASSERT_TRUE(saved) << "the release did not complete the recording";
  EXPECT_EQ(controls->mic_level.load(), 0.0f);
  EXPECT_EQ(controls->speaker_level.load(), 0.0f);
  const std::string path = saved_path(*saved);
  EXPECT_THAT(path, testing::EndsWith("_+49__30__12345.wav"));
  auto soxi = [&](const char* field) { return zp::test::run_command({"soxi", field, path}); };
  const auto channels = soxi("-c");
  if (channels.exit_code < 0) GTEST_SKIP() << "soxi is not installed (tools/install-deps.sh)";
  EXPECT_EQ(channels.out, "2\n");
  EXPECT_EQ(soxi("-r").out, "16000\n");
  EXPECT_EQ(soxi("-b").out, "16\n");
  const long samples = std::stol(soxi("-s").out);
  EXPECT_GT(samples, 16000 * 4 / 10);
  EXPECT_LT(samples, 16000 * 12 / 10);
  const auto wav = test::read_stereo_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(static_cast<long>(wav->left.size()), samples);
}

TEST(MediaSessionRelease, ChannelsCloseWithTheSession) {
  Runtime rt;
  UdpPeer peer;
  Logs log;
  auto s = test::start_session(rt, test::call_params(peer.endpoint(), CodecId::Pcmu, 0), test::loopback_socket(rt),
                               log);
  auto dtmf = s->dtmf_tx;
  auto events = s->event_tx;
  EXPECT_TRUE(dtmf.send('1'));
  rt.run(s->stop());
  EXPECT_FALSE(dtmf.send('1'));
  EXPECT_FALSE(events.send(1));
  (void)peer.drain();
  EXPECT_FALSE(peer.receive(100ms)) << "no packet after the release";
  s.reset();
  EXPECT_TRUE(log.lines().empty()) << "no sound devices, nothing to say";
}

}  // namespace
}  // namespace zp::media
