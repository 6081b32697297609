// The window's frame: the header at the top, the tab bar at the bottom and
// the page between them, each a borderless window of its own.
#include "gui/app/app.h"

#include "gui/views/account_page.h"
#include "gui/views/header.h"
#include "gui/views/pages.h"
#include "gui/views/tab_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace zp::gui::app {

namespace {

constexpr float kHeaderHeight = 34;
constexpr float kTabsHeight = 44;
constexpr ImGuiWindowFlags kPanel = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A panel at `min` of `size`, filled, with an inner margin; returns its
// inner area. End it with ImGui::End().
ImRect begin_panel(const char* id, ImVec2 min, ImVec2 size, Color fill, ImVec2 margin) {
  ImGui::SetNextWindowPos(min);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.im());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin(id, nullptr, kPanel);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  return ImRect(ImVec2(min.x + margin.x, min.y + margin.y), ImVec2(min.x + size.x - margin.x, min.y + size.y - margin.y));
}

}  // namespace

void App::ui(Frame& frame) {
  const Palette p = palette(settings.theme == settings::Theme::Dark);
  const bool call_shown = !call_view.idle();
  const bool header = call_shown || page != Page::SignIn;
  const bool tabs = header && !call_shown;
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  float top = 0, bottom = display.y;
  if (header) {
    const ImRect area = begin_panel("header", ImVec2(0, 0), ImVec2(display.x, kHeaderHeight), p.background, ImVec2(12, 0));
    header_bar(*this, p, frame, area);
    ImGui::End();
    top = kHeaderHeight;
  }
  if (tabs) {
    const ImRect area =
        begin_panel("tabs", ImVec2(0, display.y - kTabsHeight), ImVec2(display.x, kTabsHeight), p.surface, ImVec2(0, 0));
    tab_bar(*this, p, frame, area);
    ImGui::End();
    bottom = display.y - kTabsHeight;
  }
  const ImRect area = begin_panel("central", ImVec2(0, top), ImVec2(display.x, bottom - top), p.background, ImVec2(12, 6));
  if (!call_shown && page == Page::Account)
    account_page(*this, p, frame);
  else
    show_page(*this, p, frame, area, call_shown);
  ImGui::End();
}

}  // namespace zp::gui::app
