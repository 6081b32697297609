// The recording slot of a call: at most one running Recorder, shared by the
// send task (which starts and stops recordings to follow the record switch
// and feeds the local side), the receive task (remote side) and the session
// (which finishes the recording on release). Once the session has closed the
// slot, no recording starts in it again. Starting and finishing a recording
// touch the disk and join a thread: they run on the pool for blocking work,
// never on the RTP tasks' threads.
#pragma once

#include "media/audio_controls.h"
#include "media/recorder/recorder.h"
#include "media/resampler.h"
#include "media/session/media_log.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace zp::media {

class RecordingSlot {
 public:
  // Runs blocking work somewhere else; tests run it in place.
  using Offload = std::function<void(std::function<void()>)>;
  static void on_blocking_pool(std::function<void()> job);

  explicit RecordingSlot(Offload offload = on_blocking_pool) : offload_(std::move(offload)) {}

  // Resamples a block at the media rate to the recording rate and hands it
  // to the running recorder, if any. The resampler only advances while a
  // recording runs. A recorder that has lost its thread drops the chunk.
  void feed(recorder::RecorderChunk::Side side, std::span<const std::int16_t> samples, Resampler& to_recording);

  bool recording() const;

  // Takes the running recorder out, if any, and refuses every later start.
  std::optional<recorder::Recorder> close();
  // close(), the recording then finished off this thread.
  void close_and_finish(MediaLog log);

 private:
  friend void sync_recorder(const std::shared_ptr<AudioControls>& controls, const std::shared_ptr<RecordingSlot>& slot,
                            const std::filesystem::path& folder, const std::string& remote_user,
                            std::uint32_t rate_hz, const MediaLog& log);
  void finish_elsewhere(recorder::Recorder rec, MediaLog log);

  // Tells the window whether a recording really runs.
  void set_recording(bool on);

  mutable std::mutex mutex_;
  std::optional<recorder::Recorder> recorder_;  // guarded by mutex_
  std::shared_ptr<AudioControls> controls_;     // guarded by mutex_: the call's, once a tick has run
  bool starting_ = false;                       // guarded by mutex_: a start is on its way
  bool closed_ = false;                         // guarded by mutex_
  const Offload offload_;
};

// Brings the slot in line with the record switch: starts a recording in
// `folder` when wanted and none runs (turning the switch off again when it
// cannot start), finishes the running one when not wanted. Returns at once;
// the recording starts or ends a little later.
void sync_recorder(const std::shared_ptr<AudioControls>& controls, const std::shared_ptr<RecordingSlot>& slot,
                   const std::filesystem::path& folder, const std::string& remote_user, std::uint32_t rate_hz,
                   const MediaLog& log);

// Stops a recorder, waiting for its file to be complete, and says how it went.
void finish_recording(recorder::Recorder& rec, const MediaLog& log);

}  // namespace zp::media
