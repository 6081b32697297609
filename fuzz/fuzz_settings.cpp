// The stored settings and history: reading never fails unsafely, and what
// was read is written and read back the same.
#include "gui/settings/stored_form.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace zp::gui::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = parse_settings(text)) {
    // Written forms are compared: a NaN volume is not equal to itself.
    const std::string written = write_settings(*settings);
    auto again = parse_settings(written);
    if (!again || write_settings(*again) != written) std::abort();
  }
  if (auto history = parse_history(text)) {
    const std::string written = write_history(*history);
    auto again = parse_history(written);
    if (!again || *again != *history || write_history(*again) != written) std::abort();
  }
  return 0;
}
