/*
 * Runs ImGui frames without a real window and reads back what they drew. The harness owns an ImGui
 * context and a simulated clock; input given between frames goes both into ImGui's input state and
 * into a list of pending events, and the next frame hands that list to the body. Input can be set
 * directly or sent through the same queue class the application's GLFW input uses, which is fed
 * again after each frame. The free functions inspect the draw data of the current context's last
 * rendered frame, so they are called after a frame and before the next.
 */
#include "gui/imgui_fixture.h"

#include "gui/app/glfw_input.h"
#include "gui/views/fonts.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace zp::gui::test {
namespace {

// Baked once per test program, like the window bakes it once per run.
ImFontAtlas& shared_atlas() {
  // Never deleted, so it outlives every harness. A context created with a shared atlas does not
  // own it and leaves it alone when destroyed.
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    if (auto r = fonts::build_atlas(*a, 1.0f); !r) ADD_FAILURE() << r.error().to_string();
    // Nothing is uploaded to a graphics card here; the id is merely carried along in the draw
    // commands.
    a->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    return a;
  }();
  return *atlas;
}

// The key table ImGui's GLFW backend sets up, so that text fields know
// Enter, Backspace and the rest by their GLFW codes.
void map_keys(ImGuiIO& io) {
  // ImGui looks up its own key names here to find an index into KeysDown, which is the array the
  // harness sets by GLFW code. Without an entry a text field would not react to that key.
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
  // Without file names ImGui neither reads nor writes settings or logs, so no window state passes
  // from one test run to the next.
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

// Opens no root window, for bodies that create their own.
void ImGuiHarness::bare_frame(const Body& body) { run(body, false); }

void ImGuiHarness::run(const Body& body, bool in_window) {
  // Several harnesses may exist at once, and ImGui's functions act on whichever context is
  // current.
  ImGui::SetCurrentContext(context_);
  now_ += std::chrono::milliseconds(16);
  ImGui::NewFrame();
  // Takes the collected events and leaves an empty list, so each event is seen in one frame only
  // and anything added during the body waits for the next.
  app::Frame f(window_, std::exchange(pending_, {}), now_);
  if (in_window) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Popped right after Begin, so that only the root window loses its border and windows opened
    // by the body keep the theme's.
    ImGui::PopStyleVar();
  }
  if (body) body(f);
  if (in_window) ImGui::End();
  ImGui::Render();
  // The frame object ends with this function, so the requests made in the body are copied out for
  // the test to read.
  repaint_at_ = f.repaint_at();
  paste_requested_ = f.paste_requested();
  // The queue is told that a frame has passed before it is fed again, so what it releases now
  // arrives in time for the next frame.
  input_.frame_drawn();
  feed();
}

// Runs the body twice, once with the button down and once after its release. A widget that reports
// clicks on release answers in the second run.
void ImGuiHarness::click(ImVec2 at, const Body& body, int button) {
  move_mouse(at);
  mouse_down(button);
  frame(body);
  mouse_up(button);
  frame(body);
}

// Bypasses the input queue. The key stays down for ImGui until key_up, however many frames run,
// while the application sees a single press event.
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
  // Clears all modifiers, whichever key is released, and adds no event for the application.
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void ImGuiHarness::type(const std::string& text) {
  io().AddInputCharactersUTF8(text.c_str());
  // One event per character, as the window sends them.
  for (std::size_t i = 0; i < text.size();) {
    // Counts the bytes of one UTF-8 character: continuation bytes look like 10xxxxxx, so "ж" (D0
    // B6) gives 2 and "1" gives 1.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    pending_.push_back(app::InputEvent::typed(text.substr(i, n)));
    i += n;
  }
}

// Press and release are queued together with no frame between them; the queue decides what reaches
// ImGui when.
void ImGuiHarness::queue_key(int glfw_key, int glfw_mods) {
  input_.push(app::KeyInput{glfw_key, 0, GLFW_PRESS, glfw_mods});
  input_.push(app::KeyInput{glfw_key, 0, GLFW_RELEASE, 0});
  feed();
}

void ImGuiHarness::queue_text(const std::string& text) {
  for (const char* c = text.c_str(); *c;) {
    unsigned codepoint = 0;
    c += ImTextCharFromUtf8(&codepoint, c, nullptr);
    input_.push_character(codepoint);
  }
  feed();
}

void ImGuiHarness::feed() {
  Feed sink(*this);
  input_.feed(sink);
}

void ImGuiHarness::Feed::key(const app::KeyInput& k) {
  ImGuiIO& io = h_.io();
  // A repeat matches neither test and leaves the key down as it was.
  if (k.action == GLFW_PRESS) io.KeysDown[k.key] = true;
  if (k.action == GLFW_RELEASE) io.KeysDown[k.key] = false;
  io.KeyCtrl = k.mods & GLFW_MOD_CONTROL;
  io.KeyShift = k.mods & GLFW_MOD_SHIFT;
  io.KeyAlt = k.mods & GLFW_MOD_ALT;
  io.KeySuper = k.mods & GLFW_MOD_SUPER;
  // A key input without an application event still changes ImGui's state above.
  if (auto event = app::key_event(k)) h_.pending_.push_back(std::move(*event));
}

void ImGuiHarness::Feed::character(unsigned codepoint) {
  h_.io().AddInputCharacter(codepoint);
  h_.pending_.push_back(app::typed_event(codepoint));
}

std::vector<ImU32> drawn_colors() {
  std::vector<ImU32> colors;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) colors.push_back(v.col);
  // Sorted and free of duplicates; drawn() needs the order for its binary search.
  std::sort(colors.begin(), colors.end());
  colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
  return colors;
}

bool drawn(ImU32 color) {
  const auto colors = drawn_colors();
  // Compares all four channels, so a faded version of a colour does not count as that colour.
  return std::binary_search(colors.begin(), colors.end(), color);
}

namespace {

// Borrows from the atlas, so it is valid only until the fonts there are rebuilt.
struct AtlasGlyph {
  const ImFont* font = nullptr;
  const ImFontGlyph* glyph = nullptr;
};

// Every visible glyph of the current atlas by its texture corner; each
// font and size is baked apart, so a corner names one glyph of one font.
std::map<std::pair<float, float>, AtlasGlyph> atlas_glyphs() {
  std::map<std::pair<float, float>, AtlasGlyph> glyphs;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (const ImFont* font : atlas->Fonts)
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) glyphs.emplace(std::pair{g.U0, g.V0}, AtlasGlyph{font, &g});
  return glyphs;
}

// The glyph whose quad starts at vertex `i`, as ImFont::RenderText writes
// it: corners clockwise from the top left, each with its texture corner.
std::optional<AtlasGlyph> glyph_at(const ImVector<ImDrawVert>& v, int i,
                                   const std::map<std::pair<float, float>, AtlasGlyph>& glyphs) {
  if (i + 4 > v.Size) return std::nullopt;
  const ImDrawVert &a = v[i], &b = v[i + 1], &c = v[i + 2], &d = v[i + 3];
  // The corners a, b, c, d must form an upright rectangle: a and b share the top, b and c the
  // right side, c and d the bottom, d and a the left.
  if (a.pos.y != b.pos.y || b.pos.x != c.pos.x || c.pos.y != d.pos.y || d.pos.x != a.pos.x) return std::nullopt;
  if (a.uv.y != b.uv.y || b.uv.x != c.uv.x || c.uv.y != d.uv.y || d.uv.x != a.uv.x) return std::nullopt;
  if (a.col != b.col || a.col != c.col || a.col != d.col) return std::nullopt;
  // Exact comparison of floats works because the text renderer copies a glyph's texture corners
  // into the vertices unchanged.
  const auto found = glyphs.find({a.uv.x, a.uv.y});
  if (found == glyphs.end()) return std::nullopt;
  const ImFontGlyph& g = *found->second.glyph;
  if (c.uv.x != g.U1 || c.uv.y != g.V1) return std::nullopt;  // cut at a clip rectangle
  return found->second;
}

}  // namespace

// Walks each draw list's vertices, recognises glyph quads and joins neighbours into texts. A glyph
// extends the last text if font, scale, colour and line agree and its pen position is where the
// previous one stopped, or a few whole spaces further.
std::vector<DrawnText> drawn_texts() {
  std::vector<DrawnText> texts;
  const ImDrawData* data = ImGui::GetDrawData();
  if (!data) return texts;
  const auto glyphs = atlas_glyphs();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImVector<ImDrawVert>& v = list->VtxBuffer;
    // The text being read: its font and scale, line and where its pen stopped.
    const ImFont* font = nullptr;
    float scale = 0, line_top = 0, pen_end = 0;
    // Matches no index, so the first glyph of each list starts a new text.
    int next_vertex = -1;
    for (int i = 0; i < v.Size;) {
      const auto glyph = glyph_at(v, i, glyphs);
      if (!glyph) {
        // Other shapes have any number of vertices, so the search moves on by one until a glyph
        // fits.
        ++i;
        continue;
      }
      const ImFontGlyph& g = *glyph->glyph;
      const ImDrawVert& a = v[i];
      const ImDrawVert& c = v[i + 2];
      // Measured along the glyph's longer side, where rounding matters least. A glyph of the 15
      // face drawn at 14 gives about 0.933, and times 15 that is 14 again.
      const float s = (g.X1 - g.X0) > (g.Y1 - g.Y0) ? (c.pos.x - a.pos.x) / (g.X1 - g.X0) : (c.pos.y - a.pos.y) / (g.Y1 - g.Y0);
      // Undoes the glyph's own offset to get back the pen position and line top the text was drawn
      // from.
      const float pen = a.pos.x - g.X0 * s;
      const float top = a.pos.y - g.Y0 * s;
      bool continues = false;
      int spaces = 0;
      if (i == next_vertex && glyph->font == font && std::abs(s - scale) < 1e-3f && !texts.empty() &&
          texts.back().color == a.col && std::abs(top - line_top) < 0.01f) {
        const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
        const float space_width = space ? space->AdvanceX * s : 0;
        const float gap = pen - pen_end;
        if (std::abs(gap) < 0.02f) {
          continues = true;
        } else if (space_width > 0) {
          // Spaces leave no quad, only a gap. With a space 4 wide, a gap of 8.01 counts as two; a
          // gap of 9 also rounds to two but is 1 off, so a new text begins.
          spaces = static_cast<int>(std::lround(gap / space_width));
          continues = spaces > 0 && spaces <= 8 && std::abs(gap - spaces * space_width) < 0.02f;
        }
      }
      if (!continues) {
        // A rejected gap may have left a count here, which would put spaces in front of the new
        // text.
        spaces = 0;
        DrawnText t;
        t.pos = ImVec2(pen, top);
        t.rect = ImRect(a.pos, c.pos);
        t.size = s * glyph->font->FontSize;
        t.color = a.col;
        t.window = list->_OwnerName ? list->_OwnerName : "";
        texts.push_back(std::move(t));
        font = glyph->font;
        scale = s;
        line_top = top;
      }
      DrawnText& t = texts.back();
      t.text.append(static_cast<std::size_t>(spaces), ' ');
      // Room for four bytes of UTF-8 and the terminating zero.
      char utf8[5] = {};
      ImTextCharToUtf8(utf8, g.Codepoint);
      t.text += utf8;
      t.rect.Add(ImRect(a.pos, c.pos));
      pen_end = pen + g.AdvanceX * s;
      t.width = pen_end - t.pos.x;
      i += 4;
      next_vertex = i;
    }
  }
  return texts;
}

std::vector<std::string> texts_of(const std::vector<DrawnText>& texts, const std::string& window) {
  std::vector<std::string> out;
  for (const DrawnText& t : texts)
    if (t.window.starts_with(window)) out.push_back(t.text);
  return out;
}

// The result points into the given vector, which must stay alive and unchanged while it is used.
// The first match wins, and null means there is none.
const DrawnText* find_text(const std::vector<DrawnText>& texts, const std::string& text, const std::string& window) {
  const auto at = std::find_if(texts.begin(), texts.end(),
                               [&](const DrawnText& t) { return t.text == text && t.window.starts_with(window); });
  return at == texts.end() ? nullptr : &*at;
}

std::vector<std::string> drawn_windows() {
  std::vector<std::string> windows;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    // A window whose vertices are all fully transparent does not count as drawn.
    const bool visible = std::any_of(list->VtxBuffer.begin(), list->VtxBuffer.end(),
                                     [](const ImDrawVert& v) { return (v.col & IM_COL32_A_MASK) != 0; });
    if (visible) windows.push_back(list->_OwnerName ? list->_OwnerName : "");
  }
  return windows;
}

}  // namespace zp::gui::test
