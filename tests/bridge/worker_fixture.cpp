/*
 * Runs a real worker for a test and gathers the events it sends in one growing list, so a list
 * size taken earlier serves as the index where later events begin. Events reach the list only when
 * the test asks for them, through drain() or wait_event(). They come from the bridge's receiver
 * until drop_bridge() moves it into the fixture. The free functions build a test account, sort
 * events by kind and put them into words.
 */
#include "bridge/worker_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace zp::gui::bridge::test {

UaConfig alice_at(std::uint16_t server_port) {
  UaConfig c;
  c.server = "127.0.0.1:" + std::to_string(server_port);
  c.username = "alice";
  c.password = "secret";
  c.domain = "test.local";
  c.no_audio = true;
  return c;
}

WorkerFixture::WorkerFixture(WorkerOptions options) {
  // The callback holds its own shared_ptr, so the counter lives as long as the callback does, even
  // past the fixture.
  auto count = repaints_;
  bridge_.emplace(start_worker([count] { count->fetch_add(1); }, std::move(options)));
}

void WorkerFixture::drain() {
  util::ThreadReceiver<GuiEvent>& rx = bridge_ ? bridge_->events : *kept_events_;
  for (;;) {
    auto e = rx.try_receive();
    if (!e) break;
    events_.push_back(std::move(*e));
  }
}

std::vector<GuiEvent> WorkerFixture::events() {
  drain();
  return events_;
}

std::optional<GuiEvent> WorkerFixture::wait_event(const std::function<bool(const GuiEvent&)>& pred,
                                                  std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = from;
  for (;;) {
    drain();
    // seen carries over between rounds, so pred sees each event once. The deadline is tested after
    // this scan: even a zero timeout finds an event that is already there.
    for (; seen < events_.size(); ++seen)
      if (pred(events_[seen])) return events_[seen];
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    util::ThreadReceiver<GuiEvent>& rx = bridge_ ? bridge_->events : *kept_events_;
    auto next = rx.receive_for(std::chrono::milliseconds(20));
    if (next) events_.push_back(std::move(*next));
  }
}

bool WorkerFixture::quit(std::chrono::milliseconds timeout) {
  // Set even if the wait below times out, so the destructor does not send a second Quit.
  ended_ = true;
  if (!bridge_) return true;
  send(UaCommand{UaCommand::Quit{}});
  const bool done = bridge_->wait_done(timeout);
  // Nothing of the worker may run on into the next test or the process's
  // exit.
  if (done) {
    EXPECT_TRUE(bridge_->wait_finished(std::chrono::seconds(10)));
  }
  return done;
}

void WorkerFixture::drop_bridge() {
  ended_ = true;
  // Both receivers must be moved out before the reset destroys the bridge; drain() and the
  // destructor read them afterwards.
  kept_events_.emplace(std::move(bridge_->events));
  kept_done_.emplace(std::move(bridge_->done));
  bridge_.reset();
}

bool WorkerFixture::wait_dropped_done(std::chrono::milliseconds timeout) {
  return kept_done_->receive_for(timeout).has_value();
}

WorkerFixture::~WorkerFixture() {
  if (!ended_ && bridge_) (void)quit();
  // A dropped bridge: the worker ends by itself; wait for all of it to go.
  if (kept_done_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
      auto got = kept_done_->receive_for(std::chrono::milliseconds(50));
      // The end message itself is a value and a timeout is another error, so both keep the loop
      // going; only the closed channel ends it early.
      closed = !got && got.error() == util::RecvStatus::Closed;
    }
    EXPECT_TRUE(closed) << "the worker did not finish";
  }
}

bool is_ua(const GuiEvent& e, const std::function<bool(const UaEvent&)>& pred) {
  const auto* u = e.get<GuiEvent::Ua>();
  return u && pred(u->event);
}

bool is_registration(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) { return u.get<UaEvent::Registration>() != nullptr; });
}

bool is_log(const GuiEvent& e) {
  return is_ua(e, [](const UaEvent& u) { return u.get<UaEvent::Log>() != nullptr; });
}

std::optional<ua::RegState> reg_state(const GuiEvent& e) {
  const auto* u = e.get<GuiEvent::Ua>();
  if (!u) return std::nullopt;
  const auto* r = u->event.get<UaEvent::Registration>();
  if (!r) return std::nullopt;
  return r->state;
}

std::string describe(const GuiEvent& e) {
  if (const auto* u = e.get<GuiEvent::Ua>()) return ua::test::describe(u->event);
  if (const auto* d = e.get<GuiEvent::Devices>())
    return fmt::format("Devices in [{}] out [{}]", fmt::join(d->inputs, ", "), fmt::join(d->outputs, ", "));
  // The pointer is used unchecked: a further kind of event needs its own branch above.
  return "Notice " + e.get<GuiEvent::Notice>()->text;
}

std::string describe(const std::vector<GuiEvent>& events, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < events.size(); ++i) out += describe(events[i]) + "\n";
  return out;
}

// Indexes into the result do not match those of events, so they cannot serve as a later from.
std::vector<GuiEvent> without_logs(const std::vector<GuiEvent>& events, std::size_t from) {
  std::vector<GuiEvent> out;
  for (std::size_t i = from; i < events.size(); ++i)
    if (!is_log(events[i])) out.push_back(events[i]);
  return out;
}

}  // namespace zp::gui::bridge::test
