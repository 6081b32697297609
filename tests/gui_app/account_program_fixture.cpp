#include "gui_app/account_program_fixture.h"

#include "support/command.h"
#include "support/wait_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

namespace zp::gui::app::test {

namespace {

using namespace std::chrono_literals;

// The page's left edge and width; the account list's row and the form's
// first row (centres).
constexpr int kLeft = 12, kWidth = 276, kListY = 107, kFormY = 145, kFieldX = kLeft + 86 + 20;
// The tab bar's top edge, where the selected tab's mark lies.
constexpr int kTabsTop = 496;
// What a busy machine may take to show what an input did; only a fault
// takes longer.
constexpr auto kShowLimit = 20s;

// A combo box's list, under the box at y: 8 of margin, rows 13 high and 6
// apart. The selection's fill reaches 3 above a row's text; 2 above it lies
// in the fill and above any letter.
int list_row(int y, int entry) { return y + 13 + 8 + 19 * entry + 7; }
int list_row_fill(int y, int entry) { return y + 13 + 8 + 19 * entry - 2; }
int list_margin(int y) { return y + 13 + 3; }

}  // namespace

void AccountScreen::open() {
  p_.click(187, 518);
  EXPECT_TRUE(zp::test::wait_until([&] { return tab_marked(187); }, kShowLimit)) << "no Account page";
}

void AccountScreen::account_segment() { p_.click(kLeft + kWidth / 4, 61); }

void AccountScreen::settings(int section) {
  p_.click(kLeft + 3 * kWidth / 4, 61);
  p_.click(kLeft + static_cast<int>(kWidth / 5.0 * (section + 0.5)), kListY);
}

void AccountScreen::add_account(bool preset) {
  // The menu ends at the button's right edge, two buttons one above the other.
  const int x = kLeft + kWidth - 68 + 4 + 26 - 30;
  const int y = kListY + 13 + 2 + 8 + 13 + (preset ? 0 : 32);
  const std::string before = p_.pixel(x, y);
  p_.click(kLeft + kWidth - 68 + 4 + 13, kListY);
  EXPECT_TRUE(zp::test::wait_until([&] { return p_.pixel(x, y) != before; }, kShowLimit)) << "no menu";
  p_.click(x, y);
}

void AccountScreen::press_delete() { p_.click(kLeft + kWidth - 68 + 4 + 26 + 4 + 10, kListY); }

void AccountScreen::pick_profile(int index) { choose_at(kLeft + 60, kListY, index); }

void AccountScreen::retype_form(int row, const std::string& text) {
  retype(kFieldX, kFormY + 32 * row, text, row != 3);  // row 3 hides what it holds
}

void AccountScreen::click_form_check(int row) { p_.click(kLeft + 86 + 13, kFormY + 32 * row); }

void AccountScreen::retype_at(int x, int y, const std::string& text) { retype(x, y, text, true); }

void AccountScreen::retype(int x, int y, const std::string& text, bool readable) {
  p_.click(x, y);
  p_.key("ctrl+a");
  p_.key("BackSpace");
  if (readable) {
    p_.type(text);
    EXPECT_EQ(p_.field_text(), text) << "what the field at " << x << "," << y << " holds";
  } else {
    // A password field lets nothing be copied: its dots are counted instead,
    // near the text colour of the theme (the dark one has a dark page); they
    // are small, and smoothed.
    const char* text_colour = p_.pixel(5, 300) == "#121417" ? "#e8eaed" : "#1b1e23";
    const auto dots = [&] { return p_.count_colour(x - 20, y - 6, 120, 12, text_colour, 100); };
    const std::size_t empty = dots();
    p_.type(text);
    if (!text.empty()) {
      EXPECT_TRUE(zp::test::wait_until([&] { return dots() > empty + 3 * text.size(); }, kShowLimit))
          << "no dots in the field at " << x << "," << y;
    }
  }
  p_.key("Tab");  // leaves the field without Enter
}

void AccountScreen::number_at(int x, int y, const std::string& number) {
  // A double click would do too, but only with its two clicks within 0.3 s,
  // which a busy machine does not promise.
  p_.key_down("ctrl");
  p_.click(x, y);
  p_.key_up("ctrl");
  p_.key("ctrl+a");
  p_.type(number);
  EXPECT_EQ(p_.field_text(), number) << "what the number field at " << x << "," << y << " holds";
  p_.key("Return");
}

void AccountScreen::open_list(int x, int y) {
  const std::string before = p_.pixel(x, list_margin(y));
  p_.click(x, y);
  EXPECT_TRUE(zp::test::wait_until([&] { return p_.pixel(x, list_margin(y)) != before; }, kShowLimit))
      << "no list under the box at " << x << "," << y;
}

void AccountScreen::choose_at(int x, int y, int entry) {
  open_list(x, y);
  p_.click(x, list_row(y, entry));
  // Opened again, the list marks what was chosen: its row is filled, those
  // above it are not. Chosen once more, it closes.
  open_list(x, y);
  const auto rows = p_.pixels(x, 0, 1, list_row(y, entry) + 1);
  const auto at = [&](int row) { return rows[static_cast<std::size_t>(row)]; };
  const std::string margin = at(list_margin(y));
  EXPECT_NE(at(list_row_fill(y, entry)), margin) << "entry " << entry << " is not the chosen one";
  for (int above = 0; above < entry; ++above) EXPECT_EQ(at(list_row_fill(y, above)), margin) << "entry " << above;
  p_.click(x, list_row(y, entry));
}

void AccountScreen::dial(const std::string& target) {
  p_.click(37, 518);  // the Dial tab
  // The dial page is up once its tab is marked; its field has the keyboard
  // once its outline is in the accent. Ctrl+A and Backspace then empty
  // whatever the dial text still holds.
  EXPECT_TRUE(zp::test::wait_until([&] { return tab_marked(37); }, kShowLimit)) << "no dial page";
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        return p_.count_colour(12, 48, 2, 20, kAccentDark, 40) > 0 || p_.count_colour(12, 48, 2, 20, kAccentLight, 40) > 0;
      },
      kShowLimit))
      << "the dial field has not the keyboard";
  p_.key("ctrl+a");
  p_.key("BackSpace");
  p_.type(target);
  EXPECT_EQ(p_.field_text(), target) << "what the dial field holds";
  p_.key("Return");
}

void AccountScreen::header_profile(int index) {
  const int x = kLeft + 60, y = 17 + 16 + 4 + 26 * index + 13;
  const std::string before = p_.pixel(x, y);
  p_.click(kLeft + 30, 17);
  EXPECT_TRUE(zp::test::wait_until([&] { return p_.pixel(x, y) != before; }, kShowLimit)) << "no profile menu";
  p_.click(x, y);
}

bool AccountScreen::tab_marked(int x) {
  return p_.count_colour(x - 14, kTabsTop, 28, 3, kAccentDark, 8) > 0 ||
         p_.count_colour(x - 14, kTabsTop, 28, 3, kAccentLight, 8) > 0;
}

bool AccountScreen::header_dot(const std::string& color) { return p_.count_colour(12, 13, 8, 8, color, 24) > 8; }

std::vector<std::string> AccountScreen::column(int x) {
  const auto shot = p_.screenshot("column");
  const auto out = zp::test::run_command({"convert", shot.string(), "-crop", fmt::format("1x540+{}+0", x), "+repage",
                                          "-depth", "8", "txt:-"})
                       .out;
  std::vector<std::string> colors;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find('#');
    if (line.empty() || line[0] == '#' || hash == std::string::npos) continue;
    std::string hex = line.substr(hash, 7);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    colors.push_back(hex);
  }
  return colors;
}

std::optional<int> AccountScreen::find(const std::string& color, int x, int y0, int y1, int min_length) {
  const auto colors = column(x);
  int run = 0;
  for (int y = y0; y < y1 && y < static_cast<int>(colors.size()); ++y) {
    run = colors[static_cast<std::size_t>(y)] == color ? run + 1 : 0;
    if (run == min_length) {
      int end = y;
      while (end + 1 < static_cast<int>(colors.size()) && colors[static_cast<std::size_t>(end + 1)] == color) ++end;
      return (y - min_length + 1 + end) / 2;
    }
  }
  return std::nullopt;
}

std::optional<int> AccountScreen::primary_button(bool dark) {
  // Under the selector (its top is 44), above the tab bar; the button is 32 high.
  return find(dark ? kAccentDark : kAccentLight, 40, 80, 496, 24);
}

bool AccountScreen::shows_primary(bool shown, bool dark) {
  // A click is drawn in the frame after it, and what it changed in the one
  // after that: no button then, none from the click.
  if (!shown) p_.redraw();
  return zp::test::wait_until([&] { return primary_button(dark).has_value() == shown; }, kShowLimit, 100ms);
}

bool AccountScreen::click_primary(bool dark) {
  if (!shows_primary(true, dark)) return false;
  const auto y = primary_button(dark);
  if (!y) return false;
  p_.click(40, *y);
  return true;
}

}  // namespace zp::gui::app::test
