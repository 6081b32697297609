// The window's look in its two themes: the palette every view draws with,
// and the ImGui style set from it.
#pragma once

#include "gui/views/color.h"

namespace zp::gui {

// The colour roles of a theme. Built every frame and handed to the views by
// reference; every colour is opaque.
struct Palette {
  Color background;  // window background, header and central area
  Color surface;     // tab bar, menus, widget fill
  Color raised;      // hover fill
  Color sunken;      // pressed widgets
  Color border;      // lines and outlines
  Color text;        // normal text
  Color weak_text;   // secondary text
  Color accent;      // selected tab, links, selection
  Color success;     // registered state, call and answer
  Color danger;      // failures, notices, hang-up and decline
  Color warning;     // registering, do-not-disturb
  Color on_accent;   // text and glyphs on coloured fills
  bool dark = false;
};

Palette light_palette();
Palette dark_palette();
inline Palette palette(bool dark) { return dark ? dark_palette() : light_palette(); }

// Sizes the views give ImGui widgets themselves, as ImGui's style has no
// per-kind widths or heights.
inline constexpr float kInteractHeight = 26;  // least height of an interactive widget
inline constexpr float kSliderWidth = 160;
inline constexpr float kComboWidth = 180;
inline constexpr float kCornerRadius = 8;

// Sets ImGui's style (colours, spacing, corner radius, default font) for
// the palette's theme. Call it outside a frame or at its start, when the
// theme changes.
void apply_theme(const Palette& palette);

}  // namespace zp::gui
