// The account page of the real program, driven with xdotool at the places
// its fixed geometry gives them in the 300 × 540 window (a point is a pixel
// under Xvfb), and read back from screenshots: which rows hold a colour.
#pragma once

#include "gui_app/program_fixture.h"

#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app::test {

class AccountScreen {
 public:
  explicit AccountScreen(ProgramFixture& program) : p_(program) {}

  // The Account tab, then the Account or the Settings segment.
  void open();
  void account_segment();
  // The Settings segment with section i (Audio 0, Codecs 1, Calls 2,
  // Network 3, App 4).
  void settings(int section);

  // ---- The Account segment
  void add_account(bool preset);  // "+", then "Zemtal" or "Other provider"
  void press_delete();
  void pick_profile(int index);  // in the account list
  // Form row i (Name 0, Server 1, Username 2, Password 3, Remember 4,
  // Domain 5, Auth user 6).
  void retype_form(int row, const std::string& text);
  void click_form_check(int row);

  // ---- A settings section (rows of its grid from the section's top)
  static constexpr int kSectionTop = 134;
  static int row_y(int row, int top = kSectionTop) { return top + 32 * row + 13; }
  // Each of these sees what it entered arrive: read back from the field,
  // or from the list opened again.
  void retype_at(int x, int y, const std::string& text);
  // A number field: Ctrl and a click make it a text field, then the number
  // is typed over it.
  void number_at(int x, int y, const std::string& number);
  // A combo box at (x, y), then its entry i.
  void choose_at(int x, int y, int entry);

  // The Dial tab, `target` typed with no field focused, and Enter.
  void dial(const std::string& target);

  // The header's profile menu, then profile i.
  void header_profile(int index);

  // ---- What the window shows
  // The colour of each pixel of column x, top to bottom, "#rrggbb".
  std::vector<std::string> column(int x);
  // The middle of the first run of at least `min_length` pixels of `color`
  // in column x between y0 and y1, or none.
  std::optional<int> find(const std::string& color, int x = 150, int y0 = 0, int y1 = 496, int min_length = 20);
  // The filled button (Register or Apply) in the page, or none.
  std::optional<int> primary_button(bool dark = true);
  // Whether the filled button is shown (or not), once the frames after the
  // last input have settled, waiting up to 10 s for it.
  bool shows_primary(bool shown, bool dark = true);
  // Clicks the filled button; false when there is none.
  bool click_primary(bool dark = true);
  // The tab bar marks the tab around x as selected.
  bool tab_marked(int x);
  // The header's dot is of this colour.
  bool header_dot(const std::string& color);

 private:
  void retype(int x, int y, const std::string& text, bool readable);
  // Opens the list of the combo box at (x, y), seen under it.
  void open_list(int x, int y);
  ProgramFixture& p_;
};

// The accent of each theme.
inline constexpr const char* kAccentDark = "#3b82f6";
inline constexpr const char* kAccentLight = "#2563eb";

}  // namespace zp::gui::app::test
