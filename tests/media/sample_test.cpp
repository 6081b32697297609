#include "media/sample.h"

#include <gtest/gtest.h>

#include <limits>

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
    EXPECT_EQ(float_to_i16(static_cast<double>(c.in)), c.out);
  }
}

}  // namespace
}  // namespace zp::media
