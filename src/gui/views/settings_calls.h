// Settings, Calls: automatic answer, do not disturb and call waiting, how
// DTMF goes out, which callers are refused, forwarding, the recordings
// folder and recording every call. Auto-answer and do not disturb reach the
// running user agent at once; the rest waits for Apply or is read when a
// call happens.
#pragma once

#include "gui/app/app.h"
#include "gui/views/theme.h"

#include <array>

namespace zp::gui {

void calls_section(app::App& app, const Palette& palette, float field);

// The labels of the choices, in the order of their enumerations.
inline constexpr std::array<const char*, 4> kDtmfLabels{"Auto", "RFC 2833", "SIP INFO", "In-band"};
inline constexpr std::array<const char*, 3> kDenyLabels{"Off", "All", "Not in history"};
inline constexpr std::array<const char*, 3> kForwardLabels{"Off", "Always", "No answer"};

}  // namespace zp::gui
