/*
 * Checks how text is shortened to a pixel width and how typed text is reduced to what can be
 * dialled. The elide_text tests compare its results with fixed strings and with elide_linear, a
 * slow search that measures prefixes one by one through width_at. Those tests create a harness
 * first, because the measuring needs a live ImGui context with its fonts. The elide_with and
 * dial_chars tests need no ImGui: one brings its own measure, the other works on plain strings.
 */
#include "gui/imgui_fixture.h"
#include "gui/views/dial_chars.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>

namespace zp::gui {
namespace {

// The wrap width of 0 turns wrapping off and FLT_MAX sets no limit, so the result is the width of
// the whole string on one line. The explicit end pointer lets the view lack a terminating null.
float width_at(std::string_view s, float size) {
  return fonts::proportional(size)->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

// The definition: every prefix from the longest down, measured in turn.
std::string elide_linear(std::string_view text, float size, float max) {
  // A text exactly as wide as max counts as fitting. An empty text also leaves here, even when max
  // is 0.
  if (max >= width_at(text, size)) return std::string(text);
  std::vector<std::size_t> ends;
  // Collects the byte offset after each whole character, so a cut never splits one: "aж" takes 1 +
  // 2 bytes and gives 1 and 3.
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (text::is_char_boundary(text, i)) ends.push_back(i);
  // k is the number of characters kept. It starts one below the full count, as the whole text has
  // already failed: five characters give k = 4 down to 1. The test for an empty list keeps the
  // unsigned subtraction from wrapping.
  for (std::size_t k = ends.size() > 0 ? ends.size() - 1 : 0; k >= 1; --k) {
    std::string candidate = std::string(text.substr(0, ends[k - 1])) + "...";
    if (max >= width_at(candidate, size)) return candidate;
  }
  return "...";
}

TEST(ElideText, KeepsAFittingTextAndCutsToTheLongestFittingPrefix) {
  test::ImGuiHarness ui;
  EXPECT_EQ(elide_text("alice@example.com", 13, 1000), "alice@example.com");
  EXPECT_EQ(elide_text("", 13, 0), "");
  const float full = width_at("alice@example.com", 13);
  EXPECT_EQ(elide_text("alice@example.com", 13, full), "alice@example.com");
  // One pixel short of the full width costs two of the 17 characters, since the dots need room as
  // well.
  const std::string cut = elide_text("alice@example.com", 13, full - 1);
  EXPECT_EQ(cut, "alice@example.c...");
  EXPECT_LE(width_at(cut, 13), full - 1);
}

TEST(ElideText, NothingFitsGivesTheDotsAlone) {
  test::ImGuiHarness ui;
  EXPECT_EQ(elide_text("alice", 13, 2), "...");
  // One character too wide for its place becomes "...", even if the dots
  // are as wide.
  EXPECT_EQ(elide_text("W", 22, width_at("W", 22) - 1), "...");
}

TEST(ElideText, CutsWholeCharacters) {
  test::ImGuiHarness ui;
  const std::string name = "Жанна Дарк";
  const std::string cut = elide_text(name, 13, width_at(name, 13) / 2);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

TEST(ElideText, FindsWhatMeasuringEveryPrefixFinds) {
  test::ImGuiHarness ui;
  // The fixed seed gives the same 300 cases in each run, so a failure can be repeated. Lengths run
  // from 0 to 39 characters and widths from 0 to 149.5 in half steps.
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {"a", "W", "i", "1", " ", ".", "@", "ж", "Ω", "ș", "M", "l"};
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    const float size = std::array<float, 5>{9.5f, 11, 13, 15, 22}[rng() % 5];
    const float max = static_cast<float>(rng() % 300) / 2;
    SCOPED_TRACE(s + " at " + std::to_string(size) + " in " + std::to_string(max));
    EXPECT_EQ(elide_text(s, size, max), elide_linear(s, size, max));
  }
}

TEST(ElideText, ALongTextCostsAFewMeasurements) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += i % 2 == 0 ? "ю" : "a";
  int measured = 0;
  // One point per byte: a measure that grows with the text.
  auto width = [&](std::string_view s) {
    ++measured;
    return static_cast<float>(s.size());
  };
  const std::string cut = elide_with(text, 1000, width);
  // The characters take 2 and 1 bytes in turn, so 332 pairs fill 996 bytes and the dots make 999.
  // One more character would give 1001, over the limit of 1000.
  EXPECT_GE(cut.size(), 998u);
  EXPECT_LE(cut.size(), 1000u);
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_LE(measured, 2 + 14);  // the whole text, then a halving search over 5000 lengths
}

// The two functions differ on the dash in a plain number and agree on a SIP URI, whose prefix is
// matched in either case. "sip" without a colon and "tel:" don't count as such a URI, so ";" and
// "=" are dropped from the last row.
TEST(DialChars, KeepsDigitsAsciiLettersAndAddressCharacters) {
  const struct {
    const char* in;
    const char* kept;
    const char* kept_no_dash;
  } cases[] = {
      {"12 34", "1234", "1234"},
      {"+49 (30) 123-45", "+4930123-45", "+493012345"},
      {"sip:alice@example.com", "sip:alice@example.com", "sip:alice@example.com"},
      {"*31#_x", "*31#_x", "*31#_x"},
      {"ä1ß2é", "12", "12"},
      {"a\tb\nc,d;e!f", "abcdef", "abcdef"},
      {"", "", ""},
      // A SIP URI keeps what its user part, parameters and headers hold, and
      // its dashes; white space and other characters still go.
      {"sip:1002@127.0.0.1;transport=udp", "sip:1002@127.0.0.1;transport=udp",
       "sip:1002@127.0.0.1;transport=udp"},
      {"SIPS:a-b@[::1]:5061;lr?subject=x%20y&p=$,/~!'()", "SIPS:a-b@[::1]:5061;lr?subject=x%20y&p=$,/~!'()",
       "SIPS:a-b@[::1]:5061;lr?subject=x%20y&p=$,/~!'()"},
      {"sip:al ice@host<>\"\\^`{|}", "sip:alice@host", "sip:alice@host"},
      {"sip", "sip", "sip"},
      {"tel:+1;x=y", "tel:+1xy", "tel:+1xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(dial_chars(c.in), c.kept);
    EXPECT_EQ(dial_chars_no_dash(c.in), c.kept_no_dash);
  }
}

}  // namespace
}  // namespace zp::gui
