// The worker without a server: what the loop answers by itself, the device
// list, the wait of each iteration, and the way to the window (one repaint
// per event, a repaint that can be switched off, a window that is gone).
#include "bridge/worker_fixture.h"
#include "gui/bridge/command_loop.h"
#include "support/fake_audio_devices.h"
#include "support/runtime.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zp::gui::bridge {
namespace {

using namespace std::chrono_literals;
using test::reg_event;
using test::WorkerFixture;
using testing::ElementsAre;

GuiEvent notice(std::string text) { return GuiEvent{GuiEvent::Notice{std::move(text)}}; }

TEST(Worker, DialWithoutAUserAgentGivesOneNotice) {
  WorkerFixture w;
  w.send(UaCommand{UaCommand::Hold{true}});
  w.send(UaCommand{UaCommand::Transfer{"200"}});
  w.send(UaCommand{UaCommand::SetMute{true}});
  w.send(UaCommand{UaCommand::SetAllowed{{"100"}}});
  w.send(UaCommand{UaCommand::Answer{}});
  w.send(UaCommand{UaCommand::Dial{"100"}});
  ASSERT_TRUE(w.wait_event([](const GuiEvent& e) { return e.get<GuiEvent::Notice>() != nullptr; }, 2s));
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(w.events(), ElementsAre(notice("Not registered")));
}

TEST(Worker, StartThatFailsIsLoggedAndReported) {
  WorkerFixture w;
  UaConfig config;
  config.username = "alice";  // no server
  w.send(UaCommand{UaCommand::Start{config}});
  ASSERT_TRUE(w.wait_event([](const GuiEvent& e) { return test::reg_state(e) && test::reg_state(e)->get<ua::RegState::Failed>(); }, 2s));
  EXPECT_THAT(w.events(), ElementsAre(reg_event(ua::RegState{ua::RegState::Registering{}}),
                                      test::log_event("[ERR] server is required"),
                                      reg_event(ua::RegState{ua::RegState::Failed{"server is required"}})));
  // Still no user agent: a dial is answered by the loop.
  w.send(UaCommand{UaCommand::Dial{"100"}});
  EXPECT_TRUE(w.wait_event([](const GuiEvent& e) { return e == notice("Not registered"); }, 2s));
}

TEST(Worker, StopWithoutAUserAgentReportsUnregistered) {
  WorkerFixture w;
  w.send(UaCommand{UaCommand::Stop{}});
  ASSERT_TRUE(w.wait_event(test::is_registration, 2s));
  EXPECT_THAT(w.events(), ElementsAre(reg_event(ua::RegState{ua::RegState::Unregistered{}})));
}

TEST(Worker, ListsTheDevicesWithOrWithoutAUserAgent) {
  auto layer = std::make_shared<zp::test::FakeDeviceLayer>();
  const media::audio::StreamConfig config{1, 48000, media::audio::SampleFormat::I16};
  layer->add(zp::test::FakeDevice{"Mic A", true, false, config, {}, {}, {}});
  layer->add(zp::test::FakeDevice{"Speaker B", false, true, config, {}, {}, {}});
  layer->add(zp::test::FakeDevice{"Mic C", true, false, config, {}, {}, {}});
  WorkerOptions options;
  options.devices = layer;
  WorkerFixture w(options);
  auto is_devices = [](const GuiEvent& e) { return e.get<GuiEvent::Devices>() != nullptr; };
  w.send(UaCommand{UaCommand::ListDevices{}});
  auto got = w.wait_event(is_devices, 2s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (GuiEvent{GuiEvent::Devices{{"Mic A", "Mic C"}, {"Speaker B"}}}));
  // An empty list is a list too.
  layer->remove("Mic A");
  layer->remove("Mic C");
  layer->remove("Speaker B");
  w.send(UaCommand{UaCommand::ListDevices{}});
  got = w.wait_event(is_devices, 2s, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (GuiEvent{GuiEvent::Devices{{}, {}}}));
}

TEST(Worker, EveryEventCostsOneRepaint) {
  WorkerFixture w;
  for (int i = 0; i < 5; ++i) w.send(UaCommand{UaCommand::Dial{"1"}});
  ASSERT_TRUE(zp::test::wait_until([&] { return w.events().size() == 5; }, 2s));
  EXPECT_EQ(w.repaints(), 5u);
}

TEST(Worker, QuitEndsTheLoopAndTheCommandsAfterItAreDropped) {
  WorkerFixture w;
  ASSERT_TRUE(w.quit(2s));
  w.send(UaCommand{UaCommand::Dial{"1"}});  // the worker is gone: dropped, no crash
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(w.events().empty());
}

TEST(Worker, WindowGoneWithoutQuitEndsTheWorker) {
  WorkerFixture w;
  w.drop_bridge();
  EXPECT_TRUE(w.wait_dropped_done(2s));
}

TEST(Out, SendAfterTheWindowIsGoneIsDropped) {
  auto [tx, rx] = util::thread_channel<GuiEvent>();
  std::atomic<int> asked{0};
  auto repaint = std::make_shared<Repaint>([&] { asked.fetch_add(1); });
  Out out(std::move(tx), repaint);
  rx.close();
  out.send(notice("late"));
  EXPECT_EQ(asked.load(), 1);
}

// Once the window has switched the repaint off, no request runs any more,
// however many threads are sending at that moment.
TEST(Out, SwitchedOffRepaintIsNeverCalledAgain) {
  auto [tx, rx] = util::thread_channel<GuiEvent>();
  std::atomic<bool> window_gone{false};
  std::atomic<int> after_gone{0};
  std::atomic<int> asked{0};
  auto repaint = std::make_shared<Repaint>([&] {
    asked.fetch_add(1);
    if (window_gone.load()) after_gone.fetch_add(1);
    std::this_thread::yield();
  });
  Out out(std::move(tx), repaint);
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&, out] {
      while (!stop.load()) out.send(notice("x"));
    });
  while (asked.load() < 1000) std::this_thread::yield();
  repaint->switch_off();
  window_gone.store(true);  // the toolkit is terminated from here on
  std::this_thread::sleep_for(20ms);
  stop.store(true);
  for (auto& t : senders) t.join();
  EXPECT_EQ(after_gone.load(), 0);
}

// The wait of one iteration: with both sides always ready, each is served
// about half the time, so a flood on one side cannot hold the other back;
// and a value arriving while it waits is never lost.
TEST(WorkerLoopSelect, ServesBothSidesWhenBothAreReady) {
  zp::test::Runtime rt;
  auto [cmd_tx, cmd_rx] = util::async_channel<UaCommand>();
  auto [ev_tx, ev_rx] = util::async_channel<UaEvent>();
  util::Notify ready;
  cmd_rx.notify_when_ready(ready);
  ev_rx.notify_when_ready(ready);
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(cmd_tx.send(UaCommand{UaCommand::Dial{std::to_string(i)}}));
    ASSERT_TRUE(ev_tx.send(UaEvent{UaEvent::Log{std::to_string(i)}}));
  }
  int commands = 0, events = 0;
  for (int i = 0; i < kRounds; ++i) {
    Selected s = rt.run(worker_loop_select(cmd_rx, &ev_rx, ready));
    if (std::holds_alternative<UaCommand>(s)) ++commands;
    if (std::holds_alternative<UaEvent>(s)) ++events;
  }
  EXPECT_EQ(commands + events, kRounds);
  EXPECT_GT(commands, kRounds * 4 / 10);
  EXPECT_GT(events, kRounds * 4 / 10);
}

TEST(WorkerLoopSelect, WaitsForEitherSideAndLosesNothing) {
  zp::test::Runtime rt;
  for (int round = 0; round < 200; ++round) {
    auto [cmd_tx, cmd_rx] = util::async_channel<UaCommand>();
    auto [ev_tx, ev_rx] = util::async_channel<UaEvent>();
    util::Notify ready;
    cmd_rx.notify_when_ready(ready);
    ev_rx.notify_when_ready(ready);
    std::thread sender([&, round] {
      if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round));
      (void)cmd_tx.send(UaCommand{UaCommand::Answer{}});
      (void)ev_tx.send(UaEvent{UaEvent::Log{"x"}});
    });
    Selected first = rt.run(worker_loop_select(cmd_rx, &ev_rx, ready));
    sender.join();
    Selected second = rt.run(worker_loop_select(cmd_rx, &ev_rx, ready));
    EXPECT_NE(first.index(), second.index()) << round;  // one of each, neither lost
  }
}

TEST(WorkerLoopSelect, ClosedChannelsAreOutcomes) {
  zp::test::Runtime rt;
  auto [cmd_tx, cmd_rx] = util::async_channel<UaCommand>();
  auto [ev_tx, ev_rx] = util::async_channel<UaEvent>();
  util::Notify ready;
  cmd_rx.notify_when_ready(ready);
  ev_rx.notify_when_ready(ready);
  ev_tx.reset();
  EXPECT_TRUE(std::holds_alternative<EventsClosed>(rt.run(worker_loop_select(cmd_rx, &ev_rx, ready))));
  cmd_tx.reset();
  EXPECT_TRUE(std::holds_alternative<CommandsClosed>(rt.run(worker_loop_select(cmd_rx, nullptr, ready))));
}

}  // namespace
}  // namespace zp::gui::bridge
