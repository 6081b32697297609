/*
 * Pins the default values of the settings model and the names of its enumerators. The defaults
 * matter beyond a fresh start, because a field missing from a stored record keeps its default. The
 * enumerator names are the words of the stored form, so a renamed one makes older stored values
 * unreadable. A failure here therefore points to a change in what users with existing settings
 * will get.
 */
#include "gui/settings/model.h"
#include "gui/settings/enum_names.h"

#include <gtest/gtest.h>

namespace zp::gui::settings {
namespace {

TEST(SettingsModel, DefaultsThatAreNotZeroFalseOrEmpty) {
  const Settings s;
  // A default Settings has no profile at all; migrate() adds the first one. Code that needs a
  // profile has to run it before.
  EXPECT_TRUE(s.profiles.empty());
  EXPECT_EQ(s.active, 0u);
  EXPECT_EQ(s.expires, 3600u);
  EXPECT_TRUE(s.sounds);
  EXPECT_EQ(s.speaker_volume, 1.0f);
  EXPECT_EQ(s.mic_volume, 1.0f);
  EXPECT_EQ(s.codecs, (std::vector<CodecId>{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu}));
  EXPECT_TRUE(s.echo_cancel);
  EXPECT_TRUE(s.noise_suppress);
  EXPECT_EQ(s.ring_volume, 0.8f);
  EXPECT_EQ(s.forward_secs, 20u);
  EXPECT_TRUE(s.bring_to_front);
  EXPECT_EQ(s.update_check, UpdateCheck::Weekly);

  // Everything else is zero, false, empty or the first enumerator.
  EXPECT_FALSE(s.auto_answer || s.dnd || s.record_calls || s.onboarded || s.auto_gain || s.vad ||
               s.call_waiting || s.run_at_startup || s.log_to_file || s.remember_password);
  // The devices are optionals: empty means that none was chosen, which differs from a device with
  // an empty name.
  EXPECT_FALSE(s.input_device || s.output_device || s.ring_device);
  EXPECT_EQ(s.theme, Theme::Dark);
  EXPECT_EQ(s.dtmf, DtmfSetting::Auto);
  EXPECT_EQ(s.deny, DenySetting::Off);
  EXPECT_EQ(s.forward, ForwardSetting::Off);
  EXPECT_EQ(s.auto_answer_delay, 0u);
  EXPECT_EQ(s.last_update_check, 0);
  EXPECT_TRUE(s.ringtone.empty() && s.forward_to.empty() && s.record_dir.empty() && s.server.empty() &&
              s.username.empty() && s.auth_username.empty() && s.domain.empty() && s.display_name.empty());
}

// A default Profile is the preset and not a blank account. For a blank one, Profile::custom()
// clears the name, server and domain.
TEST(SettingsModel, ProfileDefaultIsTheProviderPreset) {
  const Profile p;
  EXPECT_EQ(p.kind, ProfileKind::Zemtal);
  EXPECT_EQ(p.name, "Zemtal");
  EXPECT_EQ(p.server, preset_server);
  // The port is part of the preset server text, while the domain below is held apart from it.
  EXPECT_TRUE(p.server.ends_with(":5070"));
  EXPECT_EQ(p.domain, preset_address);
  EXPECT_TRUE(p.username.empty() && p.auth_username.empty() && p.display_name.empty() &&
              p.stun_server.empty() && p.nameserver.empty());
  EXPECT_FALSE(p.remember_password);
  EXPECT_EQ(p.local_port, 0);
  EXPECT_EQ(p.rtp_port_min, 0);
  EXPECT_EQ(p.rtp_port_max, 0);
  EXPECT_TRUE(p.rport);
  EXPECT_EQ(p.keepalive_secs, 25u);
  EXPECT_FALSE(p.srv_lookup);
  EXPECT_EQ(p.transport, TransportSetting::Udp);
}

// The position in each array has to equal the enumerator's numeric value, so a new enumerator
// needs its name at the same place.
TEST(SettingsModel, EnumeratorsInDeclarationOrder) {
  EXPECT_EQ(EnumNames<ProfileKind>::names, (std::array<std::string_view, 2>{"Zemtal", "Custom"}));
  EXPECT_EQ(EnumNames<TransportSetting>::names, (std::array<std::string_view, 2>{"Udp", "Tcp"}));
  EXPECT_EQ(EnumNames<Theme>::names, (std::array<std::string_view, 2>{"Dark", "Light"}));
  EXPECT_EQ(EnumNames<DtmfSetting>::names,
            (std::array<std::string_view, 4>{"Auto", "Rfc2833", "SipInfo", "Inband"}));
  EXPECT_EQ(EnumNames<DenySetting>::names, (std::array<std::string_view, 3>{"Off", "All", "NotInHistory"}));
  EXPECT_EQ(EnumNames<ForwardSetting>::names, (std::array<std::string_view, 3>{"Off", "Always", "NoAnswer"}));
  EXPECT_EQ(EnumNames<UpdateCheck>::names, (std::array<std::string_view, 3>{"Off", "Daily", "Weekly"}));
  EXPECT_EQ(EnumNames<Direction>::names, (std::array<std::string_view, 3>{"Outgoing", "Incoming", "Missed"}));
  // Fourth of four names, so value 3: the array index and the enum value agree.
  EXPECT_EQ(static_cast<int>(DtmfSetting::Inband), 3);
  EXPECT_EQ(enum_name(DenySetting::NotInHistory), "NotInHistory");
  EXPECT_EQ(enum_from_name<Direction>("Missed"), Direction::Missed);
  // Lookup is case-sensitive: "missed" gives an empty optional and not Direction::Missed.
  EXPECT_FALSE(enum_from_name<Direction>("missed"));
  EXPECT_EQ(EnumNames<TransportSetting>::type, "TransportSetting");
}

}  // namespace
}  // namespace zp::gui::settings
