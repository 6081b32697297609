/*
 * Checks random_token() by its statistics: one long token must spread evenly over the lower-case
 * letters and digits, and many short ones must all differ.
 */
#include "util/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace zp::util {
namespace {

TEST(Random, TokensUseTheAlphabetUniformly) {
  std::array<int, 256> counts{};
  const std::string t = random_token(36000);
  ASSERT_EQ(t.size(), 36000u);
  // Plain char may be signed; unsigned char keeps the index within 0 to 255.
  for (unsigned char c : t) ++counts[c];
  for (char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789")) {
    SCOPED_TRACE(c);
    // 1000 expected per character; 6 sigma is about 190.
    EXPECT_NEAR(counts[static_cast<unsigned char>(c)], 1000, 200);
  }
  int total = 0;
  for (int n : counts) total += n;
  EXPECT_EQ(total, 36000);
  EXPECT_TRUE(random_token(0).empty());
}

TEST(Random, DrawsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(random_token(16));
  // With 36 to the power of 16 possible tokens, a repeat among 100 draws would point to a broken
  // source.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zp::util
