/*
 * Checks the G.711 tables and encoder exhaustively, over all 256 codes and all 65536 samples, for
 * both laws. Decoding must equal spandsp's; encoding is held to a brute-force search and must come
 * at least as close to each sample as spandsp does. The laws table lets the same loops serve A-law
 * and u-law.
 */
#include "media/codec/g711.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cstdlib>

namespace zp::media::codec {
namespace {

// Pairs one law's decoder with spandsp's functions for the same law. expand is ours; the span_
// pointers are the library's.
struct Law {
  const char* name;
  bool alaw;
  std::int16_t (*expand)(std::uint8_t);
  std::int16_t (*span_expand)(std::uint8_t);
  std::uint8_t (*span_compress)(int);
};

const Law laws[] = {
    {"A-law", true, &G711::alaw_to_linear, &alaw_to_linear, &linear_to_alaw},
    {"u-law", false, &G711::ulaw_to_linear, &ulaw_to_linear, &linear_to_ulaw},
};

std::vector<std::int16_t> all_samples() {
  std::vector<std::int16_t> s(65536);
  // The counter is an int because a 16-bit one would overflow at the end. Index 0 holds -32768 and
  // index 65535 holds 32767.
  for (int i = 0; i < 65536; ++i) s[i] = static_cast<std::int16_t>(i - 32768);
  return s;
}

std::vector<std::uint8_t> all_codes() {
  std::vector<std::uint8_t> c(256);
  for (int i = 0; i < 256; ++i) c[i] = static_cast<std::uint8_t>(i);
  return c;
}

TEST(G711, DecodesEveryCodeLikeSpandsp) {
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    G711 codec(law.alaw);
    const auto decoded = codec.decode(all_codes());
    ASSERT_EQ(decoded.size(), 256u);
    for (int c = 0; c < 256; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(decoded[c], law.span_expand(static_cast<std::uint8_t>(c)));
    }
  }
}

TEST(G711, DecodedRange) {
  const auto codes = all_codes();
  const auto a = G711(true).decode(codes);
  const auto u = G711(false).decode(codes);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // A-law has no code for zero: its smallest values are -8 and 8.
    EXPECT_GE(std::abs(a[c]), 8);
    EXPECT_LE(std::abs(a[c]), 32256);
    EXPECT_LE(std::abs(u[c]), 32124);
    // u-law has two zeros, 0x7F and 0xFF, and no other code may decode to 0.
    EXPECT_EQ(u[c] == 0, c == 0x7F || c == 0xFF);
  }
}

// The encoder's rule written out plainly: the first code, in increasing
// order, with the smallest distance between its decoded value and the sample.
std::uint8_t nearest_code(const Law& law, int sample) {
  int best_code = 0;
  // Larger than any real distance, which stays below 65536, so code 0 is always taken first.
  int best_distance = 1 << 30;
  for (int c = 0; c < 256; ++c) {
    const int distance = std::abs(law.expand(static_cast<std::uint8_t>(c)) - sample);
    // Strictly less, so a tie keeps the lower code. u-law 12 lies 4 away from both 16 (0xFD) and 8
    // (0xFE), and 0xFD wins.
    if (distance < best_distance) {
      best_distance = distance;
      best_code = c;
    }
  }
  return static_cast<std::uint8_t>(best_code);
}

TEST(G711, EncodesEverySampleToTheNearestCode) {
  const auto samples = all_samples();
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    const auto codes = G711(law.alaw).encode(samples);
    ASSERT_EQ(codes.size(), samples.size());
    int farther_than_spandsp = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const int s = samples[i];
      if (codes[i] != nearest_code(law, s)) ADD_FAILURE() << "sample " << s;
      const int ours = std::abs(law.expand(codes[i]) - s);
      const int theirs = std::abs(law.span_expand(law.span_compress(s)) - s);
      // Distances are compared, not codes: where two codes are equally near, spandsp may choose
      // the other one.
      farther_than_spandsp += ours > theirs;
    }
    EXPECT_EQ(farther_than_spandsp, 0);
  }
}

TEST(G711, EncoderEdgeCases) {
  // The samples are mostly ties and extremes. A-law 0 is 8 away from both -8 and 8 and goes to
  // 0x55, the lower code; 32767 lies beyond the largest u-law value and ends at 32124.
  struct Case {
    bool alaw;
    std::int16_t sample;
    std::uint8_t code;
    std::int16_t decoded;
  } cases[] = {
      {false, 0, 0x7F, 0},         {false, 4, 0x7F, 0},           {false, 12, 0xFD, 16},
      {false, 32767, 0x80, 32124}, {false, -32768, 0x00, -32124}, {true, 0, 0x55, -8},
      {true, 16, 0xD4, 24},        {true, 100, 0xD3, 104},        {true, -100, 0x53, -104},
      {true, 32767, 0xAA, 32256},  {true, -32768, 0x2A, -32256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.alaw ? "A-law " : "u-law ") << c.sample);
    G711 codec(c.alaw);
    const std::int16_t in[] = {c.sample};
    const auto code = codec.encode(in);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0], c.code);
    EXPECT_EQ(codec.decode(code), std::vector<std::int16_t>{c.decoded});
  }
}

TEST(G711, DecodeThenEncodeGivesTheCodeBack) {
  for (const Law& law : laws) {
    SCOPED_TRACE(law.name);
    G711 codec(law.alaw);
    const auto codes = all_codes();
    const auto again = codec.encode(codec.decode(codes));
    for (int c = 0; c < 256; ++c) {
      SCOPED_TRACE(c);
      // The second u-law zero cannot survive the trip: 0xFF decodes to 0, and 0 encodes to the
      // lower code, 0x7F.
      EXPECT_EQ(again[c], !law.alaw && c == 0xFF ? 0x7F : c);
    }
  }
}

TEST(G711, EmptyInAndOut) {
  for (const bool alaw : {true, false}) {
    G711 codec(alaw);
    EXPECT_TRUE(codec.encode({}).empty());
    EXPECT_TRUE(codec.decode({}).empty());
  }
}

}  // namespace
}  // namespace zp::media::codec
