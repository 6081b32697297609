// The worker's way to the window: every event goes onto the GUI event
// channel and asks the window to repaint, so that an idle window wakes up
// and drains the channel in its next frame.
#pragma once

#include "gui/bridge/messages.h"
#include "util/channel.h"

#include <functional>
#include <memory>
#include <shared_mutex>

namespace zp::gui::bridge {

// The window's repaint request, callable from any thread. The window
// switches it off before it goes: once switch_off() has returned, the
// request is not running and never runs again.
class Repaint {
 public:
  explicit Repaint(std::function<void()> request) : request_(std::move(request)) {}

  void request() const;
  void switch_off();

 private:
  mutable std::shared_mutex mu_;
  std::function<void()> request_;  // guarded by mu_; empty once switched off
};

class Out {
 public:
  Out(util::ThreadSender<GuiEvent> events, std::shared_ptr<const Repaint> repaint)
      : events_(std::move(events)), repaint_(std::move(repaint)) {}

  // Queues the event and asks for a repaint; an event the window can no
  // longer receive is dropped. Callable from any thread.
  void send(GuiEvent event) const;
  void send(UaEvent event) const { send(GuiEvent{GuiEvent::Ua{std::move(event)}}); }

 private:
  util::ThreadSender<GuiEvent> events_;
  std::shared_ptr<const Repaint> repaint_;
};

}  // namespace zp::gui::bridge
