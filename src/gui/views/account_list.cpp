/*
 * Draws the row that chooses, adds and deletes accounts, and holds the operations that change the
 * profile list. A chosen list entry goes out through `pick` and a new profile waits in
 * app.new_profile, both for the caller to act on once the row is drawn, while a confirmed delete
 * runs at the end of the row itself. app.confirm_delete carries the armed state of the delete
 * button from one frame to the next. Adding and deleting both stop an applied configuration, clear
 * the password and disarm that button.
 */
#include "gui/views/account_list.h"

#include "gui/settings/keychain.h"
#include "gui/views/fonts.h"
#include "gui/views/settings_controls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace zp::gui {
namespace {

constexpr float kGap = 4;
constexpr float kButtonPadding = 6;

// The applied key doubles as the sign that a configuration is in use: without one no Stop is sent,
// and resetting it keeps a second call from sending another.
void stop_applied(app::App& app) {
  if (!app.applied_key) return;
  app.applied_key.reset();
  app.send(app::UaCommand{app::UaCommand::Stop{}});
}

// The "+" button and its menu, below it and ending at its right edge (it
// sits near the page's right edge).
void add_menu(app::App& app) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::Button("+", ImVec2(kRowHeight, kRowHeight))) ImGui::OpenPopup("add_account");
  ImGui::SetNextWindowPos(ImVec2(at.x + kRowHeight, at.y + kRowHeight + 2), ImGuiCond_Always, ImVec2(1, 0));
  if (ImGui::BeginPopup("add_account")) {
    provider_item(app.new_profile);
    ImGui::EndPopup();
  }
}

// Another account of the same user at the same server that remembers its
// password shares the keychain item of the active one.
bool keychain_item_shared(app::App& app) {
  const auto& profiles = app.settings.profiles;
  const std::size_t active = app.settings.active_index();
  const auto item = settings::keychain_entry(app.keychain(), profiles[active]);
  if (!item) return false;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // A profile that does not remember its password has no claim on the item, so it does not keep
    // it alive.
    if (i == active || !profiles[i].remember_password) continue;
    const auto other = settings::keychain_entry(app.keychain(), profiles[i]);
    if (other && other->account() == item->account()) return true;
  }
  return false;
}

float delete_width(const char* text) { return fonts::text_size(text, 13).x + 2 * kButtonPadding; }

}  // namespace

void provider_item(std::optional<settings::Profile>& pending) {
  const float width = fonts::text_size("Other provider", 13).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (ImGui::Button("Zemtal", ImVec2(width, 0))) {
    pending = settings::Profile();
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button("Other provider", ImVec2(width, 0))) {
    pending = settings::Profile::custom();
    ImGui::CloseCurrentPopup();
  }
}

void account_list(float combo_width, app::App& app, const Palette& p, std::optional<std::size_t>& pick) {
  const auto& profiles = app.settings.profiles;
  const char* delete_text = app.confirm_delete ? "Delete?" : "Del";
  // The armed button is wider than "Del": the chooser gives way, so that the
  // row stays within the page.
  const float row_rest = 2 * kGap + kRowHeight + delete_width(delete_text);
  const float available = ImGui::GetContentRegionAvail().x;
  // The lower bound of 40 wins over the fit: with 50 left beside the buttons the chooser takes at
  // most 50, with 20 left it still takes 40.
  combo_width = std::max(std::min(combo_width, available - row_rest), 40.0f);

  const std::size_t active = app.settings.active_index();
  const bool open = begin_combo("profile_pick", combo_width);
  if (open)
    for (std::size_t i = 0; i < profiles.size(); ++i)
      if (combo_item(static_cast<int>(i), profiles[i].label(), i == active)) pick = i;
  end_combo(open, profiles[active].label());

  ImGui::SameLine(0, kGap);
  add_menu(app);

  ImGui::SameLine(0, kGap);
  ImGui::BeginDisabled(profiles.size() < 2);
  const Color fill = app.confirm_delete ? p.danger : p.surface;
  ImGui::PushStyleColor(ImGuiCol_Button, fill.im());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, (app.confirm_delete ? fill.lighter() : p.raised).im());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, (app.confirm_delete ? fill.darker() : p.sunken).im());
  ImGui::PushStyleColor(ImGuiCol_Text, (app.confirm_delete ? p.on_accent : p.weak_text).im());
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kButtonPadding, ImGui::GetStyle().FramePadding.y));
  const bool clicked = ImGui::Button(delete_text, ImVec2(delete_width(delete_text), kRowHeight));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
  // Acted on last, since the text, colours and width above all belong to the armed state the frame
  // began with.
  if (clicked) {
    if (app.confirm_delete)
      delete_active_account(app);
    else
      app.confirm_delete = true;
  }
}

void add_account(app::App& app, settings::Profile profile) {
  stop_applied(app);
  app.settings.profiles.push_back(std::move(profile));
  app.settings.active = app.settings.profiles.size() - 1;
  app.password.clear();
  app.confirm_delete = false;
}

// The keychain check comes before the erase because both it and active_profile() go by the active
// index.
void delete_active_account(app::App& app) {
  // A keychain that fails leaves its item; the account goes all the same.
  if (!keychain_item_shared(app)) (void)settings::forget_password(app.keychain(), app.active_profile());
  stop_applied(app);
  auto& s = app.settings;
  if (s.profiles.size() >= 2 && s.active < s.profiles.size()) {
    s.profiles.erase(s.profiles.begin() + static_cast<std::ptrdiff_t>(s.active));
    // Erasing moves the next account into the same index. Of three accounts, deleting index 1
    // leaves active at 1, the former third; deleting index 2 leaves two, so active steps back to
    // 1.
    if (s.active >= s.profiles.size()) --s.active;
  }
  app.password.clear();
  app.confirm_delete = false;
}

}  // namespace zp::gui
