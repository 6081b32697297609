#include "gui/views/pages.h"

namespace zp::gui {

void show_page(app::App& app, const Palette& palette, app::Frame& frame, const ImRect& area, bool call_shown) {
  (void)app;
  (void)palette;
  (void)frame;
  (void)area;
  (void)call_shown;
}

}  // namespace zp::gui
