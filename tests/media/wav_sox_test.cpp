// The WAV reader against files written by sox in every format it accepts,
// checked sample by sample against sox's own decoding of the same file.
#include "media/sample.h"
#include "media/wav/wav.h"

#include "support/command.h"
#include "support/temp_dir.h"
#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zp::media::wav {
namespace {

using namespace zp::test::wav_bytes;
using zp::test::run_command;

// A file that can't be opened gives an empty vector, which split_chunks then turns down, so a
// failed sox run also shows up there.
Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Parses a heap copy trimmed to the file's size, so a sanitizer build notices a read past the last
// byte. The copy is gone on return, so the tests that look at the samples later rely on Audio
// holding its own.
Result<Audio> parse_exact(const Bytes& bytes) {
  Bytes copy(bytes);
  copy.shrink_to_fit();
  return parse(copy);
}

// One way of calling sox and what its file must look like. header_tag is checked against the file
// itself: 1 is integer PCM, 3 is float and 0xFFFE is the extensible form.
struct SoxFormat {
  const char* name;
  std::vector<std::string> args;  // output options for sox
  std::uint16_t channels;
  std::uint32_t rate_hz;
  std::uint16_t header_tag;  // what sox writes into the fmt chunk
};

// Tests below pick entries by index (3, 4, 5 and 10), and the index also names the output file.
// Add new formats at the end, or adjust those indices.
const SoxFormat sox_formats[] = {
    {"8-bit mono", {"-b", "8", "-e", "unsigned-integer", "-c", "1"}, 1, 8000, 1},
    {"8-bit 4 channels (extensible)", {"-b", "8", "-e", "unsigned-integer", "-c", "4"}, 4, 11025, 0xFFFE},
    {"16-bit mono", {"-b", "16", "-c", "1"}, 1, 16000, 1},
    {"16-bit stereo", {"-b", "16", "-c", "2"}, 2, 44100, 1},
    {"16-bit 6 channels (extensible)", {"-b", "16", "-c", "6"}, 6, 48000, 0xFFFE},
    {"24-bit mono (extensible)", {"-b", "24", "-c", "1"}, 1, 96000, 0xFFFE},
    {"24-bit stereo plain", {"-t", "wavpcm", "-b", "24", "-c", "2"}, 2, 22050, 1},
    {"32-bit mono (extensible)", {"-b", "32", "-c", "1"}, 1, 8000, 0xFFFE},
    {"32-bit stereo plain", {"-t", "wavpcm", "-b", "32", "-c", "2"}, 2, 192000, 1},
    {"32-bit float mono", {"-b", "32", "-e", "floating-point", "-c", "1"}, 1, 4000, 3},
    {"32-bit float 3 channels", {"-b", "32", "-e", "floating-point", "-c", "3"}, 3, 32000, 3},
};

// A different sound in each channel, short of full scale.
std::filesystem::path make_with_sox(const test::TempDir& dir, const SoxFormat& f) {
  // The subtraction gives the entry's index, so `f` must refer to an element of sox_formats
  // itself; with a copy the pointer difference would be undefined.
  const auto path = dir / (std::string("sox-") + std::to_string(&f - sox_formats) + ".wav");
  // Rate and channels before -n shape the synthesis itself, so every channel
  // gets its own sound and nothing is resampled.
  std::vector<std::string> argv = {
      "sox", "-D", "-r", std::to_string(f.rate_hz), "-c", std::to_string(f.channels), "-n"};
  // sox applies options to the file name that comes after them, so the format options have to
  // stand between -n and the output path.
  argv.insert(argv.end(), f.args.begin(), f.args.end());
  // Six waveforms, one for each channel of the widest entry.
  argv.insert(argv.end(), {path.string(), "synth", "0.03", "sine", "440", "square", "1000", "sawtooth", "300",
                           "sine", "2000", "triangle", "150", "sine", "3500", "vol", "0.9"});
  const auto r = run_command(argv);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // The path is returned even after a failure.
  EXPECT_EQ(r.exit_code, 0) << "sox is needed (tools/install-deps.sh)";
  return path;
}

// sox's decoding as 32-bit floats, mixed down the way the reader promises.
std::vector<std::int16_t> expected_by_sox(const std::filesystem::path& path, unsigned channels) {
  // The file name "-" sends raw, headerless floats to standard output, which run_command collects
  // in r.out.
  const auto r = run_command({"sox", path.string(), "-t", "f32", "-e", "floating-point", "-"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<float> values(r.out.size() / 4);
  std::memcpy(values.data(), r.out.data(), values.size() * 4);
  std::vector<std::int16_t> out;
  // Steps one frame at a time and stops before a frame that lacks a channel.
  for (std::size_t i = 0; i + channels <= values.size(); i += channels) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels; ++c) sum += values[i + c];
    // Channels are averaged as floats first, then clamped, scaled and converted once. The test
    // compares samples for equality, so rounding each channel before the mean could already put
    // the result off by one.
    out.push_back(float_to_i16(std::clamp(sum / static_cast<float>(channels), -1.0f, 1.0f) * 32767.0f));
  }
  return out;
}

TEST(WavSox, ReadsEveryFormatLikeSox) {
  test::TempDir dir;
  for (const auto& f : sox_formats) {
    SCOPED_TRACE(f.name);
    const auto path = make_with_sox(dir, f);
    const Bytes file = read_file(path);
    const auto chunks = split_chunks(file);
    ASSERT_TRUE(chunks);
    const Chunk* fmt = find_chunk(*chunks, "fmt ");
    ASSERT_NE(fmt, nullptr);
    // Pins down which header the case exercises. If sox chose another form, the samples might
    // still match while the intended path through the reader went untested.
    ASSERT_EQ(u16_at(fmt->body, 0), f.header_tag) << "sox wrote another header kind than this case is about";

    auto r = parse_exact(file);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->rate_hz, f.rate_hz);
    const auto expected = expected_by_sox(path, f.channels);
    // Lengths are compared first, so a lost or extra frame is reported as a count and not as a
    // dump of two long vectors.
    ASSERT_EQ(r->samples.size(), expected.size());
    // Guards against sox and the reader agreeing on too little sound. The tolerance covers rates
    // that don't divide evenly: 11025 * 0.03 is 330.75 frames.
    EXPECT_NEAR(static_cast<double>(r->samples.size()), f.rate_hz * 0.03, 1.0);
    EXPECT_EQ(r->samples, expected);
  }
}

// The chunks of a sox file put together in ways other writers do: the
// samples must come out the same.
TEST(WavSox, OddChunkLayoutsReadTheSame) {
  test::TempDir dir;
  // 16-bit stereo, 16-bit with 6 channels and float with 3 channels, so plain, extensible and
  // float headers all go through each layout.
  for (const auto* f : {&sox_formats[3], &sox_formats[4], &sox_formats[10]}) {
    SCOPED_TRACE(f->name);
    const Bytes original = read_file(make_with_sox(dir, *f));
    const auto chunks = split_chunks(original);
    ASSERT_TRUE(chunks);
    // Only the fmt and data bodies are carried over; other chunks that sox wrote are left out of
    // the layouts below.
    const Bytes fmt = chunk("fmt ", find_chunk(*chunks, "fmt ")->body);
    const Bytes data_body = find_chunk(*chunks, "data")->body;
    const Bytes data = chunk("data", data_body);
    // The body has 17 bytes (4 + 4 + 4 + 5), so chunk() adds a pad byte and the reader has to skip
    // that as well.
    const Bytes list =
        chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 's', 'o', 'x', '!', 0});
    // The untouched file is the yardstick here; whether its samples are right is the business of
    // ReadsEveryFormatLikeSox.
    const auto want = parse_exact(original);
    ASSERT_TRUE(want);

    struct Layout {
      const char* name;
      Bytes file;
    } layouts[] = {
        {"data first", riff({data, fmt})},
        {"odd chunks before fmt, LIST between, a tag after data",
         riff({chunk("JUNK", {1, 2, 3, 4, 5}), list, fmt, chunk("bext", {7}), list, data,
               chunk("id3 ", {1, 2, 3})})},
        {"a second, earlier data chunk is overridden", riff({chunk("data", {1, 2, 3}), fmt, data})},
        {"RIFF length of zero",
         [&] {
           Bytes b = riff({fmt, data});
           // Bytes 4 to 7 hold the RIFF length. With zero there, a reader that took it as the end
           // of the file would find no chunks.
           std::memset(b.data() + 4, 0, 4);
           return b;
         }()},
    };
    for (const auto& l : layouts) {
      SCOPED_TRACE(l.name);
      auto r = parse_exact(l.file);
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->rate_hz, want->rate_hz);
      EXPECT_EQ(r->samples, want->samples);
    }
  }
}

// sox writes float as a plain format; the extensible form must read the same.
TEST(WavSox, ExtensibleFloatReadsLikePlainFloat) {
  test::TempDir dir;
  const auto& f = sox_formats[10];
  const Bytes original = read_file(make_with_sox(dir, f));
  const auto chunks = split_chunks(original);
  ASSERT_TRUE(chunks);
  // The data bytes stay the same and only the fmt body changes, so a difference can only come from
  // how the header is read. The sub-format 3 stands for the plain float tag.
  const Bytes extensible = riff({chunk("fmt ", extensible_fmt_body(3, f.channels, f.rate_hz, 32)),
                                 chunk("data", find_chunk(*chunks, "data")->body)});
  auto plain = parse_exact(original);
  auto ext = parse_exact(extensible);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(ext) << ext.error().to_string();
  EXPECT_EQ(ext->samples, plain->samples);
}

// Cut anywhere, an extensible file with a fact chunk either fails with one of
// the reader's texts or yields the frames that made it in.
TEST(WavSox, TruncatedExtensibleFile) {
  test::TempDir dir;
  const Bytes file = read_file(make_with_sox(dir, sox_formats[5]));
  const auto full = parse_exact(file);
  ASSERT_TRUE(full);
  const auto chunks = split_chunks(file);
  ASSERT_TRUE(chunks);
  // Holds because data is the last chunk and has no pad: 0.03 s at 96000 Hz is 2880 frames of 3
  // bytes, an even 8640.
  const std::size_t data_start = file.size() - find_chunk(*chunks, "data")->body.size();
  // Runs up to and including the full length, so the last round parses the whole file.
  for (std::size_t len = 0; len <= file.size(); ++len) {
    SCOPED_TRACE(len);
    auto r = parse_exact(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len)));
    // Up to here the data body has not begun. The exact text depends on how much of the headers is
    // left, so any of the reader's texts for such a file will do.
    if (len < data_start) {
      ASSERT_FALSE(r);
      const std::string e = r.error().to_string();
      EXPECT_TRUE(e == "not a WAV file" || e == "WAV has no fmt chunk" || e == "WAV has no data chunk" ||
                  e.starts_with("unsupported WAV"))
          << e;
    } else if (len < data_start + 3) {
      // Zero to two bytes of data are less than one 24-bit mono frame.
      EXPECT_EQ(r.error().to_string(), "WAV is empty");
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      // Integer division drops the cut frame: 7 bytes of data give 2 frames.
      const std::size_t frames = (len - data_start) / 3;
      ASSERT_EQ(r->samples.size(), frames);
      // The samples that remain must equal the start of the full result, so a cut changes nothing
      // before it. The size check above keeps the comparison within `full`.
      EXPECT_TRUE(std::equal(r->samples.begin(), r->samples.end(), full->samples.begin()));
    }
  }
}

}  // namespace
}  // namespace zp::media::wav
