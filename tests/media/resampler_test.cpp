#include "media/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zp::media {
namespace {

struct Pair {
  std::uint32_t in_hz, out_hz;
};

// Device rates 44100 and 48000 to and from the media rates, and media rates
// to the recording rates.
const Pair kCallPairs[] = {
    {44100, 8000},  {44100, 16000}, {44100, 48000}, {48000, 8000},  {48000, 16000}, {8000, 44100},
    {16000, 44100}, {48000, 44100}, {8000, 48000},  {16000, 48000}, {16000, 8000},  {8000, 16000},
};

std::string name(const Pair& p) { return std::to_string(p.in_hz) + " -> " + std::to_string(p.out_hz); }

std::vector<std::int16_t> tone(std::uint32_t rate_hz, double freq_hz, double amplitude, double seconds) {
  std::vector<std::int16_t> x(static_cast<std::size_t>(rate_hz * seconds));
  for (std::size_t n = 0; n < x.size(); ++n)
    x[n] = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * freq_hz * static_cast<double>(n) / rate_hz)));
  return x;
}

// Feeds `input` in the 20 ms blocks the RTP tasks use.
std::vector<std::int16_t> run(Resampler& r, std::span<const std::int16_t> input, std::size_t block) {
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < input.size(); at += block)
    r.process(input.subspan(at, std::min(block, input.size() - at)), out);
  return out;
}

// Time of output sample k in input samples: the output lags by span().
double input_time(const Resampler& r, const Pair& p, std::size_t k) {
  return static_cast<double>(k) * p.in_hz / p.out_hz - static_cast<double>(r.span());
}

// First output sample that no longer sees the zero history or the start.
std::size_t settled(const Resampler& r, const Pair& p) {
  return static_cast<std::size_t>(std::ceil((3.0 * static_cast<double>(r.span()) + 1) * p.out_hz / p.in_hz));
}

TEST(Resampler, EqualRatesOrAZeroRatePassThrough) {
  const Pair cases[] = {{8000, 8000}, {48000, 48000}, {0, 8000}, {8000, 0}, {0, 0}};
  const std::vector<std::int16_t> in = {1, -2, 32767, -32768, 0, 5};
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c));
    Resampler r(c.in_hz, c.out_hz);
    EXPECT_TRUE(r.passthrough());
    std::vector<std::int16_t> out = {9};
    r.process(in, out);
    r.process(in, out);
    std::vector<std::int16_t> expected = {9};
    expected.insert(expected.end(), in.begin(), in.end());
    expected.insert(expected.end(), in.begin(), in.end());
    EXPECT_EQ(out, expected);
  }
}

TEST(Resampler, KernelSizes) {
  struct Case {
    Pair p;
    double half_width;
    std::size_t span, taps;
  } cases[] = {
      {{48000, 8000}, 78.26, 79, 20037},
      {{8000, 48000}, 13.04, 14, 3342},
      {{48000, 16000}, 39.13, 40, 10020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.p));
    Resampler r(c.p.in_hz, c.p.out_hz);
    EXPECT_FALSE(r.passthrough());
    EXPECT_NEAR(r.half_width(), c.half_width, 0.01);
    EXPECT_EQ(r.span(), c.span);
    EXPECT_EQ(r.tap_count(), c.taps);
  }
}

TEST(Resampler, OutputCountTracksTheRateRatio) {
  for (const auto& p : kCallPairs) {
    SCOPED_TRACE(name(p));
    Resampler r(p.in_hz, p.out_hz);
    const std::size_t block = p.in_hz / 50;
    std::vector<std::int16_t> in(block);
    std::vector<std::int16_t> out;
    std::size_t fed = 0;
    for (int i = 0; i < 200; ++i) {
      const std::size_t before = out.size();
      r.process(in, out);
      fed += block;
      // Each 20 ms block completes about 20 ms of output.
      EXPECT_NEAR(static_cast<double>(out.size() - before), p.out_hz / 50.0, 1.0);
    }
    // The lag comes out as the response to the zero history, so the whole
    // output is the whole input at the output rate.
    const double expected = static_cast<double>(fed) * p.out_hz / p.in_hz;
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0);
  }
}

TEST(Resampler, UpsamplingABlockOf160Gives960) {
  Resampler r(8000, 48000);
  std::vector<std::int16_t> in(160, 100);
  std::vector<std::int16_t> out;
  for (int i = 0; i < 10; ++i) {
    out.clear();
    r.process(in, out);
    EXPECT_NEAR(static_cast<double>(out.size()), 960.0, 1.0);
  }
}

// Block boundaries change nothing: carrying history and position over is
// the same as resampling the whole stream at once; empty blocks are no-ops.
TEST(Resampler, BlockSizeDoesNotChangeTheOutput) {
  std::mt19937 rng(3);
  for (const auto& p : kCallPairs) {
    SCOPED_TRACE(name(p));
    std::vector<std::int16_t> in(p.in_hz / 2);
    for (auto& s : in) s = static_cast<std::int16_t>(static_cast<int>(rng() % 20001) - 10000);
    Resampler whole(p.in_hz, p.out_hz);
    std::vector<std::int16_t> expected;
    whole.process(in, expected);

    Resampler pieces(p.in_hz, p.out_hz);
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = std::min<std::size_t>(rng() % 700, in.size() - at);
      pieces.process(std::span(in).subspan(at, n), out);
      pieces.process({}, out);
      at += n;
    }
    // Positions are rebased when history is dropped, which may move the
    // last bit of a rounding (and so decide an output that lies exactly at
    // the end of the input); nothing more.
    ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(expected.size()), 1.0);
    for (std::size_t k = 0; k < std::min(out.size(), expected.size()); ++k)
      ASSERT_NEAR(out[k], expected[k], 1) << "at " << k;
  }
}

// The conversion written plainly, one output sample at a time, each a
// single sum over its history in increasing order.
class PlainResampler {
 public:
  PlainResampler(std::uint32_t in_hz, std::uint32_t out_hz) {
    const double c = 0.92 * std::min(static_cast<double>(out_hz) / in_hz, 1.0);
    half_width_ = 12.0 / c;
    taps_.resize(static_cast<std::size_t>(std::ceil(256.0 * half_width_)) + 2);
    for (std::size_t k = 0; k < taps_.size(); ++k) {
      const double x = static_cast<double>(k) / 256.0;
      const double t = std::numbers::pi * c * x;
      const double sinc = std::abs(t) < 1e-9 ? 1.0 : std::sin(t) / t;
      const double a = std::numbers::pi * x / half_width_;
      taps_[k] = x > half_width_ ? 0.0f
                                 : static_cast<float>(c * sinc * (0.42 + 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a)));
    }
    span_ = std::ceil(half_width_);
    history_.assign(2 * static_cast<std::size_t>(span_), 0.0f);
    position_ = span_;
    step_ = static_cast<double>(in_hz) / out_hz;
  }

  void process(std::span<const std::int16_t> input, std::vector<std::int16_t>& out) {
    history_.insert(history_.end(), input.begin(), input.end());
    const double length = static_cast<double>(history_.size());
    while (length > position_ + span_) {
      const double hi = std::min(std::floor(position_ + half_width_), length - 1.0);
      const double lo = std::max(std::ceil(position_ - half_width_), 0.0);
      float sum = 0.0f;
      for (double j = lo; j <= hi; j += 1.0) {
        const double u = 256.0 * std::abs(position_ - j);
        const double i = std::floor(u);
        const auto k = static_cast<std::size_t>(i);
        const float weight = k + 1 < taps_.size()
                                 ? taps_[k] + (taps_[k + 1] - taps_[k]) * static_cast<float>(u - i)
                                 : 0.0f;
        sum += history_[static_cast<std::size_t>(j)] * weight;
      }
      out.push_back(static_cast<std::int16_t>(std::clamp(std::round(sum), -32768.0f, 32767.0f)));
      position_ += step_;
    }
    const auto m = std::min(history_.size(),
                            static_cast<std::size_t>(std::max(std::floor(position_ - half_width_), 0.0)));
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(m));
    position_ -= static_cast<double>(m);
  }

 private:
  std::vector<float> taps_, history_;
  double half_width_, span_, position_, step_;
};

// Working on several outputs at once changes no sample: the same blocks
// through the plain conversion give the same output, bit for bit, for
// loud noise, a full-scale square and silence around a click, for the
// call's pairs and for rates whose steps are not whole (nor their inverses).
TEST(Resampler, SameSamplesAsThePlainConversion) {
  std::mt19937 rng(11);
  std::vector<Pair> pairs(std::begin(kCallPairs), std::end(kCallPairs));
  pairs.insert(pairs.end(), {{11025, 48000}, {22050, 16000}, {32000, 48000}, {48000, 32000}, {96000, 8000},
                             {8000, 96000}, {44100, 22050}, {7999, 48000}});
  for (const auto& p : pairs) {
    SCOPED_TRACE(name(p));
    std::vector<std::int16_t> in(p.in_hz);
    for (std::size_t n = 0; n < in.size(); ++n) {
      if (n < in.size() / 3)
        in[n] = static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
      else if (n < 2 * in.size() / 3)
        in[n] = (n / 37) % 2 ? 32767 : -32768;
      else
        in[n] = n == in.size() * 5 / 6 ? 32767 : 0;
    }
    Resampler fast(p.in_hz, p.out_hz);
    PlainResampler plain(p.in_hz, p.out_hz);
    std::vector<std::int16_t> got, want;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t n = std::min<std::size_t>(rng() % 1000, in.size() - at);
      fast.process(std::span(in).subspan(at, n), got);
      plain.process(std::span(in).subspan(at, n), want);
      at += n;
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "at " << k;
  }
}

TEST(Resampler, EmptyBlockProducesNothing) {
  Resampler r(48000, 8000);
  std::vector<std::int16_t> out = {1, 2};
  r.process({}, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2}));
}

TEST(Resampler, ConstantSettlesToTheSameConstant) {
  for (const std::int16_t level : {1000, -1000}) {
    for (const auto& p : kCallPairs) {
      SCOPED_TRACE(name(p) + " level " + std::to_string(level));
      Resampler r(p.in_hz, p.out_hz);
      const std::vector<std::int16_t> in(p.in_hz / 2, level);
      const auto out = run(r, in, p.in_hz / 50);
      const std::size_t from = settled(r, p);
      ASSERT_GT(out.size(), from + 100);
      for (std::size_t k = from; k < out.size(); ++k) ASSERT_NEAR(out[k], level, 1) << "at " << k;
    }
  }
}

// A full-scale square wave overshoots the 16-bit range after each edge
// (Gibbs): the overshoot must be limited, never wrap to the other sign.
TEST(Resampler, FullScaleClampsInsteadOfWrapping) {
  for (const auto& p : kCallPairs) {
    SCOPED_TRACE(name(p));
    Resampler r(p.in_hz, p.out_hz);
    const std::size_t period = p.in_hz / 100;  // 100 Hz
    std::vector<std::int16_t> in(p.in_hz / 2);
    for (std::size_t n = 0; n < in.size(); ++n) in[n] = n % period < period / 2 ? 32767 : -32768;
    const auto out = run(r, in, p.in_hz / 50);

    const double cutoff = 0.92 * std::min(1.0, static_cast<double>(p.out_hz) / p.in_hz);
    const double guard = 0.5 / cutoff;  // the step response is past 80 % this far from an edge
    const auto half = static_cast<double>(period / 2);
    int hit_top = 0, hit_bottom = 0;
    for (std::size_t k = settled(r, p); k < out.size(); ++k) {
      const double t = input_time(r, p, k);
      // Edges lie half-way between the last sample of one level and the next.
      const double phase = std::fmod(t + 0.5, static_cast<double>(period));
      const double to_edge = std::min({phase, std::abs(phase - half), static_cast<double>(period) - phase});
      if (to_edge < guard) continue;
      const bool high = phase < half;
      if (high)
        ASSERT_GT(out[k], 24000) << "at " << k;
      else
        ASSERT_LT(out[k], -24000) << "at " << k;
      hit_top += out[k] == 32767;
      hit_bottom += out[k] == -32768;
    }
    EXPECT_GT(hit_top, 0);
    EXPECT_GT(hit_bottom, 0);
  }
}

double db(double ratio) { return 10.0 * std::log10(ratio); }

// A 1 kHz tone against the ideal sine at the output rate, delayed by the
// resampler's lag, after the settling time.
TEST(Resampler, ToneSignalToNoiseIsAtLeast85dB) {
  constexpr double kFreq = 1000.0;
  constexpr double kAmplitude = 29000.0;
  for (const auto& p : kCallPairs) {
    SCOPED_TRACE(name(p));
    Resampler r(p.in_hz, p.out_hz);
    const auto out = run(r, tone(p.in_hz, kFreq, kAmplitude, 1.5), p.in_hz / 50);
    double signal = 0, noise = 0;
    for (std::size_t k = settled(r, p); k < out.size(); ++k) {
      const double ideal =
          kAmplitude * std::sin(2 * std::numbers::pi * kFreq * input_time(r, p, k) / p.in_hz);
      signal += ideal * ideal;
      noise += (out[k] - ideal) * (out[k] - ideal);
    }
    const double snr = db(signal / noise);
    RecordProperty(name(p) + " SNR dB", std::to_string(snr));
    EXPECT_GE(snr, 85.0);
  }
}

double power(std::span<const std::int16_t> x) {
  double sum = 0;
  for (const auto s : x) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(std::max<std::size_t>(x.size(), 1));
}

// Downsampling: a tone above the output's Nyquist frequency must not alias
// back into the band.
TEST(Resampler, RejectsToneAboveTheLowerNyquistFrequency) {
  constexpr double kAmplitude = 29000.0;
  struct Case {
    Pair p;
    double freq_hz;
    double min_rejection_db;
  } cases[] = {
      {{48000, 8000}, 4800, 75},
      {{48000, 16000}, 9600, 75},
      {{44100, 8000}, 4800, 75},
      {{44100, 16000}, 9600, 75},
      {{16000, 8000}, 4800, 75},
      {{48000, 8000}, 12000, 75},
      // 22050 to 24000 Hz all lies in the kernel's transition band (it
      // passes 92 % of 22050 Hz), so only part of it is removed.
      {{48000, 44100}, 23000, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.p) + " at " + std::to_string(c.freq_hz));
    Resampler r(c.p.in_hz, c.p.out_hz);
    const auto out = run(r, tone(c.p.in_hz, c.freq_hz, kAmplitude, 1.0), c.p.in_hz / 50);
    const double rejection = db(kAmplitude * kAmplitude / 2 / power(std::span(out).subspan(settled(r, c.p))));
    EXPECT_GE(rejection, c.min_rejection_db);
  }
}

// Upsampling: the images of a tone mirrored at the input's Nyquist
// frequency must not appear.
TEST(Resampler, RejectsImagesWhenUpsampling) {
  constexpr double kAmplitude = 29000.0;
  const Pair cases[] = {{8000, 48000},  {8000, 44100},  {16000, 48000},
                        {16000, 44100}, {44100, 48000}, {8000, 16000}};
  for (const auto& p : cases) {
    SCOPED_TRACE(name(p));
    const double freq = 0.35 * p.in_hz;  // image at 0.65 of the input rate
    const double image = p.in_hz - freq;
    Resampler r(p.in_hz, p.out_hz);
    const auto out = run(r, tone(p.in_hz, freq, kAmplitude, 1.0), p.in_hz / 50);
    const auto tail = std::span(out).subspan(settled(r, p));
    double s = 0, c = 0;
    for (std::size_t k = 0; k < tail.size(); ++k) {
      const double w = 2 * std::numbers::pi * image * static_cast<double>(k) / p.out_hz;
      s += tail[k] * std::sin(w);
      c += tail[k] * std::cos(w);
    }
    const double image_amplitude = 2 * std::hypot(s, c) / static_cast<double>(tail.size());
    EXPECT_GE(db(kAmplitude * kAmplitude / (image_amplitude * image_amplitude)), 75.0);
  }
}

}  // namespace
}  // namespace zp::media
