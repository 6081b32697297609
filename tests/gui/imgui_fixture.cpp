#include "gui/imgui_fixture.h"

#include "gui/app/glfw_input.h"
#include "gui/views/fonts.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zp::gui::test {
namespace {

// Baked once per test program, like the window bakes it once per run.
ImFontAtlas& shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    if (auto r = fonts::build_atlas(*a, 1.0f); !r) ADD_FAILURE() << r.error().to_string();
    a->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    return a;
  }();
  return *atlas;
}

// The key table ImGui's GLFW backend sets up, so that text fields know
// Enter, Backspace and the rest by their GLFW codes.
void map_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
}

}  // namespace

ImGuiHarness::ImGuiHarness(bool dark, ImVec2 display) : palette_(gui::palette(dark)) {
  context_ = ImGui::CreateContext(&shared_atlas());
  ImGuiIO& io = this->io();  // a second harness's context is not made current by ImGui
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  map_keys(io);
  apply_theme(palette_);
  now_ = app::Frame::Clock::now();
  frame();  // the root window exists from here on, so the pointer can find it
}

ImGuiHarness::~ImGuiHarness() { ImGui::DestroyContext(context_); }

void ImGuiHarness::frame(const Body& body) { run(body, true); }

void ImGuiHarness::bare_frame(const Body& body) { run(body, false); }

void ImGuiHarness::run(const Body& body, bool in_window) {
  ImGui::SetCurrentContext(context_);
  now_ += std::chrono::milliseconds(16);
  ImGui::NewFrame();
  app::Frame f(window_, std::exchange(pending_, {}), now_);
  if (in_window) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
  }
  if (body) body(f);
  if (in_window) ImGui::End();
  ImGui::Render();
  repaint_at_ = f.repaint_at();
  paste_requested_ = f.paste_requested();
}

void ImGuiHarness::click(ImVec2 at, const Body& body, int button) {
  move_mouse(at);
  mouse_down(button);
  frame(body);
  mouse_up(button);
  frame(body);
}

void ImGuiHarness::key_down(int glfw_key, int glfw_mods) {
  ImGuiIO& io = this->io();
  io.KeysDown[glfw_key] = true;
  io.KeyCtrl = glfw_mods & GLFW_MOD_CONTROL;
  io.KeyShift = glfw_mods & GLFW_MOD_SHIFT;
  io.KeyAlt = glfw_mods & GLFW_MOD_ALT;
  io.KeySuper = glfw_mods & GLFW_MOD_SUPER;
  pending_.push_back(
      app::InputEvent::key_press(app::key_from_glfw(glfw_key), app::mods_from_glfw(glfw_mods), false, glfw_key));
}

void ImGuiHarness::key_up(int glfw_key) {
  ImGuiIO& io = this->io();
  io.KeysDown[glfw_key] = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void ImGuiHarness::type(const std::string& text) {
  io().AddInputCharactersUTF8(text.c_str());
  // One event per character, as the window sends them.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    pending_.push_back(app::InputEvent::typed(text.substr(i, n)));
    i += n;
  }
}

std::vector<ImU32> drawn_colors() {
  std::vector<ImU32> colors;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) colors.push_back(v.col);
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  return colors;
}

bool drawn(ImU32 color) {
  const auto colors = drawn_colors();
  return std::binary_search(colors.begin(), colors.end(), color);
}

}  // namespace zp::gui::test
