/*
 * Draws the account fields and the buttons under them. The fields edit the active profile in place
 * and raise a submit flag, which account_buttons treats like a click on the primary button. What
 * the buttons offer is worked out first, without side effects, from the registration state and
 * from comparing the current key with the applied one; only then are they drawn and their clicks
 * acted on.
 */
#include "gui/views/account_form.h"

#include "gui/views/call_widgets.h"
#include "gui/views/elide.h"
#include "gui/views/paint.h"
#include "gui/views/password_field.h"
#include "gui/views/settings_controls.h"
#include "util/text.h"

#include <imgui.h>

namespace zp::gui {
namespace {

using settings::ProfileKind;
using ua::RegState;

constexpr float kButtonRowGap = 4;
constexpr float kNoticeGap = 6;
constexpr float kNoticeHeight = 18;
constexpr float kNoticeSize = 11;

bool has_text(std::string_view s) { return !text::trim(s).empty(); }

}  // namespace

void account_form(const app::Frame& frame, const Palette& p, settings::Settings& settings, std::string& password,
                  bool& show_password, float field, bool& submit, ProfileKind kind) {
  settings::Profile& profile = settings.active_profile();
  begin_settings_grid("account");
  grid_label(p, "Name");
  // |= evaluates its right side even when submit is already true, so the field is still drawn; ||
  // would skip it. Nothing here clears the flag, so the caller has to start it at false.
  submit |= text_field(frame, "name", profile.name, field);
  grid_label(p, "Server");
  if (kind == ProfileKind::Custom) {
    submit |= text_field(frame, "server", profile.server, field);
  } else {
    // The preset's server is not the user's to change.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(field, kRowHeight));
    paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + kRowHeight / 2), kLeftCenter, settings::preset_server,
               13, p.weak_text);
  }
  grid_label(p, "Username");
  submit |= text_field(frame, "username", profile.username, field);
  grid_label(p, "Password");
  submit |= password_field(p, frame, password, show_password, field, PasswordFieldSize::Wide);
  grid_label(p, "");
  ImGui::Checkbox("Remember password", &profile.remember_password);
  if (kind == ProfileKind::Custom) {
    grid_label(p, "Domain");
    submit |= text_field(frame, "domain", profile.domain, field);
    grid_label(p, "Auth user");
    submit |= text_field(frame, "auth_user", profile.auth_username, field);
  }
  end_settings_grid();
}

AccountButtons account_buttons_shown(const RegState& state, const std::optional<std::string>& applied_key,
                                     std::string_view key, bool ready, bool show_settings, bool has_notice) {
  const bool not_registered = state.get<RegState::Unregistered>() || state.get<RegState::Failed>();
  // A registered account with an equal key gets no primary button, and a changed key offers it
  // Apply. A failed registration offers Register even when the key is equal.
  const bool changed = !applied_key || *applied_key != key;
  AccountButtons b;
  if (changed || not_registered) {
    b.primary = not_registered ? "Register" : "Apply";
    b.primary_enabled = ready;
  }
  // After a failed registration the button stays as long as a key is applied, so the account can
  // still be stopped.
  b.unregister = !show_settings && !(not_registered && !applied_key);
  b.notice = !state.get<RegState::Registered>() && has_notice;
  return b;
}

bool account_ready(const settings::Profile& profile, std::string_view password) {
  return has_text(profile.server) && has_text(profile.username) && !password.empty();
}

void account_buttons(app::App& app, const Palette& p, bool submit, float page_width, const std::string& key) {
  const AccountButtons shown =
      account_buttons_shown(app.reg_state, app.applied_key, key, account_ready(app.active_profile(), app.password),
                            app.show_settings, app.notice.has_value());
  if (shown.primary) {
    const bool clicked = primary_button(p, *shown.primary, shown.primary_enabled, page_width).clicked;
    if (clicked || (submit && shown.primary_enabled)) app.apply_account();
  }
  if (shown.unregister) {
    space(kButtonRowGap);
    if (outline_button(p.raised, p.border, "Unregister", page_width, p.text).clicked) {
      // Without an applied key the current one counts as changed, so the primary button is offered
      // again the next time the buttons are worked out.
      app.applied_key.reset();
      app.send(app::UaCommand{app::UaCommand::Stop{}});
    }
  }
  // shown was worked out before the clicks above were handled, so the notice itself is tested
  // again before it is dereferenced.
  if (shown.notice && app.notice) {
    space(kNoticeGap);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(page_width, kNoticeHeight));
    paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + kNoticeHeight / 2), kLeftCenter,
               elide_text(*app.notice, kNoticeSize, page_width), kNoticeSize, p.danger);
  }
}

}  // namespace zp::gui
