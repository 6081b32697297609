#include "gui/views/pages.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/account_page.h"
#include "gui/views/call_panel.h"
#include "gui/views/call_widgets.h"
#include "gui/views/dial_page.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/incoming_screen.h"
#include "gui/views/layout.h"
#include "gui/views/log_page.h"
#include "gui/views/paint.h"
#include "gui/views/password_field.h"
#include "gui/views/recent_list.h"
#include "gui/views/widgets.h"
#include "util/text.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace zp::gui {

namespace {

using app::App;
using app::Page;

constexpr Color kLogoBlue = Color::hex(0x3b82f6);  // the same in both themes
constexpr Color kWhite = Color::hex(0xffffff);

// The first custom profile becomes active, or a new one is added; its form
// is shown. The password follows the profile; nothing is applied.
void other_provider(App& app) {
  auto& profiles = app.settings.profiles;
  const std::size_t before = app.settings.active_index();
  const auto custom = std::find_if(profiles.begin(), profiles.end(),
                                   [](const settings::Profile& p) { return p.kind == settings::ProfileKind::Custom; });
  if (custom != profiles.end()) {
    app.settings.active = static_cast<std::uint64_t>(custom - profiles.begin());
  } else {
    profiles.push_back(settings::Profile::custom());
    app.settings.active = profiles.size() - 1;
  }
  // A password typed for the other account must not reach this one's server
  // or keychain entry.
  if (app.settings.active_index() != before) app.load_password();
  app.page = Page::Account;
  app.show_settings = false;
}

void sign_in_page(App& app, const Palette& p, app::Frame& frame) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float width = available.x;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  add_space(sign_in_top_space(available.y));

  const ImVec2 logo = reserve_row(width, 64).GetCenter();
  draw->AddRectFilled(ImVec2(logo.x - 28, logo.y - 28), ImVec2(logo.x + 28, logo.y + 28), kLogoBlue.im(), 14);
  glyphs::phone(draw, kWhite, false, logo, 30);
  add_space(6);
  paint_text(draw, reserve_row(width, 26).GetCenter(), kCenter, "Zemtal", 22, p.text);

  settings::Profile& profile = app.settings.active_profile();
  add_space(14);
  caption_label(p, "Username");
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 6));
  ImGui::SetNextItemWidth(width);
  ImGui::InputText("##username", &profile.username);
  ImGui::PopStyleVar();
  bool submit = ImGui::IsItemDeactivated() && enter_pressed(frame);
  add_space(4);
  caption_label(p, "Password");
  submit |= password_field(p, frame, app.password, app.show_password, width, PasswordFieldSize::Narrow);
  add_space(2);
  ImGui::Checkbox("Remember password", &profile.remember_password);

  add_space(10);
  const bool registering = app.reg_state.get<ua::RegState::Registering>() != nullptr;
  const bool ready = !text::trim(profile.username).empty() && !app.password.empty() && !registering;
  const Response button = primary_button(p, registering ? "Signing in" : "Sign in", ready, width);
  if (button.clicked || (submit && ready)) {
    if (profile.kind == settings::ProfileKind::Zemtal) profile.apply_preset();
    app.apply_account();
  }

  if (!registering && app.notice) {
    add_space(4);
    paint_text(draw, reserve_row(width, 16).GetCenter(), kCenter, elide_text(*app.notice, 11, width), 11, p.danger);
  }

  add_space(10);
  const float link_width = fonts::text_size("Other provider", 11).x + 12;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at.x + (width - link_width) / 2, at.y));
  if (text_button(p.text, p.accent, "Other provider").clicked) other_provider(app);
}

void recent_page(App& app, const Palette& p, app::Frame& frame) {
  recent_header_row(p, app.history);
  add_space(4);
  if (app.history.empty()) {
    add_space(24);
    const float width = fonts::text_size("No calls", fonts::size(fonts::TextStyle::Body)).x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + (ImGui::GetContentRegionAvail().x - width) / 2, at.y));
    no_calls_label(p);
    return;
  }
  std::optional<RecentChoice> choice;
  ImGui::BeginChild("recent_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_None);
  recent_list(app, p, choice);
  ImGui::EndChild();

  // The dial page follows a click once a second click can no longer come:
  // switching at the first click would put the second one of a double click
  // on the dial page's keypad instead of on the row.
  const app::Instant now = app.clock().steady();
  if (choice) {
    app.dial_text = std::move(choice->text);
    app.recent_page_until.reset();
    if (choice->call_now) {
      app.page = Page::Dial;
      if (app.call_view.idle()) app.dial_current_input();
      return;
    }
    const auto wait = std::chrono::duration<double>(ImGui::GetIO().MouseDoubleClickTime);
    app.recent_page_until = now + std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  }
  if (!app.recent_page_until) return;
  // A press still held may be the second click of a double click, which
  // calls when it is released here: the page waits for the release.
  if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
  if (now >= *app.recent_page_until) {
    app.recent_page_until.reset();
    app.page = Page::Dial;
  } else {
    frame.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*app.recent_page_until - now));
  }
}

void log_page(App& app, const Palette& p, app::Frame& frame) {
  log_header_row(p, frame, app.log_lines);
  add_space(4);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImRect box(min, ImVec2(min.x + available.x, min.y + available.y));
  ImGui::GetWindowDrawList()->AddRectFilled(box.Min, box.Max, p.surface.im(), kCornerRadius);
  constexpr float kMargin = 8;
  ImGui::SetCursorScreenPos(ImVec2(box.Min.x + kMargin, box.Min.y + kMargin));
  log_scroll_area(p, app.log_lines, ImVec2(box.GetWidth() - 2 * kMargin, box.GetHeight() - 2 * kMargin));
}

}  // namespace

float sign_in_top_space(float available_height) {
  const float space = std::clamp((available_height - 360) / 2, 12.0f, 80.0f);
  return std::round(space * 32) / 32;
}

void show_page(App& app, const Palette& p, app::Frame& frame, const ImRect& area, bool call_shown) {
  // A Recent page left by other means forgets its pending click.
  if (call_shown || app.page != Page::Recent) app.recent_page_until.reset();
  // A press on the 0 key that the page did not see end (a call came, the
  // page changed) is no press: its release is not seen either.
  if (call_shown || app.page != Page::Dial) app.zero_down_at.reset();
  if (call_shown) {
    if (app.call_view.is<app::CallView::Incoming>())
      incoming_screen(app, p, frame, area);
    else
      call_panel(app, p, frame, area);
    return;
  }
  switch (app.page) {
    case Page::Recent: recent_page(app, p, frame); return;
    case Page::Log: log_page(app, p, frame); return;
    default: break;
  }
  // The other pages scroll when the window is too short for them, so that
  // all they show can be reached at the smallest size.
  ImGui::BeginChild("page", ImVec2(0, 0), false, ImGuiWindowFlags_None);
  switch (app.page) {
    case Page::SignIn: sign_in_page(app, p, frame); break;
    case Page::Dial: dial_page(app, p, frame); break;
    default: account_page(app, p, frame); break;
  }
  ImGui::EndChild();
}

}  // namespace zp::gui
