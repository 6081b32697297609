// What the two sides of a call hear: our microphone is a private PulseAudio
// server's 440 Hz tone, baresip's a 1000 Hz tone. Our recording (local side
// left, remote right) and baresip's received audio are measured.
#include "media/audio/audio.h"
#include "media/audio_controls.h"
#include "sdp/sdp.h"
#include "support/baresip.h"
#include "support/kamailio.h"
#include "support/pulseaudio.h"
#include "support/signal_analysis.h"
#include "support/socket_util.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ua/call_events.h"
#include "ua/sip_script.h"
#include "ua/ua_runner_fixture.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spandsp.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <span>
#include <thread>

namespace zp::ua {
namespace {

using namespace std::chrono_literals;
using test::is_connected;
using test::UaRunner;
using zp::test::Baresip;
using zp::test::BaresipOptions;

constexpr double kOurHz = 440;
constexpr double kBobHz = 1000;

// The channels of a 16-bit PCM WAV file.
struct Wav {
  std::uint32_t rate_hz = 0;
  std::vector<std::vector<std::int16_t>> channels;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), {});
  Wav w;
  std::size_t channels = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= b.size()) {
      channels = le16(b, body + 2);
      w.rate_hz = le32(b, body + 4);
    } else if (id == "data" && channels > 0) {
      w.channels.resize(channels);
      const std::size_t end = std::min(b.size(), body + size);
      for (std::size_t i = body; i + 2 * channels <= end; i += 2 * channels)
        for (std::size_t c = 0; c < channels; ++c)
          w.channels[c].push_back(static_cast<std::int16_t>(le16(b, i + 2 * c)));
    }
    at = body + size + (size & 1);
  }
  return w;
}

// A stretch of a channel, in seconds from its start.
std::span<const std::int16_t> window(const std::vector<std::int16_t>& s, std::uint32_t rate_hz, double from_s,
                                     double to_s) {
  const auto a = std::min(s.size(), static_cast<std::size_t>(from_s * rate_hz));
  const auto b = std::min(s.size(), static_cast<std::size_t>(to_s * rate_hz));
  return std::span(s).subspan(a, b - a);
}

// The last `span_s` seconds of a channel's sound, short of its last 0.2 s.
// The recording pairs the two sides sample by sample and pads the one that
// ran short (a busy machine drops captured frames to keep up) with zeros at
// the end: each side's stretch ends where its own sound ends.
std::span<const std::int16_t> last_stretch(const std::vector<std::int16_t>& s, std::uint32_t rate_hz, double span_s) {
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == 0) --end;
  const double end_s = static_cast<double>(end) / rate_hz;
  return window(s, rate_hz, end_s - span_s + 0.2, end_s - 0.2);
}

// How loud a tone is heard over a stretch, for "it is there"; a whole-window
// measure is the sharper one for "it is absent".
double steady_level(std::span<const std::int16_t> s, double hz, std::uint32_t rate_hz) {
  return s.empty() ? 0.0 : zp::test::held_tone_amplitude(s, hz, rate_hz);
}

double amplitude(std::span<const std::int16_t> s, double hz, std::uint32_t rate_hz) {
  return s.empty() ? 0.0 : zp::test::tone_amplitude(s, hz, rate_hz);
}

using Clock = std::chrono::steady_clock;

// The μ-law payloads a scripted RTP peer received, decoded, of the packets
// that arrived in [from, to).
std::vector<std::int16_t> decoded_ulaw(const zp::test::ScriptedUdpPeer& rtp, Clock::time_point from,
                                       Clock::time_point to) {
  std::vector<std::int16_t> out;
  for (const auto& d : rtp.received()) {
    if (d.at < from || d.at >= to || d.bytes.size() <= 12) continue;
    for (std::size_t i = 12; i < d.bytes.size(); ++i)
      out.push_back(ulaw_to_linear(static_cast<std::uint8_t>(d.bytes[i])));
  }
  return out;
}

// Our tone in the latest half second that arrived at `rtp` after `since`.
bool tone_lately(const zp::test::ScriptedUdpPeer& rtp, Clock::time_point since = {}) {
  const auto now = Clock::now();
  if (now - 600ms < since) return false;
  return steady_level(decoded_ulaw(rtp, now - 600ms, now - 100ms), kOurHz, 8000) > 0.1;
}

void collect_digit(void* user, const char* digits, int len) {
  static_cast<std::string*>(user)->append(digits, static_cast<std::size_t>(len));
}

std::string detect_dtmf(std::span<const std::int16_t> samples_8k) {
  std::string heard;
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, collect_digit, &heard);
  std::vector<std::int16_t> copy(samples_8k.begin(), samples_8k.end());
  copy.resize(copy.size() + 800, 0);  // lets the receiver report the last tone
  dtmf_rx(rx, copy.data(), static_cast<int>(copy.size()));
  dtmf_rx_free(rx);
  return heard;
}

class CallAudioPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.running()) << pulse_.failure();
    media::audio::system_device_layer()->rescan();
    ASSERT_TRUE(kamailio_.start());
  }

  void start_bob(BaresipOptions options = {}) {
    options.kamailio_port = kamailio_.port();
    options.tone_hz = static_cast<unsigned>(kBobHz);
    auto started = bob_.start(options);
    ASSERT_TRUE(started) << started.error().to_string();
  }

  void start_alice(bool audio, DtmfSetting dtmf = DtmfSetting::Auto) {
    UaConfig config = test::loopback_config(kamailio_.port());
    config.no_audio = !audio;
    config.dtmf = dtmf;
    config.record_dir = records_.path().string();
    config.controls->record.store(audio);
    controls_ = config.controls;
    ASSERT_TRUE(ua_.start(config));
    ASSERT_TRUE(ua_.register_account(20s).get<RegState::Registered>());
  }

  // alice calls bob; returns when both sides have the call.
  void call_bob() {
    auto dialed = ua_.run(ua_.ua().dial("bob"));
    ASSERT_TRUE(dialed) << dialed.error().to_string();
    ASSERT_TRUE(ua_.wait_event(is_connected, 20s)) << test::describe(ua_.events());
    ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 20s));
  }

  // bob hears a tone at `hz` in the latest half second of the call so far.
  bool bob_hears(double hz) {
    const auto heard = bob_.heard_so_far();
    const std::size_t n = heard.rate_hz / 2;
    if (n == 0 || heard.samples.size() < n) return false;
    return steady_level(std::span<const std::int16_t>(heard.samples).last(n), hz, heard.rate_hz) > 0.1;
  }

  // Waits until the call's sound goes both ways, however long a busy
  // machine takes to get its media going: the meters, set back to nothing
  // first, show bob's tone coming in and our microphone's going out. The
  // stretch measured afterwards begins there.
  bool sound_both_ways() {
    controls_->speaker_level.store(0.0f);
    controls_->mic_level.store(0.0f);
    return zp::test::wait_until(
        [&] { return controls_->speaker_level.load() > 0.05f && controls_->mic_level.load() > 0.05f; }, 20s);
  }

  // Our recording of the call, once saved.
  std::optional<Wav> our_recording() {
    std::optional<std::string> path;
    zp::test::wait_until(
        [&] {
          for (const auto& line : ua_.log_lines())
            if (line.starts_with("[REC] saved ")) path = line.substr(12);
          return path.has_value();
        },
        20s);
    if (!path) return std::nullopt;
    return read_wav(*path);
  }

  // alice calls the scripted far end, which answers at once; returns once
  // the call is up.
  void call_scripted(zp::test::ScriptedUdpPeer& server) {
    auto dialed = ua_.run(ua_.ua().dial("bob"));
    ASSERT_TRUE(dialed) << dialed.error().to_string();
    ASSERT_TRUE(ua_.wait_event(is_connected, 20s)) << test::describe(ua_.events());
    ASSERT_TRUE(test::wait_request(server, Method::Ack, 20s));
  }

  std::optional<Wav> bob_heard() {
    auto path = bob_.wait_received_wav(20s);
    if (!path) return std::nullopt;
    return read_wav(*path);
  }

  zp::test::PulseAudioServer pulse_{static_cast<unsigned>(kOurHz)};
  std::shared_ptr<media::AudioControls> controls_;
  zp::test::TempDir records_;
  zp::test::Kamailio kamailio_;
  UaRunner ua_;
  Baresip bob_;
};

// Every codec with a real phone at the other end.
class CallAudioCodecPeerTest : public CallAudioPeerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(CallAudioCodecPeerTest, BothSidesHearEachOther) {
  start_bob({.codecs = {GetParam()}});
  start_alice(true);
  ASSERT_NO_FATAL_FAILURE(call_bob());
  const auto codec = ua_.core()->call_slot.with([](const CallSlot& s) -> std::optional<CodecId> {
    const auto* a = s.get<CallSlot::Active>();
    return a && a->media ? std::optional(a->media->codec) : std::nullopt;
  });
  const std::string name = GetParam().substr(0, GetParam().find('/'));
  ASSERT_TRUE(codec);
  EXPECT_EQ(CodecId::from_key(name == "opus" ? "OPUS" : name), *codec);
  ASSERT_TRUE(sound_both_ways()) << "no sound one way or the other";
  ASSERT_TRUE(zp::test::wait_until([&] { return bob_hears(kOurHz); }, 20s, 50ms)) << "bob does not hear us";
  const auto settled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);  // the stretch measured
  const double talk_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled).count();
  ua_.run(ua_.ua().hang_up());
  ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));

  auto ours = our_recording();
  ASSERT_TRUE(ours) << "no recording saved";
  ASSERT_EQ(ours->channels.size(), 2u);
  const auto rate = ours->rate_hz;
  const auto& local = ours->channels[0];
  const auto& remote = ours->channels[1];
  ASSERT_GT(remote.size(), rate * talk_s) << "recording too short";
  // Each tone over the stretch after the sound settled; the other one
  // nowhere in the call.
  const double end_s = static_cast<double>(remote.size()) / rate;
  // Right: bob's 1000 Hz, not our tone; left: our microphone.
  EXPECT_GT(steady_level(last_stretch(remote, rate, talk_s), kBobHz, rate), 0.1);
  EXPECT_LT(amplitude(window(remote, rate, 0.5, end_s - 0.3), kOurHz, rate), 0.02);
  EXPECT_GT(steady_level(last_stretch(local, rate, talk_s), kOurHz, rate), 0.1);
  EXPECT_LT(amplitude(window(local, rate, 0.5, end_s - 0.3), kBobHz, rate), 0.02);

  auto heard = bob_heard();
  ASSERT_TRUE(heard);
  ASSERT_FALSE(heard->channels.empty());
  const auto& bob = heard->channels[0];
  const double bob_end = static_cast<double>(bob.size()) / heard->rate_hz;
  EXPECT_GT(steady_level(last_stretch(bob, heard->rate_hz, talk_s), kOurHz, heard->rate_hz), 0.1);
  EXPECT_LT(amplitude(window(bob, heard->rate_hz, 0.5, bob_end - 0.3), kBobHz, heard->rate_hz), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallAudioCodecPeerTest,
                         ::testing::Values("PCMU/8000/1", "PCMA/8000/1", "G722/16000/1", "opus/48000/2"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('/')); });

// While our hold is on the far end gets silence, not the microphone; after
// the resume our tone again. The far end is scripted so that every RTP
// packet can be decoded by its arrival time.
TEST_F(CallAudioPeerTest, OurHoldSendsSilenceInsteadOfTheMicrophoneUntilResumed) {
  zp::test::ScriptedUdpPeer server;
  zp::test::ScriptedUdpPeer rtp;
  test::accept_everything(server, rtp.port());
  UaConfig config = test::loopback_config(server.port());
  config.no_audio = false;
  config.codecs = {CodecId::Pcmu};
  ASSERT_TRUE(ua_.start(config));
  ASSERT_NO_FATAL_FAILURE(call_scripted(server));

  // Our tone in the latest half second, once the media have got going.
  const auto tone_lately = [&] { return ::zp::ua::tone_lately(rtp); };
  auto decoded = [&](Clock::time_point from, Clock::time_point to) { return decoded_ulaw(rtp, from, to); };
  EXPECT_TRUE(zp::test::wait_until(tone_lately, 20s, 50ms)) << "no tone before the hold";
  ASSERT_TRUE(ua_.run(ua_.ua().hold(true)));
  const auto held_at = Clock::now();
  EXPECT_THAT(test::wait_request(server, Method::Invite, 20s).value_or(SipMessage{}).body,
              testing::HasSubstr("a=sendonly\r\n"));
  std::this_thread::sleep_for(1500ms);  // the stretch measured on hold
  const auto resume_at = Clock::now();
  ASSERT_TRUE(ua_.run(ua_.ua().hold(false)));
  EXPECT_TRUE(zp::test::wait_until(tone_lately, 20s, 50ms)) << "no tone after the resume";
  ua_.run(ua_.ua().hang_up());

  const auto during = decoded(held_at + 400ms, resume_at - 100ms);
  ASSERT_GT(during.size(), 4000u) << "RTP stopped during the hold";
  EXPECT_LT(zp::test::rms(during), 0.001);
}

// The user mutes an answered waiting call; its caller hangs up and the
// first call comes back, its Mute button off as for every call that
// connects: resumed, it carries our microphone again. The far ends are
// scripted (baresip stops writing what it hears at a re-INVITE), so that
// the RTP can be decoded by its arrival time.
TEST_F(CallAudioPeerTest, ACallThatComesBackAfterAWaitingCallIsNotMuted) {
  zp::test::ScriptedUdpPeer server;  // the proxy with bob and carol behind it
  zp::test::ScriptedUdpPeer bob_rtp;
  zp::test::ScriptedUdpPeer carol_rtp;
  test::accept_everything(server, bob_rtp.port());
  UaConfig config = test::loopback_config(server.port());
  config.no_audio = false;
  config.codecs = {CodecId::Pcmu};
  config.call_waiting = true;
  ASSERT_TRUE(ua_.start(config));
  ASSERT_NO_FATAL_FAILURE(call_scripted(server));
  ASSERT_TRUE(zp::test::wait_until([&] { return tone_lately(bob_rtp); }, 20s, 50ms))
      << "bob does not hear us";

  test::PeerDialog carol;
  carol.call_id = "carol@peer";
  carol.peer_tag = "caroltag";
  carol.peer_port = server.port();
  carol.ua_port = ua_.core()->sip_port();
  const zp::test::PeerAddress alice{"127.0.0.1", carol.ua_port};
  ASSERT_TRUE(server.send_to(alice, carol.request(Method::Invite, "", test::peer_sdp(carol_rtp.port()))));
  ASSERT_TRUE(ua_.wait_event(test::event_is<UaEvent::Waiting>, 20s)) << test::describe(ua_.events());
  auto answered = ua_.run(ua_.ua().answer_waiting());
  ASSERT_TRUE(answered) << answered.error().to_string();
  const auto carol_ok = test::wait_message(
      server,
      [](const SipMessage& m) {
        return test::is_response(m, 200, Method::Invite) && m.header("call-id") == "carol@peer";
      },
      20s);
  ASSERT_TRUE(carol_ok);
  carol.ua_tag = sip::message::param(carol_ok->header("to").value_or(""), "tag").value_or("");
  ASSERT_TRUE(server.send_to(alice, carol.request(Method::Ack, "", "", std::nullopt, 1)));
  // Mute pressed during carol's call (what the worker does for SetMute).
  ua_.core()->muted->store(true);

  const auto back = ua_.events().size();
  ASSERT_TRUE(server.send_to(alice, carol.request(Method::Bye)));
  ASSERT_TRUE(ua_.wait_event(test::event_is<UaEvent::Hold>, 20s, back)) << test::describe(ua_.events());
  EXPECT_FALSE(ua_.core()->muted->load()) << "bob is back muted while his call's Mute button is off";
  const auto resumed_at = Clock::now();
  auto resumed = ua_.run(ua_.ua().hold(false));
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_TRUE(zp::test::wait_until([&] { return tone_lately(bob_rtp, resumed_at); }, 20s, 50ms))
      << "bob hears nothing of us after the resume";
  ua_.run(ua_.ua().hang_up());
}

// A caller who acknowledges our 200 and hangs up at once, while our sound
// devices are still opening: the call was answered (by hand or on its own),
// so it connects before it ends. The far end is scripted so that its BYE
// comes at once; the rounds go on until one overtakes the media start.
TEST_F(CallAudioPeerTest, ACallerWhoHangsUpWhileOurSoundStartsWasAnswered) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "answered automatically" : "answered by hand");
    zp::test::ScriptedUdpPeer server;
    zp::test::ScriptedUdpPeer rtp;
    UaRunner ua;
    UaConfig config = test::loopback_config(server.port());
    config.no_audio = false;
    config.codecs = {CodecId::Pcmu};
    config.auto_answer = automatic;
    ASSERT_TRUE(ua.start(config));
    bool overtaken = false;
    for (int round = 0; round < 5 && !overtaken; ++round) {
      SCOPED_TRACE(round);
      auto dlg = std::make_shared<test::PeerDialog>();
      auto our_rtp_port = std::make_shared<std::atomic<std::uint16_t>>(0);  // from our answer
      dlg->call_id = fmt::format("hasty-{}@peer", round);
      dlg->peer_port = server.port();
      dlg->ua_port = ua.core()->sip_port();
      const std::string invite = dlg->request(Method::Invite, "", test::peer_sdp(rtp.port()));
      server.set_handler([dlg, invite, our_rtp_port](zp::test::ScriptedUdpPeer& p, const zp::test::UdpDatagram& d) {
        const SipMessage m = test::parse_sip(d.bytes);
        if (!test::is_response(m, 200, Method::Invite)) return;
        dlg->ua_tag = sip::message::param(m.header("to").value_or(""), "tag").value_or("");
        if (auto sdp = sdp::Sdp::parse(m.body); sdp && !sdp->media.empty()) our_rtp_port->store(sdp->media[0].port);
        const zp::test::PeerAddress to{"127.0.0.1", dlg->ua_port};
        p.send_to(to, dlg->request(Method::Ack, "", "", std::nullopt, test::parse_sip(invite).cseq_number()));
        p.send_to(to, dlg->request(Method::Bye));
      });
      const std::size_t from = ua.events().size();
      ASSERT_TRUE(server.send_to({"127.0.0.1", dlg->ua_port}, invite));
      ASSERT_TRUE(ua.wait_event(test::event_is<UaEvent::Incoming>, 20s, from)) << test::describe(ua.events());
      if (!automatic) {
        auto answered = ua.run(ua.ua().answer());
        ASSERT_TRUE(answered) << answered.error().to_string();
      }
      const auto is_media_log = [](const UaEvent& e) {
        const auto* log = e.get<UaEvent::Log>();
        return log && log->line.starts_with("[MEDIA] audio");
      };
      // The end, and the sound devices' say (opened or not): the answer is
      // done, so the events are complete.
      ASSERT_TRUE(ua.wait_event(test::is_ended, 20s, from)) << test::describe(ua.events());
      ASSERT_TRUE(ua.wait_event(is_media_log, 20s, from)) << test::describe(ua.events());
      // The answer is over once it has let the call's RTP port go.
      ASSERT_TRUE(zp::test::wait_until(
          [&] {
            const int fd = zp::test::detail::bind_udp(our_rtp_port->load());
            if (fd >= 0) ::close(fd);
            return our_rtp_port->load() != 0 && fd >= 0;
          },
          20s))
          << "the answer holds its RTP port";
      server.set_handler({});
      const auto events = ua.events();
      std::optional<std::size_t> connected, ended, media;
      for (std::size_t i = from; i < events.size(); ++i) {
        if (is_connected(events[i])) {
          EXPECT_FALSE(connected) << "connected twice";
          connected = i;
        }
        if (test::is_ended(events[i])) ended = i;
        if (!media && is_media_log(events[i])) media = i;
      }
      ASSERT_TRUE(ended && media);
      EXPECT_EQ(*test::ended_of(events[*ended]), (CallState::Ended{"Remote hangup", std::nullopt}));
      EXPECT_TRUE(connected && *connected < *ended) << test::describe(events);
      overtaken = *media > *ended;
    }
    EXPECT_TRUE(overtaken) << "no BYE overtook the media start";
  }
}

// A phone whose account wants SRTP calls us. Required (RTP/SAVP alone):
// we cannot carry it, so the call is refused and nothing rings here.
// Offered beside plain RTP (a=crypto on RTP/AVP): answered as plain RTP,
// and each side hears the other.
TEST_F(CallAudioPeerTest, APhoneRequiringSrtpIsRefusedAndOneOfferingItIsHeard) {
  start_alice(true);
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required ? "srtp-mand" : "srtp");
    bob_.stop();
    start_bob({.codecs = {"PCMU/8000/1"},
               .account_params = {required ? "mediaenc=srtp-mand" : "mediaenc=srtp"},
               .config_lines = {"module\t\t\tsrtp.so"}});
    const std::size_t from = ua_.events().size();
    auto dialed = bob_.command("dial", "sip:alice@test.local");
    ASSERT_TRUE(dialed && dialed->ok);
    if (required) {
      EXPECT_TRUE(bob_.wait_event("CALL_CLOSED", 20s)) << bob_.log();
      EXPECT_TRUE(ua_.wait_event(
          test::log_line("[CALL] not acceptable: rejected sip:bob@test.local (audio over RTP/SAVP only)"), 5s, from))
          << test::describe(ua_.events());
      EXPECT_TRUE(test::without_logs(ua_.events(), from).empty()) << test::describe(ua_.events());
      continue;
    }
    ASSERT_TRUE(ua_.wait_event(test::event_is<UaEvent::Incoming>, 20s, from)) << test::describe(ua_.events());
    auto answered = ua_.run(ua_.ua().answer());
    ASSERT_TRUE(answered) << answered.error().to_string();
    ASSERT_TRUE(ua_.wait_event(is_connected, 20s, from)) << test::describe(ua_.events());
    ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 20s));
    ASSERT_TRUE(sound_both_ways()) << "no sound one way or the other";
    EXPECT_TRUE(zp::test::wait_until([&] { return bob_hears(kOurHz); }, 20s, 50ms)) << "bob does not hear us";
    ua_.run(ua_.ua().hang_up());
    ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
  }
}

// The m= lines of our SDP in the call, each as "media port proto formats"
// with a port other than 0 written "P".
std::vector<std::string> our_m_lines(UaRunner& ua) {
  const std::string body = ua.core()->call_slot.with([](const CallSlot& s) {
    const auto* a = s.get<CallSlot::Active>();
    return a ? a->dialog.local_sdp : std::string();
  });
  std::vector<std::string> out;
  if (auto parsed = sdp::Sdp::parse(body))
    for (const auto& m : parsed->media)
      out.push_back(fmt::format("{} {} {} {}", m.media, m.port ? "P" : "0", m.proto, fmt::join(m.fmts, " ")));
  return out;
}

// A phone with a camera (baresip with its fakevideo source and VP8)
// answers our audio call, then offers audio and video: our answer has a line
// for each, the video one refused and the audio one with the call's codec
// and the telephone events it offered; the sound goes on both ways. When it
// calls us with video and holds and resumes, every answer keeps both lines.
TEST_F(CallAudioPeerTest, APhoneThatAddsVideoIsAnsweredLineForLineAndStillHeard) {
  start_bob({.codecs = {"PCMU/8000/1"},
             .config_lines = {"module\t\t\tvp8.so", "module\t\t\tfakevideo.so", "video_source\t\tfakevideo,nil",
                              "video_display\t\tfakevideo,nil"}});
  start_alice(true);
  ASSERT_NO_FATAL_FAILURE(call_bob());
  ASSERT_TRUE(sound_both_ways()) << "no sound before the re-offer";
  const std::vector<std::string> audio_and_video = {"audio P RTP/AVP 0 101", "video 0 RTP/AVP "};
  auto answered_both = [&] {
    const auto lines = our_m_lines(ua_);
    return lines.size() == 2 && lines[0] == audio_and_video[0] && lines[1].starts_with(audio_and_video[1]);
  };
  auto reoffered = bob_.command("reinvite");
  ASSERT_TRUE(reoffered && reoffered->ok) << bob_.log();
  ASSERT_TRUE(zp::test::wait_until(answered_both, 20s)) << fmt::format("{}", fmt::join(our_m_lines(ua_), " | "));
  ASSERT_TRUE(sound_both_ways()) << "no sound after the re-offer";
  EXPECT_TRUE(zp::test::wait_until([&] { return bob_hears(kOurHz); }, 20s, 50ms)) << "bob does not hear us";
  ua_.run(ua_.ua().hang_up());
  ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));

  const std::size_t from = ua_.events().size();
  auto dialed = bob_.command("dial", "sip:alice@test.local");
  ASSERT_TRUE(dialed && dialed->ok);
  ASSERT_TRUE(ua_.wait_event(test::event_is<UaEvent::Incoming>, 20s, from)) << test::describe(ua_.events());
  ASSERT_TRUE(ua_.run(ua_.ua().answer()));
  ASSERT_TRUE(ua_.wait_event(is_connected, 20s, from));
  ASSERT_TRUE(bob_.wait_event("CALL_ESTABLISHED", 20s));
  EXPECT_TRUE(answered_both()) << fmt::format("{}", fmt::join(our_m_lines(ua_), " | "));
  ASSERT_TRUE(bob_.command("hold"));
  ASSERT_TRUE(ua_.wait_log("[CALL] held by remote", 20s));
  EXPECT_TRUE(answered_both()) << fmt::format("{}", fmt::join(our_m_lines(ua_), " | "));
  ASSERT_TRUE(bob_.command("resume"));
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        return answered_both() && ua_.core()->call_slot.with([](const CallSlot& s) {
          const auto* a = s.get<CallSlot::Active>();
          return a && a->dialog.local_sdp.find("a=sendrecv") != std::string::npos;
        });
      },
      20s))
      << fmt::format("{}", fmt::join(our_m_lines(ua_), " | "));
  ASSERT_TRUE(sound_both_ways()) << "no sound after the resume";
  ua_.run(ua_.ua().hang_up());
  ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
}

// bob holds us and resumes, then we hold him and resume: both directions
// carry sound again afterwards.
TEST_F(CallAudioPeerTest, AudioComesBackAfterHoldAndResumeEitherWay) {
  start_bob({.codecs = {"PCMU/8000/1"}});
  start_alice(true);
  ASSERT_NO_FATAL_FAILURE(call_bob());
  ASSERT_TRUE(bob_.command("hold"));
  ASSERT_TRUE(ua_.wait_log("[CALL] held by remote", 20s));
  ASSERT_TRUE(bob_.command("resume"));
  // bob's re-INVITE is done once its ACK has stopped our 200.
  ASSERT_TRUE(zp::test::wait_until(
      [&] {
        return ua_.core()->call_slot.with([](const CallSlot& s) {
          const auto* a = s.get<CallSlot::Active>();
          return a && a->dialog.local_sdp.find("a=sendrecv") != std::string::npos &&
                 (!a->dialog.retransmit_2xx.valid() || a->dialog.retransmit_2xx.finished());
        });
      },
      20s));
  auto held = ua_.run(ua_.ua().hold(true));
  ASSERT_TRUE(held) << held.error().to_string();
  ASSERT_TRUE(ua_.run(ua_.ua().hold(false)));
  ASSERT_TRUE(sound_both_ways()) << "the sound did not come back";
  const auto settled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);  // the stretch measured
  const double talk_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled).count();
  ua_.run(ua_.ua().hang_up());
  ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
  auto ours = our_recording();
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->channels.size(), 2u);
  EXPECT_GT(steady_level(last_stretch(ours->channels[1], ours->rate_hz, talk_s), kBobHz, ours->rate_hz), 0.1);
  EXPECT_GT(steady_level(last_stretch(ours->channels[0], ours->rate_hz, talk_s), kOurHz, ours->rate_hz), 0.1);
}

TEST_F(CallAudioPeerTest, InbandDigitsAreHeardAsTones) {
  start_bob({.codecs = {"PCMU/8000/1"}});
  start_alice(false, DtmfSetting::Inband);
  ASSERT_NO_FATAL_FAILURE(call_bob());
  // The digits go once our sound reaches bob, a key every 300 ms, and the
  // call lasts until he has heard them all.
  ASSERT_TRUE(zp::test::wait_until(
      [&] {
        const auto heard = bob_.heard_so_far();
        return heard.rate_hz > 0 && heard.samples.size() > heard.rate_hz / 4;
      },
      20s, 50ms))
      << "bob hears nothing of us";
  for (char digit : std::string("19#")) {
    auto sent = ua_.run(ua_.ua().send_dtmf(digit));
    ASSERT_TRUE(sent) << sent.error().to_string();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(zp::test::wait_until([&] { return detect_dtmf(bob_.heard_so_far().samples) == "19#"; }, 20s, 100ms));
  ua_.run(ua_.ua().hang_up());
  ASSERT_TRUE(bob_.wait_event("CALL_CLOSED", 20s));
  auto heard = bob_heard();
  ASSERT_TRUE(heard);
  ASSERT_FALSE(heard->channels.empty());
  ASSERT_EQ(heard->rate_hz, 8000u);
  EXPECT_EQ(detect_dtmf(heard->channels[0]), "19#");
  // In band means no telephone events.
  EXPECT_EQ(bob_.log().find("received event"), std::string::npos);
}

}  // namespace
}  // namespace zp::ua
