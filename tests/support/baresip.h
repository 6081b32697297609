// baresip as the far-end phone of a test (tests/peers/baresip): one account
// user@test.local, registered through the test's kamailio (or found by DNS
// SRV), a sine tone (or a WAV file) as its microphone, the ALSA null device as
// its speaker, and the audio it receives and sends written to WAV files.
// Driven through ctrl_tcp (control()). Each instance has its own folder and
// free ports: SIP on a port and the next (baresip also takes port+1), a
// control port and an RTP range.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baresip_control.h"
#include "child_process.h"
#include "peer_address.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

enum class BaresipTransport { Udp, Tcp };
// Early: answers with 183 and its SDP (early media), then waits for accept.
enum class BaresipAnswer { Auto, Manual, Early };

struct BaresipOptions {
  std::string user = "bob";  // alice, bob or carol at kamailio
  std::string display_name{};  // sent in From when not empty
  std::string password = "secret";
  std::string domain = "test.local";
  BaresipTransport transport = BaresipTransport::Udp;
  // Outbound proxy sip:127.0.0.1:PORT. 0: none, the domain's SRV records
  // are looked up at dns_port.
  std::uint16_t kamailio_port = 0;
  // Name server 127.0.0.1:PORT. 0: a free port where nothing answers
  // (baresip never asks the system's resolver).
  std::uint16_t dns_port = 0;
  BaresipAnswer answer = BaresipAnswer::Auto;
  unsigned tone_hz = 440;  // the microphone: a sine tone
  // Instead of the tone, e.g. "aufile,/path/x.wav" (48 kHz stereo only).
  std::string source{};
  // Codecs offered, in order, with rate and channels: "PCMU/8000/1",
  // "PCMA/8000/1", "G722/16000/1", "opus/48000/2" (a bare "G722" is
  // rejected and baresip then offers everything). Empty: all four.
  std::vector<std::string> codecs{};
  unsigned regint_s = 300;                    // registration interval; 0: no REGISTER at all
  bool record = true;                         // received and sent audio as WAV files in recordings_dir()
  std::vector<std::string> account_params{};  // more account parameters, "name=value"
  std::vector<std::string> config_lines{};    // more config lines, "name value"
  bool sip_trace = false;                     // every SIP message sent and received, whole, in log()
};

class Baresip {
 public:
  Baresip() = default;
  ~Baresip() { stop(); }
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

  // Returns once its control port is connected and, if it registers, once
  // the registration has succeeded.
  [[nodiscard]] Result<void> start(const BaresipOptions& options);
  // Ends it (a registered phone unregisters first, if the registrar is
  // still there) and waits until it has exited.
  void stop();
  bool running() { return process_.running(); }

  // "sip:bob@test.local"
  std::string aor() const { return "sip:" + options_.user + "@" + options_.domain; }
  std::uint16_t sip_port() const { return sip_port_; }
  PeerAddress sip_address() const { return {"127.0.0.1", sip_port_}; }
  std::uint16_t control_port() const { return control_port_; }

  BaresipControl& control() { return control_; }
  // Shortcuts for control().command(...) and control().wait_event(...).
  [[nodiscard]] Result<BaresipResponse> command(
      std::string_view command, std::string_view params = {},
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return control_.command(command, params, timeout);
  }
  std::optional<BaresipEvent> wait_event(std::string_view type, std::chrono::milliseconds timeout) {
    return control_.wait_event(type, timeout);
  }

  // Where the sndfile module writes one pair of files per call:
  // dump-<date-time>-dec.wav (received, decoded, at the codec's rate) and
  // dump-<date-time>-enc.wav (sent). Named by the second the call started,
  // so two calls in one second share (and overwrite) a pair.
  std::filesystem::path recordings_dir() const;
  std::vector<std::filesystem::path> received_wavs() const;  // sorted by name
  std::vector<std::filesystem::path> sent_wavs() const;
  // A received-audio file whose header is complete (the call has ended and
  // the file is closed), waiting up to `timeout`.
  std::optional<std::filesystem::path> wait_received_wav(std::chrono::milliseconds timeout) const;
  // What it has heard of its newest call so far: the first channel of the
  // newest received-audio file as written up to now (it grows while the
  // call lasts), so a test can wait for a sound to arrive.
  struct Heard {
    std::uint32_t rate_hz = 0;
    std::vector<std::int16_t> samples;
  };
  Heard heard_so_far() const;

  std::string log() const;
  std::filesystem::path dir() const { return dir_ ? dir_->path() : std::filesystem::path(); }

 private:
  std::optional<TempDir> dir_;
  BaresipOptions options_;
  std::uint16_t sip_port_ = 0;
  std::uint16_t control_port_ = 0;
  ChildProcess process_;
  BaresipControl control_;
};

// A WAV file whose RIFF size matches its length, with data beyond the header.
bool wav_is_complete(const std::filesystem::path& path);

}  // namespace zp::test
