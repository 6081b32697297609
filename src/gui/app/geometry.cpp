/*
 * Converts window geometry to and from a line of four integers and decides whether a remembered
 * one still fits the limits and the connected monitors.
 */
#include "gui/app/geometry.h"

#include "util/text.h"

#include <charconv>
#include <fmt/format.h>

namespace zp::gui::app {
namespace {

std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it can't use, so "12px" gives 12 with end short of the
  // text; overflow shows in ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr int kGrip = 40;

}  // namespace

std::string format_geometry(const Geometry& g) { return fmt::format("{} {} {} {}", g.x, g.y, g.width, g.height); }

std::optional<Geometry> parse_geometry(std::string_view text) {
  const auto fields = text::split_space(text);
  if (fields.size() != 4) return std::nullopt;
  int v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = parse_int(fields[static_cast<std::size_t>(i)]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Geometry{v[0], v[1], v[2], v[3]};
}

bool can_restore(const Geometry& g, std::span<const ScreenRect> monitors, Size min, Size max) {
  if (g.width < min.width || g.width > max.width || g.height < min.height || g.height > max.height) return false;
  // The grip must fit on a single monitor: with one spanning x 0 to 1920, x = 1880 passes and 1881
  // fails.
  for (const ScreenRect& m : monitors)
    if (g.x >= m.x && g.y >= m.y && g.x + kGrip <= m.x + m.width && g.y + kGrip <= m.y + m.height) return true;
  return false;
}

}  // namespace zp::gui::app
