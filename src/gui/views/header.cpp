/*
 * Draws the strip afresh in each frame from the app's state and turns clicks on it into changes of
 * that state. header_bar works from the right edge leftwards, so the account label gets whatever
 * width the status text and the DND pill leave over. While app.profile_menu_open is set it also
 * opens a window of its own, in which profile_menu draws the rows. profile_menu just reports what
 * was clicked; header_bar acts on it once the window is closed again.
 */
#include "gui/views/header.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "util/text.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace zp::gui {

namespace {

using app::App;
using ua::RegState;

constexpr float kStatusSize = 11;
constexpr float kLabelSize = 13;
constexpr float kGap = 6;
constexpr float kMenuRowHeight = 26;
constexpr float kManageRowHeight = 24;
constexpr float kMenuMaxWidth = 260;
constexpr float kSeparatorHeight = 5;
constexpr float kMenuMargin = 4;

struct Status {
  std::string text;
  Color dot;
};

// The last return covers each state not tested above it, so a new RegState alternative shows as
// "Offline" until it gets its own test here.
Status status_of(const App& app, const Palette& p, double time_s) {
  const RegState& s = app.reg_state;
  if (s.get<RegState::Registering>()) {
    // Fades between 40 % and full strength once a second.
    const double f = 0.4 + 0.6 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * time_s));
    return {"Registering", p.warning.faded(static_cast<float>(f))};
  }
  if (s.get<RegState::Registered>()) return {"Online", p.success};
  if (const auto* failed = s.get<RegState::Failed>()) return {failure_status_text(failed->text), p.danger};
  return {"Offline", p.weak_text};
}

// Blanks count as empty: a username of two spaces leaves the profile incomplete, and the header
// then shows "No account". The password plays no part.
bool is_complete(const settings::Profile& p) {
  return !text::trim(p.server).empty() && !text::trim(p.username).empty();
}

// The rows of the profile menu; what was clicked.
struct MenuChoice {
  // An index into settings.profiles; empty when no row was clicked in this frame.
  std::optional<std::size_t> profile;
  bool manage = false;
};

MenuChoice profile_menu(const App& app, const Palette& p, float width) {
  MenuChoice choice;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const auto& profiles = app.settings.profiles;
  const std::size_t active = app.settings.active_index();
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    // Every row uses the id "row"; the pushed index is what tells them apart to ImGui.
    ImGui::PushID(static_cast<int>(i));
    const Response row = interact_here("row", ImVec2(width, kMenuRowHeight));
    ImGui::PopID();
    if (row.hovered) draw->AddRectFilled(row.rect.Min, row.rect.Max, p.raised.im(), 4);
    const float cy = row.rect.GetCenter().y;
    Color dot = p.border;
    // The registration state belongs to the active account alone, so the other rows keep the
    // border colour.
    if (i == active) dot = app.reg_state.get<RegState::Registered>() ? p.success : p.weak_text;
    draw->AddCircleFilled(ImVec2(row.rect.Min.x + 10, cy), 3.5f, dot.im());
    // The text starts 22 from the left, so taking off 30 leaves 8 free on the right: a row 260
    // wide gives the label 230.
    const std::string label = elide_text(profiles[i].label(), kLabelSize, width - 30);
    paint_text(draw, ImVec2(row.rect.Min.x + 22, cy), kLeftCenter, label, kLabelSize, i == active ? p.text : p.weak_text);
    pointing_hand_if(row.hovered);
    if (row.clicked) choice.profile = i;
  }
  // The separator: a line through a thin gap.
  const Response gap = interact_here("gap", ImVec2(width, kSeparatorHeight));
  const float gy = gap.rect.GetCenter().y;
  draw->AddLine(ImVec2(gap.rect.Min.x, gy), ImVec2(gap.rect.Max.x, gy), p.border.im(), 1.0f);
  const Response manage = interact_here("manage", ImVec2(width, kManageRowHeight));
  if (manage.hovered) draw->AddRectFilled(manage.rect.Min, manage.rect.Max, p.raised.im(), 4);
  paint_text(draw, ImVec2(manage.rect.Min.x + 8, manage.rect.GetCenter().y), kLeftCenter, "Manage accounts",
             kStatusSize, p.accent);
  pointing_hand_if(manage.hovered);
  choice.manage = manage.clicked;
  return choice;
}

}  // namespace

std::string failure_status_text(std::string_view text) {
  const std::string_view word = text::first_field(text);
  // Comparing with '0' and '9' works for any char, while std::isdigit is undefined for negative
  // ones. A word such as "4080" fails on its length and gives plain "Failed".
  const bool status = word.size() == 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  return status ? fmt::format("Failed {}", word) : std::string("Failed");
}

void header_bar(App& app, const Palette& p, app::Frame& frame, const ImRect& area) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x0 = area.Min.x, x1 = area.Max.x, cy = area.GetCenter().y;

  // Status, right-aligned, and its dot at the far left.
  const Status status = status_of(app, p, frame.time());
  draw->AddCircleFilled(ImVec2(x0 + 4, cy), 4, status.dot.im());
  const ImRect status_box = paint_text(draw, ImVec2(x1, cy), kRightCenter, status.text, kStatusSize, p.weak_text);
  // The right end of the space still free. Each item placed from the right moves it further left,
  // and the label below is cut to fit before it.
  float edge = status_box.Min.x - kGap;

  if (app.settings.dnd) {
    const float w = fonts::text_size("DND", 10).x + 10;
    const ImRect pill(ImVec2(edge - w, cy - 8), ImVec2(edge, cy + 8));
    draw->AddRectFilled(pill.Min, pill.Max, p.warning.im(), 8);
    paint_text(draw, pill.GetCenter(), kCenter, "DND", 10, p.on_accent);
    edge = pill.Min.x - kGap;
  }

  const settings::Profile& profile = app.active_profile();
  const bool real = is_complete(profile);
  // The text starts at x0 + 14, and 18 is kept for the chevron, which ends 12.08 after the label.
  // With x0 = 12 and edge = 300 the label may take 300 - 18 - 26 = 256.
  const std::string label = elide_text(real ? profile.label() : "No account", kLabelSize, edge - 18 - (x0 + 14));
  // Measured after eliding, so that the click area and the chevron follow the text as drawn.
  const float label_w = fonts::text_size(label, kLabelSize).x;
  const ImRect switch_rect(ImVec2(x0 + 10, cy - 12), ImVec2(x0 + 36 + label_w, cy + 12));
  const Response sw = interact("profile_switch", switch_rect);
  const bool idle = app.call_view.idle();
  if (app.profile_menu_open || (sw.hovered && idle)) draw->AddRectFilled(switch_rect.Min, switch_rect.Max, p.raised.im(), 6);
  paint_text(draw, ImVec2(x0 + 14, cy), kLeftCenter, label, kLabelSize, real ? p.text : p.weak_text);
  const float lx = x0 + 14 + label_w;
  // A "v" 6.16 wide and 1.54 deep; y grows downwards, so the middle point is the lowest.
  const ImVec2 chevron[] = {ImVec2(lx + 5.92f, cy), ImVec2(lx + 9, cy + 1.54f), ImVec2(lx + 12.08f, cy)};
  draw->AddPolyline(chevron, 3, p.weak_text.im(), ImDrawFlags_None, 1.5f);

  // No account switching during a call: the switch is drawn but inert.
  bool opened_now = false;
  if (idle) {
    pointing_hand_if(sw.hovered);
    if (sw.clicked) {
      app.profile_menu_open = !app.profile_menu_open;
      opened_now = app.profile_menu_open;
    }
  }
  if (!app.profile_menu_open) return;

  // Sized up front, so that it shows in the very frame it opens.
  const float width = std::min(ImGui::GetIO().DisplaySize.x - 24, kMenuMaxWidth);
  const float height = kMenuRowHeight * static_cast<float>(app.settings.profiles.size()) + kSeparatorHeight +
                       kManageRowHeight;
  ImGui::SetNextWindowPos(ImVec2(x0 + 10, cy + 16));
  ImGui::SetNextWindowSize(ImVec2(width + 2 * kMenuMargin, height + 2 * kMenuMargin));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.im());
  ImGui::PushStyleColor(ImGuiCol_Border, p.border.im());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuMargin, kMenuMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  // The height above counts no gaps between rows, so the item spacing has to be zero.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::Begin("profile_menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  // The window does not take the focus when it appears, so its place above the others is set here
  // in each frame.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const MenuChoice choice = profile_menu(app, p, width);
  // Has to come before End, as it asks about the current window. The flag keeps the answer true
  // while a pressed row is the active item; without it such a press would look like one outside
  // the menu.
  const bool over_menu = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  ImGui::End();
  // The counts match the four style variables and two colours pushed above; change them together.
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(2);

  // A chosen row goes before "Manage accounts", and a press elsewhere closes the menu only when
  // neither was clicked. Presses on the switch are left out because its own toggle handles them:
  // closing here as well would let a click that completes in a later frame open the menu again.
  if (choice.profile) {
    app.select_profile(*choice.profile);
  } else if (choice.manage) {
    app.profile_menu_open = false;
    app.page = app::Page::Account;
    app.show_settings = false;
  } else if (!opened_now && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !over_menu &&
             !switch_rect.Contains(ImGui::GetIO().MousePos)) {
    app.profile_menu_open = false;
  }
}

}  // namespace zp::gui
