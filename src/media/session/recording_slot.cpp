/*
 * Moves a call's recorder through starting, running and finished without blocking the caller.
 * sync_recorder() decides under the slot's mutex what has to happen, then hands the slow part to
 * the offload function; a start job takes the mutex again to install its recorder. close() ends
 * this for good, and a start still under way then discards its result.
 */
#include "media/session/recording_slot.h"

#include "media/recorder/file_name.h"
#include "util/blocking.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace zp::media {

void RecordingSlot::on_blocking_pool(std::function<void()> job) { util::run_blocking(std::move(job)); }

void RecordingSlot::feed(recorder::RecorderChunk::Side side, std::span<const std::int16_t> samples,
                         Resampler& to_recording) {
  std::lock_guard lk(mutex_);
  if (!recorder_) return;
  std::vector<std::int16_t> chunk;
  // Resampled under the lock, so close() cannot take the recorder away between the check above and
  // the send below.
  to_recording.process(samples, chunk);
  // A recorder whose thread has gone (a write failed) records nothing more.
  if (!recorder_->has_channel() || !recorder_->send({side, std::move(chunk)})) set_recording(false);
}

void RecordingSlot::set_recording(bool on) {
  // Callers hold mutex_. Until the first sync_recorder() there are no controls to tell.
  if (controls_) controls_->recording.store(on);
}

bool RecordingSlot::recording() const {
  std::lock_guard lk(mutex_);
  return recorder_.has_value();
}

std::optional<recorder::Recorder> RecordingSlot::close() {
  std::lock_guard lk(mutex_);
  closed_ = true;
  set_recording(false);
  // Moving from an optional leaves it engaged; the exchange really empties the slot, so
  // recording() turns false.
  return std::exchange(recorder_, std::nullopt);
}

void RecordingSlot::close_and_finish(MediaLog log) {
  if (auto rec = close()) finish_elsewhere(std::move(*rec), std::move(log));
}

void RecordingSlot::finish_elsewhere(recorder::Recorder rec, MediaLog log) {
  // Held by a shared pointer: the job must be copyable.
  auto held = std::make_shared<recorder::Recorder>(std::move(rec));
  offload_([held, log = std::move(log)] { finish_recording(*held, log); });
}

void sync_recorder(const std::shared_ptr<AudioControls>& controls, const std::shared_ptr<RecordingSlot>& slot,
                   const std::filesystem::path& folder, const std::string& remote_user, std::uint32_t rate_hz,
                   const MediaLog& log) {
  std::optional<recorder::Recorder> finished;
  bool start = false;
  {
    std::lock_guard lk(slot->mutex_);
    if (slot->closed_) return;  // the session is being released
    slot->controls_ = controls;
    const bool wanted = controls->record.load();
    // starting_ keeps later ticks from launching a second start while the first is still on its
    // way.
    if (wanted && !slot->recorder_ && !slot->starting_) {
      slot->starting_ = true;
      start = true;
    } else if (!wanted && slot->recorder_) {
      finished = std::exchange(slot->recorder_, std::nullopt);
      slot->set_recording(false);
    }
  }
  // Done after the lock is released: an offload that runs in place may take the same mutex again.
  if (finished) slot->finish_elsewhere(std::move(*finished), log);
  if (!start) return;
  slot->offload_([controls, slot, folder, remote_user, rate_hz, log] {
    auto started = recorder::Recorder::start(folder / recorder::file_name(remote_user), rate_hz,
                                             [log](std::string text) { log(text); });
    std::optional<recorder::Recorder> unwanted;
    {
      std::lock_guard lk(slot->mutex_);
      slot->starting_ = false;
      // Switch and closed_ may have changed during the start, so both are read again under the
      // lock that close() takes.
      if (started && (slot->closed_ || !controls->record.load())) {
        unwanted = std::move(*started);  // switched off or released while it started
      } else if (started) {
        log(fmt::format("[REC] recording to {}", started->path().string()));
        slot->recorder_ = std::move(*started);
        slot->set_recording(true);
      }
    }
    if (!started) {
      log(fmt::format("[ERR] recording: {}", started.error().to_string()));
      // Left on, the switch would make a later tick try the failing start again.
      controls->record.store(false);
    }
    // Stopped outside the lock, because stop() waits for the file and feed() would wait with it.
    if (unwanted) {
      // Nobody wanted it by the time it was ready: no recording, no file.
      (void)unwanted->stop();
      std::error_code ignored;
      std::filesystem::remove(unwanted->path(), ignored);
    }
  });
}

void finish_recording(recorder::Recorder& rec, const MediaLog& log) {
  if (auto r = rec.stop(); r)
    log(fmt::format("[REC] saved {}", rec.path().string()));
  else
    log(fmt::format("[ERR] recording: {}", r.error().to_string()));
}

}  // namespace zp::media
