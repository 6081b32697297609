// GLFW's key codes and modifier bits in the program's terms.
#pragma once

#include "gui/app/frame.h"
#include "gui/app/input_queue.h"

#include <optional>

namespace zp::gui::app {

Key key_from_glfw(int key);
// GLFW_MOD_* bits to mods:: bits: Cmd is the command key on macOS, Ctrl
// elsewhere.
unsigned mods_from_glfw(int glfw_mods);
// The GLFW modifier bit of the Cmd key on this system.
int glfw_cmd_mod();

// The application's event for a key: a press or a repeat (none for a
// release).
std::optional<InputEvent> key_event(const KeyInput& key);
// The application's event for a typed character (a code point).
InputEvent typed_event(unsigned codepoint);

}  // namespace zp::gui::app
