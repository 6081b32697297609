/*
 * Checks the conversions from floating point to 16-bit samples. One test pins the limits of the
 * plain conversion with a table; the other uses that conversion as its reference and compares the
 * combined round-and-convert against it over a dense sweep of values.
 */
#include "media/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zp::media {
namespace {

TEST(Sample, FloatToI16SaturatesAndMapsNanToZero) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {0.0f, 0},           {1.9f, 1},          {-1.9f, -1},
      {32767.5f, 32767},   {40000.0f, 32767},  {-32768.0f, -32768},
      {-1e9f, -32768},     {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(float_to_i16(c.in), c.out);
    // Widening a float to double is exact, so the double argument must give the same result.
    EXPECT_EQ(float_to_i16(static_cast<double>(c.in)), c.out);
  }
}

// The same as rounding with the library and then converting, for every
// float near the 16-bit range (halves and their neighbours among them) and
// beyond it.
TEST(Sample, RoundToI16IsRoundThenConvert) {
  std::vector<float> values = {0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 32766.5f, 32767.5f, -32767.5f, -32768.5f,
                               std::nextafter(0.5f, 0.0f), std::nextafter(-0.5f, 0.0f), 1e30f, -1e30f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), -0.0f};
  // The step 0.125 is exact in binary, so the sum gathers no error and lands on every half, such
  // as 2.5, in the range.
  for (float v = -33000.0f; v <= 33000.0f; v += 0.125f) values.push_back(v);
  for (const float half : {0.5f, 1.5f, 2.5f, 1000.5f, 32766.5f, 32767.5f, -0.5f, -1.5f, -32767.5f, -32768.5f}) {
    float below = half, above = half;  // the thousand floats either side
    for (int i = 0; i < 1000; ++i) {
      below = std::nextafter(below, -1e9f);
      above = std::nextafter(above, 1e9f);
      values.insert(values.end(), {below, above});
    }
  }
  for (const float v : values) {
    SCOPED_TRACE(v);
    // Stops at the first mismatch, as the list holds over half a million values.
    ASSERT_EQ(round_to_i16(v), float_to_i16(std::round(v)));
  }
}

}  // namespace
}  // namespace zp::media
