// GLFW's key codes and modifier bits in the program's terms.
#pragma once

#include "gui/app/frame.h"

namespace zp::gui::app {

Key key_from_glfw(int key);
// GLFW_MOD_* bits to mods:: bits: Cmd is the command key on macOS, Ctrl
// elsewhere.
unsigned mods_from_glfw(int glfw_mods);
// The GLFW modifier bit of the Cmd key on this system.
int glfw_cmd_mod();

}  // namespace zp::gui::app
