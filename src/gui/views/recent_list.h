// The Recent page's parts: its header row with the Clear link, the list of
// history rows (direction, name or number, time, duration), and the short
// time and duration texts of a record.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui {

// What a click on a row chose: the text for the dial field, and whether to
// call it at once (the second click of a double click).
struct RecentChoice {
  std::string text;
  bool call_now = false;
};

// "Recent" at 18 on the left, the Clear link on the right, as one row at
// the layout cursor.
void recent_header_row(const Palette& palette, std::vector<settings::CallRecord>& history);
// "Clear", only while the history holds something; a click empties it.
void recent_clear_button(const Palette& palette, std::vector<settings::CallRecord>& history);

// One row per record, newest first, at the layout cursor; a clicked row
// sets `choice`.
void recent_list(const app::App& app, const Palette& palette, std::optional<RecentChoice>& choice);

// The time of a call that started at `started` (Unix seconds), seen at
// `now`, both in the local time zone: "09:05" the same day, the weekday
// ("Mon") within the last six days, else day and month ("03 Mar"). Empty
// when `started` is no representable date.
std::string history_time_label(std::int64_t started, std::int64_t now);

// How long a call lasted: 00:42, 12:34, and from an hour on 1:02:05.
std::string duration_text(std::uint64_t seconds);

}  // namespace zp::gui
