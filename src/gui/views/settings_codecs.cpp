/*
 * Shows the disabled and the enabled codecs as two lists with four buttons between them and edits
 * the enabled list, whose order the user sets. Both lists share one selection in the app, so a
 * codec stays selected when it moves across. A frame draws from a copy of the list, gathers the
 * clicks, and applies them only after everything is drawn. The disabled codecs are not stored but
 * worked out from the enabled ones.
 */
#include "gui/views/settings_codecs.h"

#include "gui/views/fonts.h"
#include "gui/views/paint.h"
#include "gui/views/settings_controls.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace zp::gui {
namespace {

constexpr float kButtonColumn = 30;
constexpr float kListGap = 8;
constexpr float kListHeight = 150;
constexpr float kListMargin = 4;
constexpr float kEntryHeight = 22;
constexpr float kTitleSize = 11;
constexpr float kButtonsTop = 30;
constexpr float kButtonHeight = 24;

// One column: its title, then the framed list. The codec clicked, if any.
std::optional<CodecId> codec_list(const char* title, std::span<const CodecId> codecs, float width,
                                  std::optional<CodecId> selected, const Palette& p) {
  std::optional<CodecId> clicked;
  // Keeps the ids of the two lists apart.
  ImGui::PushID(title);
  ImGui::BeginGroup();
  const ImVec2 title_at = ImGui::GetCursorScreenPos();
  const float title_height = fonts::text_size(title, kTitleSize).y;
  ImGui::Dummy(ImVec2(width, title_height));
  paint_text(ImGui::GetWindowDrawList(), title_at, kLeftTop, title, kTitleSize, p.weak_text);

  const ImVec2 frame = ImGui::GetCursorScreenPos();
  const ImVec2 frame_size(width, kListHeight + 2 * kListMargin);
  ImGui::GetWindowDrawList()->AddRectFilled(frame, ImVec2(frame.x + frame_size.x, frame.y + frame_size.y),
                                            p.surface.im(), kCornerRadius);
  ImGui::SetCursorScreenPos(ImVec2(frame.x + kListMargin, frame.y + kListMargin));
  // Setting the cursor places only the first row; the indent makes the following rows start at the
  // same margin.
  ImGui::Indent(kListMargin);
  for (CodecId codec : codecs) {
    ImGui::PushID(static_cast<int>(codec));
    const std::string_view name = codec_display_name(codec);
    const std::string label(name);
    // An empty selection equals no codec, so nothing is highlighted then.
    if (ImGui::Selectable(label.c_str(), selected == codec, 0, ImVec2(width - 2 * kListMargin, kEntryHeight)))
      clicked = codec;
    ImGui::PopID();
  }
  ImGui::Unindent(kListMargin);
  // Back to the frame's corner to reserve the whole frame as one item: the column keeps its height
  // whatever the number of rows, and SameLine continues from its right edge.
  ImGui::SetCursorScreenPos(frame);
  ImGui::Dummy(frame_size);
  ImGui::EndGroup();
  ImGui::PopID();
  return clicked;
}

// The four buttons between the lists; the action clicked, if any.
std::optional<std::string_view> codec_buttons(float width) {
  // Pairs each button's text with the action word that edit_codec_list() compares; the two have to
  // stay in step, as an unknown word changes nothing.
  static constexpr std::array<std::pair<const char*, std::string_view>, 4> kButtons{
      {{">", "add"}, {"<", "remove"}, {"^", "up"}, {"v", "down"}}};
  std::optional<std::string_view> action;
  ImGui::BeginGroup();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Moves the buttons down from the top of the title line, beside the lists' entries.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + kButtonsTop));
  for (const auto& [text, act] : kButtons)
    if (ImGui::Button(text, ImVec2(width, kButtonHeight))) action = act;
  ImGui::EndGroup();
  return action;
}

}  // namespace

// Rounded down to whole points so that both columns fit: a page of 401 gives (401 - 30 - 16) / 2 =
// 177.5, so 177.
float codec_column_width(float page_width) {
  return std::floor((page_width - kButtonColumn - 2 * kListGap) / 2);
}

std::string_view codec_display_name(CodecId codec) {
  switch (codec) {
    case CodecId::Opus: return "Opus";
    case CodecId::G722: return "G.722";
    case CodecId::Pcma: return "G.711 A-law";
    case CodecId::Pcmu: return "G.711 u-law";
  }
  // Reached only by a value outside the enumeration's cases above.
  return "";
}

// The result follows the order of kAllCodecs, whatever the order of `enabled`.
std::vector<CodecId> codecs_not_in(std::span<const CodecId> enabled) {
  std::vector<CodecId> out;
  for (CodecId c : kAllCodecs)
    if (std::find(enabled.begin(), enabled.end(), c) == enabled.end()) out.push_back(c);
  return out;
}

// Each action that does not apply leaves the list as it is: adding a codec already present,
// removing or moving an absent one, or moving past either end.
void edit_codec_list(std::vector<CodecId>& list, std::string_view action, CodecId codec) {
  const auto it = std::find(list.begin(), list.end(), codec);
  const bool present = it != list.end();
  if (action == "add") {
    // A new codec goes to the end, and "up" can then raise it.
    if (!present) list.push_back(codec);
  } else if (action == "remove") {
    // The last codec cannot be removed, so the list never becomes empty through this function.
    if (present && list.size() >= 2) list.erase(it);
  } else if (action == "up") {
    if (present && it != list.begin()) std::iter_swap(it, it - 1);
  } else if (action == "down") {
    if (present && it + 1 != list.end()) std::iter_swap(it, it + 1);
  }
}

void codecs_section(app::App& app, const Palette& p, float page_width) {
  // This frame shows the lists as they were when it began.
  const std::vector<CodecId> enabled = app.settings.codecs;
  const std::vector<CodecId> available = codecs_not_in(enabled);
  const float column = codec_column_width(page_width);

  const std::optional<CodecId> from_available = codec_list("Available", available, column, app.selected_codec, p);
  ImGui::SameLine(0, kListGap);
  const std::optional<std::string_view> action = codec_buttons(kButtonColumn);
  ImGui::SameLine(0, kListGap);
  const std::optional<CodecId> from_enabled = codec_list("Enabled", enabled, column, app.selected_codec, p);

  if (from_available) app.selected_codec = from_available;
  if (from_enabled) app.selected_codec = from_enabled;
  // Runs after the selection is updated and changes the settings, not the copy being shown, so the
  // lists follow in the next frame. The selection stays on the codec, so repeated clicks on "^"
  // carry it further up.
  if (action && app.selected_codec) edit_codec_list(app.settings.codecs, *action, *app.selected_codec);
}

}  // namespace zp::gui
