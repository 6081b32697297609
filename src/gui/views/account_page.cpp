// The page frame (the Account / Settings selector) and the Account segment.
#include "gui/views/account_page.h"

#include "gui/settings/ua_mapping.h"
#include "gui/views/account_form.h"
#include "gui/views/account_list.h"
#include "gui/views/settings_controls.h"
#include "gui/views/settings_frame.h"
#include "gui/views/widgets.h"

#include <imgui.h>

#include <array>
#include <string_view>
#include <utility>

namespace zp::gui {
namespace {

using settings::ProfileKind;

constexpr std::array<std::string_view, 2> kSegments{"Account", "Settings"};
constexpr float kSegmentTextSize = 13;
constexpr float kSegmentHeight = 34;
constexpr float kListButtons = 68;  // "+", the delete button and their gaps

void account_segment(app::App& app, const Palette& p, app::Frame& frame, float page_width, float field) {
  std::optional<std::size_t> pick;
  account_list(page_width - kListButtons, app, p, pick);
  if (pick) app.select_profile(*pick);
  if (app.new_profile) add_account(app, *std::exchange(app.new_profile, std::nullopt));

  space(6);
  const ProfileKind kind = app.active_profile().kind;
  bool submit = false;
  account_form(frame, p, app.settings, app.password, app.show_password, field, submit, kind);
  if (kind == ProfileKind::Custom) {
    if (text_button(p.text, p.accent, "Zemtal defaults").clicked) app.settings.active_profile().apply_preset();
  } else {
    space(4);
  }
  space(6);
  account_buttons(app, p, submit, page_width, settings::ua_config_key(app.settings, app.password));
}

}  // namespace

void account_page(app::App& app, const Palette& p, app::Frame& frame) {
  const float page_width = ImGui::GetContentRegionAvail().x;
  space(4);
  if (auto clicked = segmented_control(p, kSegments, app.show_settings ? 1 : 0, kSegmentTextSize, page_width,
                                       kSegmentHeight))
    app.show_settings = *clicked == 1;
  space(10);
  const float field = field_width(page_width);
  if (app.show_settings)
    settings_segment(app, p, page_width, field);
  else
    account_segment(app, p, frame, page_width, field);
  // A click lands after the controls above it have drawn (the selectors,
  // a combo box's closed text): one more frame shows what it changed.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) frame.request_repaint();
}

}  // namespace zp::gui
