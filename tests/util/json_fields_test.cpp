// Reading baresip's control messages: top-level JSON fields.
#include "support/json_fields.h"

#include <gtest/gtest.h>

namespace zp::test {
namespace {

TEST(JsonFields, EventWithNestedObjectAndEscapes) {
  // The input mixes escapes inside a string, a nested object and loose spacing, so one parse
  // covers each way a value can come back.
  const auto f =
      parse_json_fields(R"({"event":true,"type":"CALL_RTCP","param":"a\"b\\c\/d\n\u00e9\ud83d\ude00",)"
                        R"("rtcp_stats":{"tx":{"sent":0,"s":"}"},"rx":[1,2]},"n":-1.5e3, "none" : null })");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at("event"), "true");
  EXPECT_EQ(f->at("type"), "CALL_RTCP");
  EXPECT_EQ(f->at("param"), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80");
  // A nested value is returned as its source text; the "}" inside the string must not end it.
  EXPECT_EQ(f->at("rtcp_stats"), R"({"tx":{"sent":0,"s":"}"},"rx":[1,2]})");
  EXPECT_EQ(f->at("n"), "-1.5e3");
  EXPECT_EQ(f->at("none"), "null");
}

TEST(JsonFields, RejectsWhatIsNotOneObject) {
  // Among these are text after the closing brace, an unknown escape and a high surrogate followed
  // by something other than a low one.
  for (const char* bad : {"", "[]", "{", R"({"a":})", R"({"a":"x)", R"({"a":1} x)", R"({"a":"\q"})",
                          R"({"a":"\ud800\u0041"})", R"({"a":{"b":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_json_fields(bad));
  }
  EXPECT_TRUE(parse_json_fields(" { } "));
}

TEST(JsonFields, QuoteRoundTrips) {
  // A quote, a backslash, a newline and a control byte cannot stand bare in a JSON string.
  const std::string s = "dial \"sip:x\"\\\n\x01";
  const auto f = parse_json_fields("{\"p\":" + json_quote(s) + "}");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->at("p"), s);
}

}  // namespace
}  // namespace zp::test
