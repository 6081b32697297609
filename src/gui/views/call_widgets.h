// Widgets the in-call panel and the pages share: the telephone keypad, the
// speaker and microphone sliders, the filled and the outlined action
// button, and the round coloured button of the call screens. Each draws one
// frame where it is told to and returns what the pointer did; the sliders
// also change the application's volumes and flags.
#pragma once

#include "gui/app/app.h"
#include "gui/views/paint.h"
#include "gui/views/theme.h"

#include <array>
#include <string>
#include <string_view>

namespace zp::gui {

// ---- Keypad

struct KeypadKey {
  std::string_view label;
  Response response;
};
using KeypadResponses = std::array<KeypadKey, 12>;

inline constexpr float kKeypadGap = 5;

// The whole grid for keys of w x h: 3 w + 10 wide, 4 h + 15 high.
ImVec2 keypad_size(float w, float h);
// Key `index` (0 to 11, three a row) of a grid centred between `left` and
// `right` that starts at `top`.
ImRect keypad_key_rect(float left, float right, float top, float w, float h, int index);

// The twelve keys, each sensing clicks and drags under `id` and its index;
// their labels and responses in grid order.
KeypadResponses keypad_grid(const Palette& palette, std::string_view id, float left, float right, float top, float w,
                            float h);

// ---- Volume sliders

inline constexpr float kVolumeMax = 1.5f;

// The volume a pointer at `x` sets on a track from `tl` to `tr`: 0.00 to
// 1.50 in hundredths.
float volume_at(float x, float tl, float tr);
// Where the fill of volume `v` ends on that track (clamped to it).
float volume_fill_x(float v, float tl, float tr);
// The slider's tooltip: "150%".
std::string volume_percent_text(float v);

// The speaker row and the microphone row at the layout cursor, `width` wide,
// 24 high each, apart by the current vertical item spacing. Dragging sets
// the settings' volumes, the icons switch the speaker off and (in a
// connected call) mute; the gains of app.controls follow the settings.
void volume_sliders(app::App& app, const Palette& palette, float width);

// ---- Buttons

inline constexpr float kButtonHeight = 32;

// A filled accent button, `width` x 32, at the layout cursor. Disabled, it
// is faded and only senses hovering.
Response primary_button(const Palette& palette, std::string_view text, bool enabled, float width);

// An outlined button, `width` x 32, at the layout cursor, filled with
// `hover_fill` under the pointer.
Response outline_button(Color hover_fill, Color outline, std::string_view text, float width, Color text_color);

// A coloured disc of `radius` at `centre` sensing the square around it:
// 2 smaller and darker while held, lighter while hovered. Disabled, it is
// `fill` faded by 0.35 and senses nothing. The caller paints its glyph.
Response round_button(const char* id, ImVec2 centre, float radius, Color fill, bool enabled = true);

}  // namespace zp::gui
