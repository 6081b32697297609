/*
 * Edits the call settings in place, as rows above, inside and below a settings grid. Auto-answer
 * and do not disturb also send a command to the user agent when toggled, so the stored value and
 * the command have to change together. Which forwarding rows appear depends on the mode chosen
 * above them.
 */
#include "gui/views/settings_calls.h"

#include "gui/views/settings_controls.h"
#include "media/recorder/file_name.h"
#include "util/text.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace zp::gui {
namespace {

using settings::ForwardSetting;

constexpr float kSecondsWidth = 56;
constexpr float kForwardSecondsRoom = 60;  // the seconds field and its gap
constexpr float kRecordingsSize = 11;

void auto_answer_row(app::App& app) {
  settings::Settings& s = app.settings;
  // The checkbox works on a copy; setting and command are both updated from it, and only in the
  // frame of a click.
  bool on = s.auto_answer;
  if (ImGui::Checkbox("Auto-answer", &on)) {
    s.auto_answer = on;
    app.send(app::UaCommand{app::UaCommand::SetAutoAnswer{on}});
  }
  ImGui::SameLine(0, kInRowGap);
  // Read after the checkbox, so a click enables or greys out the delay in the same frame. The
  // delay keeps its value while greyed out.
  ImGui::BeginDisabled(!s.auto_answer);
  number_field("auto_answer_delay", s.auto_answer_delay, 0, 120, " s", kNumberWidth);
  ImGui::EndDisabled();
}

void forward_row(settings::Settings& s, float field) {
  const bool no_answer = s.forward == ForwardSetting::NoAnswer;
  // The target gives up 60 of its width when the seconds follow it on the line: a field of 200
  // becomes 140.
  ImGui::SetNextItemWidth(no_answer ? field - kForwardSecondsRoom : field);
  ImGui::InputText("##forward_to", &s.forward_to);
  if (!no_answer) return;
  ImGui::SameLine(0, kInRowGap);
  number_field("forward_secs", s.forward_secs, 5, 120, " s", kSecondsWidth);
}

void recordings_picker(app::App& app, const Palette& p, float field) {
  std::string& dir = app.settings.record_dir;
  // A setting of blanks alone counts as unset: the row then shows the folder from
  // recordings_dir(), and the dialog gets an empty start path. The setting itself stays as it is.
  const bool set = !text::trim(dir).empty();
  path_picker_row(
      PathPicker{
          .id = "recordings",
          .path = dir,
          .shown = set ? dir : path_text(media::recorder::recordings_dir()),
          .text_size = kRecordingsSize,
          .color = p.weak_text,
          .tooltip = true,
          .request = {.kind = platform::DialogRequest::Kind::Folder,
                      .title = "Recordings folder",
                      .filter = std::nullopt,
                      .start = set ? std::string(text::trim(dir)) : std::string()},
          .dialog = app.file_dialog(),
          .on_error = [&app](const Error& e) { app.log("[ERR] file dialog: " + e.to_string()); },
      },
      field);
}

}  // namespace

void calls_section(app::App& app, const Palette& p, float field) {
  settings::Settings& s = app.settings;
  auto_answer_row(app);
  bool dnd = s.dnd;
  if (ImGui::Checkbox("Do not disturb", &dnd)) {
    s.dnd = dnd;
    app.send(app::UaCommand{app::UaCommand::SetDnd{dnd}});
  }
  ImGui::Checkbox("Call waiting", &s.call_waiting);

  space(4);
  begin_settings_grid("set_calls");
  grid_label(p, "DTMF");
  choice_combo("dtmf", s.dtmf, kDtmfLabels, field);
  grid_label(p, "Deny calls");
  choice_combo("deny", s.deny, kDenyLabels, field);
  grid_label(p, "Forward");
  choice_combo("forward", s.forward, kForwardLabels, field);
  // Tested after the combo, so the row comes and goes in the frame of the choice. Hiding it does
  // not clear the target or the seconds.
  if (s.forward != ForwardSetting::Off) {
    grid_label(p, "Forward to");
    forward_row(s, field);
  }
  grid_label(p, "Recordings");
  recordings_picker(app, p, field);
  end_settings_grid();

  ImGui::Checkbox("Record calls", &s.record_calls);
}

}  // namespace zp::gui
