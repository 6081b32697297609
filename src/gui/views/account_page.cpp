#include "gui/views/account_page.h"

namespace zp::gui {

void account_page(app::App& app, const Palette& palette, app::Frame& frame) {
  (void)app;
  (void)palette;
  (void)frame;
}

}  // namespace zp::gui
