// The Recent and Log pages with the mouse: choosing and clearing history
// rows, copying and clearing the log, and the log sticking to its end.
#include "gui_app/view_fixture.h"

#include "gui/views/fonts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;
using settings::CallRecord;
using settings::Direction;
using test::signed_in;
using test::ViewFixture;
using testing::ElementsAre;
using testing::IsEmpty;

// The page in a 300 x 540 window: the central area runs from (12, 40) to
// (288, 490); the title row (18) and 4 more, then the list or the log.
constexpr float kListTop = 40 + 18 + 6 + 4;
constexpr float kRowPitch = 42 + 6;
ImVec2 row(int i) { return ImVec2(150, kListTop + kRowPitch * static_cast<float>(i) + 21); }
ImRect row_rect(int i) {
  const float top = kListTop + kRowPitch * static_cast<float>(i);
  return ImRect(ImVec2(12, top), ImVec2(288, top + 42));
}

// The links of a header row, from the right edge leftwards.
ImVec2 link(const char* text, float right) {
  const float w = fonts::text_size(text, 11).x + 12;
  return ImVec2(right - w / 2, 49);
}
float link_left(const char* text, float right) { return right - fonts::text_size(text, 11).x - 12; }

std::vector<CallRecord> some_calls() {
  return {CallRecord{Direction::Missed, "sip:100@pbx.example.com", std::nullopt, 1'800'000'000, std::nullopt},
          CallRecord{Direction::Outgoing, "sip:bob@other.example.net", std::string("Bob"), 1'800'000'000, 42},
          CallRecord{Direction::Incoming, "sip:300@pbx.example.com", std::string(50, 'W'), 1'800'000'000, 3600}};
}

class RecentView : public ::testing::Test {
 protected:
  explicit RecentView(std::vector<CallRecord> history = some_calls())
      : v(test::Given{signed_in(), std::move(history), "secret"}) {
    v.app().page = Page::Recent;
    v.frame();
    v.fx().commands();
  }
  ViewFixture v;
};

TEST_F(RecentView, AClickFillsTheDialTextAndADoubleClickCalls) {
  v.click(row(0));
  EXPECT_EQ(v.app().dial_text, "100");  // at the account's own host: the number alone
  // The dial page follows once the click cannot become a double click.
  EXPECT_EQ(v.app().page, Page::Recent);
  EXPECT_TRUE(v.ui().repaint_at());
  v.fx().advance(300ms);
  v.frame();
  EXPECT_EQ(v.app().page, Page::Dial);
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());

  v.fx().registered();
  v.app().page = Page::Recent;
  v.frame();
  v.double_click(row(1));
  EXPECT_EQ(v.app().dial_text, "sip:bob@other.example.net");  // another host: the whole address
  EXPECT_EQ(v.app().page, Page::Dial);
  EXPECT_THAT(v.fx().command_summary(), ElementsAre("Dial sip:bob@other.example.net"));
  EXPECT_FALSE(v.app().recent_page_until);
}

TEST_F(RecentView, ATabAwayForgetsAPendingClick) {
  v.click(row(0));
  v.app().page = Page::Log;
  v.frame();
  v.fx().advance(1s);
  v.app().page = Page::Recent;
  v.frame();
  EXPECT_EQ(v.app().page, Page::Recent);
}

TEST_F(RecentView, ADoubleClickDuringACallOnlyFillsTheText) {
  v.fx().registered();
  v.fx().call(ua::CallState{ua::CallState::Ended{"Hung up", std::nullopt}});  // the end banner shows
  v.fx().commands();
  v.app().call_view = CallView{CallView::Idle{}};
  v.app().page = Page::Recent;
  v.frame();
  v.app().dial_pending = true;  // a dial on its way
  v.double_click(row(1));
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());
  EXPECT_EQ(v.app().dial_text, "sip:bob@other.example.net");
}

TEST_F(RecentView, MissedCallsAreDrawnInTheDangerColour) {
  v.hover(ImVec2(150, 20));
  EXPECT_TRUE(test::drawn_in(row_rect(0), v.palette().danger.im()));
  EXPECT_FALSE(test::drawn_in(row_rect(1), v.palette().danger.im()));
  EXPECT_TRUE(test::drawn_in(row_rect(1), v.palette().text.im()));
}

TEST_F(RecentView, ALongNameStopsShortOfTheTimeColumn) {
  v.hover(ImVec2(150, 20));
  const ImRect name_line(ImVec2(12, row_rect(2).Min.y), ImVec2(288, row_rect(2).GetCenter().y));
  const ImRect time_column(ImVec2(288 - 64, name_line.Min.y), name_line.Max);
  EXPECT_TRUE(test::drawn_in(name_line, v.palette().text.im()));
  EXPECT_FALSE(test::drawn_in(time_column, v.palette().text.im()));
  EXPECT_TRUE(test::drawn_in(time_column, v.palette().weak_text.im()));  // the time label
}

TEST_F(RecentView, ClearEmptiesTheHistoryAndNoCallsShows) {
  const ImVec2 clear = link("Clear", 288);
  v.click(clear);
  EXPECT_THAT(v.app().history, IsEmpty());
  EXPECT_THAT(v.fx().command_summary(), IsEmpty());  // the allow list waits for its next sending
  v.hover(ImVec2(150, 20));
  // No Clear any more; "No calls" 24 below the title row.
  EXPECT_FALSE(test::drawn_in(ImRect(ImVec2(link_left("Clear", 288), 40), ImVec2(288, 58)), v.palette().accent.im()));
  EXPECT_TRUE(test::drawn_in(ImRect(ImVec2(100, kListTop + 24), ImVec2(200, kListTop + 24 + 16)),
                             v.palette().weak_text.im()));
}

class LogView : public ::testing::Test {
 protected:
  LogView() : v(test::Given{signed_in(), {}, "secret"}) {
    v.app().page = Page::Log;
    v.frame();
  }
  ImGuiWindow* scroll_area() {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::strstr(w->Name, "log_scroll")) return w;
    return nullptr;
  }
  ViewFixture v;
};

TEST_F(LogView, ErrorLinesInTheDangerColourAndCopyTakesAll) {
  v.app().log_lines.clear();
  v.app().log("[REG] registered");
  v.app().log("[ERR] DTMF: no active call");
  v.app().log("[CALL] ended: Hung up");
  v.hover(ImVec2(150, 300));
  EXPECT_TRUE(test::drawn_in(ImRect(ImVec2(12, 68), ImVec2(288, 140)), v.palette().danger.im()));
  const float clear_left = link_left("Clear", 288);
  v.click(link("Copy", clear_left - 6));
  const auto& lines = v.app().log_lines.lines();
  EXPECT_EQ(v.ui().window().clipboard, lines[0] + "\n" + lines[1] + "\n" + lines[2]);
}

TEST_F(LogView, ClearEmptiesTheViewButNotTheFile) {
  v.app().settings.log_to_file = true;
  v.app().log("[APP] kept in the file");
  v.click(link("Clear", 288));
  EXPECT_THAT(v.app().log_lines.lines(), IsEmpty());
  v.app().log("[APP] next");
  EXPECT_EQ(v.app().log_lines.lines().size(), 1u);
  std::ifstream file(v.fx().dir() / "data" / "zemtalPhone.log");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[APP] kept in the file"), std::string::npos);
}

TEST_F(LogView, StaysAtTheEndUntilScrolledUp) {
  for (int i = 0; i < 500; ++i) v.app().log("[APP] line " + std::to_string(i));
  v.frames(3);
  ImGuiWindow* area = scroll_area();
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->ScrollMax.y, 0);
  EXPECT_EQ(area->Scroll.y, area->ScrollMax.y);
  v.app().log("[APP] one more");
  v.frames(2);
  EXPECT_EQ(area->Scroll.y, area->ScrollMax.y);

  // The wheel scrolls up; new lines leave the view where it is.
  v.ui().move_mouse(ImVec2(150, 300));
  ImGui::GetIO().MouseWheel = 5;
  v.frame();
  const float scrolled = area->Scroll.y;
  ASSERT_LT(scrolled, area->ScrollMax.y);
  v.app().log("[APP] and another");
  v.frames(2);
  EXPECT_EQ(area->Scroll.y, scrolled);
}

}  // namespace
}  // namespace zp::gui::app
