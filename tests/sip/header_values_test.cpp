/*
 * Pins down how the display name, the URI and the parameters are read from header values, and what
 * generated branches and tags look like. Quotes and angle brackets decide the results: an address
 * inside a quoted display name must not be taken for the URI, and a parameter inside the brackets
 * belongs to the URI, not to the header.
 */
#include "sip/message.h"

#include <gtest/gtest.h>

#include <set>

namespace zp::sip::message {
namespace {

// Outer quotes and blanks are stripped, backslash escapes stay as written, and a name with nothing
// left is nullopt, not an empty string.
TEST(AddrDisplay, Cases) {
  struct Case {
    std::string_view value;
    std::optional<std::string> display;
  } cases[] = {
      {"\"Alice\" <sip:10.0.0.1>", "Alice"},
      {"Bob <sip:10.0.0.1>", "Bob"},
      {"<sip:10.0.0.1>", std::nullopt},
      {"sip:10.0.0.1", std::nullopt},
      {"\"\" <sip:a>", std::nullopt},
      {"   <sip:a>", std::nullopt},
      {"\"\"\"Multi\"\"\" <sip:a>", "Multi"},
      {"\"Al\\\"ice\\\\\" <sip:a>", "Al\\\"ice\\\\"},
      {"\" Spaced \" <sip:a>", "Spaced"},
      // A display name that looks like an address is only a display name.
      {"\"<sip:boss@corp.example>\" <sip:mallory@evil.example>", "<sip:boss@corp.example>"},
      {"\"a\\\"<sip:boss@corp>\" <sip:m@e>", "a\\\"<sip:boss@corp>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(addr_display(c.value), c.display);
  }
}

// Without a usable `<...>` pair the text up to the first `;` is returned, so
// `<sip:unterminated;tag=1` keeps its `<`. A `>` in front of the `<` leads to the same fallback.
TEST(AddrUri, Cases) {
  struct Case {
    std::string_view value, uri;
  } cases[] = {
      {"<sip:10.0.0.1;transport=tcp>;tag=x", "sip:10.0.0.1;transport=tcp"},
      {"sip:10.0.0.1;tag=x", "sip:10.0.0.1"},
      {"\"Alice\" < sip:a@b >;tag=1", "sip:a@b"},
      {"a>b<sip:x>;tag=1", "a>b<sip:x>"},
      {"", ""},
      {"  sip:a  ", "sip:a"},
      {"<sip:unterminated;tag=1", "<sip:unterminated"},
      // The caller cannot choose the identity through the display name.
      {"\"<sip:boss@corp.example>\" <sip:mallory@evil.example>;tag=9", "sip:mallory@evil.example"},
      {"\"x\\\" <sip:boss@corp>\" <sip:m@e>", "sip:m@e"},
      {"\"<sip:boss@corp.example>\" sip:mallory@evil.example", "\"<sip:boss@corp.example>\" sip:mallory@evil.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(addr_uri(c.value), c.uri);
  }
}

// The text before the first `;` is no parameter, so `x` alone has none. Names match in either
// case, the first duplicate wins, and a parameter without `=` gives an empty string, while a
// missing one gives nullopt.
TEST(Param, Cases) {
  struct Case {
    std::string_view value, name;
    std::optional<std::string> result;
  } cases[] = {
      {"<sip:10.0.0.1;transport=tcp>;tag=9x", "tag", "9x"},
      {"<sip:10.0.0.1;transport=tcp>;tag=9x", "transport", std::nullopt},
      {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKabc;rport", "branch", "z9hG4bKabc"},
      {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKabc;rport", "rport", ""},
      {"x;TAG=1", "tag", "1"},
      {"x;tag=1", "TAG", "1"},
      {"no params", "tag", std::nullopt},
      {"x; q = \"0.5\" ", "q", "0.5"},
      {"x;tag=1;tag=2", "tag", "1"},
      {"x;;lr;", "lr", ""},
      {"x;a=b=c", "a", "b=c"},
      {"x", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + std::string(c.name));
    EXPECT_EQ(param(c.value, c.name), c.result);
  }
}

TEST(Tokens, BranchAndTag) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string b = branch();
    EXPECT_EQ(b.size(), 23u);
    EXPECT_TRUE(b.starts_with("z9hG4bK"));
    // The 7 characters of `z9hG4bK` and 16 generated ones make 23; the search starts at index 7
    // because the prefix has capitals.
    EXPECT_EQ(b.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 7), std::string::npos);
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(rand_tag(0), "");
  EXPECT_EQ(rand_tag(10).size(), 10u);
}

}  // namespace
}  // namespace zp::sip::message
