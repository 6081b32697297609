// Call set-up through kamailio to a baresip that answers at once (bob): our
// user agent (carol) calling bob beside a second baresip (alice) calling
// bob, in the same run, calls alternating between the two callers.
// - dial_to_connected: ours from the call of Ua::dial to the
//   CallState::Connected event; baresip from the ctrl_tcp "dial" command to
//   its CALL_ESTABLISHED event (as it reaches the control connection).
// - dial_to_first_rtp_received / _sent: from the same moment to the first RTP
//   packet that reaches (leaves) the caller's RTP port, as dumpcap sees it
//   on the loopback interface.
// - dial_to_first_INVITE_on_wire, first_INVITE_to_200_on_wire: the same
//   split for the signalling (INVITE, 407, ACK, INVITE with credentials,
//   100, 180, 200 through kamailio), between the caller's SIP port and
//   kamailio.
// - baresip also: dial_to_CALL_RTPESTAB, its own "first RTP received" event.
// Every phone opens sound devices on a private PulseAudio server (mode
// "pulse"): ours its microphone and speaker (the zp_tone source, the
// zp_speaker null sink) through PortAudio; alice and bob ALSA's pulse device
// as microphone and speaker. Echo cancellation and noise suppression are off
// in ours (baresip has none). Each call is held for
// 500 ms and hung up by the caller. ZP_BENCH_CALLS sets the number of calls
// of each caller per mode (default 50).
#include "support/bench_baresip.h"
#include "support/bench_ua.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/packet_capture.h"
#include "support/ports.h"
#include "support/pulseaudio.h"
#include "support/series.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

constexpr unsigned kRtpPorts = 20;

struct Call {
  bool ours = false;
  Wall::time_point wall0;
  Wall::time_point wall_end;
  double connected_ms = 0;
  std::optional<double> rtpestab_ms;  // baresip only
};

using Results = SeriesResults;  // series by "mode/who/what"

double epoch_s(Wall::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

unsigned calls_wanted() { return env_count("ZP_BENCH_CALLS", 50); }

std::optional<Call> call_ours(BenchUa& ua) {
  const std::size_t from = ua.event_count();
  Call c{true, Wall::now(), {}, 0, std::nullopt};
  const auto t0 = Clock::now();
  ua.dial("bob");
  const auto connected = ua.wait_event(
      [](const ua::UaEvent& e) { return is_connected(e) || is_ended(e); }, 10s, from);
  if (!connected || !is_connected(connected->event)) {
    std::fprintf(stderr, "our call did not connect\n");
    if (connected) return std::nullopt;
    ua.hang_up();
    (void)ua.wait_event(is_ended, 5s, from);
    return std::nullopt;
  }
  c.connected_ms = ms_between(t0, connected->at);
  std::this_thread::sleep_for(500ms);
  ua.hang_up();
  if (!ua.wait_event(is_ended, 5s, from)) std::fprintf(stderr, "our call did not end\n");
  c.wall_end = Wall::now();
  return c;
}

std::optional<Call> call_baresip(BenchBaresip& alice) {
  auto& ctl = alice.control();
  Call c{false, Wall::now(), {}, 0, std::nullopt};
  const auto t0 = Clock::now();
  const auto dialed = ctl.command("dial", "sip:bob@test.local");
  if (!dialed || !dialed->ok) {
    std::fprintf(stderr, "baresip did not dial\n");
    return std::nullopt;
  }
  const auto established = ctl.wait_event("CALL_ESTABLISHED", 10s);
  if (!established) {
    std::fprintf(stderr, "baresip's call did not connect\n");
    (void)ctl.command("hangup");
    (void)ctl.wait_event("CALL_CLOSED", 5s);
    return std::nullopt;
  }
  c.connected_ms = ms_between(t0, established->at);
  std::this_thread::sleep_for(500ms);
  for (const auto& e : ctl.events()) {
    if (e.type == "CALL_RTPESTAB" && e.at > t0) {
      c.rtpestab_ms = ms_between(t0, e.at);
      break;
    }
  }
  (void)ctl.command("hangup");
  if (!ctl.wait_event("CALL_CLOSED", 5s)) std::fprintf(stderr, "baresip's call did not end\n");
  c.wall_end = Wall::now();
  return c;
}

// The first RTP packet to (from) the caller's ports within the call.
struct FirstRtp {
  std::optional<double> received_ms;
  std::optional<double> sent_ms;
};

// Fields read from the capture, one row per packet.
const std::vector<std::string> kFields = {"frame.time_epoch", "udp.srcport", "udp.dstport", "udp.payload",
                                          "sip.Method",       "sip.Status-Code", "sip.CSeq.method"};

// An RTP packet by its first two bytes (hex): version 2, and not one of
// RTCP's packet types 200-204. Read from the bytes rather than from tshark's
// RTP decoding, which follows the SDP of earlier calls and then takes a
// packet on a port once used for RTCP for RTCP.
bool is_rtp(const std::string& payload_hex) {
  if (payload_hex.size() < 4) return false;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  const auto byte = [&](std::size_t at) { return nibble(payload_hex[at]) * 16 + nibble(payload_hex[at + 1]); };
  const int second = byte(2);
  return (byte(0) >> 6) == 2 && (second < 200 || second > 204);
}

FirstRtp first_rtp(const Call& c, std::uint16_t first_port, const std::vector<std::vector<std::string>>& rows) {
  FirstRtp out;
  const double t0 = epoch_s(c.wall0);
  const double t1 = epoch_s(c.wall_end);
  auto ours = [&](const std::string& port) {
    const auto p = text::parse_unsigned<unsigned>(port);
    return p && *p >= first_port && *p < first_port + kRtpPorts;
  };
  for (const auto& r : rows) {
    const double t = std::strtod(r[0].c_str(), nullptr);
    if (t < t0 || t > t1 || !is_rtp(r[3])) continue;
    if (!out.received_ms && ours(r[2])) out.received_ms = (t - t0) * 1000;
    if (!out.sent_ms && ours(r[1])) out.sent_ms = (t - t0) * 1000;
  }
  return out;
}

// The caller's first INVITE of the call on the wire, and the 200 OK to an
// INVITE that reaches the caller after it.
struct InviteWire {
  double to_invite_ms = 0;
  double invite_to_ok_ms = 0;
};

std::optional<InviteWire> invite_wire(const Call& c, std::uint16_t sip_port,
                                      const std::vector<std::vector<std::string>>& rows) {
  const double t0 = epoch_s(c.wall0);
  const double t1 = epoch_s(c.wall_end);
  const std::string port = std::to_string(sip_port);
  std::optional<double> invite;
  for (const auto& r : rows) {
    const double t = std::strtod(r[0].c_str(), nullptr);
    if (t < t0 || t > t1) continue;
    if (!invite && r[1] == port && r[4] == "INVITE") invite = t;
    if (invite && r[2] == port && r[5] == "200" && r[6] == "INVITE")
      return InviteWire{(*invite - t0) * 1000, (t - *invite) * 1000};
  }
  return std::nullopt;
}

// One mode: our user agent and a baresip caller, `n` calls each, alternating.
void run_mode(const std::string& mode, bool pulse, test::Kamailio& kamailio, Results& out) {
  const unsigned n = calls_wanted();
  const std::uint16_t our_rtp = test::free_port_block(kRtpPorts);
  const std::uint16_t our_sip = test::free_port();

  ua::UaConfig config;
  config.server = "127.0.0.1:" + std::to_string(kamailio.port());
  config.username = "carol";
  config.password = "secret";
  config.domain = "test.local";
  config.local_port = our_sip;
  config.rtp_ports = std::pair<std::uint16_t, std::uint16_t>(our_rtp, our_rtp + kRtpPorts - 1);
  config.dsp = {false, false, false, false};
  config.no_audio = !pulse;
  if (pulse) {
    config.input_device = "zp_tone";
    config.output_device = "zp_speaker";
  }
  BenchUa ua;
  if (auto r = ua.start(config); !r) {
    out.failure = "our start: " + r.error().to_string();
    return;
  }
  ua.register_account();
  if (!ua.wait_event(is_registered, 5s)) {
    out.failure = "our registration failed";
    return;
  }

  BenchBaresip alice;
  BaresipSetup setup;
  setup.user = "alice";
  setup.kamailio_port = kamailio.port();
  setup.auto_answer = false;
  if (pulse) setup.player = setup.source = "alsa,pulse";
  if (auto r = alice.start(setup); !r) {
    out.failure = "alice: " + r.error().to_string();
    return;
  }

  PacketCapture capture;
  const auto range = [](std::uint16_t first) {
    return fmt::format("portrange {}-{}", first, first + kRtpPorts - 1);
  };
  if (auto r = capture.start("udp and (" + range(our_rtp) + " or " + range(alice.rtp_first()) + " or port " +
                             std::to_string(kamailio.port()) + ")");
      !r) {
    out.failure = r.error().to_string();
    return;
  }

  // A warm-up call of each, not counted.
  (void)call_ours(ua);
  (void)call_baresip(alice);
  std::vector<Call> calls;
  for (unsigned i = 0; i < n; ++i) {
    for (int k = 0; k < 2; ++k) {
      const bool ours = (i % 2 == 0) == (k == 0);
      auto c = ours ? call_ours(ua) : call_baresip(alice);
      if (c) calls.push_back(*c);
      std::this_thread::sleep_for(300ms);
    }
  }
  capture.stop();
  const auto rows = capture.read(kFields);
  if (!rows) {
    out.failure = rows.error().to_string();
    return;
  }
  for (const auto& c : calls) {
    const std::string prefix = mode + "/" + (c.ours ? "zemtalPhone" : "baresip") + "/";
    out.series[prefix + "dial_to_connected"].push_back(c.connected_ms);
    const auto rtp = first_rtp(c, c.ours ? our_rtp : alice.rtp_first(), *rows);
    if (rtp.received_ms) out.series[prefix + "dial_to_first_rtp_received"].push_back(*rtp.received_ms);
    if (rtp.sent_ms) out.series[prefix + "dial_to_first_rtp_sent"].push_back(*rtp.sent_ms);
    if (!rtp.received_ms || !rtp.sent_ms)
      std::fprintf(stderr, "%scall at %.3f: no RTP %s the caller's ports in the capture\n", prefix.c_str(),
                   epoch_s(c.wall0), !rtp.received_ms && !rtp.sent_ms ? "to or from" : !rtp.sent_ms ? "from" : "to");
    if (auto w = invite_wire(c, c.ours ? our_sip : alice.sip_port(), *rows)) {
      out.series[prefix + "dial_to_first_INVITE_on_wire"].push_back(w->to_invite_ms);
      out.series[prefix + "first_INVITE_to_200_on_wire"].push_back(w->invite_to_ok_ms);
    }
    if (c.rtpestab_ms) out.series[prefix + "dial_to_CALL_RTPESTAB"].push_back(*c.rtpestab_ms);
  }
  alice.stop();
  ua.stop();
}

Results measure() {
  Results out;
  // First, before anything touches the sound system: this process and the
  // phones it starts talk to this server only.
  test::PulseAudioServer pulse;
  if (!pulse.running()) {
    out.failure = "pulseaudio: " + pulse.failure();
    return out;
  }
  test::Kamailio kamailio;
  if (auto r = kamailio.start(); !r) {
    out.failure = "kamailio: " + r.error().to_string();
    return out;
  }
  BenchBaresip bob;
  BaresipSetup setup;
  setup.user = "bob";
  setup.kamailio_port = kamailio.port();
  setup.player = setup.source = "alsa,pulse";
  if (auto r = bob.start(setup); !r) {
    out.failure = "bob: " + r.error().to_string();
    return out;
  }
  run_mode("pulse", true, kamailio, out);
  if (!out.failure.empty()) return out;

  std::fprintf(stderr, "\nCall set-up through kamailio to baresip (bob), %u calls of each caller per mode:\n%s\n",
               calls_wanted(), out.table().c_str());
  return out;
}

const bool registered = [] {
  std::vector<std::string> names;
  for (const char* mode : {"pulse"}) {
    for (const char* what : {"dial_to_connected", "dial_to_first_rtp_received", "dial_to_first_rtp_sent",
                             "dial_to_first_INVITE_on_wire", "first_INVITE_to_200_on_wire"}) {
      for (const char* who : {"zemtalPhone", "baresip"}) names.push_back(std::string(mode) + "/" + who + "/" + what);
    }
    names.push_back(std::string(mode) + "/baresip/dial_to_CALL_RTPESTAB");
  }
  register_series_of("call_setup", names, measure);
  return true;
}();

}  // namespace
}  // namespace zp::bench
