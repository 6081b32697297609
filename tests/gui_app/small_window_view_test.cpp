// The pages in the smallest window (280 x 500) and in the first one
// (300 x 540): a page taller than the window gets a scroll bar, and what it
// shows at its end (buttons, the failure text) can be reached and used.
#include "gui_app/view_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace zp::gui::app {
namespace {

using test::signed_in;
using test::ViewFixture;
using testing::Contains;
using testing::ElementsAre;
using ua::RegState;

const ImVec2 kSmallest(280, 500);
const ImVec2 kFirst(300, 540);
constexpr float kButton = 32;             // Register, Apply, Unregister
constexpr float kNoticeRow = 18 + 6 + 6;  // the failure text's row, its gap and the item spacing

struct SmallWindow {
  explicit SmallWindow(ImVec2 size) : v(test::Given{signed_in(), {}, "secret"}) {
    ImGui::GetIO().DisplaySize = size;
    v.fx().commands();
  }
  App& app() { return v.app(); }
  ImRect page() { return v.central(); }

  // A click at the bottom end of the page's scroll bar, as a user who
  // wants to see the end of the page.
  void scroll_to_end() {
    v.frames(2);
    const ImRect r = page();
    v.click(ImVec2(r.Max.x - 7, r.Max.y - 8));
    v.frames(2);
    v.fx().commands();
  }

  // Everything drawn in `color` on the page lies between the top and the
  // bottom of its visible area, and something is.
  bool shown_whole(Color color) {
    const ImRect visible = page();
    bool any = false;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      const ImDrawList* list = data->CmdLists[i];
      if (!list->_OwnerName || !std::strstr(list->_OwnerName, "central")) continue;
      for (const ImDrawVert& vert : list->VtxBuffer) {
        if (vert.col != color.im()) continue;
        if (vert.pos.y < visible.Min.y || vert.pos.y > visible.Max.y) return false;
        any = true;
      }
    }
    return any;
  }

  // The centre of a full-width button whose bottom is `above` over the
  // page's visible bottom.
  ImVec2 button(float above) {
    const ImRect r = page();
    return ImVec2(r.GetCenter().x, r.Max.y - above - kButton / 2);
  }

  ViewFixture v;
};

// Registration failed after an account was applied.
void failed(App& app) {
  app.applied_key = "applied before";
  app.reg_state = RegState{RegState::Failed{"403 Forbidden"}};
  app.notice = "403 Forbidden";
}

TEST(SmallWindow, TheAccountSegmentsUnregisterAndFailureText) {
  SmallWindow w(kSmallest);
  w.app().page = Page::Account;
  failed(w.app());
  w.scroll_to_end();
  EXPECT_TRUE(w.shown_whole(w.v.palette().danger));
  // Under the failure text: Unregister.
  w.v.click(w.button(kNoticeRow));
  EXPECT_THAT(w.v.fx().command_summary(), ElementsAre("Stop"));
}

TEST(SmallWindow, TheApplyOfTheTallSections) {
  for (SettingsSection section : {SettingsSection::Audio, SettingsSection::Calls, SettingsSection::Network}) {
    SCOPED_TRACE(static_cast<int>(section));
    SmallWindow w(kSmallest);
    w.app().page = Page::Account;
    w.app().show_settings = true;
    w.app().section = section;
    w.app().settings.forward = settings::ForwardSetting::NoAnswer;  // the Calls section's tallest form
    w.app().applied_key = "applied before";
    w.app().reg_state = RegState{RegState::Registered{"sip:alice@pbx.example.com", 60}};
    w.scroll_to_end();
    // Apply is the page's last item.
    w.v.click(w.button(0));
    EXPECT_THAT(w.v.fx().command_summary(), Contains("Start alice"));
  }
}

TEST(SmallWindow, TheFailureTextUnderTheSettingsButton) {
  for (ImVec2 size : {kSmallest, kFirst}) {
    SCOPED_TRACE(size.x);
    SmallWindow w(size);
    w.app().page = Page::Account;
    w.app().show_settings = true;
    w.app().section = SettingsSection::Audio;
    failed(w.app());
    w.scroll_to_end();
    EXPECT_TRUE(w.shown_whole(w.v.palette().danger));
  }
}

TEST(SmallWindow, TheDialPagesNotice) {
  SmallWindow w(kSmallest);
  w.app().page = Page::Dial;
  w.app().reg_state = RegState{RegState::Failed{"403 Forbidden"}};
  w.app().notice = "Not registered";
  w.scroll_to_end();
  EXPECT_TRUE(w.shown_whole(w.v.palette().danger));
}

}  // namespace
}  // namespace zp::gui::app
