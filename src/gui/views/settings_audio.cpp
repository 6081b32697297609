/*
 * Binds the audio settings to combo boxes, a file picker, a slider and checkboxes, which write to
 * the settings in place. The device names come from the lists held by the app, and an absent
 * optional stands for the default device. The Ringtone row shows a shortened name while the full
 * path stays in the setting.
 */
#include "gui/views/settings_audio.h"

#include "gui/views/fonts.h"
#include "gui/views/settings_controls.h"
#include "util/text.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace zp::gui {
namespace {

constexpr float kRingtoneSize = 13;

// The picker gets the stored path itself next to the short name for display. The dialog starts
// from the trimmed path, and a failure in it goes to the app's log.
void ringtone_picker(app::App& app, const Palette& p, float field) {
  std::string& ringtone = app.settings.ringtone;
  path_picker_row(
      PathPicker{
          .id = "ringtone",
          .path = ringtone,
          .shown = ringtone_shown_name(ringtone),
          .text_size = kRingtoneSize,
          .color = p.text,
          .tooltip = false,
          .request = {.kind = platform::DialogRequest::Kind::File,
                      .title = "Ringtone",
                      .filter = platform::FileFilter{"WAV", {"wav"}},
                      .start = std::string(text::trim(ringtone))},
          .dialog = app.file_dialog(),
          .on_error = [&app](const Error& e) { app.log("[ERR] file dialog: " + e.to_string()); },
      },
      field);
}

// A slider from 0 to 1 and its value beside it.
void ring_volume(float& volume, float field) {
  char value[16];
  // Formatted before the slider runs, so during a drag the number is that of the frame before.
  std::snprintf(value, sizeof value, "%.2f", static_cast<double>(volume));
  // Measured on a fixed sample so that the slider keeps its width while the digits change.
  const float value_width = fonts::text_size("0.00", 13).x;
  ImGui::SetNextItemWidth(std::min(kSliderWidth, field - value_width - kInRowGap));
  // The empty format leaves the slider without a number of its own, and AlwaysClamp keeps typed
  // input between 0 and 1 too.
  ImGui::SliderFloat("##ring_volume", &volume, 0.0f, 1.0f, "", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine(0, kInRowGap);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
}

}  // namespace

void device_combo(const char* id, std::optional<std::string>& device, const std::vector<std::string>& names,
                  float width) {
  // The closed text is the stored name as it was before a choice now.
  const std::string preview = device.value_or("Default");
  const bool open = begin_combo(id, width);
  if (open) {
    // The index -1 keeps this entry apart from the names, which count from 0.
    if (combo_item(-1, "Default", !device)) device.reset();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool current = device && *device == names[i];
      // Picking the current name again writes nothing.
      if (combo_item(static_cast<int>(i), names[i], current) && !current) device = names[i];
    }
  }
  end_combo(open, preview);
}

std::string ringtone_shown_name(std::string_view ringtone) {
  std::string_view rest = text::trim(ringtone);
  // The last component that names something: "." steps are no names, and
  // trailing slashes end none.
  std::string_view last;
  // Takes components from the end until one counts: "/a/ring.wav/./" yields an empty part, then
  // ".", then "ring.wav". Each pass shortens `rest`, so a path of slashes alone runs out and
  // leaves `last` empty.
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
    if (part.empty() || part == ".") continue;
    last = part;
    break;
  }
  // The loop does stop at "..", as it is not skipped like "."; it names no file, so it is turned
  // down here.
  if (last.empty() || last == "..") return "Default";
  // A path may hold bytes that are not UTF-8, so the name is decoded leniently before it is shown.
  return text::decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(last.data()), last.size()));
}

void audio_section(app::App& app, const Palette& p, float field) {
  settings::Settings& s = app.settings;
  begin_settings_grid("set_audio");
  grid_label(p, "Microphone");
  device_combo("in_dev", s.input_device, app.input_devices, field);
  grid_label(p, "Speaker");
  device_combo("out_dev", s.output_device, app.output_devices, field);
  grid_label(p, "Ring device");
  // The ringer chooses from the same output devices as the speaker, but is stored on its own.
  device_combo("ring_dev", s.ring_device, app.output_devices, field);
  grid_label(p, "Ringtone");
  ringtone_picker(app, p, field);
  grid_label(p, "Ring volume");
  ring_volume(s.ring_volume, field);
  end_settings_grid();

  space(6);
  ImGui::Checkbox("Echo cancellation", &s.echo_cancel);
  ImGui::Checkbox("Noise suppression", &s.noise_suppress);
  ImGui::Checkbox("Automatic gain", &s.auto_gain);
  ImGui::Checkbox("Voice activity detection", &s.vad);
}

}  // namespace zp::gui
