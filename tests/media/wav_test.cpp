/*
 * Checks the WAV reader against files built byte by byte in memory, with expected samples and
 * error texts worked out by hand. Each test puts an image together with the wav_bytes helpers,
 * hands it to parse_exact and compares either the samples and the rate or the exact error text.
 * Two tables cover what is accepted and what is refused; two loops then cover truncation at every
 * length and the limit of one minute. The cases share no state, but a failed ASSERT ends its whole
 * test, so later rows of that table are not run.
 */
#include "media/wav/wav.h"

#include "wav_bytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zp::media::wav {
namespace {

using namespace zp::test::wav_bytes;

// Parses from a heap copy of exactly the file's size, so that the sanitizer
// build catches any read past the end.
Result<Audio> parse_exact(const Bytes& bytes) {
  Bytes copy(bytes);
  // A vector may own more memory than it uses, and a read into that spare room could go unnoticed.
  copy.shrink_to_fit();
  return parse(copy);
}

constexpr float inf = std::numeric_limits<float>::infinity();
// NaN compares false with everything, so a clamp alone lets it through. The float cases expect it
// to come out as 0.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Expected samples follow from value / full scale * 32767, cut toward zero. For 16 bits, 16384
// gives 0.5 * 32767 = 16383.5, so 16383; 100 gives 99; and -1 gives 0. For 8 bits, 128 is the zero
// point: 0 gives -32767 and 255 gives 127 / 128 * 32767, so 32511.
TEST(WavParse, ConvertsEachFormatAndMixesDown) {
  const Bytes list_odd = chunk("LIST", {'I', 'N', 'F', 'O', 'x'});  // 5 bytes, then a pad byte
  // Channels are averaged before the cut: 16384 and 0 give 0.25 * 32767 = 8191.75, so 8191. In the
  // case with a declared size of 1000, only 10 bytes follow; stereo frames take 4, so two frames
  // remain and the last 2 bytes are dropped.
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::int16_t> samples;
    std::uint32_t rate_hz;
  } cases[] = {
      {"stereo 16-bit halves into the mean",
       riff({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", s16({16384, 0}))}),
       {8191},
       8000},
      {"8-bit unsigned",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", {128, 0, 255, 192})}),
       {0, -32767, 32511, 16383},
       8000},
      {"16-bit extremes",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", s16({-32768, 32767, -1}))}),
       {-32767, 32766, 0},
       8000},
      {"24-bit",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 24)),
             chunk("data", s24({-8388608, 8388607, 4194304, -4194304}))}),
       {-32767, 32766, 16383, -16383},
       8000},
      {"32-bit",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 32)),
             chunk("data", s32({std::numeric_limits<std::int32_t>::min(), 0x40000000, -1}))}),
       {-32767, 16383, 0},
       8000},
      {"32-bit float clamps, NaN is silence",
       riff({chunk("fmt ", fmt_body(3, 1, 8000, 32)),
             chunk("data", f32({0.5f, 2.0f, -3.0f, nan, inf, -0.25f}))}),
       {16383, 32767, -32767, 0, 32767, -8191},
       8000},
      {"float channels that cancel to NaN",
       riff({chunk("fmt ", fmt_body(3, 2, 8000, 32)), chunk("data", f32({inf, -inf}))}),
       {0},
       8000},
      {"three float channels",
       riff({chunk("fmt ", fmt_body(3, 3, 8000, 32)), chunk("data", f32({1.0f, 1.0f, -1.0f}))}),
       {10922},
       8000},
      {"extensible 24-bit PCM",
       riff({chunk("fmt ", extensible_fmt_body(1, 1, 48000, 24)), chunk("data", s24({4194304}))}),
       {16383},
       48000},
      {"extensible float",
       riff({chunk("fmt ", extensible_fmt_body(3, 2, 48000, 32)), chunk("data", f32({0.5f, 0.5f}))}),
       {16383},
       48000},
      {"data before fmt",
       riff({chunk("data", s16({16384})), chunk("fmt ", fmt_body(1, 1, 16000, 16))}),
       {16383},
       16000},
      {"odd LIST before data is skipped with its pad byte",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), list_odd, chunk("data", s16({100, 200}))}),
       {99, 199},
       8000},
      {"unknown chunks around fmt and after data",
       riff({chunk("JUNK", {1, 2, 3}), chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("fact", {4, 0, 0, 0}),
             chunk("data", s16({16384})), chunk("id3 ", {9})}),
       {16383},
       8000},
      {"fmt with cbSize",
       riff({chunk("fmt ",
                   [] {
                     Bytes b = fmt_body(1, 1, 8000, 16);
                     // An empty extension makes the body 18 bytes instead of 16, so a reader that
                     // insists on 16 would fail here.
                     put_u16(b, 0);
                     return b;
                   }()),
             chunk("data", s16({16384}))}),
       {16383},
       8000},
      {"the last fmt and data win",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", {0}),
             chunk("fmt ", fmt_body(1, 1, 11025, 16)), chunk("data", s16({16384}))}),
       {16383},
       11025},
      {"data past the end is cut; a partial frame is dropped",
       riff({chunk("fmt ", fmt_body(1, 2, 8000, 16)), raw_chunk("data", 1000, s16({16384, 16384, 0, 0, 7}))}),
       {16383, 0},
       8000},
      {"data size near 4 GiB",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), raw_chunk("data", 0xFFFFFFFF, s16({16384}))}),
       {16383},
       8000},
      {"lowest rate", riff({chunk("fmt ", fmt_body(1, 1, 4000, 16)), chunk("data", s16({0}))}), {0}, 4000},
      {"highest rate",
       riff({chunk("fmt ", fmt_body(1, 1, 192000, 16)), chunk("data", s16({0}))}),
       {0},
       192000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_exact(c.file);
    // Must be fatal, since the lines below dereference `r`.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->samples, c.samples);
    EXPECT_EQ(r->rate_hz, c.rate_hz);
  }
}

// The texts are compared whole, including the numbers in them, so rewording a message in the
// reader means changing this table too.
TEST(WavParse, RejectsWithTheReadersTexts) {
  // One good 16-bit sample, so that in the rows using it the error comes from the rest of the
  // file.
  const Bytes data16 = chunk("data", s16({1}));
  // A fmt field that is not fully there counts as 0: the body {1, 0, 1} has a tag but half a
  // channel count, hence "0 channels, 0 Hz". With a JUNK size of 0xFFFFFFF8, 12 + 8 + size is 12
  // again in 32 bits, which is JUNK's own header, so a walk that wrapped would never end.
  struct Case {
    const char* name;
    Bytes file;
    // The rows also fix which check speaks first. A bad rate is reported before the format is
    // judged, and 64-bit float with only 7 bytes of data is "empty", while with 8 bytes it is
    // "unsupported".
    std::string error;
  } cases[] = {
      {"empty", {}, "not a WAV file"},
      {"11 bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "not a WAV file"},
      {"RIFX",
       [] {
         Bytes b = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16))});
         // Turns RIFF into RIFX, the big-endian variant, and leaves everything else valid.
         b[3] = 'X';
         return b;
       }(),
       "not a WAV file"},
      {"not WAVE", riff({chunk("fmt ", fmt_body(1, 1, 8000, 16))}, "AVI "), "not a WAV file"},
      {"19 bytes",
       [&] {
         Bytes b = riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), data16});
         // 12 bytes of file header and 7 more, one short of the 8 that a chunk header takes.
         b.resize(19);
         return b;
       }(),
       "WAV has no fmt chunk"},
      {"only data", riff({data16}), "WAV has no fmt chunk"},
      {"FMT in capitals", riff({chunk("FMT ", fmt_body(1, 1, 8000, 16)), data16}), "WAV has no fmt chunk"},
      {"DATA in capitals", riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("DATA", s16({1}))}),
       "WAV has no data chunk"},
      // 12 + 8 + 0xFFFFFFF4 wraps to 0 in 32 bits: the walk must end instead.
      {"chunk size that wraps to the start",
       riff({raw_chunk("JUNK", 0xFFFFFFF4, {}), chunk("fmt ", fmt_body(1, 1, 8000, 16)), data16}),
       "WAV has no fmt chunk"},
      {"chunk size that wraps into the file",
       riff({raw_chunk("JUNK", 0xFFFFFFF8, {}), chunk("fmt ", fmt_body(1, 1, 8000, 16)), data16}),
       "WAV has no fmt chunk"},
      {"LIST of 4 GiB hides the data",
       riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), raw_chunk("LIST", 0xFFFFFFFF, {}), data16}),
       "WAV has no data chunk"},
      {"no channels", riff({chunk("fmt ", fmt_body(1, 0, 8000, 16)), data16}),
       "unsupported WAV (0 channels, 8000 Hz)"},
      {"rate 3999", riff({chunk("fmt ", fmt_body(1, 1, 3999, 16)), data16}),
       "unsupported WAV (1 channels, 3999 Hz)"},
      {"rate 192001", riff({chunk("fmt ", fmt_body(1, 1, 192001, 16)), data16}),
       "unsupported WAV (1 channels, 192001 Hz)"},
      {"stereo rate 0", riff({chunk("fmt ", fmt_body(1, 2, 0, 16)), data16}),
       "unsupported WAV (2 channels, 0 Hz)"},
      {"fmt body of 3 bytes", riff({chunk("fmt ", {1, 0, 1}), data16}), "unsupported WAV (0 channels, 0 Hz)"},
      {"fmt body of 6 bytes", riff({chunk("fmt ", {1, 0, 1, 0, 0x40, 0x1F}), data16}),
       "unsupported WAV (1 channels, 0 Hz)"},
      {"fmt body of 14 bytes",
       riff({chunk("fmt ",
                   [] {
                     Bytes b = fmt_body(1, 1, 8000, 16);
                     // Cuts off the last field, the 2 bytes of bits per sample, which the message
                     // then gives as 0. chunk() takes its size from the shortened body, so the
                     // file itself is still well formed.
                     b.resize(14);
                     return b;
                   }()),
             data16}),
       "unsupported WAV format 1, 0 bits"},
      {"bits 0 even without frames", riff({chunk("fmt ", fmt_body(1, 1, 8000, 0)), chunk("data", {})}),
       "unsupported WAV format 1, 0 bits"},
      {"64-bit float", riff({chunk("fmt ", fmt_body(3, 1, 8000, 64)), chunk("data", Bytes(8, 0))}),
       "unsupported WAV format 3, 64 bits"},
      {"64-bit float without a whole frame",
       riff({chunk("fmt ", fmt_body(3, 1, 8000, 64)), chunk("data", Bytes(7, 0))}), "WAV is empty"},
      {"12-bit PCM", riff({chunk("fmt ", fmt_body(1, 1, 8000, 12)), data16}),
       "unsupported WAV format 1, 12 bits"},
      {"16-bit float", riff({chunk("fmt ", fmt_body(3, 1, 8000, 16)), data16}),
       "unsupported WAV format 3, 16 bits"},
      {"ADPCM", riff({chunk("fmt ", fmt_body(2, 1, 8000, 4)), data16}), "unsupported WAV format 2, 4 bits"},
      {"extensible without its sub-format",
       riff({chunk("fmt ",
                   [] {
                     Bytes b = fmt_body(0xFFFE, 1, 8000, 16);
                     // The tag promises an extension, but its size is 0 and the body ends after 18
                     // bytes. The sub-format would start at byte 24, so the message names format
                     // 0.
                     put_u16(b, 0);
                     return b;
                   }()),
             data16}),
       "unsupported WAV format 0, 16 bits"},
      {"extensible float of 24 bits",
       riff({chunk("fmt ", extensible_fmt_body(3, 1, 8000, 24)), chunk("data", s24({1}))}),
       "unsupported WAV format 3, 24 bits"},
      {"empty data", riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", {})}), "WAV is empty"},
      {"half a frame", riff({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", s16({1}))}),
       "WAV is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_exact(c.file);
    // A fatal check, because error() below is only meaningful on a failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// Every prefix of a plain 16-bit mono file: the error that the missing part
// explains, or the whole samples that made it in.
TEST(WavParse, TruncatedFileAtEveryLength) {
  const Bytes file =
      riff({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", s16({1000, -2000, 3000, -4000, 5000}))});
  // 12 for the file header, 8 + 16 for fmt and 8 + 10 for data. The limits in the loop are derived
  // from this layout, so a change to the file has to show up here first.
  ASSERT_EQ(file.size(), 54u);
  for (std::size_t len = 0; len <= file.size(); ++len) {
    SCOPED_TRACE(len);
    auto r = parse_exact(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len)));
    // The form type ends at byte 12; before that the file can't be recognised.
    if (len < 12) {
      EXPECT_EQ(r.error().to_string(), "not a WAV file");
    } else if (len < 20) {
      EXPECT_EQ(r.error().to_string(), "WAV has no fmt chunk");
    } else if (len < 44) {
      // The fmt chunk is seen (perhaps cut short); the data header is not whole.
      EXPECT_EQ(r.error().to_string(), "WAV has no data chunk");
    } else if (len < 46) {
      EXPECT_EQ(r.error().to_string(), "WAV is empty");
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      // An odd byte at the end doesn't count: 49 bytes give (49 - 44) / 2 = 2 samples, and the
      // full 54 give 5.
      EXPECT_EQ(r->samples.size(), (len - 44) / 2);
    }
  }
}

// The limit depends on the rate and counts frames, not single values. 44100 Hz for 120 s keeps
// 2,646,000 frames; 61 s of three channels keeps 480,000, though it holds 1,464,000 values; 59 s
// stays whole at 472,000.
TEST(WavParse, UsesOnlyTheFirstMinute) {
  struct Case {
    std::uint32_t rate_hz;
    std::uint16_t channels;
    std::uint32_t seconds;
  } cases[] = {{44100, 1, 120}, {8000, 3, 61}, {8000, 1, 59}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, " << c.channels << " channels, " << c.seconds
                                    << " s");
    const std::size_t frames = std::size_t{c.rate_hz} * c.seconds;
    Bytes data;
    // The longest case takes over 10 MB, so the space is set aside once instead of growing byte by
    // byte.
    data.reserve(frames * c.channels * 2);
    // Every channel of a frame gets the same value, so the mean is that value again. The largest
    // is 99 * 256 = 25344, which fits a signed 16-bit sample.
    for (std::size_t i = 0; i < frames; ++i)
      for (unsigned ch = 0; ch < c.channels; ++ch) put_u16(data, static_cast<std::uint16_t>((i % 100) * 256));
    auto r = parse_exact(riff({chunk("fmt ", fmt_body(1, c.channels, c.rate_hz, 16)), chunk("data", data)}));
    ASSERT_TRUE(r) << r.error().to_string();
    const std::size_t expected = std::min<std::size_t>(frames, std::size_t{c.rate_hz} * 60);
    // Fatal, since `last` is used below as an index into the samples.
    ASSERT_EQ(r->samples.size(), expected);
    // The kept frames are the first ones, in order.
    const std::size_t last = expected - 1;
    const int stored = static_cast<int>(last % 100) * 256;
    // Scaling by 32767 / 32768 takes off less than one, and the cut then makes it a full step:
    // 25344 becomes 25343.2 and ends as 25343. Zero has nothing to lose and stays 0.
    EXPECT_EQ(r->samples[last], stored == 0 ? 0 : stored - 1);
  }
}

}  // namespace
}  // namespace zp::media::wav
