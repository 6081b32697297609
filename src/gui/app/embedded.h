// Files the program holds as bytes, turned into arrays at build time
// (cmake/embed.cmake): the DejaVu fonts and the window icon.
#pragma once

#include <cstddef>
#include <span>

namespace zp::gui::embedded {

extern const unsigned char dejavu_sans[];
extern const std::size_t dejavu_sans_size;
extern const unsigned char dejavu_sans_mono[];
extern const std::size_t dejavu_sans_mono_size;
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;

inline std::span<const unsigned char> sans() { return {dejavu_sans, dejavu_sans_size}; }
inline std::span<const unsigned char> sans_mono() { return {dejavu_sans_mono, dejavu_sans_mono_size}; }
inline std::span<const unsigned char> icon_png() { return {window_icon_png, window_icon_png_size}; }

}  // namespace zp::gui::embedded
