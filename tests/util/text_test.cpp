/*
 * Checks the text helpers on the inputs where they could go wrong: Unicode white space, number
 * limits, letters outside ASCII and ill-formed UTF-8. Most tests compare results with literal
 * bytes, written as hex escapes so that the exact encoding is visible. The white space and
 * decoding tests run through tables of input and expected output.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zp::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  // Some literals below are split, as in "\x8B" "a", because a hex escape takes in every hex digit
  // after it, and "a" is one.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  a b \t", "a b"},
      {"\xC2\xA0x\xC2\x85", "x"},               // U+00A0, U+0085
      {"\xE3\x80\x80y\xE2\x80\xAF", "y"},       // U+3000, U+202F
      {"\xE2\x80\x8Az\xE2\x81\x9F", "z"},       // U+200A, U+205F
      {"\xE1\x9A\x80q\xE2\x80\xA8\xE2\x80\xA9", "q"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // U+200B is not White_Space
      {"\xC2", "\xC2"},                          // truncated sequence stays
      {"", ""},
      {" \r\n\v\f", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.out);
  }
}

TEST(Text, SplitSpaceCollapsesRuns) {
  // The space, U+00A0 and space between "a" and "bb" form one separator, and white space at the
  // ends yields no empty fields.
  auto f = split_space(" a \xC2\xA0 bb\tc ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "bb");
  EXPECT_EQ(f[2], "c");
  EXPECT_TRUE(split_space("   ").empty());
  EXPECT_EQ(first_field("  x y"), "x");
}

TEST(Text, ParseUnsignedAcceptsPlusAndRejectsTheRest) {
  EXPECT_EQ(parse_unsigned<std::uint16_t>("+5060"), 5060);
  EXPECT_EQ(parse_unsigned<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_unsigned<std::uint16_t>("0007"), 7);
  // 65536 must fail and not wrap to 0; blanks are not trimmed and no base prefix is understood.
  for (std::string_view bad : {"", "+", "-", "-1", "65536", "1 ", " 1", "1a", "++1", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_unsigned<std::uint16_t>(bad));
  }
  // The limit comes from the type: 4294967295 is the largest 32-bit value, and one more is
  // refused.
  EXPECT_EQ(parse_unsigned<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_unsigned<std::uint32_t>("4294967296"));
}

TEST(Text, CaseFoldingIsAsciiOnly) {
  // C3 84 is a capital A with diaeresis, which stays as it is.
  EXPECT_EQ(to_lower_ascii("Via-\xC3\x84"), "via-\xC3\x84");
  EXPECT_EQ(to_upper_ascii("invite"), "INVITE");
  EXPECT_TRUE(iequals_ascii("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(iequals_ascii("a", "ab"));
}

// Copies characters to unsigned bytes; a char of -1, where char is signed, becomes 255.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Text, LossyDecodingReplacesEachMaximalSubpart) {
  // EF BF BD is U+FFFD, the replacement character. The last case starts like a 4-byte sequence,
  // but F4 90 would lie above U+10FFFF, so F4 stands alone and each of the four bytes is replaced.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // E1 80 is a truncated 3-byte sequence: one replacement, then "a".
      {"\xE1\x80" "a", "\xEF\xBF\xBD" "a"},
      // ED A0 80 (a surrogate) is three separate ill-formed bytes.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // C0 AF: overlong, two replacements.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto in = bytes(c.in);
    EXPECT_EQ(decode_utf8_lossy(in), c.out);
    // Text is valid exactly when lossy decoding leaves it unchanged. The shortcut holds because
    // every ill-formed input differs from its decoded form.
    EXPECT_EQ(is_valid_utf8(in), c.in == c.out);
  }
}

TEST(Text, UnquoteStripsEveryOuterQuote) {
  // Quotes are removed from both ends until none is left there; the one between a and b stays.
  EXPECT_EQ(unquote("\"\"a\"b\"\""), "a\"b");
  EXPECT_EQ(unquote("\"\""), "");
}

}  // namespace
}  // namespace zp::text
