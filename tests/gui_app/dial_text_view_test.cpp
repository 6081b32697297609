// What goes into the dial text is what the user typed or pasted: a SIP URI
// keeps its parameters and headers while numbers are cleaned as before, the
// field's Paste lands in the field (on the dial page and in the transfer
// bar), and an empty clipboard pastes nothing.
#include "gui_app/view_fixture.h"

#include "gui/views/call_widgets.h"

#include <GLFW/glfw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>

namespace zp::gui::app {
namespace {

using test::AppFixture;
using test::Keys;
using test::signed_in;
using test::ViewFixture;
using testing::ElementsAre;
using ua::CallState;

constexpr const char* kUri = "sip:1002@127.0.0.1;transport=udp";

struct Typed {
  const char* text;
  const char* kept;
};
// A URI keeps every character it was written with; other texts keep the
// dial characters.
constexpr Typed kTyped[] = {
    {kUri, kUri},
    {"SIPS:alice@[::1]:5061;maddr=10.0.0.1?subject=hi%20there&x=y",
     "SIPS:alice@[::1]:5061;maddr=10.0.0.1?subject=hi%20there&x=y"},
    {"sip:a.b-c@my-host.example.com", "sip:a.b-c@my-host.example.com"},
    {"12;3=4", "1234"},
};

// An App on the dial page, registered.
struct DialKeys {
  DialKeys() : f(test::Given{signed_in(), {}, "secret"}) {
    f.registered();
    f.app().page = Page::Dial;
    f.frame();
    (void)f.commands();
  }
  void type(std::string_view text) {
    Keys keys;
    for (char c : text) keys.typed.push_back(TextTyped{std::string(1, c)});
    f.frame(std::move(keys));
  }
  void paste(std::string text) {
    Keys keys;
    keys.typed = {Pasted{std::move(text)}};
    f.frame(std::move(keys));
  }
  void enter() {
    Keys keys;
    keys.pressed = {AppKey::Enter};
    f.frame(std::move(keys));
  }
  AppFixture f;
};

TEST(DialText, TypedWithNoFieldFocusedAURIKeepsItsParameters) {
  for (const Typed& c : kTyped) {
    SCOPED_TRACE(c.text);
    DialKeys d;
    d.type(c.text);
    EXPECT_EQ(d.f.app().dial_text, c.kept);
    d.enter();
    EXPECT_THAT(d.f.command_summary(), ElementsAre(std::string("Dial ") + c.kept));
  }
}

TEST(DialText, PastedWithNoFieldFocusedAURIKeepsItsParametersAndDashes) {
  const Typed cases[] = {
      {"  sip:1002@127.0.0.1;transport=udp\n", kUri},
      {"sip:bob@my-host.example.com;lr", "sip:bob@my-host.example.com;lr"},
      {"+49 (30) 123-45", "+493012345"},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.text);
    DialKeys d;
    d.paste(c.text);
    EXPECT_EQ(d.f.app().dial_text, c.kept);
  }
}

TEST(DialText, AnEmptyClipboardPastesNothing) {
  for (const char* clipboard : {"", " \n "}) {
    SCOPED_TRACE(clipboard);
    DialKeys d;
    d.type("123");
    d.paste(clipboard);
    EXPECT_EQ(d.f.app().dial_text, "123");
  }
}

// The dial page in the window: the field at the top holds the keyboard.
const ImVec2 kDialField(100, 58);

struct DialField : ViewFixture {
  explicit DialField(std::vector<settings::CallRecord> history = {})
      : ViewFixture(test::Given{signed_in(), std::move(history), "secret"}) {
    fx().registered();
    frames(2);
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);
    fx().commands();
  }
  void type_each(std::string_view text) {
    for (char c : text) type(std::string(1, c));
  }
};

TEST(DialText, TypedIntoTheFieldAURIKeepsItsParameters) {
  for (const Typed& c : kTyped) {
    SCOPED_TRACE(c.text);
    DialField v;
    v.type_each(c.text);
    EXPECT_EQ(v.app().dial_text, c.kept);
    v.key(GLFW_KEY_ENTER);
    EXPECT_THAT(v.fx().command_summary(), ElementsAre(std::string("Dial ") + c.kept));
  }
}

TEST(DialText, PastedIntoTheFieldAURIKeepsItsParameters) {
  const Typed cases[] = {{kUri, kUri}, {"+49 (30) 123-45", "+4930123-45"}, {"12;3=4", "1234"}};
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.text);
    DialField v;
    ImGui::SetClipboardText(c.text);
    v.key(GLFW_KEY_V, GLFW_MOD_CONTROL);
    EXPECT_EQ(v.app().dial_text, c.kept);
  }
}

// Keys and characters typed faster than the frames come keep their order,
// in the focused field and with no field focused alike: a character typed
// after Backspace or Enter does not land before it.
TEST(DialText, KeysAndCharactersQueuedInOneFrameKeepTheirOrder) {
  struct Input {
    const char* text;  // typed, or else
    int key;           // pressed and released
  };
  struct Case {
    std::vector<Input> inputs;
    const char* dialled;
  };
  const Case cases[] = {
      {{{"12", 0}, {nullptr, GLFW_KEY_BACKSPACE}, {"3", 0}, {nullptr, GLFW_KEY_ENTER}}, "13"},
      {{{"1", 0}, {nullptr, GLFW_KEY_ENTER}, {"2", 0}}, "1"},
      {{{"45", 0}, {nullptr, GLFW_KEY_BACKSPACE}, {nullptr, GLFW_KEY_BACKSPACE}, {"6", 0}, {nullptr, GLFW_KEY_ENTER},
        {"7", 0}},
       "6"},
  };
  for (const bool focused : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << (focused ? "field focused, " : "no field focused, ") << c.dialled);
      DialField v;
      if (!focused) {
        v.click(ImVec2(150, 40 + 36 + 6 + 7));  // the preview row: the field lets go
        v.frame();
        ASSERT_FALSE(ImGui::GetIO().WantTextInput);
      }
      for (const Input& in : c.inputs) {
        if (in.text)
          v.ui().queue_text(in.text);
        else
          v.ui().queue_key(in.key);
      }
      for (int i = 0; i < 20 && v.ui().input_waiting(); ++i) v.frame();
      EXPECT_FALSE(v.ui().input_waiting());
      v.frames(2);
      EXPECT_THAT(v.fx().command_summary(), ElementsAre(std::string("Dial ") + c.dialled));
    }
  }
}

// A number chosen from the field's history is the one a click on its Recent
// row gives: a SIP URI keeps its parameters and headers.
TEST(DialText, ChosenFromTheHistoryAURIKeepsItsParameters) {
  const ImVec2 chevron(288 - 14, 58);
  const ImVec2 first_suggestion(150, 40 + 36 + 4 + 4 + 12);
  const ImVec2 first_recent_row(150, 40 + 18 + 6 + 4 + 21);
  const ImVec2 call_button(150, 318);
  const Typed cases[] = {
      {"sip:bob@example.com;transport=tcp", "sip:bob@example.com;transport=tcp"},
      {"sips:carol@example.org:5061;transport=tls;lr?subject=hi&x=y",
       "sips:carol@example.org:5061;transport=tls;lr?subject=hi&x=y"},
      {"sip:200@pbx.example.com;transport=tcp", "200"},  // the account's own server
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.text);
    DialField v({settings::CallRecord{settings::Direction::Outgoing, c.text, std::nullopt, 1'800'000'000, 42}});
    v.click(chevron);
    ASSERT_TRUE(v.app().history_open);
    v.click(first_suggestion);
    EXPECT_FALSE(v.app().history_open);
    EXPECT_EQ(v.app().dial_text, c.kept);
    v.click(call_button);
    EXPECT_THAT(v.fx().command_summary(), ElementsAre(std::string("Dial ") + c.kept));

    v.app().dial_text.clear();
    v.app().page = Page::Recent;
    v.frames(2);
    v.click(first_recent_row);
    EXPECT_EQ(v.app().dial_text, c.kept);
  }
}

// The field's context menu, open: the centre of its button i (Copy 0,
// Paste 1, Clear 2).
ImVec2 menu_button(int i) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  EXPECT_FALSE(g.OpenPopupStack.empty()) << "no menu is open";
  if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return ImVec2(-1, -1);
  const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  const float row = ImGui::GetFrameHeight() + g.Style.ItemSpacing.y;
  return ImVec2(menu->Pos.x + g.Style.WindowPadding.x + 10,
                menu->Pos.y + g.Style.WindowPadding.y + row * static_cast<float>(i) + ImGui::GetFrameHeight() / 2);
}

// What the window does with a paste the App asked for: the clipboard's text
// is typed into the text field that holds the keyboard within two frames
// (otherwise it goes to the App as a paste). True when a field took it.
bool window_pastes(ViewFixture& v, const std::string& clipboard) {
  for (int i = 0; i < 3; ++i) {
    v.frame();
    if (GImGui->WantTextInputNextFrame == 1) {
      v.type(clipboard);
      v.frame();
      return true;
    }
  }
  return false;
}

TEST(DialText, TheMenusPasteLandsInTheFieldAfterItsText) {
  const auto key = [](int index) { return keypad_key_rect(12, 288, 104, (276.0f - 10) / 3, 40, index).GetCenter(); };
  struct Use {
    const char* name;
    bool in_call;
    ImVec2 field;
    std::function<void(ViewFixture&)> write_12;
    std::function<std::string&(App&)> text;
  };
  const Use uses[] = {
      {"dial page, typed", false, kDialField, [](ViewFixture& v) { v.type("12"); },
       [](App& a) -> std::string& { return a.dial_text; }},
      {"dial page, keypad", false, kDialField,
       [&](ViewFixture& v) {
         v.click(key(0));
         v.click(key(1));
       },
       [](App& a) -> std::string& { return a.dial_text; }},
      {"transfer bar, typed", true, ImVec2(100, 40 + 104 + 11 + 6 + 17), [](ViewFixture& v) { v.type("12"); },
       [](App& a) -> std::string& { return a.transfer_target; }},
  };
  for (const Use& use : uses) {
    SCOPED_TRACE(use.name);
    DialField v;
    if (use.in_call) {
      v.fx().call(CallState{CallState::Dialing{"201"}});
      v.fx().call(CallState{CallState::Connected{"sip:201@pbx.example.com"}});
      v.app().transfer_open = true;
      v.app().focus_field = true;
      v.frames(3);
    }
    use.write_12(v);
    ASSERT_EQ(use.text(v.app()), "12");
    v.ui().window().clipboard = "4-5";
    v.click(use.field, 1);  // the context menu
    v.click(menu_button(1));
    ASSERT_TRUE(v.ui().paste_requested());
    EXPECT_TRUE(window_pastes(v, "4-5")) << "no field took the paste";
    EXPECT_EQ(use.text(v.app()), "124-5");
  }
}

}  // namespace
}  // namespace zp::gui::app
