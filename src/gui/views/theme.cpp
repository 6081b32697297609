#include "gui/views/theme.h"

#include "gui/views/fonts.h"

#include <algorithm>

namespace zp::gui {
namespace {

ImVec4 v4(Color c) { return ImGui::ColorConvertU32ToFloat4(c.im()); }

}  // namespace

Palette light_palette() {
  return {
      .background = Color::hex(0xf4f5f7),
      .surface = Color::hex(0xffffff),
      .raised = Color::hex(0xe9ebef),
      .sunken = Color::hex(0xdde0e5),
      .border = Color::hex(0xd4d7dd),
      .text = Color::hex(0x1b1e23),
      .weak_text = Color::hex(0x6b717b),
      .accent = Color::hex(0x2563eb),
      .success = Color::hex(0x1e9e52),
      .danger = Color::hex(0xd63b37),
      .warning = Color::hex(0xc58f12),
      .on_accent = Color::hex(0xffffff),
      .dark = false,
  };
}

Palette dark_palette() {
  return {
      .background = Color::hex(0x121417),
      .surface = Color::hex(0x1c1f24),
      .raised = Color::hex(0x262a31),
      .sunken = Color::hex(0x15181c),
      .border = Color::hex(0x2c3139),
      .text = Color::hex(0xe8eaed),
      .weak_text = Color::hex(0x8a9099),
      .accent = Color::hex(0x3b82f6),
      .success = Color::hex(0x22a559),
      .danger = Color::hex(0xe0433f),
      .warning = Color::hex(0xd9a021),
      .on_accent = Color::hex(0xffffff),
      .dark = true,
  };
}

void apply_theme(const Palette& p) {
  ImGuiStyle style;  // ImGui's defaults for everything not set here
  if (p.dark)
    ImGui::StyleColorsDark(&style);
  else
    ImGui::StyleColorsLight(&style);

  // Text fields and the other frames (check boxes, combo boxes): the text
  // field background; the scroll bar's trough likewise.
  const Color field = p.dark ? Color::hex(0x15181c) : Color::hex(0xffffff);
  const Color faint = p.dark ? Color::hex(0x262a31) : Color::hex(0xe9ebef);

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = v4(p.text);
  // The program's panels are ImGui windows; popups, menus and tooltips are
  // the floating windows.
  c[ImGuiCol_WindowBg] = v4(p.background);
  c[ImGuiCol_PopupBg] = v4(p.surface);
  c[ImGuiCol_Border] = v4(p.border);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Separator] = v4(p.border);
  c[ImGuiCol_FrameBg] = v4(field);
  c[ImGuiCol_FrameBgHovered] = v4(p.raised);
  c[ImGuiCol_FrameBgActive] = v4(p.sunken);
  c[ImGuiCol_Button] = v4(p.surface);
  c[ImGuiCol_ButtonHovered] = v4(p.raised);
  c[ImGuiCol_ButtonActive] = v4(p.sunken);
  c[ImGuiCol_Header] = v4(p.raised);  // open menus and combo boxes, selected rows
  c[ImGuiCol_HeaderHovered] = v4(p.raised);
  c[ImGuiCol_HeaderActive] = v4(p.sunken);
  c[ImGuiCol_CheckMark] = v4(p.text);
  // Accent at 45 % opacity: alpha 115 with the colour premultiplied.
  c[ImGuiCol_TextSelectedBg] = v4(p.accent.faded(115.0f / 255.0f));
  c[ImGuiCol_TableRowBgAlt] = v4(faint);
  c[ImGuiCol_ScrollbarBg] = v4(field);

  style.ItemSpacing = ImVec2(6, 6);
  // Padding 10 x 4 inside buttons, and frames at least 26 high: ImGui's
  // frame height is the text's plus twice the vertical padding, so body text
  // gets the padding that makes 26.
  style.FramePadding = ImVec2(10, std::max(4.0f, (kInteractHeight - fonts::size(fonts::TextStyle::Body)) / 2));
  style.FrameRounding = kCornerRadius;
  style.GrabRounding = kCornerRadius;
  style.PopupRounding = kCornerRadius;
  style.FrameBorderSize = 1;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;

  ImGui::GetStyle() = style;
  ImGui::GetIO().FontDefault = fonts::font(fonts::TextStyle::Body);
}

}  // namespace zp::gui
