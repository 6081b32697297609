/*
 * Draws the call history as a clipped list of two-line rows and reports a clicked row through an
 * optional choice that the caller owns. The list reads the clock and the active profile's host
 * once per frame and hands them to each row, so all visible labels share the same moment. The time
 * labels compare local calendar days, which are counted as plain day numbers from the local dates.
 * The history is changed here only by the Clear link.
 */
#include "gui/views/recent_list.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <ctime>

namespace zp::gui {

namespace {

using settings::Direction;

constexpr float kRowHeight = 42;
constexpr float kNameSize = 15;
constexpr float kSmallSize = 11;
constexpr float kTitleSize = 18;
constexpr float kTextColumn = 36;   // the arrow's share on the left
constexpr float kTimeColumn = 64;   // the time and duration column on the right

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Empty when the value does not fit time_t or when its local date cannot be represented, such as a
// year too large for tm.
std::optional<std::tm> local(std::int64_t t) {
  const auto when = static_cast<std::time_t>(t);
  if (static_cast<std::int64_t>(when) != t) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&when, &tm)) return std::nullopt;
  return tm;
}

// Days since 1970-01-01 of a calendar date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, which puts the leap day at its end: January and February
  // count as months 10 and 11 of the year before.
  y -= m <= 2;
  // Eras are blocks of 400 years; the shift by 399 makes the division round down for negative
  // years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01: that date has era 4 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// tm counts years from 1900 and months from 0, so both are shifted to calendar values first.
std::int64_t day_number(const std::tm& tm) {
  return days_from_civil(static_cast<std::int64_t>(tm.tm_year) + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                         static_cast<unsigned>(tm.tm_mday));
}

void row(const Palette& p, const settings::CallRecord& r, const std::string& host, std::int64_t now,
         std::optional<RecentChoice>& choice) {
  const float width = ImGui::GetContentRegionAvail().x;
  const Response hit = interact_here("row", ImVec2(width, kRowHeight));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float left = hit.rect.Min.x, right = hit.rect.Max.x, c = hit.rect.GetCenter().y;
  if (hit.hovered) draw->AddRectFilled(hit.rect.Min, hit.rect.Max, p.raised.im(), 8);

  const bool missed = r.direction == Direction::Missed;
  glyphs::call_arrow(draw, missed ? p.danger : p.weak_text, r.direction == Direction::Outgoing, ImVec2(left + 16, c), 16);
  // What the two side columns leave: a row 300 wide has 300 - 36 - 64 = 200 for its texts, and
  // longer ones are elided to that.
  const float text_width = width - kTextColumn - kTimeColumn;
  const std::string user = settings::user_part(r.remote);
  const bool named = r.display && !r.display->empty();  // an empty name is no name
  const std::string& name = named ? *r.display : user;
  // With a name, the lines are name and user part; without one they are user part and full remote,
  // so the upper line always holds the shorter form.
  const std::string& second = named ? user : r.remote;
  paint_text(draw, ImVec2(left + kTextColumn, c - 8), kLeftCenter, elide_text(name, kNameSize, text_width), kNameSize,
             missed ? p.danger : p.text);
  paint_text(draw, ImVec2(left + kTextColumn, c + 10), kLeftCenter, elide_text(second, kSmallSize, text_width),
             kSmallSize, p.weak_text);
  paint_text(draw, ImVec2(right - 8, c - 8), kRightCenter, history_time_label(r.started, now), kSmallSize, p.weak_text);
  if (r.duration)
    paint_text(draw, ImVec2(right - 8, c + 10), kRightCenter, duration_text(*r.duration), kSmallSize, p.weak_text);
  pointing_hand_if(hit.hovered);

  if (hit.clicked) {
    // The release of the second click of a double click calls at once.
    const bool second_click = ImGui::GetIO().MouseClickedLastCount[ImGuiMouseButton_Left] == 2;
    choice = RecentChoice{app::display_remote(r.remote, host), second_click};
  }
}

}  // namespace

void recent_header_row(const Palette& p, std::vector<settings::CallRecord>& history) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  ImGui::PushFont(fonts::proportional(kTitleSize));
  ImGui::TextUnformatted("Recent");
  ImGui::PopFont();
  const float title_height = ImGui::GetItemRectSize().y;
  if (history.empty()) return;
  // The link is placed by hand on the title's line; going back to this point afterwards makes the
  // next content start below the title.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const float link_width = fonts::text_size("Clear", kSmallSize).x + 12;
  const float link_height = fonts::text_size("Clear", kSmallSize).y + 8;
  ImGui::SetCursorScreenPos(ImVec2(right - link_width, at.y + (title_height - link_height) / 2));
  recent_clear_button(p, history);
  ImGui::SetCursorScreenPos(after);
}

void recent_clear_button(const Palette& p, std::vector<settings::CallRecord>& history) {
  if (history.empty()) return;
  // The allow list keeps the cleared numbers until it is next sent; the
  // emptied history is stored with the next save.
  if (text_button(p.text, p.accent, "Clear").clicked) history.clear();
}

// Rows are drawn in the order of app.history, without sorting. `choice` is left alone unless a row
// is clicked.
void recent_list(const app::App& app, const Palette& p, std::optional<RecentChoice>& choice) {
  const std::string host = app.active_profile().host();
  const std::int64_t now = app.clock().unix_seconds();
  // Only the rows in view are laid out and drawn.
  ImGuiListClipper clipper;
  // The height given has to match what a row advances the cursor by, the row plus the item
  // spacing; otherwise the clipper picks the wrong rows and the scroll range is off.
  clipper.Begin(static_cast<int>(app.history.size()), kRowHeight + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // Every row names its button "row", so the index keeps their ids apart.
      ImGui::PushID(i);
      row(p, app.history[static_cast<std::size_t>(i)], host, now, choice);
      ImGui::PopID();
    }
  }
}

std::string history_time_label(std::int64_t started, std::int64_t now) {
  const auto then = local(started);
  const auto today = local(now);
  if (!then || !today) return {};
  // Calendar days count, not spans of 24 hours: a call at 23:50 seen at 00:10 is one day old and
  // shows its weekday.
  const std::int64_t days = day_number(*today) - day_number(*then);
  if (days == 0) return fmt::format("{:02}:{:02}", then->tm_hour, then->tm_min);
  // Seven days back would be the same weekday as today, hence the limit of 6. Older calls, and
  // those dated after today, get day and month.
  if (days >= 1 && days <= 6) return kWeekdays[static_cast<std::size_t>(then->tm_wday)];
  return fmt::format("{:02} {}", then->tm_mday, kMonths[static_cast<std::size_t>(then->tm_mon)]);
}

// Minutes are not wrapped below an hour, as they stay under 60 there: 3599 gives 59:59, while 3725
// gives 1:02:05.
std::string duration_text(std::uint64_t s) {
  if (s < 3600) return fmt::format("{:02}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace zp::gui
