#include "gui/views/log_page.h"

#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>

namespace zp::gui {

namespace {

constexpr float kTitleSize = 18;
constexpr float kLinkSize = 11;
constexpr float kLineSize = 11.5f;

float link_width(std::string_view text) { return fonts::text_size(text, kLinkSize).x + 12; }

}  // namespace

void log_header_row(const Palette& p, app::Frame& frame, app::LogLines& lines) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  ImGui::PushFont(fonts::proportional(kTitleSize));
  ImGui::TextUnformatted("Log");
  ImGui::PopFont();
  const float title_height = ImGui::GetItemRectSize().y;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // Laid out from the right edge leftwards.
  const float width = link_width("Copy") + ImGui::GetStyle().ItemSpacing.x + link_width("Clear");
  const float link_height = fonts::text_size("Clear", kLinkSize).y + 8;
  ImGui::SetCursorScreenPos(ImVec2(right - width, at.y + (title_height - link_height) / 2));
  log_buttons(p, frame, lines);
  ImGui::SetCursorScreenPos(after);
}

void log_buttons(const Palette& p, app::Frame& frame, app::LogLines& lines) {
  const bool copy = text_button(p.text, p.accent, "Copy").clicked;
  ImGui::SameLine();
  const bool clear = text_button(p.text, p.accent, "Clear").clicked;
  if (copy) frame.window().set_clipboard_text(log_copy_text(lines));
  if (clear) lines.clear();  // the log file keeps them
}

void log_view(const Palette& p, const app::LogLines& lines) {
  ImGui::PushFont(fonts::proportional(kLineSize));
  const auto& all = lines.lines();
  // Only the lines in view are laid out and drawn.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(all.size()), ImGui::GetTextLineHeightWithSpacing());
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = all[static_cast<std::size_t>(i)];
      ImGui::PushStyleColor(ImGuiCol_Text, (is_error_line(line) ? p.danger : p.text).im());
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
      ImGui::PopStyleColor();
    }
  }
  ImGui::PopFont();
}

int log_scroll_flags() { return ImGuiWindowFlags_HorizontalScrollbar; }

void log_scroll_area(const Palette& p, const app::LogLines& lines, ImVec2 size) {
  // The area as the last frame left it; none before it was first drawn.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID area_key = ImGui::GetID("log_scroll_window");
  const auto* last = static_cast<const ImGuiWindow*>(storage->GetVoidPtr(area_key));
  const bool at_end = !last || last->Scroll.y >= last->ScrollMax.y;
  const bool scrolling = last && last->ScrollTarget.y < FLT_MAX;  // the wheel, in this frame

  // The lines are known now: their height sets the scroll range in this
  // frame, so a line added in it is shown in it rather than a frame later.
  ImGui::PushFont(fonts::proportional(kLineSize));
  const float height = ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(lines.lines().size());
  ImGui::PopFont();
  ImGui::SetNextWindowContentSize(ImVec2(0, height));
  // Stuck to the bottom while scrolled to the end; left alone otherwise.
  if (at_end && !scrolling) ImGui::SetNextWindowScroll(ImVec2(-1, height));
  ImGui::BeginChild("log_scroll", size, false, log_scroll_flags());
  storage->SetVoidPtr(area_key, ImGui::GetCurrentWindow());
  log_view(p, lines);
  ImGui::EndChild();
}

bool is_error_line(std::string_view line) { return line.find("[ERR]") != std::string_view::npos; }

std::string log_copy_text(const app::LogLines& lines) {
  std::string out;
  bool first = true;
  for (const std::string& line : lines.lines()) {
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

}  // namespace zp::gui
