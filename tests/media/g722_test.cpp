/*
 * Holds our G.722 encoder and decoder against spandsp's on speech, noise, sweeps and full-scale
 * squares. Each signal is encoded by one side and decoded by the other, then compared byte by byte
 * or sample by sample and by its signal-to-noise ratio. Both directions are adaptive, so a codec
 * object must see its stream in order, and tests that compare two streams start each from a fresh
 * object. The later tests cover how that state behaves across call lengths, odd input and lost
 * frames.
 */
#include "media/codec/g722.h"

#include "signals_fixture.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <limits>
#include <memory>

namespace zp::media::codec {
namespace {

// spandsp's G.722 at 64 kbit/s on 16 kHz linear audio: the reference.
class SpanEncoder {
 public:
  std::vector<std::uint8_t> encode(std::span<const std::int16_t> in) {
    // Two samples make one byte. The spare element keeps the buffer from being empty; resize then
    // cuts it to the count the library returns.
    std::vector<std::uint8_t> out(in.size() / 2 + 1);
    out.resize(
        static_cast<std::size_t>(g722_encode(s_.get(), out.data(), in.data(), static_cast<int>(in.size()))));
    return out;
  }

 private:
  // Given a null state, spandsp allocates one, so the pointer owns it and releases it with the
  // library's own function. It lives as long as the object, which lets the coding state run on
  // between calls.
  std::unique_ptr<g722_encode_state_t, int (*)(g722_encode_state_t*)> s_{g722_encode_init(nullptr, 64000, 0),
                                                                         &g722_encode_free};
};
class SpanDecoder {
 public:
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> in) {
    // Each byte carries one code for both bands and yields two samples.
    std::vector<std::int16_t> out(2 * in.size());
    out.resize(
        static_cast<std::size_t>(g722_decode(s_.get(), out.data(), in.data(), static_cast<int>(in.size()))));
    return out;
  }

 private:
  std::unique_ptr<g722_decode_state_t, int (*)(g722_decode_state_t*)> s_{g722_decode_init(nullptr, 64000, 0),
                                                                         &g722_decode_free};
};

// Codes in 20 ms frames, as the send and receive tasks do.
std::vector<std::uint8_t> encode_frames(G722& codec, std::span<const std::int16_t> in) {
  std::vector<std::uint8_t> out;
  // A tail shorter than 320 samples is left out, so the result is always a multiple of 160 bytes.
  for (std::size_t i = 0; i + 320 <= in.size(); i += 320) {
    const auto bytes = codec.encode(in.subspan(i, 320));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}
std::vector<std::int16_t> decode_frames(G722& codec, std::span<const std::uint8_t> in) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 160 <= in.size(); i += 160) {
    const auto samples = codec.decode(in.subspan(i, 160));
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

bool saturated(std::int16_t s) {
  return s == std::numeric_limits<std::int16_t>::max() || s == std::numeric_limits<std::int16_t>::min();
}

// The ranges the Recommendation keeps every state variable in.
void expect_sane(const g722::Band& band, std::int32_t nb_max) {
  const auto in16 = [](std::int32_t v) { return v >= -32768 && v <= 32767; };
  EXPECT_GE(band.nb, 0);
  EXPECT_LE(band.nb, nb_max);
  // The quantiser's decision levels are multiplied by det, so a zero would collapse them all to 0.
  EXPECT_GT(band.det, 0);
  EXPECT_LE(std::abs(band.a[2]), 12288);
  // The limit moves with a[2]: at 12288 it is 3072, at -12288 it is 27648. Both coefficients must
  // therefore come from the same update.
  EXPECT_LE(std::abs(band.a[1]), 15360 - band.a[2]);
  for (const std::int32_t v : {band.s, band.sp, band.sz}) EXPECT_TRUE(in16(v)) << v;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(in16(band.r[i]) && in16(band.p[i]));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(in16(band.d[i]) && in16(band.b[i]));
}

// An input signal with the quality expected after coding and decoding. spandsp_wraps picks the
// decoder in the encoder test, where a wrapped output would spoil the ratio.
struct Fixture {
  const char* name;
  std::vector<std::int16_t> samples;
  double min_snr_db;   // a little below what the codec reaches
  bool spandsp_wraps;  // spandsp's decoder overflows on this input
};

std::vector<Fixture> fixtures() {
  // Three seconds at 16 kHz, which is exactly 150 frames.
  constexpr std::size_t n = 3 * 16000;
  return {
      {"speech", test::read_fixture("speech_16k.s16"), 22, false},
      {"white noise", test::white_noise(n, 8000, 1), 11, false},
      {"full-scale white noise", test::white_noise(n, 32767, 2), 6, false},
      {"sweep 50 Hz to 7.5 kHz", test::sweep(n, 16000, 50, 7500, 16000), 30, false},
      {"full-scale square 1 kHz", test::square(n, 8), 10.5, false},
      {"full-scale square 100 Hz", test::square(n, 80), 16.5, true},
      {"full-scale square 4 kHz", test::square(n, 2), 42, true},
  };
}

constexpr std::size_t codec_delay = 22;  // both quadrature-mirror filters, in samples
constexpr std::size_t settle = 320;      // the first frame, while the predictors adapt

TEST(G722, EncoderIsBitExactWithSpandsp) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    G722 ours;
    const auto our_bytes = encode_frames(ours, f.samples);
    // spandsp gets the whole signal in one call while ours gets frames, so equality also shows
    // that framing leaves no trace in the bytes.
    const auto their_bytes = SpanEncoder().encode(f.samples);
    ASSERT_EQ(our_bytes.size(), f.samples.size() / 320 * 160);
    // Compared over our length, as spandsp also codes a tail that encode_frames leaves out.
    EXPECT_TRUE(std::equal(our_bytes.begin(), our_bytes.end(), their_bytes.begin()));
    // Read after the whole signal has passed, when the state has been through all of its extremes.
    // The limits are those of the lower and upper band's nb.
    expect_sane(ours.encoder().state().low, 18432);
    expect_sane(ours.encoder().state().high, 22528);

    // Our encoder heard through spandsp's decoder, or through ours where
    // spandsp's overflows.
    G722 decoder;
    const auto out = f.spandsp_wraps ? decode_frames(decoder, our_bytes) : SpanDecoder().decode(our_bytes);
    // The output trails the input by the filter delay, so the two must be lined up before they are
    // subtracted.
    EXPECT_GE(test::snr_db(f.samples, out, codec_delay, settle), f.min_snr_db);
  }
}

// spandsp's decoder does not saturate its output filter and wraps around on
// full-scale input; ours saturates. Elsewhere the two agree sample for sample.
TEST(G722, DecoderMatchesSpandspAndSaturates) {
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const auto bytes = SpanEncoder().encode(f.samples);
    G722 ours;
    const auto our_out = decode_frames(ours, bytes);
    const auto their_out = SpanDecoder().decode(bytes);
    // This holds only if the payload is a multiple of 160 bytes, because decode_frames drops a
    // shorter tail. A new fixture needs a whole number of 320-sample frames.
    ASSERT_EQ(our_out.size(), their_out.size());
    for (std::size_t i = 0; i < our_out.size(); ++i) {
      if (our_out[i] == their_out[i]) continue;
      // A wrapped sample has the opposite sign of the saturated one.
      ASSERT_TRUE(saturated(our_out[i]) && (our_out[i] < 0) != (their_out[i] < 0))
          << "sample " << i << ": ours " << our_out[i] << ", spandsp " << their_out[i];
    }
    expect_sane(ours.decoder().state().low, 18432);
    expect_sane(ours.decoder().state().high, 22528);

    // spandsp's encoder heard through our decoder.
    EXPECT_GE(test::snr_db(f.samples, our_out, codec_delay, settle), f.min_snr_db);
  }
}

TEST(G722, PayloadSizes) {
  const auto in = test::sweep(400, 16000, 100, 4000, 8000);
  // An odd last sample makes no byte: 321 samples give 160 bytes, and a single sample gives none.
  struct Case {
    std::size_t samples, bytes;
  } cases[] = {{320, 160}, {321, 160}, {2, 1}, {1, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    G722 codec;
    EXPECT_EQ(codec.encode(std::span(in).first(c.samples)).size(), c.bytes);
    EXPECT_EQ(codec.decode(std::vector<std::uint8_t>(c.bytes, 0xA7)).size(), 2 * c.bytes);
  }
}

// The state carries over between calls, whatever their lengths.
TEST(G722, CallLengthsDoNotMatter) {
  const auto in = test::read_fixture("speech_16k.s16");
  G722 framed;
  const auto bytes = encode_frames(framed, in);
  const auto samples = decode_frames(framed, bytes);
  // The lengths are even, as an odd call would lose a sample. 2 makes one byte per call, and 34,
  // 322 and 1000 put call boundaries inside the 320-sample frames.
  for (const std::size_t chunk :
       {std::size_t{2}, std::size_t{34}, std::size_t{322}, std::size_t{1000}, in.size()}) {
    SCOPED_TRACE(chunk);
    G722 codec;
    std::vector<std::uint8_t> b;
    std::vector<std::int16_t> s;
    // Stops at the samples encode_frames used, twice the byte count, so a tail it left out does
    // not lengthen the result.
    for (std::size_t i = 0; i < bytes.size() * 2; i += chunk) {
      const auto part = codec.encode(std::span(in).subspan(i, std::min(chunk, bytes.size() * 2 - i)));
      b.insert(b.end(), part.begin(), part.end());
    }
    EXPECT_EQ(b, bytes);
    // Half the chunk, since one byte stands for two samples.
    for (std::size_t i = 0; i < bytes.size(); i += chunk / 2) {
      const auto part = codec.decode(std::span(bytes).subspan(i, std::min(chunk / 2, bytes.size() - i)));
      s.insert(s.end(), part.begin(), part.end());
    }
    EXPECT_EQ(s, samples);
  }
}

TEST(G722, OddLastSampleIsDroppedNotCarried) {
  const auto in = test::read_fixture("speech_16k.s16");
  const std::span<const std::int16_t> s(in);
  G722 odd;
  auto a = odd.encode(s.subspan(16000, 321));
  // Sample 16320 was the odd one. If it were carried over, this call would pair it with 16321 and
  // shift all the pairs after it, and the bytes would differ from those of the even codec, which
  // skips it outright.
  const auto a2 = odd.encode(s.subspan(16321, 320));
  a.insert(a.end(), a2.begin(), a2.end());
  G722 even;
  auto b = even.encode(s.subspan(16000, 320));
  const auto b2 = even.encode(s.subspan(16321, 320));
  b.insert(b.end(), b2.begin(), b2.end());
  EXPECT_EQ(a, b);
}

TEST(G722, LostFrameLeavesTheDecoderAlone) {
  const auto in = test::read_fixture("speech_16k.s16");
  G722 enc;
  const auto bytes = encode_frames(enc, std::span(in).first(16000));
  const std::span<const std::uint8_t> p(bytes);

  G722 with_loss;
  G722 without_loss;
  with_loss.decode(p.first(160));
  without_loss.decode(p.first(160));
  // A copy, not a reference, so that the comparison below is with the state before the loss.
  const g722::State before = with_loss.decoder().state();
  EXPECT_EQ(with_loss.decode_lost(), std::vector<std::int16_t>(320));
  EXPECT_EQ(with_loss.decoder().state(), before);
  // Matching states should also sound the same: the next packet must decode as if the loss had not
  // happened.
  EXPECT_EQ(with_loss.decode(p.subspan(160, 160)), without_loss.decode(p.subspan(160, 160)));
}

}  // namespace
}  // namespace zp::media::codec
