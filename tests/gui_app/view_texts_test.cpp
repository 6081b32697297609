// What the window says, read back from the glyphs it drew: the call views,
// the header and the window's frame (which panels show, the dial field's
// menu and its empty history), each a table of states and the texts, places,
// sizes and colours they draw.
#include "gui_app/view_fixture.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using gui::test::drawn_texts;
using gui::test::drawn_windows;
using gui::test::DrawnText;
using gui::test::find_text;
using gui::test::texts_of;
using test::signed_in;
using test::ViewFixture;
using testing::ElementsAre;
using testing::ElementsAreArray;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

using Role = Color Palette::*;

// One line a view draws: its text, the middle of its box, size and colour.
struct Line {
  std::string text;
  // In window coordinates, so a view's own offsets have to be added to the top of its area.
  ImVec2 center;
  float size;
  // A pointer to a Palette member, not a colour, so one table serves whatever palette the
  // fixture's theme selects.
  Role color;
  // Set for a line that another window draws, such as the profile menu opened from the header.
  std::string window = "";  // none: the view's own
};

// Compares what `window` drew of `line` with it; a middle's x below 0 is
// not compared.
void expect_line(const std::vector<DrawnText>& texts, const Line& line, const Palette& p, const std::string& window) {
  SCOPED_TRACE(line.text);
  const DrawnText* t = find_text(texts, line.text, line.window.empty() ? window : line.window);
  // A failed ASSERT leaves only this function, so the caller goes on to its other lines; it also
  // keeps the null pointer from being used below.
  ASSERT_NE(t, nullptr) << "not drawn";
  if (line.center.x >= 0) {
    EXPECT_NEAR(t->center().x, line.center.x, 1.0f);
  }
  EXPECT_NEAR(t->center().y, line.center.y, 1.0f);
  // Positions may be off by a pixel from rounding, but the font size has to match almost exactly
  // and the colour bit for bit.
  EXPECT_NEAR(t->size, line.size, 0.01f);
  EXPECT_EQ(t->color, (p.*line.color).im());
}

void incoming(ViewFixture& v, const std::string& remote, std::optional<std::string> display) {
  v.fx().ua(UaEvent{UaEvent::Incoming{remote, std::move(display)}});
}

// The call is connected by its event, without a click on Answer. Connected carries only the
// address, so the name Bob Smith that the views show afterwards has to be kept from the incoming
// call.
void connect_bob(ViewFixture& v) {
  incoming(v, "sip:bob@pbx.example.com", "Bob Smith");
  v.fx().call(CallState{CallState::Connected{"sip:bob@pbx.example.com"}});
}

// ---- The call views

TEST(ViewTexts, CallViewsSayWhoAndHowTheCallStands) {
  // A call fills the window below the header: the area runs from (12, 40)
  // to (288, 534), its middle at x 150.
  constexpr float kTop = 40, kMiddle = 150;
  struct Case {
    const char* name;
    // Brings a fresh, already registered window into the state; the frames that are checked are
    // drawn after it returns.
    std::function<void(ViewFixture&)> to;
    // Compared as a whole, so a text too many, one missing or a changed drawing order fails the
    // case.
    std::vector<std::string> texts;  // all the central area draws, in order
    // Only the lines whose place, size or colour matter for this state; the others are checked by
    // their text alone.
    std::vector<Line> lines;
  };
  const std::vector<Case> cases = {
      {"dialing",
       [](ViewFixture& v) { v.fx().call(CallState{CallState::Dialing{"sip:201@pbx.example.com"}}); },
       {"201", "sip:201@pbx.example.com", "Calling"},
       {{"201", {kMiddle, kTop + 20}, 20, &Palette::text},
        {"sip:201@pbx.example.com", {kMiddle, kTop + 42}, 11, &Palette::weak_text},
        {"Calling", {kMiddle, kTop + 64}, 14, &Palette::weak_text}}},
      {"ringing",
       [](ViewFixture& v) {
         // A bare number has no user part to split off, so name and address are both drawn as 202.
         v.fx().call(CallState{CallState::Dialing{"202"}});
         v.fx().call(CallState{CallState::Ringing{}});
       },
       {"202", "202", "Ringing"},
       {{"Ringing", {kMiddle, kTop + 64}, 14, &Palette::weak_text}}},
      {"early media",
       [](ViewFixture& v) {
         v.fx().call(CallState{CallState::Dialing{"202"}});
         v.fx().call(CallState{CallState::Progress{}});
       },
       {"202", "202", "Progress"},
       {{"Progress", {kMiddle, kTop + 64}, 14, &Palette::weak_text}}},
      {"connected",
       [](ViewFixture& v) {
         connect_bob(v);
         // The timer counts from Connected on the test's clock, so 7 seconds read exactly 0:07
         // however many frames are drawn.
         v.fx().advance(7s);
       },
       {"Bob Smith", "sip:bob@pbx.example.com", "0:07", "Mute", "Keypad", "Hold", "Transfer", "Record", "Speaker"},
       {{"Bob Smith", {kMiddle, kTop + 20}, 20, &Palette::text},
        {"sip:bob@pbx.example.com", {kMiddle, kTop + 42}, 11, &Palette::weak_text},
        {"0:07", {kMiddle, kTop + 64}, 15, &Palette::text},
        {"Mute", {kMiddle - 84, kTop + 126 + 27}, 11, &Palette::weak_text},
        {"Speaker", {kMiddle + 84, kTop + 200 + 27}, 11, &Palette::weak_text}}},
      {"muted and held an hour in",
       [](ViewFixture& v) {
         connect_bob(v);
         // Clicks the round button itself, at (66, 166); its caption is centred 27 below, at y
         // 193. The caption then changes to Unmute and takes the accent colour.
         v.click(ImVec2(kMiddle - 84, kTop + 126));  // Mute
         v.fx().ua(UaEvent{UaEvent::Hold{true}});
         // The time goes on while the call is held, and from 3600 seconds on it has an hours part:
         // 1:00:00.
         v.fx().advance(3600s);
       },
       {"Bob Smith", "sip:bob@pbx.example.com", "On hold  1:00:00", "Unmute", "Keypad", "Resume", "Transfer", "Record",
        "Speaker"},
       {{"On hold  1:00:00", {kMiddle, kTop + 64}, 15, &Palette::warning},
        {"Unmute", {kMiddle - 84, kTop + 126 + 27}, 11, &Palette::accent},
        {"Resume", {kMiddle + 84, kTop + 126 + 27}, 11, &Palette::accent}}},
      {"a waiting call",
       [](ViewFixture& v) {
         connect_bob(v);
         // A second caller during the call adds a row of its own between the timer and the
         // buttons; the first call's texts stay as they were.
         v.fx().ua(UaEvent{UaEvent::Waiting{"sip:carol@pbx.example.com", std::nullopt}});
       },
       {"Bob Smith", "sip:bob@pbx.example.com", "0:00", "carol", "Answer", "Reject", "Mute", "Keypad", "Hold",
        "Transfer", "Record", "Speaker"},
       {{"carol", {-1, kTop + 87}, 11, &Palette::text}}},
      {"ended by a failure",
       [](ViewFixture& v) {
         v.fx().call(CallState{CallState::Dialing{"sip:203@pbx.example.com"}});
         // The status is added in brackets, giving Busy Here (486). The clock is not advanced
         // afterwards, so the end banner is still up when the texts are read.
         v.fx().call(CallState{CallState::Ended{"Busy Here", 486}});
       },
       {"203", "sip:203@pbx.example.com", "Busy Here (486)"},
       {{"Busy Here (486)", {kMiddle, kTop + 64}, 14, &Palette::danger}}},
      {"incoming with a display name",
       [](ViewFixture& v) { incoming(v, "sip:bob@pbx.example.com;transport=tcp", "Bob Smith"); },
       {"Incoming call", "Bob Smith", "sip:bob@pbx.example.com;transport=tcp", "Decline", "Answer"},
       {{"Incoming call", {kMiddle, kTop + 22}, 11, &Palette::weak_text},
        {"Bob Smith", {kMiddle, kTop + 50}, 22, &Palette::text},
        {"sip:bob@pbx.example.com;transport=tcp", {kMiddle, kTop + 76}, 11, &Palette::weak_text},
        {"Decline", {kMiddle - 64, 534 - 56 + 38}, 11, &Palette::weak_text},
        {"Answer", {kMiddle + 64, 534 - 56 + 38}, 11, &Palette::weak_text}}},
      {"incoming without one",
       [](ViewFixture& v) { incoming(v, "sip:100@pbx.example.com;transport=tcp", std::nullopt); },
       {"Incoming call", "100", "sip:100@pbx.example.com;transport=tcp", "Decline", "Answer"},
       {{"100", {kMiddle, kTop + 50}, 22, &Palette::text}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so that no call, mute or hold is carried over from the one
    // before.
    ViewFixture v(test::Given{signed_in(), {}, "secret"});
    v.fx().registered();
    c.to(v);
    v.frames(2);
    const auto texts = drawn_texts();
    EXPECT_THAT(texts_of(texts, "central"), ElementsAreArray(c.texts));
    for (const Line& line : c.lines) expect_line(texts, line, v.palette(), "central");
  }
}

// ---- The header

settings::Settings accounts(std::vector<std::pair<std::string, std::string>> names_and_users) {
  settings::Settings s;
  for (auto& [name, user] : names_and_users) {
    settings::Profile p = settings::Profile::custom();
    p.name = name;
    // An empty user also leaves the server empty; the header shows such a profile as No account.
    p.server = user.empty() ? "" : "pbx.example.com";
    p.username = user;
    p.remember_password = true;
    s.profiles.push_back(p);
  }
  s.onboarded = true;
  return s;
}

TEST(ViewTexts, TheHeaderNamesTheAccountAndItsState) {
  // The header's inner area runs from x 12 to 288; its middle is at y 17.
  constexpr float kLeft = 12, kRight = 288, kMiddle = 17;
  const std::string long_name = "The account with a name far too long for the header";
  struct Case {
    const char* name;
    settings::Settings settings;
    std::function<void(ViewFixture&)> to;
    // The order matters beyond the comparison: the checks at the end of the loop take front() as
    // the status and back() as the label.
    std::vector<std::string> texts;  // the header's, in order: the status first, the label last
    std::vector<Line> lines = {};
    // Empty by default and compared in every case, so the cases without it also check that the
    // menu is closed.
    std::vector<std::string> menu = {};  // the profile menu's, when it is open
  };
  const std::vector<Case> cases = {
      {"no account", accounts({{"", ""}}), [](ViewFixture&) {}, {"Offline", "No account"},
       {{"Offline", {-1, kMiddle}, 11, &Palette::weak_text}, {"No account", {-1, kMiddle}, 13, &Palette::weak_text}}},
      {"offline", accounts({{"Work", "alice"}}), [](ViewFixture&) {}, {"Offline", "Work (alice)"},
       {{"Work (alice)", {-1, kMiddle}, 13, &Palette::text}}},
      {"registering", accounts({{"", "alice"}}),
       [](ViewFixture& v) { v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Registering{}}}}); },
       {"Registering", "alice@pbx.example.com"}},
      {"online with do not disturb", accounts({{"Work", "alice"}}),
       [](ViewFixture& v) {
         v.fx().registered();
         // Set directly in the settings, without a command or an event; the header picks it up in
         // the next frame.
         v.app().settings.dnd = true;
       },
       {"Online", "DND", "Work (alice)"},
       {{"Online", {-1, kMiddle}, 11, &Palette::weak_text}, {"DND", {-1, kMiddle}, 10, &Palette::on_accent}}},
      {"a failure with a status", accounts({{"Work", "alice"}}),
       [](ViewFixture& v) { v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"408 Request Timeout"}}}}); },
       {"Failed 408", "Work (alice)"}},
      {"a failure without one", accounts({{"Work", "alice"}}),
       [](ViewFixture& v) { v.fx().ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"cannot resolve x"}}}}); },
       {"Failed", "Work (alice)"}},
      {"a label too long", accounts({{long_name, "alice"}}), [](ViewFixture&) {},
       {"Offline", "The account with a name far too lo..."}},
      {"the menu of two accounts", accounts({{"Work", "alice"}, {"Home", "bob"}}),
       [](ViewFixture& v) {
         v.fx().registered();
         // Clicks on the account's label, which starts at x 26. The menu's last entry is then
         // expected at y 37 + 26 * 2 + 5 + 12 = 106, where the 2 stands for the two accounts
         // listed above it.
         v.click(ImVec2(40, kMiddle));
       },
       {"Online", "Work (alice)"},
       {{"Manage accounts", {-1, 37 + 26 * 2 + 5 + 12}, 11, &Palette::accent, "profile_menu"}},
       {"Work (alice)", "Home (bob)", "Manage accounts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture v(test::Given{c.settings, {}, "secret"});
    // Set by hand so that the header is shown whatever page the settings would open on; the
    // sign-in page has none.
    v.app().page = Page::Dial;
    c.to(v);
    v.frames(2);
    const auto texts = drawn_texts();
    EXPECT_THAT(texts_of(texts, "header"), ElementsAreArray(c.texts));
    EXPECT_THAT(texts_of(texts, "profile_menu"), ElementsAreArray(c.menu));
    for (const Line& line : c.lines) expect_line(texts, line, v.palette(), "header");
    // The status is right-aligned; the label starts 14 in and ends 18 short
    // of the leftmost item at the right (the DND pill is 5 wider than its
    // text on either side).
    const DrawnText* status = find_text(texts, c.texts.front(), "header");
    const DrawnText* label = find_text(texts, c.texts.back(), "header");
    // Null in the cases without do not disturb, which the last check allows for.
    const DrawnText* dnd = find_text(texts, "DND", "header");
    ASSERT_TRUE(status && label);
    EXPECT_NEAR(status->pos.x + status->width, kRight, 1.0f);
    EXPECT_NEAR(label->pos.x, kLeft + 14, 1.0f);
    // The gap is kept by shortening the label, as in the case with the long name. If the status
    // began at x 250 with no DND pill, the label would have to end by 232, plus half a pixel for
    // rounding.
    EXPECT_LE(label->pos.x + label->width, (dnd ? dnd->pos.x - 5 : status->pos.x) - 18 + 0.5f);
  }
}

// ---- The window's frame

TEST(ViewTexts, TheFrameShowsItsPanelsByPageAndCall) {
  struct Case {
    const char* name;
    // Without settings the App starts as on a first run, on the sign-in page.
    std::optional<settings::Settings> settings;
    std::function<void(ViewFixture&)> to;
    // The same rule as in ViewFixture::central(): a call brings up the header even over the
    // sign-in page, and it takes the tabs away on every page.
    bool header, tabs;
    // Only the windows named here have their texts compared; a case leaves out those it says
    // nothing about.
    std::vector<std::pair<std::string, std::vector<std::string>>> texts;  // by window
  };
  const std::vector<std::string> tabs = {"Dial", "Recent", "Account", "Log"};
  const std::vector<Case> cases = {
      {"the sign-in page", std::nullopt, [](ViewFixture&) {}, false, false,
       {{"central", {"Zemtal", "Username", "Password", "Remember password", "Sign in", "Other provider"}}}},
      {"a call coming in on the sign-in page", std::nullopt,
       [](ViewFixture& v) { incoming(v, "sip:bob@pbx.example.com", std::nullopt); },
       true, false,
       {{"header", {"Offline", "No account"}},
        {"central", {"Incoming call", "bob", "sip:bob@pbx.example.com", "Decline", "Answer"}}}},
      {"the dial page", signed_in(), [](ViewFixture& v) { v.fx().registered(); }, true, true,
       {{"header", {"Online", "alice@pbx.example.com"}}, {"tabs", tabs}}},
      {"calling out", signed_in(),
       [](ViewFixture& v) {
         v.fx().registered();
         v.fx().call(CallState{CallState::Dialing{"201"}});
       },
       true, false, {{"central", {"201", "201", "Calling"}}}},
      {"the end banner", signed_in(),
       [](ViewFixture& v) {
         v.fx().registered();
         v.fx().call(CallState{CallState::Dialing{"201"}});
         // There is no status here, so the banner reads Call ended without brackets.
         v.fx().call(CallState{CallState::Ended{"Call ended", std::nullopt}});
         // Together with the 1900 ms of the next case this brackets the banner's time: it is still
         // up after 1.7 s and gone after 1.9 s.
         v.fx().advance(1700ms);
       },
       true, false, {{"central", {"201", "201", "Call ended"}}}},
      {"after the end banner", signed_in(),
       [](ViewFixture& v) {
         v.fx().registered();
         v.fx().call(CallState{CallState::Dialing{"201"}});
         v.fx().call(CallState{CallState::Ended{"Call ended", std::nullopt}});
         // Once the banner is gone the call view is idle again, and the tabs come back without any
         // click.
         v.fx().advance(1900ms);
       },
       true, true, {{"tabs", tabs}}},
      {"the dial field's menu", signed_in(),
       [](ViewFixture& v) { v.click(ImVec2(150, 40 + 18), 1); }, true, true,
       {{"##Popup", {"Copy", "Paste", "Clear"}}}},
      {"the dial field's empty history", signed_in(),
       [](ViewFixture& v) { v.click(ImVec2(288 - 14, 40 + 18)); }, true, true,
       {{"history", {"No history"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The password is given only along with an account; a first run has neither.
    ViewFixture v(test::Given{c.settings, {}, c.settings ? std::optional<std::string>("secret") : std::nullopt});
    c.to(v);
    v.frames(2);
    const auto windows = drawn_windows();
    // Looks at the windows drawn in the last frame, so a panel that was shown earlier and is now
    // hidden does not count.
    const auto has = [&](const char* w) { return std::find(windows.begin(), windows.end(), w) != windows.end(); };
    EXPECT_EQ(has("header"), c.header);
    EXPECT_EQ(has("tabs"), c.tabs);
    EXPECT_TRUE(has("central"));
    const auto texts = drawn_texts();
    for (const auto& [window, expected] : c.texts) {
      SCOPED_TRACE(window);
      EXPECT_THAT(texts_of(texts, window), ElementsAreArray(expected));
    }
  }

  // The dial field's menu stands in a column, Copy on top.
  ViewFixture v(test::Given{signed_in(), {}, "secret"});
  // Button 1 is the right one, which opens the menu. The point (150, 58) is 18 below the top of
  // the central area, inside the dial field.
  v.click(ImVec2(150, 40 + 18), 1);
  v.frames(2);
  const auto texts = drawn_texts();
  const DrawnText* copy = find_text(texts, "Copy");
  const DrawnText* paste = find_text(texts, "Paste");
  const DrawnText* clear = find_text(texts, "Clear");
  // All three pointers are used below, so the test stops here if one of the texts was not drawn.
  ASSERT_TRUE(copy && paste && clear);
  // y grows downwards, so the smaller value is the higher entry.
  EXPECT_LT(copy->pos.y, paste->pos.y);
  EXPECT_LT(paste->pos.y, clear->pos.y);
  // Equal left edges tell a column from entries that are set side by side or stepped.
  EXPECT_NEAR(copy->pos.x, paste->pos.x, 1.0f);
  EXPECT_NEAR(paste->pos.x, clear->pos.x, 1.0f);
}

}  // namespace
}  // namespace zp::gui::app
