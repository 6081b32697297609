// Recordings checked the way a user meets them: sox must accept the file
// with the right rate, channels and length, and its channels must hold the
// two sides.
#include "media/recorder/recorder.h"

#include "media/recorder/file_name.h"
#include "media/recorder/wav_header.h"
#include "support/command.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace zp::media::recorder {
namespace {

using test::run_command;
using test::TempDir;
using Samples = std::vector<std::int16_t>;

// Reads raw bytes through stream buffer iterators, which skip no whitespace. A file that can't be
// opened gives an empty vector, so the callers' size checks catch it.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian, as WAV stores its numbers: 40 1F 00 00 gives 0x1F40 = 8000. The top byte is cast
// before its shift, because a byte of 0x80 or more shifted by 24 doesn't fit a signed int. at()
// throws if the file is too short.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return static_cast<std::uint32_t>(b.at(off) | (b.at(off + 1) << 8) | (b.at(off + 2) << 16)) |
         (static_cast<std::uint32_t>(b.at(off + 3)) << 24);
}

// One field as soxi reports it ("-r" rate, "-c" channels, "-s" samples, "-b" bits).
long soxi(const std::filesystem::path& p, const char* field) {
  const auto r = run_command({"soxi", field, p.string()});
  EXPECT_EQ(r.exit_code, 0) << "soxi rejected " << p << " (sox is in tools/install-deps.sh)";
  // A failed run gives -1, which matches no expected field, instead of letting stol() throw on
  // output that is not a number.
  return r.exit_code == 0 ? std::stol(r.out) : -1;
}

// One channel (1 = left, 2 = right) as sox decodes it.
Samples channel_by_sox(const std::filesystem::path& p, int channel) {
  // remix picks one input channel, and "-t s16 -" sends it to stdout as headerless 16-bit samples,
  // so the bytes can be copied straight into the vector.
  const auto r = run_command({"sox", p.string(), "-t", "s16", "-", "remix", std::to_string(channel)});
  EXPECT_EQ(r.exit_code, 0);
  Samples out(r.out.size() / 2);
  std::memcpy(out.data(), r.out.data(), out.size() * 2);
  return out;
}

// One frame is a left and a right sample, 4 bytes, after a 44-byte header. The length at offset 4
// leaves out the first 8 bytes of the file, hence 36 plus the data; the one at offset 40 is the
// data alone. For 160 frames that makes a file of 684 bytes holding the lengths 676 and 640. A
// failed ASSERT here leaves only this helper, and the calling test goes on.
void expect_file(const std::filesystem::path& p, std::uint32_t rate_hz, const Samples& left,
                 const Samples& right) {
  ASSERT_EQ(left.size(), right.size());
  EXPECT_EQ(soxi(p, "-r"), rate_hz);
  EXPECT_EQ(soxi(p, "-c"), 2);
  EXPECT_EQ(soxi(p, "-b"), 16);
  EXPECT_EQ(soxi(p, "-s"), static_cast<long>(left.size()));
  const auto bytes = read_file(p);
  ASSERT_EQ(bytes.size(), 44 + left.size() * 4);
  EXPECT_EQ(u32_at(bytes, 4), 36 + left.size() * 4);
  EXPECT_EQ(u32_at(bytes, 40), left.size() * 4);
  if (!left.empty()) {
    EXPECT_EQ(channel_by_sox(p, 1), left);
    EXPECT_EQ(channel_by_sox(p, 2), right);
  }
}

// Neighbouring samples differ, so a shifted, lost or swapped chunk shows up in the comparison. The
// remainder keeps the sign of the dividend, so values stay between -29999 and 29999 and fit 16
// bits.
Samples ramp(std::size_t n, int start, int step) {
  Samples s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<std::int16_t>((start + step * static_cast<int>(i)) % 30000);
  return s;
}

// Nothing is clamped: from + n must not exceed the size of s.
Samples slice(const Samples& s, std::size_t from, std::size_t n) {
  return Samples(s.begin() + static_cast<std::ptrdiff_t>(from),
                 s.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Samples concat(Samples a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void send(const Recorder& r, RecorderChunk::Side side, Samples samples) {
  ASSERT_TRUE(r.send(RecorderChunk{side, std::move(samples)}));
}

TEST(Recorder, LocalLeftRemoteRight) {
  TempDir dir;
  for (std::uint32_t rate_hz : {8000u, 16000u}) {
    SCOPED_TRACE(rate_hz);
    const auto path = dir / ("both-" + std::to_string(rate_hz) + ".wav");
    auto rec = Recorder::start(path, rate_hz);
    ASSERT_TRUE(rec) << rec.error().to_string();
    EXPECT_EQ(rec->path(), path);
    const Samples local = ramp(9600, 1, 3);
    const Samples remote = ramp(9600, -5, -7);
    // Chunks of different sizes, the sides taking turns unevenly.
    std::size_t l = 0, r = 0;
    // A round sends up to 320 local frames and then 240 remote ones. Local is done after 30 rounds
    // and remote after 40. The sides are never more than 2640 frames apart, 0.33 s at 8 kHz, so
    // neither counts as silent and no zeros are mixed in.
    while (l < local.size() || r < remote.size()) {
      for (int k = 0; k < 2 && l < local.size(); ++k, l += 160)
        send(*rec, RecorderChunk::Local, slice(local, l, 160));
      if (r < remote.size()) send(*rec, RecorderChunk::Remote, slice(remote, r, 240)), r += 240;
    }
    ASSERT_TRUE(rec->stop());
    expect_file(path, rate_hz, local, remote);
    const auto bytes = read_file(path);
    EXPECT_EQ(u32_at(bytes, 24), rate_hz);
    // Offset 28 holds the bytes per second: the rate times 4 bytes a frame.
    EXPECT_EQ(u32_at(bytes, 28), rate_hz * 4);
  }
}

// A side that is late (but less than a second) keeps its place; a side
// silent for over a second is filled with zeros, and what it sends later
// lines up with the other side's audio of that moment.
TEST(Recorder, LateSideKeepsItsPlaceSilentSideIsZeroFilled) {
  TempDir dir;
  const auto path = dir / "late.wav";
  auto rec = Recorder::start(path, 8000);
  ASSERT_TRUE(rec);
  // Three stretches of local audio: 6000 frames that remote catches up with, 8160 frames it stays
  // silent for, and 320 frames that run beside its late chunk. At 8 kHz a second is 8000 frames,
  // so 50 chunks of 160 just reach it and the 51st goes past it.
  const Samples local = ramp(6000 + 8160 + 320, 7, 11);
  const Samples remote = ramp(6000, -3, -13);
  // Local alone for 0.75 s, then remote catches up: no padding.
  for (std::size_t i = 0; i < 6000; i += 200) send(*rec, RecorderChunk::Local, slice(local, i, 200));
  for (std::size_t i = 0; i < 6000; i += 600) send(*rec, RecorderChunk::Remote, slice(remote, i, 600));
  // Local alone for just over a second: remote becomes silence.
  for (std::size_t i = 6000; i < 14160; i += 160) send(*rec, RecorderChunk::Local, slice(local, i, 160));
  const Samples late_remote = ramp(320, 100, 1);
  send(*rec, RecorderChunk::Remote, late_remote);
  send(*rec, RecorderChunk::Local, slice(local, 14160, 320));
  ASSERT_TRUE(rec->stop());
  // The late chunk has to start at frame 6000 + 8160 = 14160, the same place as the last local
  // chunk.
  const Samples right = concat(concat(remote, Samples(8160, 0)), late_remote);
  expect_file(path, 8000, local, right);
}

TEST(Recorder, OnlyTheLocalSide) {
  TempDir dir;
  const auto path = dir / "local-only.wav";
  auto rec = Recorder::start(path, 8000);
  ASSERT_TRUE(rec);
  // 8160 frames are just over a second at 8 kHz, so the filling of a silent side comes into play
  // while the recording still runs, not only in stop().
  const Samples local = ramp(8160, 1, 5);
  for (std::size_t i = 0; i < local.size(); i += 160) send(*rec, RecorderChunk::Local, slice(local, i, 160));
  ASSERT_TRUE(rec->stop());
  expect_file(path, 8000, local, Samples(local.size(), 0));
}

TEST(Recorder, StopWritesWhatWaitsWithSilenceOpposite) {
  TempDir dir;
  const auto path = dir / "tail.wav";
  auto rec = Recorder::start(path, 16000);
  ASSERT_TRUE(rec);
  const Samples remote = ramp(100, -1, -1);
  const Samples local = ramp(160, 1, 1);
  send(*rec, RecorderChunk::Remote, remote);
  send(*rec, RecorderChunk::Local, local);
  ASSERT_TRUE(rec->stop());
  // The first 100 frames have both sides. The other 60 local samples wait for a partner until
  // stop() pairs them with zeros.
  expect_file(path, 16000, local, concat(remote, Samples(60, 0)));
}

TEST(Recorder, StoppedBeforeAnyChunk) {
  TempDir dir;
  const auto path = dir / "empty.wav";
  auto rec = Recorder::start(path, 8000);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->stop());
  const auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  EXPECT_EQ(soxi(path, "-s"), 0);
  EXPECT_EQ(soxi(path, "-c"), 2);
}

TEST(Recorder, StopIsOnceThenSucceedsAndSendsFail) {
  TempDir dir;
  auto rec = Recorder::start(dir / "twice.wav", 8000);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->has_channel());
  send(*rec, RecorderChunk::Local, ramp(10, 1, 1));
  ASSERT_TRUE(rec->stop());
  EXPECT_FALSE(rec->has_channel());
  EXPECT_FALSE(rec->send(RecorderChunk{RecorderChunk::Remote, ramp(10, 1, 1)}));
  EXPECT_TRUE(rec->stop());
  // The 10 frames sent before stop() are there; the refused remote chunk added none.
  EXPECT_EQ(soxi(dir / "twice.wav", "-s"), 10);
}

TEST(Recorder, ReleasingFinishesTheFile) {
  TempDir dir;
  const auto first = dir / "first.wav";
  const auto second = dir / "second.wav";
  {
    auto rec = Recorder::start(first, 8000);
    ASSERT_TRUE(rec);
    send(*rec, RecorderChunk::Local, ramp(50, 1, 1));
    send(*rec, RecorderChunk::Remote, ramp(50, 2, 1));
    // Moving the recorder hands over the running recording; assigning over
    // it finishes the old one.
    Recorder moved = std::move(*rec);
    auto other = Recorder::start(second, 8000);
    ASSERT_TRUE(other);
    send(*other, RecorderChunk::Local, ramp(20, 1, 1));
    moved = std::move(*other);
    // The length is read right after the assignment, so the assignment itself must complete the
    // first file, header included, before it returns.
    EXPECT_EQ(soxi(first, "-s"), 50);
    EXPECT_EQ(moved.path(), second);
  }
  // The second recording ends without stop(), when the recorder goes out of scope.
  EXPECT_EQ(soxi(second, "-s"), 20);
}

TEST(Recorder, NeverOverwritesAnExistingFile) {
  TempDir dir;
  // The name counts whole seconds, so two recordings for one user within the same second ask for
  // the same path.
  const auto path = dir / file_name("bob", 1700000000);  // same second, same user
  auto a = Recorder::start(path, 8000);
  ASSERT_TRUE(a);
  send(*a, RecorderChunk::Local, ramp(300, 1, 1));
  send(*a, RecorderChunk::Remote, ramp(300, 2, 1));
  ASSERT_TRUE(a->stop());
  // Both recorders run at the same time. The second can get "-3" only because start() has already
  // created the "-2" file when it returns.
  auto b = Recorder::start(path, 8000);
  auto c = Recorder::start(path, 8000);
  ASSERT_TRUE(b);
  ASSERT_TRUE(c);
  const std::string stem = path.stem().string();
  EXPECT_EQ(b->path(), dir / (stem + "-2.wav"));
  EXPECT_EQ(c->path(), dir / (stem + "-3.wav"));
  send(*b, RecorderChunk::Local, ramp(40, 1, 1));
  ASSERT_TRUE(b->stop());
  ASSERT_TRUE(c->stop());
  expect_file(path, 8000, ramp(300, 1, 1), ramp(300, 2, 1));
  EXPECT_EQ(soxi(b->path(), "-s"), 40);
  EXPECT_EQ(soxi(c->path(), "-s"), 0);

  // A link in the way is not followed either.
  const auto target = dir / "target.wav";
  const auto link = dir / "link.wav";
  // The link dangles on purpose: opening it in the plain way would create target.wav, and the last
  // check would find that file.
  std::filesystem::create_symlink(target, link);
  auto d = Recorder::start(link, 8000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->path(), dir / "link-2.wav");
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The RIFF length is 32-bit: a recording stops growing where it would wrap,
// says so once, and the file stays valid.
TEST(Recorder, StopsAtTheFormatsSizeLimit) {
  // Together these two pin max_wav_frames to the largest count that fits: its length field still
  // holds in 32 bits, and one frame more does not.
  static_assert(std::uint64_t{max_wav_frames} * 4 + 36 <= 0xFFFFFFFFu);
  static_assert((std::uint64_t{max_wav_frames} + 1) * 4 + 36 > 0xFFFFFFFFu);
  TempDir dir;
  struct Case {
    const char* name;
    bool remote_too;
  } cases[] = {{"limit reached while the call runs", true}, {"limit reached by the final frames", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.remote_too ? "both" : "tail") + ".wav");
    // The callback may run on the recorder's thread, so the list is guarded. Both objects are
    // declared before the recorder and so outlive it, which the captured references need.
    std::mutex mu;
    std::vector<std::string> lines;
    auto rec = Recorder::start(
        path, 8000,
        [&](std::string line) {
          std::lock_guard lk(mu);
          lines.push_back(std::move(line));
        },
        100);
    ASSERT_TRUE(rec);
    const Samples local = ramp(300, 1, 1);
    const Samples remote = ramp(300, -1, -1);
    // With a limit of 100 frames, the first chunk of 60 fits and the second is cut after 40. Later
    // sends must still succeed although their audio is dropped. With local alone, 300 frames are
    // far less than a second, so they wait for stop() and the limit is met there.
    for (std::size_t i = 0; i < 300; i += 60) {
      send(*rec, RecorderChunk::Local, slice(local, i, 60));
      if (c.remote_too) send(*rec, RecorderChunk::Remote, slice(remote, i, 60));
    }
    ASSERT_TRUE(rec->stop());
    expect_file(path, 8000, slice(local, 0, 100), c.remote_too ? slice(remote, 0, 100) : Samples(100, 0));
    // Exactly one line, although more chunks follow the one that reached the limit.
    EXPECT_THAT(lines,
                testing::ElementsAre("[REC] " + path.string() +
                                     " reached the WAV size limit; the rest of the call is not recorded"));
  }
}

TEST(Recorder, CreatesMissingFolders) {
  TempDir dir;
  // A fixed mask makes the modes predictable: 0777 becomes 0755 for folders and 0666 becomes 0644
  // for the file. It is put back before the first ASSERT, so a failure can't leave it to later
  // tests.
  const mode_t old_mask = ::umask(022);
  const auto path = dir / "a" / "b" / "c.wav";
  auto rec = Recorder::start(path, 8000);
  ::umask(old_mask);
  ASSERT_TRUE(rec) << rec.error().to_string();
  ASSERT_TRUE(rec->stop());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Recorder, StartFailures) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  // A regular file stands where a folder is needed, so this fails for root as well.
  auto r = Recorder::start(dir / "plain-file" / "sub" / "x.wav", 8000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "cannot create folder " + (dir / "plain-file" / "sub").string() + ": Not a directory");

  std::filesystem::create_directory(dir / "locked");
  // Without write permission the folder can be entered, but no file can be created in it.
  std::filesystem::permissions(dir / "locked",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {  // root writes anywhere
    auto locked = Recorder::start(dir / "locked" / "x.wav", 8000);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().to_string(),
              "cannot create " + (dir / "locked" / "x.wav").string() + ": Permission denied");
  }
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
}

// A write that fails ends the thread: later chunks are refused and stop()
// reports the error. The file limit of the process stands in for a full disk.
TEST(Recorder, WriteFailureEndsTheRecording) {
  TempDir dir;
  const auto path = dir / "full.wav";
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ kills the process. When it is ignored, the write past the limit fails with
  // EFBIG instead, which is the "File too large" expected below.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, since a process without privileges can't raise a hard limit
  // again. The 44-byte header still fits, so start() succeeds.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  auto rec = Recorder::start(path, 8000);
  ASSERT_TRUE(rec);
  // More than the writer's buffer, so the failing write happens during the call.
  bool refused = false;
  // A round makes 160 frames, or 640 bytes, so 200 rounds come to 128000 bytes. Sends can succeed
  // until the writer has met the error, so the second hundred rounds pause 10 ms each to give it
  // up to a second for that.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !rec->send(RecorderChunk{RecorderChunk::Local, ramp(160, 1, 1)}) ||
              !rec->send(RecorderChunk{RecorderChunk::Remote, ramp(160, 1, 1)});
    if (i >= 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  // The result is only stored here and checked after the limit and the handler are back, so a
  // failed ASSERT can't leave them in force for later tests.
  auto stopped = rec->stop();

  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "cannot write " + path.string() + ": File too large");
  // The header still says what the start wrote.
  const auto bytes = read_file(path);
  EXPECT_LE(bytes.size(), 1000u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  // The error is reported once; a second stop() has nothing left to finish and succeeds.
  EXPECT_TRUE(rec->stop());
}

#ifdef __linux__
TEST(Recorder, WritesOnAThreadNamedRecorder) {
  TempDir dir;
  auto rec = Recorder::start(dir / "named.wav", 8000);
  ASSERT_TRUE(rec);
  int named = 0;
  // The thread may not carry its name yet when start() returns, so the task list is polled for up
  // to about half a second.
  for (int attempt = 0; attempt < 100 && named == 0; ++attempt) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm;
      std::ifstream(task.path() / "comm") >> comm;
      // A thread that ends between the listing and the read leaves comm empty and isn't counted.
      named += comm == "recorder";
    }
    if (named == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(named, 1);
  ASSERT_TRUE(rec->stop());
}
#endif

TEST(WavHeader, Bytes) {
  const std::uint8_t expected_8k[44] = {
      'R', 'I', 'F',  'F',  36, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
      2,   0,   0x40, 0x1F, 0,  0, 0x00, 0x7D, 0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  const auto h8 = wav_header(8000, 0);
  EXPECT_TRUE(std::equal(h8.begin(), h8.end(), std::begin(expected_8k)));
  // The four bytes of this length all differ, so a wrong byte order would change the value read
  // back.
  const auto h16 = wav_header(16000, 0x01020304);
  EXPECT_EQ(u32_at({h16.begin(), h16.end()}, 4), 0x01020304u + 36);
  EXPECT_EQ(u32_at({h16.begin(), h16.end()}, 24), 16000u);
  EXPECT_EQ(u32_at({h16.begin(), h16.end()}, 28), 64000u);
  EXPECT_EQ(u32_at({h16.begin(), h16.end()}, 40), 0x01020304u);
}

}  // namespace
}  // namespace zp::media::recorder
