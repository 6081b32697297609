// Colours as the views compute with them: 8-bit RGBA with the colour
// channels premultiplied by alpha, so that fading a colour is one
// multiplication of all four channels. ImGui draws with straight alpha:
// im() converts once, where a colour is handed to ImGui.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace zp::gui {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  // Opaque, from 0xRRGGBB.
  static constexpr Color hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
  }

  // Every channel, alpha included, times f, to the nearest integer (0..255).
  [[nodiscard]] Color faded(float f) const;
  // Every channel moved 8 % toward 255.
  [[nodiscard]] Color lighter() const;
  // The colour channels moved 12 % toward 0, the alpha 12 % toward 255.
  [[nodiscard]] Color darker() const;

  // ImGui's packed straight-alpha colour; fully transparent gives 0.
  [[nodiscard]] ImU32 im() const;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace zp::gui
