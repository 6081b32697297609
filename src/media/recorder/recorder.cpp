/*
 * Writes both sides of a call to one stereo WAV file on a thread of its own. Starting creates the
 * file and the thread; chunks then reach the writer through a channel, wait in one queue per side
 * and leave as paired frames, local on the left and remote on the right. The header first carries
 * a size of zero and is rewritten at the end, so the file is complete only after stop(), which
 * drops the sender, joins the thread and returns the writer's result from a future.
 */
#include "media/recorder/recorder.h"

#include "util/thread_name.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace zp::media::recorder {
namespace {

constexpr std::size_t writer_buffer_bytes = 8192;
// Enough for many recordings to one remote user within the same second.
constexpr unsigned max_name_tries = 1000;

Error errno_error(int err, std::string what) {
  return Error(std::system_category().message(err)).context(std::move(what));
}

// The first try keeps the wanted name; later ones number it before the extension, so "a.wav"
// becomes "a-2.wav" for n = 2.
std::filesystem::path numbered(const std::filesystem::path& path, unsigned n) {
  if (n == 1) return path;
  std::filesystem::path out = path;
  out.replace_filename(fmt::format("{}-{}{}", path.stem().string(), n, path.extension().string()));
  return out;
}

// The descriptor is a plain int that nothing closes by itself; whoever receives it must close it
// or hand it on.
struct Created {
  int fd;
  std::filesystem::path path;
};

// Exclusive creation: two recordings that got the same name (same second,
// same remote user) must not truncate each other.
Result<Created> create_file(const std::filesystem::path& wanted) {
  for (unsigned n = 1; n <= max_name_tries; ++n) {
    auto path = numbered(wanted, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return Created{fd, std::move(path)};
    // Only a name already taken is worth another try; any other error would meet the next name
    // too.
    if (errno != EEXIST) return fail(errno_error(errno, fmt::format("cannot create {}", path.string())));
  }
  return fail(errno_error(EEXIST, fmt::format("cannot create {}", wanted.string())));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The recorder thread's state: the open file behind an 8192-byte buffer and
// the two sides waiting to be paired into frames.
class RecordingWriter {
 public:
  RecordingWriter(FilePtr file, std::filesystem::path path, std::uint32_t rate_hz, std::uint32_t max_frames,
                  RecorderLog log)
      : file_(std::move(file)),
        path_(std::move(path)),
        rate_hz_(rate_hz),
        max_frames_(max_frames),
        log_(std::move(log)) {}

  Result<void> run(util::ThreadReceiver<RecorderChunk> rx) {
    // The buffer has to be set before any other operation on the stream.
    if (std::setvbuf(file_.get(), nullptr, _IOFBF, writer_buffer_bytes) != 0) return write_error();
    // Holds the header's place with a data size of 0; finish() overwrites it once the length is
    // known.
    if (!write_wav_header(file_.get(), rate_hz_, 0)) return write_error();
    while (auto chunk = rx.receive()) {
      if (full_) continue;  // nothing more fits; keep draining so senders stay cheap
      auto& queue = chunk->side == RecorderChunk::Local ? local_ : remote_;
      queue.insert(queue.end(), chunk->samples.begin(), chunk->samples.end());
      align();
      // Writes only what both sides have; the surplus of the longer one stays queued for its
      // partner samples.
      if (auto r = write_frames(std::min(local_.size(), remote_.size())); !r) return r;
    }
    return finish();
  }

 private:
  // A side that has sent nothing for over a second is silent, not late.
  void align() {
    // At 48000 Hz, 48001 local samples facing an empty remote queue get 48001 zeros beside them,
    // and run() then writes them all. One queued sample on the other side is enough to prevent the
    // padding.
    if (local_.size() > rate_hz_ && remote_.empty()) {
      remote_.resize(local_.size(), 0);
    } else if (remote_.size() > rate_hz_ && local_.empty()) {
      local_.resize(remote_.size(), 0);
    }
  }

  // Pairs n samples from the front of each side (0 where a side runs out)
  // and appends what still fits under the frame limit.
  Result<void> write_frames(std::size_t n) {
    // Cannot wrap below zero, because each call adds at most this room to frames_.
    const std::size_t room = max_frames_ - frames_;
    const std::size_t keep = std::min(n, room);
    // A frame takes 4 bytes, so the buffer fills exactly at 1024 frames and the equality test
    // below cannot be stepped over.
    std::array<std::uint8_t, 4096> staging;
    std::size_t used = 0;
    for (std::size_t i = 0; i < keep; ++i) {
      const std::int16_t left = i < local_.size() ? local_[i] : 0;
      const std::int16_t right = i < remote_.size() ? remote_[i] : 0;
      for (const std::int16_t s : {left, right}) {
        const auto u = static_cast<std::uint16_t>(s);
        // WAV samples are little-endian: -2 is 0xFFFE and goes out as FE, then FF, whatever the
        // host's byte order.
        staging[used++] = static_cast<std::uint8_t>(u);
        staging[used++] = static_cast<std::uint8_t>(u >> 8);
      }
      if (used == staging.size()) {
        if (std::fwrite(staging.data(), 1, used, file_.get()) != used) return write_error();
        used = 0;
      }
    }
    if (used > 0 && std::fwrite(staging.data(), 1, used, file_.get()) != used) return write_error();
    frames_ += static_cast<std::uint32_t>(keep);
    // Removes n, not keep, and clamps to each queue's size, since finish() passes the length of
    // the longer side.
    local_.erase(local_.begin(), local_.begin() + static_cast<std::ptrdiff_t>(std::min(n, local_.size())));
    remote_.erase(remote_.begin(),
                  remote_.begin() + static_cast<std::ptrdiff_t>(std::min(n, remote_.size())));
    if (keep < n) mark_full();
    return {};
  }

  // Frames already written stay valid: finish() finds empty queues, adds nothing and still
  // completes the header. The log callback runs on the recorder thread.
  void mark_full() {
    full_ = true;
    local_.clear();
    remote_.clear();
    if (log_)
      log_(fmt::format("[REC] {} reached the WAV size limit; the rest of the call is not recorded",
                       path_.string()));
  }

  Result<void> finish() {
    // Takes the longer side, so no tail is lost: with 500 local and 320 remote samples left, 500
    // frames are written, the last 180 with a silent right channel.
    if (auto r = write_frames(std::max(local_.size(), remote_.size())); !r) return r;
    if (std::fflush(file_.get()) != 0) return write_error();
    if (fseeko(file_.get(), 0, SEEK_SET) != 0) return write_error();
    if (!write_wav_header(file_.get(), rate_hz_, frames_ * recording_frame_bytes)) return write_error();
    if (std::fflush(file_.get()) != 0) return write_error();
    // Releases the pointer first so that the deleter cannot close the file again, and checks the
    // result because closing can still report a write error.
    if (std::fclose(file_.release()) != 0) return write_error();
    return {};
  }

  std::unexpected<Error> write_error() const {
    return fail(errno_error(errno, fmt::format("cannot write {}", path_.string())));
  }

  FilePtr file_;
  std::filesystem::path path_;
  std::uint32_t rate_hz_;
  std::uint32_t max_frames_;
  RecorderLog log_;
  std::vector<std::int16_t> local_;
  std::vector<std::int16_t> remote_;
  std::uint32_t frames_ = 0;  // stereo frames written, never above max_frames_
  bool full_ = false;
};

}  // namespace

Result<Recorder> Recorder::start(const std::filesystem::path& path, std::uint32_t rate_hz, RecorderLog log,
                                 std::uint32_t max_frames) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(
          Error(ec.message()).context(fmt::format("cannot create folder {}", path.parent_path().string())));
  }
  std::error_code ignored;  // removing a file we just created and could not use
  auto created = create_file(path);
  if (!created) return fail(std::move(created.error()));
  // On success the stream owns the descriptor, so closing the stream closes both; on failure it
  // must be closed by hand.
  FilePtr file(::fdopen(created->fd, "wb"));
  if (!file) {
    // Saved now because the close and the removal below can change errno.
    const int err = errno;
    ::close(created->fd);
    std::filesystem::remove(created->path, ignored);
    return fail(errno_error(err, fmt::format("cannot open {}", created->path.string())));
  }

  auto [tx, rx] = util::thread_channel<RecorderChunk>();
  std::promise<Result<void>> promise;
  auto outcome = promise.get_future();
  RecordingWriter writer(std::move(file), created->path, rate_hz, std::min(max_frames, max_wav_frames),
                         std::move(log));
  std::thread thread;
  try {
    thread =
        std::thread([writer = std::move(writer), rx = std::move(rx), promise = std::move(promise)]() mutable {
          util::name_this_thread("recorder");
          Result<void> result;
          // An exception leaving the thread function would end the program; turned into an error,
          // it reaches the caller of stop() through the promise.
          try {
            result = writer.run(std::move(rx));
          } catch (...) {
            result = fail("recorder thread panicked");
          }
          promise.set_value(std::move(result));
        });
  } catch (const std::system_error& e) {
    std::filesystem::remove(created->path, ignored);  // the writer has closed it
    return fail(Error(e.what()).context("cannot start the recorder thread"));
  }
  return Recorder(std::move(tx), std::move(created->path), std::move(thread), std::move(outcome));
}

Recorder::Recorder(util::ThreadSender<RecorderChunk> tx, std::filesystem::path path, std::thread thread,
                   std::future<Result<void>> outcome)
    : tx_(std::move(tx)), path_(std::move(path)), thread_(std::move(thread)), outcome_(std::move(outcome)) {}

// Moving from an optional leaves it engaged, so std::exchange empties the source; its stop() then
// finds no thread and returns at once.
Recorder::Recorder(Recorder&& other) noexcept
    : tx_(std::exchange(other.tx_, std::nullopt)),
      path_(std::move(other.path_)),
      thread_(std::exchange(other.thread_, std::nullopt)),
      outcome_(std::move(other.outcome_)) {}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // The old recording must end first: assigning over a thread that is still joinable terminates
    // the program. This blocks until the old file is finished.
    static_cast<void>(stop());
    tx_ = std::exchange(other.tx_, std::nullopt);
    path_ = std::move(other.path_);
    thread_ = std::exchange(other.thread_, std::nullopt);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

// Blocks until the thread has ended and drops its result; call stop() first to learn of a write
// error.
Recorder::~Recorder() { static_cast<void>(stop()); }

Result<void> Recorder::stop() {
  // Dropping the sender lets the receive loop end; joining before that would wait for a thread
  // still waiting for chunks.
  tx_.reset();
  // A second call, or one on a moved-from recorder, reports success even if the first returned an
  // error, as the future can be read only once.
  if (!thread_) return {};
  std::thread thread = std::move(*thread_);
  thread_.reset();
  if (thread.joinable()) thread.join();
  return outcome_.get();
}

}  // namespace zp::media::recorder
