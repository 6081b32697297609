/*
 * Tests the operations on profiles: turning an old single account into a profile, choosing the
 * active one, and deriving host, label and user part from free text. migrate() is the step that
 * makes loaded settings usable: afterwards there is at least one profile, active points into the
 * list and the codec list is not empty. The text helpers trim for their result and leave the
 * stored fields alone. Most cases are tables of input and expected output, so a new rule is best
 * added as a row.
 */
#include "gui/settings/model.h"

#include <gtest/gtest.h>

namespace zp::gui::settings {
namespace {

// Fills the top-level account fields and no profile, the state after reading a record from before
// profiles existed. The display name has blanks around it to show that it is not trimmed.
Settings legacy(std::string server, std::string username) {
  Settings s;
  s.server = std::move(server);
  s.username = std::move(username);
  s.auth_username = "legacy-auth";
  s.domain = "legacy.example";
  s.display_name = " Alice ";
  s.remember_password = true;
  return s;
}

TEST(Migrate, NothingStoredGivesOnePresetProfile) {
  Settings s;
  s.migrate();
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0], Profile());
  EXPECT_EQ(s.active, 0u);
  EXPECT_EQ(s.codecs.size(), 4u);
}

TEST(Migrate, LegacyAccountOnAnotherServerBecomesACustomProfile) {
  // Server and user carry blanks that the new profile must not have; the other fields move over
  // unchanged.
  Settings s = legacy("  pbx.example:5080 ", " 201 ");
  s.migrate();
  ASSERT_EQ(s.profiles.size(), 1u);
  Profile want = Profile::custom();
  want.server = "pbx.example:5080";
  want.username = "201";
  want.auth_username = "legacy-auth";
  want.domain = "legacy.example";
  want.display_name = " Alice ";
  want.remember_password = true;
  EXPECT_EQ(s.profiles[0], want);
  // The label uses the host, and a domain wins over the server, so legacy.example appears and not
  // pbx.example.
  EXPECT_EQ(s.profiles[0].label(), "201@legacy.example");
  EXPECT_TRUE(s.server.empty());
  EXPECT_TRUE(s.username.empty());
  // The rest of the legacy account stays in memory; it is never written.
  EXPECT_EQ(s.domain, "legacy.example");
}

TEST(Migrate, LegacyAccountOnThePresetServerOrWithoutServerKeepsThePreset) {
  // The preset server as it is, the same with blanks around it, and no server: all three count as
  // the preset account.
  for (const std::string& server :
       {std::string(preset_server), " " + std::string(preset_server) + " ", std::string()}) {
    SCOPED_TRACE(server);
    Settings s = legacy(server, "201");
    s.migrate();
    ASSERT_EQ(s.profiles.size(), 1u);
    // Starts from the preset, so the expected domain is the preset's and the auth user is empty.
    Profile want;
    want.username = "201";
    want.display_name = " Alice ";
    want.remember_password = true;
    EXPECT_EQ(s.profiles[0], want);  // legacy domain and auth user dropped
  }
}

TEST(Migrate, LegacyServerWithoutUserGivesThePreset) {
  // Without a user there is no account to carry over, so the server is dropped as well.
  Settings s = legacy("pbx.example", "");
  s.migrate();
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.profiles[0].kind, ProfileKind::Zemtal);
  EXPECT_EQ(s.profiles[0].server, preset_server);
  EXPECT_EQ(s.profiles[0].username, "");
}

TEST(Migrate, ExistingProfilesOnlyLoseTheLegacyServerAndUser) {
  Settings s = legacy("pbx.example", "201");
  // Once profiles exist, the legacy account is not merged into them, even though this one has a
  // server and a user.
  s.profiles = {Profile::custom(), Profile()};
  const auto before = s.profiles;
  s.migrate();
  EXPECT_EQ(s.profiles, before);
  EXPECT_TRUE(s.server.empty());
  EXPECT_TRUE(s.username.empty());
}

TEST(Migrate, PresetServerWithBlankDomainGetsThePresetAddress) {
  Settings s;
  Profile spaced = Profile::custom();
  // The server matches after trimming, and a domain of blanks counts as missing, so this profile
  // gets the preset address although its kind is Custom.
  spaced.server = " " + std::string(preset_server) + "\t";
  spaced.domain = "  ";
  Profile kept;
  kept.domain = "mine.example";
  Profile other = Profile::custom();
  other.server = "sip.zemtal.example";  // the host without the preset port is another server
  s.profiles = {spaced, kept, other};
  s.migrate();
  EXPECT_EQ(s.profiles[0].domain, preset_address);
  EXPECT_EQ(s.profiles[1].domain, "mine.example");
  EXPECT_EQ(s.profiles[2].domain, "");
}

TEST(Migrate, ClampsActiveAndRestoresCodecs) {
  Settings s;
  s.profiles = {Profile(), Profile()};
  // Two profiles, so the last valid index is 1 and 7 becomes 1.
  s.active = 7;
  s.codecs.clear();
  s.migrate();
  EXPECT_EQ(s.active, 1u);
  EXPECT_EQ(s.codecs, Settings().codecs);
}

// The getters clamp by themselves, so they work on an index that migrate() has not corrected. They
// need at least one profile.
TEST(ActiveProfile, IndexIsClampedToTheLastProfile) {
  Settings s;
  s.profiles = {Profile(), Profile::custom()};
  s.active = 99;
  EXPECT_EQ(s.active_index(), 1u);
  EXPECT_EQ(s.active_profile().kind, ProfileKind::Custom);
  s.active = 0;
  EXPECT_EQ(s.active_profile().kind, ProfileKind::Zemtal);
}

// A non-blank domain wins. Otherwise the server loses its last colon and what follows, provided
// that this is digits or nothing: "pbx.example:5060" gives "pbx.example", while "pbx.example:50x"
// stays whole. The brackets of an IPv6 address are kept.
TEST(ProfileHost, DomainElseServerWithoutItsPort) {
  struct Case {
    std::string server, domain, host;
  } cases[] = {
      {"pbx.example:5060", "", "pbx.example"},
      {" pbx.example: ", "", "pbx.example"},  // a colon with nothing after it goes too
      {"pbx.example", "", "pbx.example"},
      {"pbx.example:50x", "", "pbx.example:50x"},
      {"[2001:db8::1]:5060", "", "[2001:db8::1]"},
      {"pbx.example:5060", " corp.example ", "corp.example"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " / " + c.domain);
    Profile p = Profile::custom();
    p.server = c.server;
    p.domain = c.domain;
    EXPECT_EQ(p.host(), c.host);
  }
}

// The first text that is not blank decides: the name, with the user in brackets if there is one;
// then user@host without the port; then the server with its port; then a fixed text.
TEST(ProfileLabel, NameUserServerOrNewAccount) {
  struct Case {
    std::string name, username, server, label;
  } cases[] = {
      {" Work ", " 201 ", "pbx.example:5060", "Work (201)"},
      {"Work", " ", "pbx.example", "Work"},
      {"", "201", "pbx.example:5060", "201@pbx.example"},
      {" ", "", " pbx.example:5060 ", "pbx.example:5060"},
      {"", "", "", "New account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Profile p = Profile::custom();
    p.name = c.name;
    p.username = c.username;
    p.server = c.server;
    EXPECT_EQ(p.label(), c.label);
  }
  EXPECT_EQ(Profile::custom().label(), "New account");
}

TEST(ProfilePreset, CustomAndApplyPreset) {
  Profile c = Profile::custom();
  Profile want;
  want.kind = ProfileKind::Custom;
  // Apart from its kind, a custom profile differs from the preset in these three fields; the rest
  // keeps the defaults.
  want.name = want.server = want.domain = "";
  EXPECT_EQ(c, want);

  Profile p = Profile::custom();
  p.name = "Office";
  p.server = "pbx.example";
  p.domain = "corp.example";
  p.auth_username = "auth";
  p.username = "201";
  p.transport = TransportSetting::Tcp;
  // Replaces what belongs to the provider, namely kind, server, domain and auth user. The name,
  // user and transport chosen before stay.
  p.apply_preset();
  EXPECT_EQ(p.kind, ProfileKind::Zemtal);
  EXPECT_EQ(p.name, "Office");
  EXPECT_EQ(p.server, preset_server);
  EXPECT_EQ(p.domain, preset_address);
  EXPECT_EQ(p.auth_username, "");
  EXPECT_EQ(p.username, "201");
  EXPECT_EQ(p.transport, TransportSetting::Tcp);

  Profile blank = Profile::custom();
  // A name of blanks counts as missing and gets the preset's name, unlike "Office" above.
  blank.name = "  ";
  blank.apply_preset();
  EXPECT_EQ(blank.name, "Zemtal");
}

// Prefixes come off once each, "sips:" before "sip:". So "sips:sip:bob@host" loses both and gives
// "bob", while "sip:sips:bob@host" loses only "sip:". An "@" at the very start does not cut, which
// would leave an empty user.
TEST(UserPart, StripsSchemeParametersAndHost) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"sip:alice@example.com;transport=tcp", "alice"},
      {"sips:sip:bob@host", "bob"},
      {"sip:sips:bob@host", "sips:bob"},  // "sips:" only counts before "sip:"
      {"201;ext=1", "201"},
      {"@host;x", "@host"},
      {"SIP:carol@host", "SIP:carol"},  // case-sensitive
      {" 201 ", " 201 "},               // not trimmed
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(user_part(c.in), c.out);
  }
}

}  // namespace
}  // namespace zp::gui::settings
