// Reading the user's WAV ringtone on the window's thread without ever
// blocking it: only a regular file is read (a FIFO or a device would wait
// for ever), and only its first 16 MiB (more than the minute the ringer
// uses of a CD-quality file).
#pragma once

#include "media/wav/wav.h"
#include "util/error.h"

#include <cstddef>
#include <memory>
#include <string>

namespace zp::gui::app {

inline constexpr std::size_t kMaxRingtoneBytes = 16 * 1024 * 1024;

[[nodiscard]] Result<std::shared_ptr<const media::wav::Audio>> read_ringtone(const std::string& path,
                                                                            std::size_t max_bytes = kMaxRingtoneBytes);

}  // namespace zp::gui::app
