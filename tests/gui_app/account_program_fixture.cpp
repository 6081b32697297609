#include "gui_app/account_program_fixture.h"

#include "support/command.h"
#include "support/wait_until.h"

#include <fmt/format.h>

#include <sstream>
#include <thread>

namespace zp::gui::app::test {

namespace {

using namespace std::chrono_literals;

// The page's left edge and width; the account list's row and the form's
// first row (centres).
constexpr int kLeft = 12, kWidth = 276, kListY = 107, kFormY = 145, kFieldX = kLeft + 86 + 20;

}  // namespace

void AccountScreen::open() {
  p_.click(187, 518);
  std::this_thread::sleep_for(200ms);
}

void AccountScreen::account_segment() { p_.click(kLeft + kWidth / 4, 61); }

void AccountScreen::settings(int section) {
  p_.click(kLeft + 3 * kWidth / 4, 61);
  p_.click(kLeft + static_cast<int>(kWidth / 5.0 * (section + 0.5)), kListY);
}

void AccountScreen::add_account(bool preset) {
  p_.click(kLeft + kWidth - 68 + 4 + 13, kListY);
  std::this_thread::sleep_for(200ms);
  // The menu ends at the button's right edge, two buttons one above the other.
  p_.click(kLeft + kWidth - 68 + 4 + 26 - 30, kListY + 13 + 2 + 8 + 13 + (preset ? 0 : 32));
}

void AccountScreen::press_delete() { p_.click(kLeft + kWidth - 68 + 4 + 26 + 4 + 10, kListY); }

void AccountScreen::pick_profile(int index) { choose_at(kLeft + 60, kListY, index); }

void AccountScreen::retype_form(int row, const std::string& text) { retype_at(kFieldX, kFormY + 32 * row, text); }

void AccountScreen::click_form_check(int row) { p_.click(kLeft + 86 + 13, kFormY + 32 * row); }

void AccountScreen::retype_at(int x, int y, const std::string& text) {
  p_.click(x, y);
  p_.key("ctrl+a");
  p_.key("BackSpace");
  if (!text.empty()) p_.type(text);
  p_.key("Tab");  // leaves the field without Enter
}

void AccountScreen::number_at(int x, int y, const std::string& number) {
  std::this_thread::sleep_for(400ms);  // no double click with an earlier click
  p_.move_mouse(x, y);
  zp::test::run_command({"env", "DISPLAY=" + p_.display(), "xdotool", "click", "--repeat", "2", "--delay", "60", "1"});
  std::this_thread::sleep_for(200ms);
  p_.key("ctrl+a");
  p_.type(number);
  p_.key("Return");
}

void AccountScreen::choose_at(int x, int y, int entry) {
  p_.click(x, y);
  std::this_thread::sleep_for(200ms);
  // The list opens under the box: 8 of margin, rows 13 high and 6 apart.
  p_.click(x, y + 13 + 8 + 19 * entry + 7);
}

void AccountScreen::dial(const std::string& target) {
  p_.click(37, 518);  // the Dial tab
  // The dial page is up once its tab is marked in the accent (a busy machine
  // draws the frames late); its field then has the keyboard, in which
  // Ctrl+A and Backspace empty whatever the dial text still holds.
  zp::test::wait_until(
      [&] {
        return p_.count_colour(37 - 14, 496, 28, 3, kAccentDark, 8) > 0 ||
               p_.count_colour(37 - 14, 496, 28, 3, kAccentLight, 8) > 0;
      },
      10s);
  std::this_thread::sleep_for(300ms);  // the frame in which the field takes the keyboard
  p_.key("ctrl+a");
  p_.key("BackSpace");
  p_.type(target);
  p_.key("Return");
}

void AccountScreen::header_profile(int index) {
  p_.click(kLeft + 30, 17);
  std::this_thread::sleep_for(200ms);
  p_.click(kLeft + 60, 17 + 16 + 4 + 26 * index + 13);
}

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
  std::this_thread::sleep_for(300ms);
  return zp::test::wait_until([&] { return primary_button(dark).has_value() == shown; }, 10s, 100ms);
}

bool AccountScreen::click_primary(bool dark) {
  if (!shows_primary(true, dark)) return false;
  const auto y = primary_button(dark);
  if (!y) return false;
  p_.click(40, *y);
  return true;
}

}  // namespace zp::gui::app::test
