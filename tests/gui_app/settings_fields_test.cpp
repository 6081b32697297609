// Two details of the settings sections: the Recordings tooltip wraps a long
// path inside the window, and the number fields of unsigned settings refuse
// the minus sign, typed or pasted.
#include "gui_app/account_page_fixture.h"

#include "gui/settings/ua_mapping.h"
#include "gui/views/settings_controls.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

namespace zp::gui::app {
namespace {

using settings::Settings;
using test::AccountPageFixture;
using test::Given;
using ua::RegState;
using ua::UaEvent;

constexpr float kRowStep = 32;

struct Section : AccountPageFixture {
  explicit Section(SettingsSection section)
      : AccountPageFixture(Given{test::accounts({test::account("Work", "alice")}), {}, "secret"}) {
    app().show_settings = true;
    app().section = section;
    draw();
  }
};

TEST(RecordingsTooltip, ALongPathWrapsInsideTheWindow) {
  Section page(SettingsSection::Calls);
  page.app().settings.record_dir =
      "/home/someone/Documents/a folder with a long name/recordings of calls/2026/december";
  // The Recordings row: the fourth of the grid under the three check boxes.
  const float grid_top = page.section_top() + 3 * kRowStep + 4;
  page.ui.move_mouse(page.section_field(grid_top, 3, 30));
  page.draw();
  page.draw();
  const ImGuiWindow* tip = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tip = w;
  ASSERT_NE(tip, nullptr) << "no tooltip";
  const float display = ImGui::GetIO().DisplaySize.x;
  EXPECT_GE(tip->Pos.x, 0);
  EXPECT_LE(tip->Pos.x + tip->Size.x, display);
  EXPECT_GT(tip->Size.y, 2 * ImGui::GetTextLineHeight());  // on more than one line
}

// A number field turned into a text field: the keys select its number, then
// `enter` gives it a text, then Enter.
void edit_number(AccountPageFixture& page, ImVec2 field, const std::function<void()>& enter) {
  for (int i = 0; i < 25; ++i) page.draw();  // longer than a double click since the last click
  page.click(field);
  page.click(field);
  page.key(GLFW_KEY_A, GLFW_MOD_CONTROL);
  enter();
  page.key(GLFW_KEY_ENTER);
}

TEST(NumberFields, TheMinusSignIsRefused) {
  const struct {
    const char* name;
    int row;
    std::function<std::uint32_t(const Settings&)> value;
    std::uint32_t least;
  } fields[] = {
      {"Expires", 0, [](const Settings& s) { return s.expires; }, 60},
      {"SIP port", 2, [](const Settings& s) { return s.active_profile().local_port; }, 0},
      {"Keep-alive", 4, [](const Settings& s) { return s.active_profile().keepalive_secs; }, 0},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    Section page(SettingsSection::Network);
    page.app().settings.active_profile().local_port = 5060;
    page.draw();
    const std::uint32_t before = f.value(page.app().settings);
    const ImVec2 field = page.section_field(page.section_top(), f.row);
    // Pasted: a text with the sign is not taken.
    edit_number(page, field, [&] {
      ImGui::SetClipboardText("-1");
      page.key(GLFW_KEY_V, GLFW_MOD_CONTROL);
    });
    EXPECT_EQ(f.value(page.app().settings), before);
    // Typed: the sign does not appear; the 1 does.
    edit_number(page, field, [&] { page.type("-1"); });
    EXPECT_EQ(f.value(page.app().settings), std::max(f.least, 1u));
    edit_number(page, field, [&] { page.type("90"); });
    EXPECT_EQ(f.value(page.app().settings), 90u);
  }
}

}  // namespace
}  // namespace zp::gui::app
