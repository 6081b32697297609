// A real worker for the bridge tests, driven only as the window drives it:
// commands in, GuiEvents out, with a repaint request that counts.
#pragma once

#include "gui/bridge/worker.h"
#include "ua/call_events.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zp::gui::bridge::test {

class WorkerFixture {
 public:
  explicit WorkerFixture(WorkerOptions options = {});
  // Quits and waits for the worker, unless a test did.
  ~WorkerFixture();

  void send(UaCommand command) { bridge_->send(std::move(command)); }
  Bridge& bridge() { return *bridge_; }

  // Every event so far.
  std::vector<GuiEvent> events();
  // Waits until an event from index `from` on satisfies `pred`.
  std::optional<GuiEvent> wait_event(const std::function<bool(const GuiEvent&)>& pred,
                                     std::chrono::milliseconds timeout, std::size_t from = 0);
  std::size_t repaints() const { return repaints_->load(); }

  // Quit, then the wait on the end message; false when it did not come in time.
  bool quit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Drops the bridge without Quit (the window gone); events stay readable,
  // and wait_dropped_done() waits for the worker's end message.
  void drop_bridge();
  bool wait_dropped_done(std::chrono::milliseconds timeout);

 private:
  void drain();

  std::shared_ptr<std::atomic<std::size_t>> repaints_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::optional<Bridge> bridge_;
  std::optional<util::ThreadReceiver<GuiEvent>> kept_events_;  // after drop_bridge
  std::optional<util::ThreadReceiver<Done>> kept_done_;        // after drop_bridge
  std::vector<GuiEvent> events_;
  bool ended_ = false;
};

// alice's account at a server on loopback, without sound devices.
UaConfig alice_at(std::uint16_t server_port);

// Predicates and texts for the assertions.
bool is_ua(const GuiEvent& e, const std::function<bool(const UaEvent&)>& pred);
bool is_registration(const GuiEvent& e);
bool is_log(const GuiEvent& e);
std::optional<ua::RegState> reg_state(const GuiEvent& e);
std::string describe(const GuiEvent& e);
std::string describe(const std::vector<GuiEvent>& events, std::size_t from = 0);
// The events from `from` on, log lines left out.
std::vector<GuiEvent> without_logs(const std::vector<GuiEvent>& events, std::size_t from = 0);

inline GuiEvent ua_event(UaEvent e) { return GuiEvent{GuiEvent::Ua{std::move(e)}}; }
inline GuiEvent reg_event(ua::RegState s) { return ua_event(UaEvent{UaEvent::Registration{std::move(s)}}); }
inline GuiEvent call_event(ua::CallState s) { return ua_event(UaEvent{UaEvent::Call{std::move(s)}}); }
inline GuiEvent log_event(std::string line) { return ua_event(UaEvent{UaEvent::Log{std::move(line)}}); }

}  // namespace zp::gui::bridge::test

namespace zp::gui::bridge {
// gtest prints events with this.
inline void PrintTo(const GuiEvent& e, std::ostream* os) { *os << test::describe(e); }
}  // namespace zp::gui::bridge
