// The Log page stuck to its end: the line that came in a frame is in view in
// that frame. A worker's log event draws exactly one frame.
#include "gui_app/view_fixture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

namespace zp::gui::app {
namespace {

using test::signed_in;
using test::ViewFixture;

ImGuiWindow* log_area() {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::strstr(w->Name, "log_scroll")) return w;
  return nullptr;
}

// The last line laid out in the area ends inside its visible part.
bool newest_line_shown() {
  const ImGuiWindow* area = log_area();
  return area && area->DC.CursorMaxPos.y <= area->InnerClipRect.Max.y + 0.5f;
}

TEST(LogEnd, EachNewLineIsInViewInTheFrameItCameIn) {
  ViewFixture v(test::Given{signed_in(), {}, "secret"});
  v.app().page = Page::Log;
  v.app().log_lines.clear();
  v.frames(2);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    v.fx().ua(ua::UaEvent{ua::UaEvent::Log{"[APP] line " + std::to_string(i)}});  // its one frame
    v.ui().bare_frame([&](Frame& f) { v.app().ui(f); });
    ASSERT_NE(log_area(), nullptr);
    EXPECT_TRUE(newest_line_shown());
  }
  EXPECT_GT(log_area()->ScrollMax.y, 0);  // the lines went past the area's height
}

}  // namespace
}  // namespace zp::gui::app
