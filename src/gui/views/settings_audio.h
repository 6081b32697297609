// Settings, Audio: the microphone, speaker and ringer devices, the ringtone
// and its volume, and the four switches of the voice processing.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::gui {

void audio_section(app::App& app, const Palette& palette, float field);

// A device chooser: "Default" (the field absent) and then `names`. A stored
// name that is not in the list is still shown as it is.
void device_combo(const char* id, std::optional<std::string>& device, const std::vector<std::string>& names,
                  float width);

// What the Ringtone row shows for a setting: the file's (or folder's) own
// name, or "Default" for an empty setting and for paths that end in no
// name (the root, "..").
std::string ringtone_shown_name(std::string_view ringtone);

}  // namespace zp::gui
