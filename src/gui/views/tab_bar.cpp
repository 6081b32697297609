/*
 * Draws the tabs of kTabs as equal cells across the panel, each with an icon and a label, and
 * reads their clicks. A cell takes its colour from app.page, and a click writes app.page. Dial and
 * Account need a further step on entry, done right after that change.
 */
#include "gui/views/tab_bar.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/paint.h"

#include <fmt/format.h>

#include <numbers>

namespace zp::gui {

namespace {

using app::Page;

constexpr float kIconY = 15;
constexpr float kLabelY = 31;
constexpr float kLabelSize = 10;
constexpr float kLine = 1.5f;

struct Tab {
  Page page;
  const char* label;
};
// The order here is the order from left to right. The loop and the cell width in tab_bar count on
// exactly four entries.
constexpr Tab kTabs[] = {{Page::Dial, "Dial"}, {Page::Recent, "Recent"}, {Page::Account, "Account"}, {Page::Log, "Log"}};

void keypad_icon(ImDrawList* draw, ImVec2 c, Color color) {
  for (int row = -1; row <= 1; ++row)
    for (int col = -1; col <= 1; ++col) draw->AddCircleFilled(ImVec2(c.x + 4.5f * col, c.y + 4.5f * row), 1.05f, color.im());
}

void person_icon(ImDrawList* draw, ImVec2 c, Color color) {
  draw->AddCircle(ImVec2(c.x, c.y - 2.4f), 2.55f, color.im(), 0, kLine);
  // With y growing downwards, pi to 2 pi is the upper half of the circle. Its top lies 6.3 - 5.1 =
  // 1.2 below the centre, just under the head, which ends at 0.15.
  const auto shoulders = glyphs::arc_points(ImVec2(c.x, c.y + 6.3f), 5.1f, std::numbers::pi_v<float>,
                                            2 * std::numbers::pi_v<float>, 16);
  draw->AddPolyline(shoulders.data(), static_cast<int>(shoulders.size()), color.im(), ImDrawFlags_None, kLine);
}

void log_icon(ImDrawList* draw, ImVec2 c, Color color) {
  draw->AddLine(ImVec2(c.x - 5.4f, c.y - 3.6f), ImVec2(c.x + 5.4f, c.y - 3.6f), color.im(), kLine);
  draw->AddLine(ImVec2(c.x - 5.4f, c.y), ImVec2(c.x + 5.4f, c.y), color.im(), kLine);
  draw->AddLine(ImVec2(c.x - 5.4f, c.y + 3.6f), ImVec2(c.x + 1.2f, c.y + 3.6f), color.im(), kLine);
}

}  // namespace

void tab_bar(app::App& app, const Palette& p, app::Frame& frame, const ImRect& panel) {
  (void)frame;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float x0 = panel.Min.x, y0 = panel.Min.y;
  draw->AddLine(ImVec2(x0, y0), ImVec2(panel.Max.x, y0), p.border.im(), 1.0f);
  const float w = panel.GetWidth() / 4;
  for (int i = 0; i < 4; ++i) {
    const Tab& tab = kTabs[i];
    const ImRect rect(ImVec2(x0 + w * i, y0), ImVec2(x0 + w * (i + 1), panel.Max.y));
    const std::string id = fmt::format("tab{}", i);
    const Response r = interact(id.c_str(), rect);
    const bool selected = app.page == tab.page;
    // The selected tab keeps the accent colour even under the pointer.
    const Color color = selected ? p.accent : r.hovered ? p.text : p.weak_text;
    const float cx = rect.GetCenter().x;
    // Drawn after the border line so that the marker, 28 wide and 2 high, covers it.
    if (selected) draw->AddRectFilled(ImVec2(cx - 14, y0), ImVec2(cx + 14, y0 + 2), p.accent.im(), 1);
    const ImVec2 icon(cx, y0 + kIconY);
    switch (tab.page) {
      case Page::Dial: keypad_icon(draw, icon, color); break;
      case Page::Recent: glyphs::clock(draw, color, icon, 15); break;
      case Page::Account: person_icon(draw, icon, color); break;
      default: log_icon(draw, icon, color); break;
    }
    paint_text(draw, ImVec2(cx, y0 + kLabelY), kCenter, tab.label, kLabelSize, color);
    pointing_hand_if(r.hovered);
    if (!r.clicked) continue;
    // This tab is already painted, so it shows as selected from the next frame. A click on the
    // current tab also gets here: Dial takes the focus again and Account asks for the devices
    // again.
    app.page = tab.page;
    // The dial field takes the keyboard; the Audio section shows fresh
    // device lists.
    if (tab.page == Page::Dial) app.focus_field = true;
    if (tab.page == Page::Account) app.send(app::UaCommand{app::UaCommand::ListDevices{}});
  }
}

}  // namespace zp::gui
