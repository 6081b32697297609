/*
 * Tests the text form in which settings and recent calls are stored, in both directions. Writing
 * is strict: fixed field order, no blanks, and no legacy fields. Reading is lenient about layout,
 * field order and unknown fields, but a known field with a bad value rejects the whole text with a
 * line and column. Missing settings fields take their defaults, while a call record must have its
 * direction, remote and start time. Reading does not repair the result; clamping and filling in
 * are left to migrate(). The last tests send random and special values through both directions.
 */
#include "gui/settings/stored_form.h"

#include "settings_samples.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zp::gui::settings {
namespace {

using ::testing::HasSubstr;

// The default profile in the written form. Server and domain are filled in from the model's
// constants, so a changed preset does not break the comparison.
std::string preset_profile_text() {
  return fmt::format(
      "(kind:Zemtal,name:\"Zemtal\",server:\"{}\",username:\"\",auth_username:\"\",domain:\"{}\","
      "display_name:\"\",remember_password:false,local_port:0,rtp_port_min:0,rtp_port_max:0,rport:true,"
      "keepalive_secs:25,stun_server:\"\",srv_lookup:false,nameserver:\"\",transport:Udp)",
      preset_server, preset_address);
}

TEST(StoredForm, WritesEveryFieldCompactlyInDeclarationOrder) {
  Settings s;
  // Adds the preset profile that the expected text starts with; without it the list would be
  // written as empty.
  s.migrate();
  s.domain = "legacy.example";  // legacy fields are never written
  s.remember_password = true;
  // Compares the whole text, so a field that is added, renamed or moved shows up here.
  EXPECT_EQ(write_settings(s),
            "(profiles:[" + preset_profile_text() +
                "],active:0,expires:3600,auto_answer:false,sounds:true,dnd:false,record_calls:false,"
                "speaker_volume:1.0,mic_volume:1.0,onboarded:false,input_device:None,output_device:None,"
                "theme:Dark,codecs:[\"OPUS\",\"G722\",\"PCMA\",\"PCMU\"],echo_cancel:true,"
                "noise_suppress:true,auto_gain:false,vad:false,ringtone:\"\",ring_volume:0.8,"
                "ring_device:None,call_waiting:false,dtmf:Auto,auto_answer_delay:0,deny:Off,forward:Off,forward_to:\"\","
                "forward_secs:20,record_dir:\"\",bring_to_front:true,run_at_startup:false,log_to_file:false,"
                "update_check:Weekly,last_update_check:0)");
}

TEST(StoredForm, WritesCallRecordsAndOptionalValues) {
  // Two records that between them cover both states of the optional fields, a quote inside a text,
  // and a negative start time.
  std::vector<CallRecord> h{{Direction::Missed, "sip:100@host", "Bob \"B\"", 1700000000, std::nullopt},
                            {Direction::Outgoing, "200", std::nullopt, -5, 42}};
  EXPECT_EQ(write_history(h),
            "[(direction:Missed,remote:\"sip:100@host\",display:Some(\"Bob \\\"B\\\"\"),started:1700000000,"
            "duration:None),(direction:Outgoing,remote:\"200\",display:None,started:-5,duration:Some(42))]");
  EXPECT_EQ(write_history({}), "[]");
}

TEST(StoredForm, EscapesTextsAndRepairsBrokenUtf8) {
  Settings s;
  // The NUL is appended on its own, because a string built from the literal would end at it.
  s.ringtone = std::string("a\"b\\c\nd\x01\x7f\xC3\xA9") + '\0';
  const auto text = write_settings(s);
  EXPECT_THAT(text, HasSubstr(R"(ringtone:"a\"b\\c\nd\u{1}\u{7f})" "\xC3\xA9" R"(\u{0}")"));
  // 0xFF cannot occur in UTF-8. The writer puts the replacement character U+FFFD in its place,
  // since the reader would reject the whole value for it.
  s.ringtone = "bad\xFF";
  auto back = parse_settings(write_settings(s));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->ringtone, "bad\xEF\xBF\xBD");
}

// Each case has to parse, and its check then looks at the fields that the text sets or leaves out.
TEST(StoredForm, ReadsWithTolerance) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"unknown fields of any kind are skipped",
       R"( ( future : [ (a:1,b:Some("x"),c:{"k":'v'}), Named(1, 2.5e3, -7) ] , theme : Light ,
            other: (), expires:+120,) )",
       [](const Settings& s) {
         EXPECT_EQ(s.theme, Theme::Light);
         // A plus sign is accepted before a number, and so is a comma after the last field.
         EXPECT_EQ(s.expires, 120u);
       }},
      {"unknown fields inside a profile",
       R"((profiles:[(x:[1,[2,[3]]],username:"u",y:None)]))",
       [](const Settings& s) {
         ASSERT_EQ(s.profiles.size(), 1u);
         EXPECT_EQ(s.profiles[0].username, "u");
         EXPECT_EQ(s.profiles[0].server, preset_server);  // missing fields take the preset's
         EXPECT_EQ(s.profiles[0].kind, ProfileKind::Zemtal);
       }},
      {"a legacy record",
       R"((server:"pbx.example",username:"201",auth_username:"a",domain:"d",display_name:"n",remember_password:true))",
       [](const Settings& s) {
         // Reading only fills the top-level fields; the profile is made later by migrate().
         EXPECT_TRUE(s.profiles.empty());
         EXPECT_EQ(s.server, "pbx.example");
         EXPECT_EQ(s.username, "201");
         EXPECT_TRUE(s.remember_password);
         // With no codecs field the default list stays, in contrast to the explicit empty list
         // below.
         EXPECT_EQ(s.codecs, Settings().codecs);
       }},
      {"codec keys are loose, unknown and repeated ones dropped",
       R"((codecs:["pcmu"," OPUS ","G729","PCMU"]))",
       [](const Settings& s) {
         // Matching ignores case and blanks, and the first mention sets the place: "pcmu" and "
         // OPUS " are taken, "G729" is unknown, and "PCMU" repeats the first.
         EXPECT_EQ(s.codecs, (std::vector<CodecId>{CodecId::Pcmu, CodecId::Opus}));
       }},
      {"an empty codec list stays empty until migration", R"((codecs:[]))",
       [](const Settings& s) { EXPECT_TRUE(s.codecs.empty()); }},
      {"floats as integers or with exponents, and special values",
       R"((speaker_volume:1,mic_volume:5e-1,ring_volume:-inf))",
       [](const Settings& s) {
         EXPECT_EQ(s.speaker_volume, 1.0f);
         EXPECT_EQ(s.mic_volume, 0.5f);
         // The words for special values are accepted with a sign; the writer needs them for
         // infinite values.
         EXPECT_EQ(s.ring_volume, -std::numeric_limits<float>::infinity());
       }},
      {"escapes", R"((ringtone:"\u{1F600}\u00e9\/\t"))",
       [](const Settings& s) { EXPECT_EQ(s.ringtone, "\xF0\x9F\x98\x80\xC3\xA9/\t"); }},
      {"whitespace around everything", " \r\n\t(\nactive\n:\n3\n)\n ",
       [](const Settings& s) { EXPECT_EQ(s.active, 3u); }},
      {"limits of the types",
       R"((active:18446744073709551615,last_update_check:-9223372036854775808,profiles:[(local_port:65535)]))",
       [](const Settings& s) {
         // The largest unsigned 64-bit value, which a reader that went through a signed type or a
         // double would get wrong.
         EXPECT_EQ(s.active, UINT64_MAX);
         // The magnitude of this value does not fit the signed type, so the sign has to be taken
         // into account while converting.
         EXPECT_EQ(s.last_update_check, INT64_MIN);
         EXPECT_EQ(s.profiles.at(0).local_port, 65535);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s) << s.error().to_string();
    c.check(*s);
  }
}

// One bad spot makes the whole parse fail, and no partly filled Settings comes back. The numbers
// lie just past a limit: 65536 for 16 bits, 4294967296 for 32 bits, 9223372036854775808 for signed
// 64 bits. Enum names are case-sensitive and must not be quoted. Even unknown fields have to be
// well formed, as the cases with x show.
TEST(StoredForm, RejectsTheWholeValue) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"((profiles:[(transport:Sctp)]))", "unknown variant `Sctp`, expected enum TransportSetting"},
      {R"((theme:dark))", "unknown variant `dark`, expected enum Theme"},
      {R"((dtmf:"Auto"))", "expected enum DtmfSetting"},
      {R"((profiles:[(kind:Preset)]))", "expected enum ProfileKind"},
      {R"((deny:Some))", "expected enum DenySetting"},
      {R"((forward:always))", "expected enum ForwardSetting"},
      {R"((update_check:Monthly))", "expected enum UpdateCheck"},
      {R"((profiles:[(local_port:65536)]))", "65536 does not fit"},
      {R"((expires:-1))", "-1 does not fit"},
      {R"((expires:4294967296))", "does not fit"},
      {R"((last_update_check:9223372036854775808))", "does not fit"},
      {R"((expires:1.0))", "expected an integer, found a float"},
      {R"((speaker_volume:1e39))", "does not fit a 32-bit float"},
      {R"((sounds:1))", "expected a boolean"},
      {R"((ringtone:None))", "expected a string"},
      {R"((input_device:"mic"))", "expected None or Some"},
      {R"((expires:60,expires:60))", "duplicate field `expires`"},
      {R"((profiles:[(name:"a",name:"b")]))", "duplicate field `name`"},
      {R"((codecs:["OPUS",1]))", "expected a string"},
      {R"((theme:Dark) x)", "trailing characters"},
      {R"((theme:Dark)(theme:Dark))", "trailing characters"},
      {R"((ringtone:"abc))", "unterminated string"},
      {"(ringtone:\"\xFF\")", "not valid UTF-8"},
      {R"((ringtone:"\q"))", "unknown escape"},
      {R"((ringtone:"\u{D800}"))", "names no character"},
      {R"((theme:Dark)", "expected ')'"},
      {R"((theme Dark))", "expected ':'"},
      {R"((x:[1,2)))", "unexpected ')'"},
      {R"((x:))", "unexpected ')'"},
      {R"((x:12ab))", "expected a value"},
      {"", "expected '('"},
      {"[]", "expected '('"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = parse_settings(c.text);
    ASSERT_FALSE(s);
    // Looks for a part of the message, because the text starts with the position.
    EXPECT_THAT(s.error().to_string(), HasSubstr(c.error));
  }
}

TEST(StoredForm, ErrorsSayWhere) {
  // The line count goes up at the newline and the column starts again at 1: two blanks and "dtmf:"
  // fill columns 1 to 7, so Loud starts at column 8.
  auto s = parse_settings("(theme:Dark,\n  dtmf:Loud)");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "line 2, column 8: unknown variant `Loud`, expected enum DtmfSetting");
}

TEST(StoredForm, SkippedValuesAreBoundedInDepth) {
  const std::size_t limit = TextReader::max_depth;
  // Builds an unknown field holding that many nested lists: a depth of 2 gives
  // "(x:[[]],theme:Light)". The theme after it shows that reading goes on at the right place.
  const auto nested = [](std::size_t depth) {
    return "(x:" + std::string(depth, '[') + std::string(depth, ']') + ",theme:Light)";
  };
  // The limit itself is still accepted, and the record around the field does not count towards it.
  auto ok = parse_settings(nested(limit));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->theme, Theme::Light);
  auto deep = parse_settings(nested(limit + 1));
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().to_string(), HasSubstr("nested too deep"));
  // Far deeper than any stack would take, without recursion.
  EXPECT_FALSE(parse_settings("(x:" + std::string(1'000'000, '(')));
}

TEST(StoredHistory, ReadsRecordsAndRequiresTheirFields) {
  // Covers an unknown field, fields in a different order, and a comma after the last record.
  // Absent optional fields read as nullopt.
  auto h = parse_history(R"([(direction:Incoming,remote:"100",started:5,extra:[1]),
                             (started:6,remote:"200",direction:Missed,display:Some("Bo"),duration:Some(3)),])");
  ASSERT_TRUE(h) << h.error().to_string();
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0], (CallRecord{Direction::Incoming, "100", std::nullopt, 5, std::nullopt}));
  EXPECT_EQ((*h)[1], (CallRecord{Direction::Missed, "200", "Bo", 6, 3}));

  // Unlike settings, a record without its direction, remote or start time has no sensible default,
  // so the whole history is rejected.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"([(remote:"1",started:1)])", "missing field `direction`"},
      {R"([(direction:Outgoing,started:1)])", "missing field `remote`"},
      {R"([(direction:Outgoing,remote:"1")])", "missing field `started`"},
      {R"([(remote:"1")])", "missing field `direction`"},  // the first missing one, in field order
      {R"([(direction:Dialed,remote:"1",started:1)])", "expected enum Direction"},
      {R"([(direction:Outgoing,remote:"1",started:1,duration:Some(-1))])", "does not fit"},
      {R"([] [])", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bad = parse_history(c.text);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().to_string(), HasSubstr(c.error));
  }
}

// Floats compare by bit pattern, so that -0.0 and 0.0 differ.
void expect_same_floats(const Settings& a, const Settings& b) {
  for (auto [x, y] : {std::pair{a.speaker_volume, b.speaker_volume}, std::pair{a.mic_volume, b.mic_volume},
                      std::pair{a.ring_volume, b.ring_volume}})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y));
}

TEST(StoredForm, AnySettingsAndHistoryComeBackEqual) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 gen(20261214);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Gives 0 to 3 profiles, and the history below gets 0 to 4 records. Round 7, for example, has
    // 3 profiles and 2 records. Empty lists are thus covered again and again.
    const Settings s = test::random_settings(gen, static_cast<std::size_t>(round % 4));
    const auto text = write_settings(s);
    auto back = parse_settings(text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
    // Holds because reading changes nothing: an index past the end and an empty codec list come
    // back as they were written.
    EXPECT_EQ(*back, s) << text;
    expect_same_floats(*back, s);

    std::vector<CallRecord> h;
    for (int i = 0; i < round % 5; ++i) h.push_back(test::random_call_record(gen));
    auto h_back = parse_history(write_history(h));
    ASSERT_TRUE(h_back) << h_back.error().to_string();
    EXPECT_EQ(*h_back, h);
  }
}

// Values are written without an exponent and with at least one digit after the point, in the
// shortest digits that read back as the same float where a fraction is needed: 0.8f gives "0.8".
// The float nearest to 1e20 is a whole number and is written out in full.
TEST(StoredForm, FloatsArePlainDecimalsWithAFraction) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"}, {0.8f, "0.8"}, {-0.0f, "-0.0"}, {1.5e-3f, "0.0015"}, {1e20f, "100000002004087734272.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Settings s;
    s.ring_volume = c.value;
    // The field name in front and the comma behind pin the whole number, so "0.80" would not pass
    // for "0.8".
    EXPECT_THAT(write_settings(s), HasSubstr(std::string(",ring_volume:") + c.text + ","));
  }
}

TEST(StoredForm, SpecialFloatsComeBack) {
  // Both infinities, the largest finite float, the smallest subnormal one, and two ordinary values
  // with no exact short decimal or a long one.
  for (float f : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 0.1f, 1e20f}) {
    SCOPED_TRACE(f);
    Settings s;
    s.ring_volume = f;
    auto back = parse_settings(write_settings(s));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->ring_volume, f);
  }
  Settings s;
  s.ring_volume = std::numeric_limits<float>::quiet_NaN();
  auto back = parse_settings(write_settings(s));
  ASSERT_TRUE(back);
  // NaN is unequal even to itself, so it needs its own check in place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(back->ring_volume));
}

}  // namespace
}  // namespace zp::gui::settings
