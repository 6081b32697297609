#include "gui/imgui_fixture.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;

TEST(Shortcut, ShiftIsIgnoredTheOtherModifiersMatchExactly) {
  const struct {
    Shortcut shortcut;
    InputEvent event;
    bool matches;
  } cases[] = {
      {{mods::kCmd, Key::M}, InputEvent::key_press(Key::M, mods::kCmd, false, 0), true},
      {{mods::kCmd, Key::M}, InputEvent::key_press(Key::M, mods::kCmd | mods::kShift, false, 0), true},
      {{mods::kCmd, Key::M}, InputEvent::key_press(Key::M, mods::kNone, false, 0), false},
      {{mods::kCmd, Key::M}, InputEvent::key_press(Key::M, mods::kCmd | mods::kAlt, false, 0), false},
      {{mods::kNone, Key::Backspace}, InputEvent::key_press(Key::Backspace, mods::kCmd, false, 0), false},
      {{mods::kNone, Key::Enter}, InputEvent::key_press(Key::Enter, mods::kNone, true, 0), true},
      {{mods::kNone, Key::Enter}, InputEvent::key_press(Key::Enter, mods::kCtrl, false, 0), false},
      {{mods::kNone, Key::Enter}, InputEvent::typed("\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    EXPECT_EQ(matches(c.shortcut, c.event), c.matches);
  }
}

TEST(Frame, EventsInOrder) {
  test::ImGuiHarness ui;
  ui.type("1");
  ui.key_down(GLFW_KEY_M, GLFW_MOD_CONTROL);
  ui.paste_event("+49 30");
  ui.type("ж");
  std::vector<InputEvent> events;
  ui.frame([&](Frame& f) { events = f.events(); });
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, InputEvent::Kind::Text);
  EXPECT_EQ(events[0].text, "1");
  EXPECT_EQ(events[1].key, Key::M);
  EXPECT_EQ(events[2].kind, InputEvent::Kind::Paste);
  EXPECT_EQ(events[2].text, "+49 30");
  EXPECT_EQ(events[3].text, "ж");
}

TEST(Frame, AConsumedShortcutIsGoneForTheRestOfTheFrame) {
  test::ImGuiHarness ui;
  ui.key_down(GLFW_KEY_BACKSPACE);
  ui.key_down(GLFW_KEY_BACKSPACE, GLFW_MOD_CONTROL);
  ui.frame([&](Frame& f) {
    EXPECT_TRUE(f.consume_shortcut({mods::kNone, Key::Backspace}));
    EXPECT_FALSE(f.consume_shortcut({mods::kNone, Key::Backspace}));
    EXPECT_FALSE(ImGui::IsKeyPressed(GLFW_KEY_BACKSPACE));
    EXPECT_FALSE(f.consume_shortcut({mods::kCmd, Key::Enter}));
    ASSERT_EQ(f.events().size(), 1u);
    EXPECT_EQ(f.events()[0].mods, mods::kCmd);
  });
}

// The text field "abc" with the keyboard, and Backspace pressed.
std::string backspace_into_field(bool consume) {
  test::ImGuiHarness ui;
  std::string text = "abc";
  bool wanted = false;
  auto body = [&](Frame& f) {
    wanted = f.wants_keyboard();
    if (consume) f.consume_shortcut({mods::kNone, Key::Backspace});
    ImGui::InputText("##field", &text);
  };
  ui.click(ImVec2(50, 15), body);  // the field takes the keyboard
  ui.frame(body);
  EXPECT_TRUE(wanted);
  ui.key_down(GLFW_KEY_BACKSPACE);
  ui.frame(body);
  ui.key_up(GLFW_KEY_BACKSPACE);
  ui.frame(body);
  return text;
}

TEST(Frame, NoWidgetSeesAConsumedKey) {
  EXPECT_EQ(backspace_into_field(false), "ab");
  EXPECT_EQ(backspace_into_field(true), "abc");
}

TEST(Frame, TheEarliestRepaintRequestWins) {
  test::ImGuiHarness ui;
  ui.frame([](Frame& f) {
    f.request_repaint_after(250ms);
    f.request_repaint_after(33ms);
    f.request_repaint_after(1800ms);
  });
  ASSERT_TRUE(ui.repaint_at());
  EXPECT_EQ(*ui.repaint_at() - ui.now(), 33ms);
  ui.frame([](Frame& f) { f.request_repaint(); });
  EXPECT_EQ(*ui.repaint_at(), ui.now());
  ui.frame();
  EXPECT_FALSE(ui.repaint_at());
}

TEST(Frame, ServicesReachTheWindow) {
  test::ImGuiHarness ui;
  ui.window().clipboard = "42";
  ui.frame([](Frame& f) {
    f.window().request_attention(Attention::Critical);
    f.window().restore();
    f.window().focus();
    EXPECT_EQ(f.window().clipboard_text(), "42");
    f.window().set_clipboard_text("sip:bob@example.com");
    f.request_paste();
  });
  EXPECT_EQ(ui.window().attention, (std::vector<Attention>{Attention::Critical}));
  EXPECT_EQ(ui.window().restores, 1);
  EXPECT_EQ(ui.window().focuses, 1);
  EXPECT_EQ(ui.window().clipboard, "sip:bob@example.com");
  EXPECT_TRUE(ui.paste_requested());
}

// What the window relies on for a requested paste: a field asked to take
// the keyboard in one frame holds it at the end of the next, and characters
// given to ImGui before the frame after that are typed into it.
TEST(Frame, AFieldAskedToTakeTheKeyboardTakesTypedTextTwoFramesLater) {
  test::ImGuiHarness ui;
  std::string text = "12";
  bool focus = false;
  auto body = [&](Frame&) {
    if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", &text);
  };
  ui.frame(body);
  focus = true;
  ui.frame(body);  // the request
  EXPECT_NE(GImGui->WantTextInputNextFrame, 1);
  ui.frame(body);  // the field takes the keyboard
  EXPECT_EQ(GImGui->WantTextInputNextFrame, 1);
  ImGui::GetIO().AddInputCharactersUTF8("+34");
  ui.frame(body);
  // ImGui selects the whole text of a field focused on request, so what is
  // typed replaces it; a field that wants the text appended moves its
  // cursor to the end when it takes the keyboard.
  EXPECT_EQ(text, "+34");
}

}  // namespace
}  // namespace zp::gui::app
