// The log sink of a call's media: one text per line, queued as an event by
// whoever receives it, so it may be called from any task or thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zp::media {

using MediaLog = std::function<void(std::string_view)>;

// A text that begins with "[" carries its own tag; any other, the empty text
// included, gets "[MEDIA] " in front.
std::string media_log_text(std::string_view text);

}  // namespace zp::media
