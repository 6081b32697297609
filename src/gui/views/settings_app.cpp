/*
 * Edits the application's settings in place through a two-column grid and paints the log caption
 * below it. Only the startup switch triggers an action here; the other controls just change the
 * stored value.
 */
#include "gui/views/settings_app.h"

#include "gui/views/elide.h"
#include "gui/views/paint.h"
#include "gui/views/settings_controls.h"

#include <imgui.h>

namespace zp::gui {
namespace {

constexpr float kCaptionHeight = 16;
constexpr float kCaptionSize = 11;

}  // namespace

// Works from the path of app.log_file, so the folder can be shown even while logging is off.
std::string log_caption(const app::App& app) {
  const auto& path = app.log_file.path;
  return path_text(app.settings.log_to_file ? path : path.parent_path());
}

void app_section(app::App& app, const Palette& p, float page_width, float field) {
  settings::Settings& s = app.settings;
  begin_settings_grid("set_app");
  grid_label(p, "Theme");
  choice_combo("theme", s.theme, kThemeLabels, field);
  // The checkbox carries its own text, so the label beside it stays empty.
  grid_label(p, "");
  ImGui::Checkbox("Sounds", &s.sounds);
  grid_label(p, "");
  // Called only in the frame of the change, after the new value is stored.
  if (ImGui::Checkbox("Run at startup", &s.run_at_startup)) app.apply_run_at_startup();
  grid_label(p, "");
  ImGui::Checkbox("Bring to front on call", &s.bring_to_front);
  grid_label(p, "");
  ImGui::Checkbox("Log file", &s.log_to_file);
  grid_label(p, "Updates");
  choice_combo("updates", s.update_check, kUpdateLabels, field);
  end_settings_grid();

  space(6);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Painted text takes no room in the layout, so the caption's line is reserved first.
  ImGui::Dummy(ImVec2(page_width, kCaptionHeight));
  paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + kCaptionHeight / 2), kLeftCenter,
             elide_text(log_caption(app), kCaptionSize, page_width), kCaptionSize, p.weak_text);
}

}  // namespace zp::gui
