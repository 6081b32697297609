// Settings, Codecs: the codecs not in use and the enabled ones in order of
// preference, side by side, with the buttons that move the selected codec
// between and within them.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"
#include "media/codec/codec_id.h"

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace zp::gui {

using media::codec::CodecId;

// Every codec in its fixed order.
inline constexpr std::array<CodecId, 4> kAllCodecs{CodecId::Opus, CodecId::G722, CodecId::Pcma, CodecId::Pcmu};

void codecs_section(app::App& app, const Palette& palette, float page_width);

// The codecs of the fixed order that are not in `enabled`, in that order.
std::vector<CodecId> codecs_not_in(std::span<const CodecId> enabled);

// One move of `codec` in `list`: "add" appends it when missing, "remove"
// takes it out unless it is the last one, "up" and "down" swap it with its
// neighbour; anything else, or a move that cannot be made, does nothing.
void edit_codec_list(std::vector<CodecId>& list, std::string_view action, CodecId codec);

std::string_view codec_display_name(CodecId codec);

// Each list's column on a page `page_width` wide: the whole points that the
// button column (30) and the two gaps (8 each) leave, halved.
float codec_column_width(float page_width);

}  // namespace zp::gui
