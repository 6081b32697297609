/*
 * Translates GLFW key codes, modifier bits and code points into the application's input events.
 * key_event() combines the key and modifier mappings, while typed_event() encodes a character as
 * UTF-8.
 */
#include "gui/app/glfw_input.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace zp::gui::app {

Key key_from_glfw(int key) {
  switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return Key::Enter;
    case GLFW_KEY_ESCAPE: return Key::Escape;
    case GLFW_KEY_BACKSPACE: return Key::Backspace;
    case GLFW_KEY_M: return Key::M;
    case GLFW_KEY_V: return Key::V;
    case GLFW_KEY_1:
    case GLFW_KEY_KP_1: return Key::Num1;
    case GLFW_KEY_2:
    case GLFW_KEY_KP_2: return Key::Num2;
    case GLFW_KEY_3:
    case GLFW_KEY_KP_3: return Key::Num3;
    case GLFW_KEY_4:
    case GLFW_KEY_KP_4: return Key::Num4;
    default: return Key::Other;
  }
}

int glfw_cmd_mod() {
#ifdef __APPLE__
  return GLFW_MOD_SUPER;
#else
  return GLFW_MOD_CONTROL;
#endif
}

unsigned mods_from_glfw(int glfw_mods) {
  unsigned m = mods::kNone;
  if (glfw_mods & glfw_cmd_mod()) m |= mods::kCmd;
  if (glfw_mods & GLFW_MOD_SHIFT) m |= mods::kShift;
  if (glfw_mods & GLFW_MOD_ALT) m |= mods::kAlt;
#ifdef __APPLE__
  // Elsewhere the control bit has already become kCmd, so kCtrl is set on macOS alone.
  if (glfw_mods & GLFW_MOD_CONTROL) m |= mods::kCtrl;
#endif
  return m;
}

std::optional<InputEvent> key_event(const KeyInput& key) {
  if (key.action == GLFW_RELEASE) return std::nullopt;
  // The raw code goes along as the native one, which Frame::consume_shortcut uses as an index into
  // ImGui's key table; GLFW_KEY_UNKNOWN is -1 and fails its range check.
  return InputEvent::key_press(key_from_glfw(key.key), mods_from_glfw(key.mods), key.action == GLFW_REPEAT, key.key);
}

InputEvent typed_event(unsigned codepoint) {
  // Room for the longest UTF-8 sequence, four bytes, and the terminating zero.
  char utf8[5] = {};
  ImTextCharToUtf8(utf8, codepoint);
  return InputEvent::typed(utf8);
}

}  // namespace zp::gui::app
