#include "media/session/recording_slot.h"

#include "media/recorder/file_name.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace zp::media {

void RecordingSlot::feed(recorder::RecorderChunk::Side side, std::span<const std::int16_t> samples,
                         Resampler& to_recording) {
  std::lock_guard lk(mutex_);
  if (!recorder_) return;
  std::vector<std::int16_t> chunk;
  to_recording.process(samples, chunk);
  if (recorder_->has_channel()) (void)recorder_->send({side, std::move(chunk)});  // a gone thread loses it
}

bool RecordingSlot::recording() const {
  std::lock_guard lk(mutex_);
  return recorder_.has_value();
}

std::optional<recorder::Recorder> RecordingSlot::close() {
  std::lock_guard lk(mutex_);
  closed_ = true;
  return std::exchange(recorder_, std::nullopt);
}

void sync_recorder(AudioControls& controls, RecordingSlot& slot, const std::filesystem::path& folder,
                   const std::string& remote_user, std::uint32_t rate_hz, const MediaLog& log) {
  std::optional<recorder::Recorder> finished;
  {
    std::lock_guard lk(slot.mutex_);
    if (slot.closed_) return;  // the session is being released
    const bool wanted = controls.record.load();
    if (wanted && !slot.recorder_) {
      const auto path = folder / recorder::file_name(remote_user);
      auto started = recorder::Recorder::start(path, rate_hz, [log](std::string text) { log(text); });
      if (started) {
        log(fmt::format("[REC] recording to {}", started->path().string()));
        slot.recorder_ = std::move(*started);
      } else {
        log(fmt::format("[ERR] recording: {}", started.error().to_string()));
        controls.record.store(false);
      }
    } else if (!wanted && slot.recorder_) {
      finished = std::exchange(slot.recorder_, std::nullopt);
    }
  }
  if (finished) finish_recording(*finished, log);  // outside the lock: it waits for the file
}

void finish_recording(recorder::Recorder& rec, const MediaLog& log) {
  if (auto r = rec.stop(); r)
    log(fmt::format("[REC] saved {}", rec.path().string()));
  else
    log(fmt::format("[ERR] recording: {}", r.error().to_string()));
}

}  // namespace zp::media
