/*
 * Puts the default tag on log lines, judging only by their first character.
 */
#include "media/session/media_log.h"

#include <fmt/format.h>

namespace zp::media {

std::string media_log_text(std::string_view text) {
  if (!text.empty() && text.front() == '[') return std::string(text);
  return fmt::format("[MEDIA] {}", text);
}

}  // namespace zp::media
