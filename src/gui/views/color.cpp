/*
 * Computes new 8-bit colours from old ones and converts them for drawing. Each computed channel
 * passes through one helper that rounds and clamps it, so a result beyond 255 saturates instead of
 * wrapping.
 */
#include "gui/views/color.h"

#include <algorithm>
#include <cmath>

namespace zp::gui {
namespace {

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

std::uint8_t toward(std::uint8_t c, float target, float share) { return channel(c + (target - c) * share); }

}  // namespace

Color Color::faded(float f) const { return {channel(r * f), channel(g * f), channel(b * f), channel(a * f)}; }

Color Color::lighter() const {
  return {toward(r, 255, 0.08f), toward(g, 255, 0.08f), toward(b, 255, 0.08f), toward(a, 255, 0.08f)};
}

Color Color::darker() const {
  return {toward(r, 0, 0.12f), toward(g, 0, 0.12f), toward(b, 0, 0.12f), toward(a, 255, 0.12f)};
}

ImU32 Color::im() const {
  // Alpha divides each channel below, so zero has to leave first. Example: red 64 at alpha 128
  // gives 127.5, rounded to 128.
  if (a == 0) return 0;
  // Undo the premultiplication; a channel above alpha (not a valid
  // premultiplied colour) saturates.
  auto straight = [this](std::uint8_t c) -> ImU32 { return channel(c * 255.0f / a); };
  return IM_COL32(straight(r), straight(g), straight(b), a);
}

}  // namespace zp::gui
