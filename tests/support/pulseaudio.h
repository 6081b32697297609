// A private PulseAudio server for tests that use real sound devices: started
// as its own daemon on a UNIX socket in a temporary folder (so tests run in
// parallel), with null sinks for speakers and a clocked sine microphone.
// Creating it points this process at it (PULSE_SERVER, and HOME with an
// asoundrc that names each Pulse device as an ALSA PCM, so that PortAudio
// lists them by name); create it before the process first touches the
// sound system, or rescan the device layer afterwards.
//
// Devices, by their ALSA (PortAudio) names:
//   zp_speaker, zp_headset  null sinks (48 kHz stereo); zp_speaker is the default output
//   zp_tone                 a microphone playing a sine in real time; the default input
//   zp_silence              a silent microphone
// plus "pulse" and "default" from ALSA's pulse plugin.
#pragma once

#include "support/command.h"
#include "support/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zp::test {

class PulseAudioServer {
 public:
  explicit PulseAudioServer(unsigned tone_hz = 440);
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  bool running() const { return pid_ > 0; }
  // Why it did not start, with the server's log.
  const std::string& failure() const { return failure_; }
  std::string log() const;

  // Ends the server now (the environment stays pointed at it).
  void stop();

  CommandResult pactl(const std::vector<std::string>& args) const;
  // The sink names of the playback streams connected now, one per stream.
  std::vector<std::string> playback_sinks() const;

 private:
  void start(unsigned tone_hz);
  void set_env(const char* name, const std::string& value);

  TempDir dir_;
  pid_t pid_ = -1;
  std::string failure_;
  std::optional<int> old_nice_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Records a Pulse source (a sink's monitor: "zp_speaker.monitor") with
// parec as mono signed 16-bit, a fixed number of samples (stopping parec
// early would lose what it buffered).
class PulseRecording {
 public:
  PulseRecording(const std::string& source, std::uint32_t rate_hz, std::size_t samples);
  ~PulseRecording();
  PulseRecording(const PulseRecording&) = delete;
  PulseRecording& operator=(const PulseRecording&) = delete;

  // True once the first samples arrived: the recording runs.
  bool wait_started(std::chrono::milliseconds timeout);
  // Waits for all samples (at most `timeout`) and returns what arrived.
  std::vector<std::int16_t> finish(std::chrono::milliseconds timeout);

 private:
  void read_all(int fd, std::size_t bytes);
  void stop();

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> bytes_;  // guarded by mutex_
  bool done_ = false;                // guarded by mutex_
};

}  // namespace zp::test
