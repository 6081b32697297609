// The call's recording slot: the record switch, and the release of a session
// that must not race a send tick into starting a recording nobody finishes.
#include "media/session/recording_slot.h"

#include "media/session/media_log.h"
#include "rtp_fixture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zp::media {
namespace {

struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  MediaLog fn() {
    return [this](std::string_view t) {
      std::lock_guard lk(mu);
      lines.emplace_back(t);
    };
  }
  std::vector<std::string> copy() {
    std::lock_guard lk(mu);
    return lines;
  }
};

std::size_t files_in(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(MediaLog, TagsTextsWithoutTheirOwn) {
  EXPECT_EQ(media_log_text("[REC] saved /a/b.wav"), "[REC] saved /a/b.wav");
  EXPECT_EQ(media_log_text("[x"), "[x");
  EXPECT_EQ(media_log_text("audio open: in 48000 Hz / out 44100 Hz"),
            "[MEDIA] audio open: in 48000 Hz / out 44100 Hz");
  EXPECT_EQ(media_log_text(""), "[MEDIA] ");
  EXPECT_EQ(media_log_text(" [REC]"), "[MEDIA]  [REC]");
}

TEST(RecordingSlot, ClosedSlotStartsNothing) {
  zp::test::TempDir dir;
  auto controls = std::make_shared<AudioControls>();
  auto slot = std::make_shared<RecordingSlot>(test::run_inline);
  Log log;
  EXPECT_FALSE(slot->close());
  controls->record.store(true);
  sync_recorder(controls, slot, dir.path(), "bob", 8000, log.fn());
  EXPECT_FALSE(slot->recording());
  EXPECT_TRUE(log.copy().empty());
  EXPECT_EQ(files_in(dir.path()), 0u);
}

// The send tick only asks: the disk is touched where the slot hands its
// blocking work, and the recording runs once that work is done.
TEST(RecordingSlot, TheTickLeavesTheDiskToTheBlockingWork) {
  zp::test::TempDir dir;
  auto controls = std::make_shared<AudioControls>();
  std::vector<std::function<void()>> jobs;
  auto slot = std::make_shared<RecordingSlot>([&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  Log log;
  controls->record.store(true);
  sync_recorder(controls, slot, dir.path() / "calls", "bob", 8000, log.fn());
  sync_recorder(controls, slot, dir.path() / "calls", "bob", 8000, log.fn());  // a start is on its way: no second
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(slot->recording());
  EXPECT_FALSE(controls->recording.load());  // asked for, not running yet
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "calls"));
  jobs[0]();
  EXPECT_TRUE(slot->recording());
  EXPECT_TRUE(controls->recording.load());
  EXPECT_EQ(files_in(dir.path() / "calls"), 1u);
  // Switched off: the tick takes the recording out, its file is finished
  // by the blocking work too.
  controls->record.store(false);
  sync_recorder(controls, slot, dir.path() / "calls", "bob", 8000, log.fn());
  EXPECT_FALSE(slot->recording());
  EXPECT_FALSE(controls->recording.load());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(log.copy().size(), 1u);
  jobs[1]();
  ASSERT_EQ(log.copy().size(), 2u);
  EXPECT_THAT(log.copy()[1], testing::StartsWith("[REC] saved "));
}

TEST(RecordingSlot, CloseHandsOverTheRunningRecording) {
  zp::test::TempDir dir;
  auto controls = std::make_shared<AudioControls>();
  auto slot = std::make_shared<RecordingSlot>(test::run_inline);
  Log log;
  controls->record.store(true);
  sync_recorder(controls, slot, dir.path(), "bob", 8000, log.fn());
  ASSERT_TRUE(slot->recording());
  Resampler same(8000, 8000);
  slot->feed(recorder::RecorderChunk::Local, std::vector<std::int16_t>(80, 1000), same);
  auto rec = slot->close();
  ASSERT_TRUE(rec);
  finish_recording(*rec, log.fn());
  const auto lines = log.copy();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[REC] saved " + rec->path().string());
  const auto wav = test::read_stereo_wav(rec->path());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->left, std::vector<std::int16_t>(80, 1000));
  // A closed slot drops what the tasks still feed.
  slot->feed(recorder::RecorderChunk::Local, std::vector<std::int16_t>(80, 1000), same);
}

// A send tick running on another thread while the session is released:
// every recording that was started is handed over and completed, none runs
// after the release, and a start still on its way leaves no file behind.
TEST(RecordingSlot, ReleaseDoesNotRaceTheSendTick) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    zp::test::TempDir dir;
    auto controls = std::make_shared<AudioControls>();
    auto slot = std::make_shared<RecordingSlot>(test::run_inline);
    Log log;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
      std::uint32_t i = 0;
      while (!stop.load()) {
        controls->record.store(++i % 3 != 0);
        const std::string user = std::to_string(i) + "r";  // "r" + ... trips a false -Wrestrict in g++ 12
        sync_recorder(controls, slot, dir.path(), user, 8000, log.fn());
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    slot->close_and_finish(log.fn());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    ticker.join();
    EXPECT_FALSE(slot->recording());
    std::size_t started = 0, saved = 0;
    for (const auto& l : log.copy()) {
      started += l.starts_with("[REC] recording to ");
      saved += l.starts_with("[REC] saved ");
    }
    EXPECT_EQ(started, saved);
    EXPECT_EQ(files_in(dir.path()), started);
  }
}

}  // namespace
}  // namespace zp::media
