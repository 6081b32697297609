// The worker bridge, measured in one run beside what it is compared with.
// - quit: alice registered at kamailio and in a call with bob (baresip,
//   answering at once). Ours: from UaCommand::Quit to the worker's end
//   message. baresip: carol in the same state, from her ctrl_tcp "quit"
//   command to her process exit. Both hang up and unregister first.
// - dial_to_INVITE: against a scripted server, from the dial to the INVITE
//   reaching the server's socket (the kernel's arrival stamp). Ours through
//   the bridge: from sending UaCommand::Dial; the user agent alone: from
//   calling Ua::dial on its runtime.
// - 180_to_Ringing: from the server's send of 180 to the Ringing event in
//   the window's hands: through the bridge, drained by a GUI thread that the
//   repaint request wakes (as the window is woken); the user agent alone, as
//   the event leaves its event channel.
// Each call then ends with the server's 486. ZP_BENCH_ROUNDS sets the number
// of quits (default 10) and ZP_BENCH_CALLS the number of calls (default 300).
#include "gui/bridge/worker.h"
#include "support/bench_baresip.h"
#include "support/bench_ua.h"
#include "support/env_count.h"
#include "support/kamailio.h"
#include "support/scripted_udp_peer.h"
#include "support/series.h"
#include "support/wait_until.h"
#include "ua/sip_script.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zp::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gui::bridge::Bridge;
using gui::bridge::GuiEvent;
using gui::bridge::UaCommand;
using sip::message::Method;
using sip::message::SipMessage;

ua::UaConfig alice_at(std::uint16_t port) {
  ua::UaConfig c;
  c.server = "127.0.0.1:" + std::to_string(port);
  c.username = "alice";
  c.password = "secret";
  c.domain = "test.local";
  c.no_audio = true;
  return c;
}

// The window's side of the bridge: a GUI thread that sleeps until the
// repaint request wakes it, then drains the event channel and stamps each
// event.
class Window {
 public:
  Window() : bridge_(gui::bridge::start_worker([this] { wake(); })) {
    gui_ = std::thread([this] { run(); });
  }
  ~Window() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    woken_.notify_all();
    gui_.join();
    bridge_.repaint->switch_off();
  }

  void send(UaCommand c) { bridge_.send(std::move(c)); }
  Bridge& bridge() { return bridge_; }

  std::size_t count() {
    std::lock_guard lk(mu_);
    return events_.size();
  }
  // The first event from `from` on that satisfies `pred`, with its time.
  std::optional<std::pair<Clock::time_point, GuiEvent>> wait(const std::function<bool(const GuiEvent&)>& pred,
                                                             std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lk(mu_);
    std::optional<std::pair<Clock::time_point, GuiEvent>> found;
    changed_.wait_for(lk, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i)
        if (pred(events_[i].second)) {
          found = events_[i];
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  void wake() {
    {
      std::lock_guard lk(mu_);
      pending_ = true;
    }
    woken_.notify_one();
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lk(mu_);
        woken_.wait(lk, [&] { return pending_ || closing_; });
        if (closing_) return;
        pending_ = false;
      }
      // A frame: drain without waiting.
      for (;;) {
        auto e = bridge_.events.try_receive();
        if (!e) break;
        const auto at = Clock::now();
        std::lock_guard lk(mu_);
        events_.emplace_back(at, std::move(*e));
      }
      changed_.notify_all();
    }
  }

  Bridge bridge_;
  std::thread gui_;
  std::mutex mu_;
  std::condition_variable woken_, changed_;
  bool pending_ = false;  // guarded by mu_
  bool closing_ = false;  // guarded by mu_
  std::vector<std::pair<Clock::time_point, GuiEvent>> events_;  // guarded by mu_
};

bool gui_is(const GuiEvent& e, bool (*pred)(const ua::UaEvent&)) {
  const auto* u = e.get<GuiEvent::Ua>();
  return u && pred(u->event);
}

// ---- Quit ----

std::optional<double> quit_ours(std::uint16_t kamailio_port) {
  Window w;
  w.send(UaCommand{UaCommand::Start{alice_at(kamailio_port)}});
  if (!w.wait([](const GuiEvent& e) { return gui_is(e, is_registered); }, 10s, 0)) return std::nullopt;
  const std::size_t from = w.count();
  w.send(UaCommand{UaCommand::Dial{"bob"}});
  if (!w.wait([](const GuiEvent& e) { return gui_is(e, is_connected); }, 10s, from)) return std::nullopt;
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  w.send(UaCommand{UaCommand::Quit{}});
  if (!w.bridge().wait_done(10s)) return std::nullopt;
  return ms_between(t0, Clock::now());
}

std::optional<double> quit_baresip(std::uint16_t kamailio_port) {
  BenchBaresip carol;
  BaresipSetup setup;
  setup.user = "carol";
  setup.kamailio_port = kamailio_port;
  if (auto started = carol.start(setup); !started) {
    std::fprintf(stderr, "carol: %s\n", started.error().to_string().c_str());
    return std::nullopt;
  }
  auto& ctl = carol.control();
  const auto dialed = ctl.command("dial", "sip:bob@test.local");
  if (!dialed || !dialed->ok || !ctl.wait_event("CALL_ESTABLISHED", 10s)) return std::nullopt;
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  (void)ctl.command("quit", {}, 1s);
  if (!carol.wait_exit(10s)) return std::nullopt;
  return ms_between(t0, Clock::now());
}

SeriesResults measure_quit() {
  SeriesResults r;
  test::Kamailio kamailio;
  if (auto started = kamailio.start(); !started) {
    r.failure = started.error().to_string();
    return r;
  }
  BenchBaresip bob;
  BaresipSetup setup;
  setup.kamailio_port = kamailio.port();
  if (auto started = bob.start(setup); !started) {
    r.failure = started.error().to_string();
    return r;
  }
  const unsigned rounds = env_count("ZP_BENCH_ROUNDS", 10);
  for (unsigned i = 0; i < rounds; ++i) {
    if (auto ms = quit_ours(kamailio.port())) r.series["quit/ours"].push_back(*ms);
    else std::fprintf(stderr, "our quit round %u failed\n", i);
    if (auto ms = quit_baresip(kamailio.port())) r.series["quit/baresip"].push_back(*ms);
    else std::fprintf(stderr, "baresip's quit round %u failed\n", i);
  }
  std::printf("%s", r.table().c_str());
  return r;
}

// ---- Latency from the window to the wire and back ----

// A server that registers anyone, answers each INVITE with 180 at once
// (stamping the moment it sends it) and then, when told, with 486.
class RingingServer {
 public:
  RingingServer() {
    peer_.set_handler([this](test::ScriptedUdpPeer& p, const test::UdpDatagram& d) {
      const SipMessage m = ua::test::parse_sip(d.bytes);
      if (ua::test::is_request(m, Method::Register)) {
        p.reply(ua::test::peer_response(m, 200, "OK",
                                        {{"contact", std::string(m.header("contact").value_or("")) + ";expires=3600"}}));
      } else if (ua::test::is_request(m, Method::Invite)) {
        const std::string ringing = ua::test::peer_response(m, 180, "Ringing");
        std::lock_guard lk(mu_);
        invite_at_ = d.at;
        ringing_at_ = Clock::now();
        p.reply(ringing);
        invite_ = m;
      } else if (ua::test::is_request(m, Method::Ack)) {
        std::lock_guard lk(mu_);
        acked_ = true;
      }
    });
  }
  std::uint16_t port() const { return peer_.port(); }

  void reset() {
    std::lock_guard lk(mu_);
    invite_.reset();
    acked_ = false;
  }
  bool wait_invite(std::chrono::milliseconds timeout) {
    return test::wait_until([&] {
      std::lock_guard lk(mu_);
      return invite_.has_value();
    }, timeout);
  }
  Clock::time_point invite_at() {
    std::lock_guard lk(mu_);
    return invite_at_;
  }
  Clock::time_point ringing_at() {
    std::lock_guard lk(mu_);
    return ringing_at_;
  }
  void refuse() {
    std::lock_guard lk(mu_);
    if (invite_) peer_.reply(ua::test::peer_response(*invite_, 486, "Busy Here"));
  }

 private:
  test::ScriptedUdpPeer peer_;
  std::mutex mu_;
  std::optional<SipMessage> invite_;  // guarded by mu_
  Clock::time_point invite_at_{};     // guarded by mu_
  Clock::time_point ringing_at_{};    // guarded by mu_
  bool acked_ = false;                // guarded by mu_
};

bool is_ringing(const ua::UaEvent& e) { return ua::test::call_is<ua::CallState::Ringing>(e); }

SeriesResults measure_latency() {
  SeriesResults r;
  const unsigned calls = env_count("ZP_BENCH_CALLS", 300);
  RingingServer server;
  Window w;
  w.send(UaCommand{UaCommand::Start{alice_at(server.port())}});
  if (!w.wait([](const GuiEvent& e) { return gui_is(e, is_registered); }, 5s, 0)) {
    r.failure = "the worker did not register";
    return r;
  }
  BenchUa alone;
  if (auto started = alone.start(alice_at(server.port())); !started) {
    r.failure = started.error().to_string();
    return r;
  }
  for (unsigned i = 0; i < calls; ++i) {
    {
      server.reset();
      const std::size_t from = w.count();
      const auto t0 = Clock::now();
      w.send(UaCommand{UaCommand::Dial{"bob"}});
      if (!server.wait_invite(2s)) {
        r.failure = "no INVITE from the worker";
        return r;
      }
      const auto ringing = w.wait([](const GuiEvent& e) { return gui_is(e, is_ringing); }, 2s, from);
      if (!ringing) {
        r.failure = "no Ringing through the bridge";
        return r;
      }
      r.series["dial_to_INVITE/bridge"].push_back(ms_between(t0, server.invite_at()));
      r.series["180_to_Ringing/bridge"].push_back(ms_between(server.ringing_at(), ringing->first));
      server.refuse();
      (void)w.wait([](const GuiEvent& e) { return gui_is(e, is_ended); }, 2s, from);
    }
    {
      server.reset();
      const std::size_t from = alone.event_count();
      const auto t0 = Clock::now();
      alone.dial("bob");
      if (!server.wait_invite(2s)) {
        r.failure = "no INVITE from the user agent";
        return r;
      }
      const auto ringing = alone.wait_event(is_ringing, 2s, from);
      if (!ringing) {
        r.failure = "no Ringing from the user agent";
        return r;
      }
      r.series["dial_to_INVITE/ua_alone"].push_back(ms_between(t0, server.invite_at()));
      r.series["180_to_Ringing/ua_alone"].push_back(ms_between(server.ringing_at(), ringing->at));
      server.refuse();
      (void)alone.wait_event(is_ended, 2s, from);
    }
  }
  w.send(UaCommand{UaCommand::Quit{}});
  (void)w.bridge().wait_done(5s);
  std::printf("%s", r.table().c_str());
  return r;
}

const bool registered = [] {
  register_series_of("bridge", {"quit/ours", "quit/baresip"}, measure_quit);
  register_series_of("bridge",
                     {"dial_to_INVITE/bridge", "dial_to_INVITE/ua_alone", "180_to_Ringing/bridge",
                      "180_to_Ringing/ua_alone"},
                     measure_latency);
  return true;
}();

}  // namespace
}  // namespace zp::bench
