/*
 * Draws a page of samples from the GUI's drawing code: glyphs at several sizes, call buttons,
 * widgets, text sizes and palette colours. Most of it is painted straight onto the window's draw
 * list, which does not move ImGui's layout. Each section therefore reserves its space with row()
 * and paints relative to the corner it returns. Real ImGui items, such as the labels and text
 * buttons, follow the layout cursor between those rows.
 */
#include "gallery_page.h"

#include "gui/glyphs/glyphs.h"
#include "gui/views/elide.h"
#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

namespace zp::gallery {
namespace {

using gui::Color;
using gui::Palette;
namespace glyphs = gui::glyphs;

// A label and a painter taking draw list, colour, centre and size. The common signature hides that
// some glyph functions also need a flag.
struct Glyph {
  const char* name;
  std::function<void(ImDrawList*, Color, ImVec2, float)> paint;
};

// Lists each glyph, and both states of those with a flag. The order matters to glyph_rows(): at
// the largest size it puts the first seven in one row and the rest, from "redial" on, in a second.
std::vector<Glyph> all_glyphs() {
  return {
      {"eye", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::eye(d, c, false, p, s); }},
      {"eye /", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::eye(d, c, true, p, s); }},
      {"mic", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::mic(d, c, false, p, s); }},
      {"mic /", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::mic(d, c, true, p, s); }},
      {"out", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::call_arrow(d, c, true, p, s); }},
      {"in", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::call_arrow(d, c, false, p, s); }},
      {"clock", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::clock(d, c, p, s); }},
      {"redial", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::redial(d, c, p, s); }},
      {"phone", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::phone(d, c, false, p, s); }},
      {"hang up", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::phone(d, c, true, p, s); }},
      {"speaker", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::speaker(d, c, false, p, s); }},
      {"spk off", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::speaker(d, c, true, p, s); }},
      {"transfer", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::transfer(d, c, p, s); }},
      {"backsp", [](ImDrawList* d, Color c, ImVec2 p, float s) { glyphs::backspace(d, c, p, s); }},
  };
}

// Advances the layout by `height` across the whole width; returns its top.
ImVec2 row(float height) {
  // The position has to be read before Dummy(), which moves the cursor below the reserved space.
  // Without the Dummy() the next section would be painted over this one.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, height));
  return top;
}

void glyph_rows(const Palette& p, ImDrawList* d) {
  const std::vector<Glyph> glyphs = all_glyphs();
  for (float s : {16.0f, 24.0f, 48.0f}) {
    // At 44 a cell, all 14 glyphs take 616 units and fit one row of the 660 wide window. At 80
    // they would need 1120, so the 48 size is split into two rows of 7 * 80 = 560.
    const float cell = s < 30 ? 44 : 80;
    // The extra 14 makes room for the name, which is centred 6 below the cell.
    const ImVec2 top = row(cell + 14);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // The centre of cell i: with a cell of 44, glyph 2 is at 22 + 2 * 44 = 110 from the left.
      const ImVec2 c(top.x + cell / 2 + static_cast<float>(i) * cell, top.y + cell / 2);
      // The frame is exactly the glyph's nominal box, s by s, so a glyph that is off centre or too
      // large stands out.
      if (s >= 48) d->AddRect(ImVec2(c.x - s / 2, c.y - s / 2), ImVec2(c.x + s / 2, c.y + s / 2), p.border.im());
      glyphs[i].paint(d, p.text, c, s);
      gui::paint_text(d, ImVec2(c.x, top.y + cell + 6), gui::kCenter, glyphs[i].name, 9.5f, p.weak_text);
      if (s >= 48 && i == 6) break;  // the large ones in two rows
    }
    if (s >= 48) {
      const ImVec2 top2 = row(cell + 14);
      // Goes on where the break above stopped. The 7 here and the 6 there belong together, and i -
      // 7 starts the columns again at the left.
      for (std::size_t i = 7; i < glyphs.size(); ++i) {
        const ImVec2 c(top2.x + cell / 2 + static_cast<float>(i - 7) * cell, top2.y + cell / 2);
        d->AddRect(ImVec2(c.x - s / 2, c.y - s / 2), ImVec2(c.x + s / 2, c.y + s / 2), p.border.im());
        glyphs[i].paint(d, p.text, c, s);
        gui::paint_text(d, ImVec2(c.x, top2.y + cell + 6), gui::kCenter, glyphs[i].name, 9.5f, p.weak_text);
      }
    }
  }
}

// The glyphs as the pages use them: on the call buttons and the logo.
void buttons(const Palette& p, ImDrawList* d) {
  // The centre c moves right by hand-set steps that leave room for each radius. The last button is
  // centred at 530 and ends at 547, inside the window.
  const ImVec2 top = row(64);
  ImVec2 c(top.x + 32, top.y + 32);
  d->AddRectFilled(ImVec2(c.x - 28, c.y - 28), ImVec2(c.x + 28, c.y + 28), Color::hex(0x3b82f6).im(), 14);
  glyphs::phone(d, Color::hex(0xffffff), false, c, 30);
  c.x += 70;
  d->AddCircleFilled(c, 23, p.success.im());
  // The phone is drawn at 0.84 of the circle's radius: 23 * 0.84 = 19.32 here, and 22.68 and 21
  // for the red circles of 27 and 25.
  glyphs::phone(d, p.on_accent, false, c, 19.32f);
  c.x += 60;
  // The next three vary the same green button: darker, lighter and faded. The darker one shrinks
  // to a radius of 21 while its glyph keeps its size.
  d->AddCircleFilled(c, 21, p.success.darker().im());
  glyphs::phone(d, p.on_accent, false, c, 19.32f);
  c.x += 60;
  d->AddCircleFilled(c, 23, p.success.lighter().im());
  glyphs::phone(d, p.on_accent, false, c, 19.32f);
  c.x += 60;
  d->AddCircleFilled(c, 23, p.success.faded(0.35f).im());
  glyphs::phone(d, p.on_accent.faded(0.45f), false, c, 19.32f);
  c.x += 64;
  d->AddCircleFilled(c, 27, p.danger.im());
  glyphs::phone(d, p.on_accent, true, c, 22.68f);
  c.x += 70;
  d->AddCircleFilled(c, 25, p.danger.im());
  glyphs::phone(d, p.on_accent, true, c, 21);
  c.x += 64;
  d->AddCircleFilled(c, 17, p.surface.im());
  d->AddCircle(c, 16.5f, p.border.im(), 0, 1);
  glyphs::redial(d, p.text, c, 13.6f);
  c.x += 50;
  d->AddCircleFilled(c, 17, p.surface.im());
  d->AddCircle(c, 16.5f, p.border.im(), 0, 1);
  glyphs::backspace(d, p.text, c, 14.96f);
}

void widgets(const Palette& p, ImDrawList* d) {
  // Four toggles, each 90 wide with gaps of 6, start at multiples of 96 and show both the on and
  // the off state.
  const ImVec2 top = row(24);
  const float w = 90;
  gui::pill_toggle(p, ImRect(top, ImVec2(top.x + w, top.y + 24)), "DND", true, p.warning);
  gui::pill_toggle(p, ImRect(ImVec2(top.x + w + 6, top.y), ImVec2(top.x + 2 * w + 6, top.y + 24)), "AA", false,
                   p.accent);
  gui::pill_toggle(p, ImRect(ImVec2(top.x + 2 * w + 12, top.y), ImVec2(top.x + 3 * w + 12, top.y + 24)), "REC",
                   false, p.danger);
  gui::pill_toggle(p, ImRect(ImVec2(top.x + 3 * w + 18, top.y), ImVec2(top.x + 4 * w + 18, top.y + 24)), "REC on",
                   true, p.danger);

  gui::caption_label(p, "Username");
  gui::text_button(p.text, p.accent, "Other provider");
  ImGui::SameLine();
  gui::text_button(p.text, p.weak_text, "Clear");
  ImGui::SameLine();
  gui::no_calls_label(p);

  const ImVec2 e = row(18);
  // The name starts with Cyrillic, Greek and Turkish letters of several bytes each, so eliding has
  // to cut between characters and not inside one.
  const std::string name = "Алексей Ωmega Şişli <sip:very.long.address@example.com>";
  for (float width : {90.0f, 160.0f, 240.0f}) {
    // Sets the boxes side by side: they span 0 to 90, 110 to 270 and 290 to 530. Comparing floats
    // with == works because width is one of the literals above, all exactly representable. A new
    // width needs an offset here too.
    const float x = e.x + (width == 90 ? 0 : width == 160 ? 110 : 290);
    d->AddRect(ImVec2(x, e.y), ImVec2(x + width, e.y + 16), p.border.im());
    gui::paint_text(d, ImVec2(x, e.y + 8), gui::kLeftCenter, gui::elide_text(name, 11, width), 11, p.text);
  }
}

void text_sizes(const Palette& p, ImDrawList* d) {
  // Each line names its own size and mixes digits with Latin, Cyrillic and Greek, so a script
  // missing from the font shows at once.
  for (float s : {9.5f, 10.0f, 10.5f, 11.0f, 11.5f, 13.0f, 14.0f, 15.0f, 18.0f, 19.0f, 20.0f, 22.0f}) {
    const ImVec2 top = row(s + 4);
    gui::paint_text(d, ImVec2(top.x, top.y + (s + 4) / 2), gui::kLeftCenter,
                    fmt::format("{} Zemtal 0123 +49 Жжё Ωω ąść", s), s, p.text);
  }
  // Every PushFont() needs its PopFont(), or the monospace font would stay on for what follows.
  ImGui::PushFont(gui::fonts::monospace());
  ImGui::TextUnformatted("12:04:31 [REG] monospace 12: REGISTER sip:example.com");
  ImGui::PopFont();
}

void swatches(const Palette& p, ImDrawList* d) {
  const std::pair<const char*, Color> roles[] = {
      {"background", p.background}, {"surface", p.surface},     {"raised", p.raised},   {"sunken", p.sunken},
      {"border", p.border},         {"text", p.text},           {"weak", p.weak_text},  {"accent", p.accent},
      {"success", p.success},       {"danger", p.danger},       {"warning", p.warning}, {"on_accent", p.on_accent},
  };
  // The 12 swatches sit 50 apart and are 44 wide, so the last ends at 11 * 50 + 44 = 594. A row of
  // 40 holds the 24 high swatch and its name, centred at 32.
  const ImVec2 top = row(40);
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    const ImVec2 a(top.x + static_cast<float>(i) * 50, top.y);
    d->AddRectFilled(a, ImVec2(a.x + 44, a.y + 24), roles[i].second.im(), 4);
    // The outline keeps a swatch visible when its colour is that of the window behind it.
    d->AddRect(a, ImVec2(a.x + 44, a.y + 24), p.weak_text.im(), 4);
    gui::paint_text(d, ImVec2(a.x + 22, a.y + 32), gui::kCenter, roles[i].first, 9.5f, p.weak_text);
  }
}

}  // namespace

// Must be called between ImGui::Begin() and End(), since it paints into the current window. The
// order of the calls is the order of the sections from top to bottom.
void draw_gallery(const Palette& p) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  glyph_rows(p, d);
  buttons(p, d);
  widgets(p, d);
  text_sizes(p, d);
  swatches(p, d);
}

}  // namespace zp::gallery
