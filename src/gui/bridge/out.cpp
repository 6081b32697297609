#include "gui/bridge/out.h"

#include <mutex>

namespace zp::gui::bridge {

void Repaint::request() const {
  std::shared_lock lk(mu_);
  if (request_) request_();
}

void Repaint::switch_off() {
  std::unique_lock lk(mu_);  // waits for requests in flight
  request_ = nullptr;
}

void Out::send(GuiEvent event) const {
  (void)events_.send(std::move(event));  // the window is gone: dropped
  // Asked even when the send failed: a repaint is cheap and harmless.
  repaint_->request();
}

}  // namespace zp::gui::bridge
