// The Baresip fixture: two phones registered at the test's kamailio call
// each other, and the tone of one is what the other records.
#include "support/baresip.h"
#include "support/kamailio.h"
#include "support/peer_files.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace zp::test {
namespace {

using namespace std::chrono_literals;

// Both counts stay 0 and samples stays empty when the file holds no such chunk; tone_hz answers 0
// for an empty recording without dividing by either count.
struct Pcm {
  unsigned rate_hz = 0;
  unsigned channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// A 16-bit PCM WAV file, as the sndfile module writes it.
Pcm read_pcm_wav(const std::filesystem::path& path) {
  const std::string b = read_text_file(path);
  // WAV numbers are little-endian. Each byte goes through uint8_t first, because a plain char
  // above 0x7F could be negative and would spill ones into the upper bits. The bytes 40 1F give
  // 0x40 | 0x1F << 8 = 8000.
  auto u16 = [&](std::size_t at) {
    return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  Pcm out;
  // Chunks start at byte 12, after "RIFF", the total size and "WAVE". Each has a four-byte id and
  // a four-byte size, so the loop goes on only while a whole chunk header fits. Chunks with other
  // ids are stepped over.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = u32(at + 4);
    if (id == "fmt ") {
      // Counted from the chunk's start: 8 bytes of header and 2 of format tag come before the
      // channel count, and the sample rate follows it.
      out.channels = u16(at + 10);
      out.rate_hz = u32(at + 12);
    } else if (id == "data") {
      // A data size that reaches past the file is cut at the file's end, and i + 1 keeps an odd
      // last byte from being read as a sample.
      for (std::size_t i = at + 8; i + 1 < std::min(b.size(), at + 8 + size); i += 2)
        out.samples.push_back(static_cast<std::int16_t>(u16(i)));
    }
    // A chunk of odd size is followed by one pad byte that its size leaves out: size 5 moves on by
    // 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return out;
}

// Frequency of the first channel from its rising zero crossings, over the
// part of the recording where the tone is present.
double tone_hz(const Pcm& pcm) {
  int crossings = 0;
  std::size_t first = 0, last = 0;
  // Steps by whole frames, so only the first channel is looked at; it starts at the second frame
  // because each sample is compared with the one before.
  for (std::size_t i = pcm.channels; i < pcm.samples.size(); i += pcm.channels) {
    if (pcm.samples[i - pcm.channels] < 0 && pcm.samples[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  }
  if (crossings < 2) return 0;
  // N crossings span N - 1 periods. At 8000 Hz a 1000 Hz tone crosses every 8 frames, so 101
  // crossings lie 800 frames or 0.1 s apart, and 100 / 0.1 = 1000. Silence before the first
  // crossing or after the last does not count.
  const double seconds = double((last - first) / pcm.channels) / pcm.rate_hz;
  return (crossings - 1) / seconds;
}

// The two phones play different tones, 440 and 1000 Hz, so the pitch in bob's recording tells
// whether he recorded alice or himself. Both are held to PCMU, which is why the recording is
// expected at 8000 Hz.
TEST(BaresipPeer, RegistersAndAnAutoAnsweredCallRecordsTheCallersTone) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start().has_value());
  Baresip bob;
  auto started =
      bob.start({.user = "bob", .kamailio_port = kamailio.port(), .tone_hz = 440, .codecs = {"PCMU/8000/1"}});
  ASSERT_TRUE(started) << started.error().to_string();
  Baresip alice;
  started = alice.start(
      {.user = "alice", .kamailio_port = kamailio.port(), .tone_hz = 1000, .codecs = {"PCMU/8000/1"}});
  ASSERT_TRUE(started) << started.error().to_string();

  const auto bindings = kamailio.bindings("bob");
  ASSERT_TRUE(bindings) << bindings.error().to_string();
  ASSERT_EQ(bindings->size(), 1u);
  EXPECT_NE(bindings->front().contact.find("@127.0.0.1:" + std::to_string(bob.sip_port())), std::string::npos)
      << bindings->front().contact;
  EXPECT_EQ(bindings->front().socket, "udp:127.0.0.1:" + std::to_string(kamailio.port()));

  const auto dialled = alice.command("dial", bob.aor());
  ASSERT_TRUE(dialled && dialled->ok);
  const auto at_bob = bob.wait_event("CALL_ESTABLISHED", 5s);
  ASSERT_TRUE(at_bob) << bob.log();
  EXPECT_EQ(at_bob->peer_uri, alice.aor());
  EXPECT_EQ(at_bob->direction, "incoming");
  ASSERT_TRUE(alice.wait_event("CALL_ESTABLISHED", 5s));
  // The call lasts until bob has heard half a second of it.
  EXPECT_TRUE(wait_until([&] { return bob.heard_so_far().samples.size() > 8000u / 2; }, 20s, 20ms));
  ASSERT_TRUE(alice.command("hangup").has_value());
  EXPECT_TRUE(alice.wait_event("CALL_CLOSED", 5s));
  EXPECT_TRUE(bob.wait_event("CALL_CLOSED", 5s));

  // Asked for only after both sides have seen the call close. The length check below wants just a
  // quarter of a second, less than the half second waited for during the call.
  const auto wav = bob.wait_received_wav(5s);
  ASSERT_TRUE(wav) << "nothing in " << bob.recordings_dir();
  const auto pcm = read_pcm_wav(*wav);
  EXPECT_EQ(pcm.rate_hz, 8000u);
  EXPECT_GT(pcm.samples.size(), 8000u / 4);
  EXPECT_NEAR(tone_hz(pcm), 1000, 30);
  EXPECT_EQ(alice.sent_wavs().size(), 1u);
}

// Carol registers over TCP and the binding's socket must say so, while alice keeps the default
// transport. Neither phone records.
TEST(BaresipPeer, ManualAnswerOverTcpWaitsForAccept) {
  Kamailio kamailio;
  ASSERT_TRUE(kamailio.start().has_value());
  Baresip carol;
  auto started = carol.start({.user = "carol",
                              .transport = BaresipTransport::Tcp,
                              .kamailio_port = kamailio.port(),
                              .answer = BaresipAnswer::Manual,
                              .record = false});
  ASSERT_TRUE(started) << started.error().to_string();
  Baresip alice;
  started = alice.start({.user = "alice", .kamailio_port = kamailio.port(), .record = false});
  ASSERT_TRUE(started) << started.error().to_string();
  const auto binding = kamailio.bindings("carol");
  ASSERT_TRUE(binding && binding->size() == 1u);
  EXPECT_EQ(binding->front().socket, "tcp:127.0.0.1:" + std::to_string(kamailio.port()));

  ASSERT_TRUE(alice.command("dial", "sip:carol@test.local").has_value());
  const auto incoming = carol.wait_event("CALL_INCOMING", 5s);
  ASSERT_TRUE(incoming) << carol.log();
  EXPECT_EQ(incoming->peer_uri, alice.aor());
  EXPECT_TRUE(alice.wait_event("CALL_RINGING", 5s));
  // Ringing alone must not establish the call: 200 ms pass without the event before accept is
  // sent.
  EXPECT_FALSE(carol.control().wait_event("CALL_ESTABLISHED", 200ms));
  const auto accepted = carol.command("accept");
  ASSERT_TRUE(accepted && accepted->ok);
  EXPECT_TRUE(carol.wait_event("CALL_ESTABLISHED", 5s));
  EXPECT_TRUE(alice.wait_event("CALL_ESTABLISHED", 5s));
  ASSERT_TRUE(carol.command("hangup").has_value());
  EXPECT_TRUE(alice.wait_event("CALL_CLOSED", 5s));
  EXPECT_TRUE(carol.recordings_dir().empty() || carol.received_wavs().empty());
}

}  // namespace
}  // namespace zp::test
