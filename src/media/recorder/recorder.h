// One recording of a call: a stereo 16-bit WAV file written by the thread
// "recorder", local side left, remote side right. The call's two RTP tasks
// hand it samples through an unbounded thread channel and never block or
// touch the file.
#pragma once

#include "media/recorder/wav_header.h"
#include "util/channel.h"
#include "util/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zp::media::recorder {

// Samples of one side at the recording rate, any number of them.
struct RecorderChunk {
  enum Side : std::uint8_t { Local, Remote };
  Side side = Local;
  std::vector<std::int16_t> samples;
};

// Receives the recorder's own log lines ("[REC] ..."), on the recorder thread.
using RecorderLog = std::function<void(std::string)>;

class Recorder {
 public:
  // Creates the missing folders and the file, then starts the thread. An
  // existing file is never overwritten: the name gets "-2", "-3", ... before
  // its extension, and path() tells which one was used. The recording stops
  // growing at `max_frames` (at most the format's limit) and says so in `log`.
  [[nodiscard]] static Result<Recorder> start(const std::filesystem::path& path, std::uint32_t rate_hz,
                                              RecorderLog log = {},
                                              std::uint32_t max_frames = max_wav_frames);

  Recorder(Recorder&& other) noexcept;
  Recorder& operator=(Recorder&& other) noexcept;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  // Finishes the file like stop(), ignoring its result.
  ~Recorder();

  // False once stopping has begun or the thread has ended (a write failed).
  bool send(RecorderChunk chunk) const { return tx_ && tx_->send(std::move(chunk)); }
  bool has_channel() const { return tx_.has_value(); }
  const std::filesystem::path& path() const { return path_; }

  // Closes the channel, waits until the thread has written the rest and
  // patched the header, and returns its outcome. Later calls succeed.
  [[nodiscard]] Result<void> stop();

 private:
  Recorder(util::ThreadSender<RecorderChunk> tx, std::filesystem::path path, std::thread thread,
           std::future<Result<void>> outcome);

  std::optional<util::ThreadSender<RecorderChunk>> tx_;  // absent once stopping has begun
  std::filesystem::path path_;
  std::optional<std::thread> thread_;  // taken by the first stop
  std::future<Result<void>> outcome_;
};

}  // namespace zp::media::recorder
