/*
 * Draws the section selector and, below it, the section that app.section names, then compares a
 * key made from the current settings and password with the applied one to decide whether the
 * account buttons appear. A click changes app.section before the switch, so the new section shows
 * in the same frame.
 */
#include "gui/views/settings_frame.h"

#include "gui/settings/ua_mapping.h"
#include "gui/views/account_form.h"
#include "gui/views/settings_app.h"
#include "gui/views/settings_audio.h"
#include "gui/views/settings_calls.h"
#include "gui/views/settings_codecs.h"
#include "gui/views/settings_controls.h"
#include "gui/views/settings_network.h"

#include <array>
#include <string_view>

namespace zp::gui {
namespace {

using app::SettingsSection;

// In the order of SettingsSection.
constexpr std::array<std::string_view, 5> kSections{"Audio", "Codecs", "Calls", "Network", "App"};
constexpr float kSectionTextSize = 11;
constexpr float kSelectorHeight = 26;

}  // namespace

void settings_segment(app::App& app, const Palette& p, float page_width, float field) {
  if (auto clicked = segmented_control(p, kSections, static_cast<std::size_t>(app.section), kSectionTextSize,
                                       page_width, kSelectorHeight))
    app.section = static_cast<SettingsSection>(*clicked);
  space(8);
  switch (app.section) {
    case SettingsSection::Audio: audio_section(app, p, field); break;
    case SettingsSection::Codecs: codecs_section(app, p, page_width); break;
    case SettingsSection::Calls: calls_section(app, p, field); break;
    case SettingsSection::Network: network_section(p, app.settings, field); break;
    case SettingsSection::App: app_section(app, p, page_width, field); break;
  }
  // Only once something was applied: before that, Register on the Account
  // segment is the way in.
  if (!app.applied_key) return;
  // Made after the section is drawn, so an edit in this frame already counts. Putting the old
  // value back gives the applied key again, and the buttons go away.
  const std::string key = settings::ua_config_key(app.settings, app.password);
  if (key == *app.applied_key) return;
  space(12);
  account_buttons(app, p, false, page_width, key);
}

}  // namespace zp::gui
