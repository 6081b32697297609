/*
 * Checks how Settings becomes the configuration returned by to_ua_config, and how ua_config_key
 * condenses the same Settings and password into one line of text. The tests build on
 * one_account(), change a few fields and compare the result. The password and the audio controls
 * come in as arguments next to the Settings. The configuration holds cleaned values: texts
 * trimmed, numbers clamped, blank texts unset. The key is close to that but not identical: it
 * leaves out some settings that the configuration carries, and keeps some raw values that the
 * configuration cleans.
 */
#include "gui/settings/ua_mapping.h"

#include <gtest/gtest.h>

#include <functional>

namespace zp::gui::settings {
namespace {

// The account sits at index 1 behind a default Profile, so a mapping that ignored `active` would
// read the wrong entry. Tests that edit the account must therefore write to profiles[1]. The outer
// spaces in its texts must be gone from the configuration.
Settings one_account() {
  Settings s;
  Profile p = Profile::custom();
  p.server = " pbx.example:5060 ";
  p.username = " 201 ";
  p.auth_username = " auth201 ";
  p.domain = " corp.example ";
  // Two spaces trim to nothing, which must end up as nullopt, the same as the empty nameserver
  // below.
  p.display_name = "  ";
  p.stun_server = " stun.example:3478 ";
  p.nameserver = "";
  p.local_port = 5070;
  p.transport = TransportSetting::Tcp;
  s.profiles = {Profile(), p};
  s.active = 1;
  return s;
}

TEST(ToUaConfig, CopiesTrimsAndLeavesTheRestAtTheDefaults) {
  Settings s = one_account();
  s.input_device = "Mic";
  s.record_dir = "  /rec  ";
  s.codecs = {CodecId::Pcmu, CodecId::Opus};
  s.auto_gain = true;
  s.echo_cancel = false;
  s.auto_answer = s.dnd = s.call_waiting = true;
  s.deny = DenySetting::NotInHistory;
  s.dtmf = DtmfSetting::SipInfo;
  const auto controls = std::make_shared<media::AudioControls>();
  // The password has spaces inside and outside, so trimming it like the other texts would show up
  // as a mismatch.
  const auto c = s.to_ua_config(" pass word ", controls);
  EXPECT_EQ(c.server, "pbx.example:5060");
  EXPECT_EQ(c.username, "201");
  EXPECT_EQ(c.password, " pass word ");  // never trimmed
  EXPECT_EQ(c.auth_username, "auth201");
  EXPECT_EQ(c.domain, "corp.example");
  EXPECT_EQ(c.display_name, std::nullopt);
  EXPECT_EQ(c.input_device, "Mic");
  EXPECT_EQ(c.output_device, std::nullopt);
  EXPECT_EQ(c.record_dir, "/rec");
  EXPECT_EQ(c.codecs, s.codecs);
  // The values are echo cancel, noise suppression, auto gain and voice detection. The first and
  // third are set above; the other two are the defaults of Settings.
  EXPECT_EQ(c.dsp, (media::dsp::DspOptions{false, true, true, false}));
  EXPECT_TRUE(c.auto_answer && c.dnd && c.call_waiting);
  EXPECT_EQ(c.deny, DenySetting::NotInHistory);
  EXPECT_EQ(c.dtmf, DtmfSetting::SipInfo);
  EXPECT_EQ(c.local_port, 5070);
  EXPECT_EQ(c.stun_server, "stun.example:3478");
  EXPECT_EQ(c.nameserver, std::nullopt);
  EXPECT_EQ(c.transport, TransportSetting::Tcp);
  EXPECT_EQ(c.controls, controls);  // the application's own, shared
  EXPECT_EQ(c.forward, std::nullopt);
  // A default-built configuration supplies the expected value for a field that Settings does not
  // feed, so the check still holds if that default changes.
  const ua::UaConfig d;
  EXPECT_EQ(c.rtp_fallback_port, d.rtp_fallback_port);
  EXPECT_EQ(c.default_port, 5060);
  EXPECT_FALSE(c.no_audio);
}

TEST(ToUaConfig, UsesTheClampedActiveProfile) {
  Settings s = one_account();
  // There are two profiles, so index 9 clamps to 1 and finds the account instead of reading past
  // the end.
  s.active = 9;
  EXPECT_EQ(s.to_ua_config("", nullptr).username, "201");
  // Index 0 is the default Profile, whose server is the preset one.
  s.active = 0;
  EXPECT_EQ(s.to_ua_config("", nullptr).server, preset_server);
}

TEST(ToUaConfig, Clamps) {
  // One input goes into three settings with different limits. Expires stays within 60 to 86400,
  // the answer delay is at most 120 and the keepalive at most 3600. Zero stays zero for the last
  // two, while expires rises to 60. For example, 7200 is kept for expires but becomes 120 and 3600
  // for the others.
  struct Case {
    std::uint32_t in, expires, delay, keepalive;
  } cases[] = {
      {0, 60, 0, 0},           {30, 60, 30, 30},           {500, 500, 120, 500},
      {7200, 7200, 120, 3600}, {100000, 86400, 120, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Settings s = one_account();
    s.expires = s.auto_answer_delay = s.profiles[1].keepalive_secs = c.in;
    const auto cfg = s.to_ua_config("", nullptr);
    EXPECT_EQ(cfg.expires, c.expires);
    EXPECT_EQ(cfg.auto_answer_delay, c.delay);
    EXPECT_EQ(cfg.keepalive_secs, c.keepalive);
  }
}

TEST(ToUaConfig, RtpPortRange) {
  // A range is passed on only if the maximum is not zero and the minimum does not exceed it. So
  // 20000-10000 gives none, 15000-15000 is a valid range of one port, and 0-100 is kept although
  // its minimum is zero.
  struct Case {
    std::uint16_t min, max;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> range;
  } cases[] = {
      {0, 0, std::nullopt},
      {10000, 0, std::nullopt},
      {20000, 10000, std::nullopt},
      {10000, 20000, {{10000, 20000}}},
      {15000, 15000, {{15000, 15000}}},
      {0, 100, {{0, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << "-" << c.max);
    Settings s = one_account();
    s.profiles[1].rtp_port_min = c.min;
    s.profiles[1].rtp_port_max = c.max;
    EXPECT_EQ(s.to_ua_config("", nullptr).rtp_ports, c.range);
  }
}

TEST(ToUaConfig, ForwardingRule) {
  using Rule = ua::ForwardRule;
  // A rule needs both a mode other than Off and a target that is not blank after trimming. The
  // seconds matter only for NoAnswer, where they are clamped to 5 to 120: 2 becomes 5 and 600
  // becomes 120. Always drops them.
  struct Case {
    ForwardSetting mode;
    std::string target;
    std::uint32_t secs;
    std::optional<Rule> rule;
  } cases[] = {
      {ForwardSetting::Off, "100", 20, std::nullopt},
      {ForwardSetting::Always, " 100 ", 20, Rule{Rule::Always{"100"}}},
      {ForwardSetting::Always, "  ", 20, std::nullopt},
      {ForwardSetting::NoAnswer, "100", 2, Rule{Rule::NoAnswer{"100", 5}}},
      {ForwardSetting::NoAnswer, "100", 30, Rule{Rule::NoAnswer{"100", 30}}},
      {ForwardSetting::NoAnswer, "100", 600, Rule{Rule::NoAnswer{"100", 120}}},
      {ForwardSetting::NoAnswer, "", 30, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.secs));
    Settings s = one_account();
    s.forward = c.mode;
    s.forward_to = c.target;
    s.forward_secs = c.secs;
    EXPECT_EQ(s.to_ua_config("", nullptr).forward, c.rule);
  }
}

TEST(UaConfigKey, HasTheFixedLayout) {
  Settings s = one_account();
  // The whole text is pinned, so adding, removing or reordering a field breaks this test. The
  // leading 1 is the active index, an unset device is written as "-", and blank texts leave an
  // empty field between separators. Inside the comma group the recordings folder comes last, which
  // is why that group ends in a comma here. The password closes the key.
  EXPECT_EQ(
      ua_config_key(s, "pw"),
      "1|pbx.example:5060|201|auth201|corp.example||5070|0-0|true|25|stun.example:3478|false||Tcp|3600|-|-|"
      "OPUS,G722,PCMA,PCMU|true,true,false,false,false,Auto,0,Off,Off,|pw");
}

TEST(UaConfigKey, ChangesExactlyWithWhatTheConfigurationNeeds) {
  const Settings base = one_account();
  // `moves` says whether the key must differ from the base key after the change. Auto answer and
  // do not disturb do reach the configuration, yet they must leave the key alone.
  struct Case {
    const char* what;
    std::function<void(Settings&, std::string&)> change;
    bool moves;
  } cases[] = {
      {"auto answer", [](Settings& s, std::string&) { s.auto_answer = true; }, false},
      {"do not disturb", [](Settings& s, std::string&) { s.dnd = true; }, false},
      {"sounds", [](Settings& s, std::string&) { s.sounds = false; }, false},
      {"theme", [](Settings& s, std::string&) { s.theme = Theme::Light; }, false},
      {"record calls", [](Settings& s, std::string&) { s.record_calls = true; }, false},
      {"volume", [](Settings& s, std::string&) { s.speaker_volume = 0.5f; }, false},
      {"profile name", [](Settings& s, std::string&) { s.profiles[1].name = "Work"; }, false},
      {"remember password", [](Settings& s, std::string&) { s.profiles[1].remember_password = true; }, false},
      {"spaces around the server",
       [](Settings& s, std::string&) { s.profiles[1].server = "\tpbx.example:5060"; }, false},
      {"another profile", [](Settings& s, std::string&) { s.profiles[0].username = "x"; }, false},
      {"forward target while off", [](Settings& s, std::string&) { s.forward_to = "300"; }, false},
      {"forward delay while always",
       [](Settings& s, std::string&) {
         s.forward = ForwardSetting::Always;
         s.forward_to = "300";
         s.forward_secs = 30;
       },
       true},
      {"password", [](Settings&, std::string& pw) { pw = "pw2"; }, true},
      {"server", [](Settings& s, std::string&) { s.profiles[1].server = "pbx2.example"; }, true},
      {"user", [](Settings& s, std::string&) { s.profiles[1].username = "202"; }, true},
      {"auth user", [](Settings& s, std::string&) { s.profiles[1].auth_username = ""; }, true},
      {"domain", [](Settings& s, std::string&) { s.profiles[1].domain = "x"; }, true},
      {"display name", [](Settings& s, std::string&) { s.profiles[1].display_name = "Al"; }, true},
      {"active index", [](Settings& s, std::string&) { s.active = 5; }, true},
      {"local port", [](Settings& s, std::string&) { s.profiles[1].local_port = 1; }, true},
      {"rtp min", [](Settings& s, std::string&) { s.profiles[1].rtp_port_min = 1; }, true},
      {"rtp max", [](Settings& s, std::string&) { s.profiles[1].rtp_port_max = 1; }, true},
      {"rport", [](Settings& s, std::string&) { s.profiles[1].rport = false; }, true},
      {"keepalive above the clamp", [](Settings& s, std::string&) { s.profiles[1].keepalive_secs = 9000; },
       true},
      {"stun", [](Settings& s, std::string&) { s.profiles[1].stun_server = ""; }, true},
      {"srv", [](Settings& s, std::string&) { s.profiles[1].srv_lookup = true; }, true},
      {"nameserver", [](Settings& s, std::string&) { s.profiles[1].nameserver = "127.0.0.1"; }, true},
      {"transport", [](Settings& s, std::string&) { s.profiles[1].transport = TransportSetting::Udp; }, true},
      {"expires", [](Settings& s, std::string&) { s.expires = 1; }, true},
      {"input device", [](Settings& s, std::string&) { s.input_device = "Mic"; }, true},
      {"output device empty", [](Settings& s, std::string&) { s.output_device = ""; }, true},
      {"codec order", [](Settings& s, std::string&) { std::swap(s.codecs[0], s.codecs[1]); }, true},
      {"echo cancel", [](Settings& s, std::string&) { s.echo_cancel = false; }, true},
      {"noise suppress", [](Settings& s, std::string&) { s.noise_suppress = false; }, true},
      {"auto gain", [](Settings& s, std::string&) { s.auto_gain = true; }, true},
      {"vad", [](Settings& s, std::string&) { s.vad = true; }, true},
      {"call waiting", [](Settings& s, std::string&) { s.call_waiting = true; }, true},
      {"dtmf", [](Settings& s, std::string&) { s.dtmf = DtmfSetting::Inband; }, true},
      {"auto answer delay", [](Settings& s, std::string&) { s.auto_answer_delay = 500; }, true},
      {"deny", [](Settings& s, std::string&) { s.deny = DenySetting::All; }, true},
      {"forwarding on",
       [](Settings& s, std::string&) {
         // With forwarding off, a target alone does not move the key, as an earlier row shows.
         // Once a mode is set, mode and target both count.
         s.forward = ForwardSetting::Always;
         s.forward_to = "300";
       },
       true},
      {"spaces around the recordings folder", [](Settings& s, std::string&) { s.record_dir = " "; }, true},
  };
  // Some rows show that the key uses raw values. An active index of 5 clamps to the same profile
  // as 1, and a folder of one space trims to nothing, yet both must move the key.
  const std::string base_key = ua_config_key(base, "pw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh copy, so changes do not add up from one row to the next.
    Settings s = base;
    std::string pw = "pw";
    c.change(s, pw);
    // Checks both directions: a row fails if the key misses a needed change, and also if it moves
    // without need.
    EXPECT_EQ(ua_config_key(s, pw) != base_key, c.moves);
  }
}

TEST(UaConfigKey, DifferentTextsNeverShareAKey) {
  // In these pairs the settings differ but could run together if texts were joined without
  // escaping. In the first, "a|b" then "c" and "a" then "b|c" would both read a|b|c. The second
  // does the same with a backslash before the separator. The third keeps an unset device apart
  // from one named "-". The last covers the comma group, where both sides would read 1,x,y.
  struct Pair {
    std::function<void(Settings&)> a, b;
  } pairs[] = {
      {[](Settings& s) { s.profiles[1].server = "a|b", s.profiles[1].username = "c"; },
       [](Settings& s) { s.profiles[1].server = "a", s.profiles[1].username = "b|c"; }},
      {[](Settings& s) { s.profiles[1].server = "a\\", s.profiles[1].username = "|c"; },
       [](Settings& s) { s.profiles[1].server = "a\\|", s.profiles[1].username = "c"; }},
      {[](Settings& s) { s.input_device = std::nullopt; }, [](Settings& s) { s.input_device = "-"; }},
      {[](Settings& s) { s.input_device = "x|=y"; },
       [](Settings& s) { s.input_device = "x", s.output_device = "y"; }},
      {[](Settings& s) {
         s.forward = ForwardSetting::Always;
         s.forward_to = "1,x";
         s.record_dir = "y";
       },
       [](Settings& s) {
         s.forward = ForwardSetting::Always;
         s.forward_to = "1";
         s.record_dir = "x,y";
       }},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    SCOPED_TRACE(i);
    Settings a = one_account(), b = one_account();
    pairs[i].a(a);
    pairs[i].b(b);
    EXPECT_NE(ua_config_key(a, "pw"), ua_config_key(b, "pw"));
  }
  Settings s = one_account();
  // The second password looks like the first one with its separator escaped, so the escape
  // character itself must also be told apart.
  EXPECT_NE(ua_config_key(s, "a|"), ua_config_key(s, "a\\|"));
}

}  // namespace
}  // namespace zp::gui::settings
