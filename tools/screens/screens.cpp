// zp_screens SCREEN [light|dark]: the application's window showing one page
// or call screen, for screenshots (tools/screenshots.sh). The App is the
// program's own; in place of the worker, the events that lead to the screen
// are played to it, and its commands go nowhere. Nothing is stored and no
// keychain is touched. It closes itself on SIGTERM or SIGINT.
//
// Screens: signin, signin-failed, dial, recent, recent-empty, log, incoming,
// calling, connected, keypad, transfer, waiting, held, ended.
#include "gui/app/app.h"
#include "gui/app/native_options.h"
#include "gui/app/shell.h"
#include "gui/app/shell_app.h"
#include "gui/views/theme.h"
#include "util/channel.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace zp;
using namespace std::chrono_literals;
using gui::app::App;
using gui::bridge::GuiEvent;
using gui::settings::CallRecord;
using gui::settings::Direction;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

volatile std::sig_atomic_t stop_requested = 0;

class MemoryKeychain final : public platform::Keychain {
 public:
  Result<std::optional<std::string>> read_password(std::string_view, std::string_view) override {
    return std::optional<std::string>();
  }
  Result<void> write_password(std::string_view, std::string_view, std::string_view) override { return {}; }
  Result<void> delete_password(std::string_view, std::string_view) override { return {}; }
};

class SilentTones final : public gui::app::TonePort {
 public:
  void send(media::tones::ToneCmd) override {}
};

// The worker's ends of the bridge, held by the tool.
struct Worker {
  util::AsyncReceiver<gui::bridge::UaCommand> commands;
  util::ThreadSender<GuiEvent> events;
  void ua(UaEvent e) { (void)events.send(GuiEvent{GuiEvent::Ua{std::move(e)}}); }
  void call(CallState s) { ua(UaEvent{UaEvent::Call{std::move(s)}}); }
  void registered() { ua(UaEvent{UaEvent::Registration{RegState{RegState::Registered{"sip:alice@test.local", 3600}}}}); }
  void log(std::string line) { ua(UaEvent{UaEvent::Log{std::move(line)}}); }
};

// The clock the App reads: the real one, moved on by `ahead` once the
// screen's events are in, so that call timers show a running call.
std::atomic<long long> ahead_ms{0};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

gui::settings::Settings settings_for(bool dark) {
  gui::settings::Settings s;
  gui::settings::Profile p = gui::settings::Profile::custom();
  p.name = "Office";
  p.server = "sip.example.com";
  p.domain = "example.com";
  p.username = "alice";
  p.remember_password = true;
  s.profiles.push_back(p);
  s.onboarded = true;
  s.theme = dark ? gui::settings::Theme::Dark : gui::settings::Theme::Light;
  s.speaker_volume = 0.9f;
  s.mic_volume = 1.2f;
  return s;
}

std::vector<CallRecord> sample_history() {
  const std::int64_t now = unix_now();
  return {
      {Direction::Outgoing, "sip:201@example.com", std::nullopt, now - 600, 754},
      {Direction::Missed, "sip:bob@example.com", std::string("Bob Smith"), now - 3 * 3600, std::nullopt},
      {Direction::Incoming, "sip:carol@example.com", std::string("Carol Jones"), now - 26 * 3600, 42},
      {Direction::Outgoing, "sip:+4930123456@trunk.example.net", std::nullopt, now - 3 * 86400, 3725},
      {Direction::Incoming, "sip:203@example.com", std::nullopt, now - 9 * 86400, std::nullopt},
  };
}

const std::set<std::string> kScreens{"signin",  "signin-failed", "dial",   "recent",  "recent-empty",
                                     "log",     "incoming",      "calling", "connected", "keypad",
                                     "transfer", "waiting",      "held",   "ended"};

// The events that lead to `screen`, played before the first frame.
void play(const std::string& screen, Worker& w) {
  if (screen == "signin" || screen == "signin-failed") {
    if (screen == "signin-failed")
      w.ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"401 Unauthorized: wrong password"}}}});
    return;
  }
  w.registered();
  w.log("[REG] registered sip:alice@test.local for 3600s");
  if (screen == "log") {
    w.log("[CALL] dialing sip:201@example.com");
    w.log("[CALL] ringing");
    w.log("[MEDIA] codec opus/48000 payload 111, remote 192.0.2.20:40002");
    w.log("[CALL] connected sip:201@example.com");
    w.log("[ERR] DTMF: RFC 2833 was not negotiated");
    w.log("[CALL] ended: Hung up");
    w.log("[REC] saved /home/alice/Documents/zemtalPhone/Recordings/201.wav");
  }
  if (screen == "incoming") {
    w.ua(UaEvent{UaEvent::Incoming{"sip:bob@example.com;transport=udp", std::string("Bob Smith")}});
    return;
  }
  if (screen == "calling") {
    w.call(CallState{CallState::Dialing{"201"}});
    w.call(CallState{CallState::Ringing{}});
    return;
  }
  if (screen == "ended") {
    w.call(CallState{CallState::Dialing{"202"}});
    w.call(CallState{CallState::Ended{"Busy Here", 486}});
    return;
  }
  if (screen == "connected" || screen == "keypad" || screen == "transfer" || screen == "waiting" ||
      screen == "held") {
    if (screen == "held") {
      w.ua(UaEvent{UaEvent::Incoming{"sip:carol@example.com", std::string("Carol Jones")}});
    } else {
      w.call(CallState{CallState::Dialing{"sip:201@example.com"}});
    }
    w.call(CallState{CallState::Connected{screen == "held" ? "sip:carol@example.com" : "sip:201@example.com"}});
    if (screen == "waiting")
      w.ua(UaEvent{UaEvent::Waiting{"sip:carol@example.com", std::string("Carol Jones")}});
    if (screen == "held") w.ua(UaEvent{UaEvent::Held{std::string("sip:201@example.com")}});
  }
}

// View state no event sets, applied after the first frame's events.
void arrange(const std::string& screen, App& app) {
  if (screen == "signin") app.password = "secret";
  if (screen == "dial") app.dial_text = "201";
  if (screen == "recent") app.page = gui::app::Page::Recent;
  if (screen == "recent-empty") {
    app.page = gui::app::Page::Recent;
    app.history.clear();
  }
  if (screen == "log") app.page = gui::app::Page::Log;
  if (screen == "keypad") {
    app.show_keypad = true;
    app.dtmf_digits = "2024#";
  }
  if (screen == "transfer") {
    app.transfer_open = true;
    app.transfer_target = "carol";
  }
  if (screen == "connected" || screen == "waiting") {
    app.muted = screen == "connected";
    app.controls->record.store(true);
    app.controls->recording.store(true);  // as the recorder reports it
    app.recording_since = app.clock().steady();
    app.controls->speaker_level.store(0.45f);
    app.controls->mic_level.store(0.3f);
  }
  if (screen == "connected" || screen == "keypad" || screen == "transfer" || screen == "waiting" || screen == "held")
    ahead_ms = 83'000;
}

class Screen final : public gui::app::Application {
 public:
  Screen(std::unique_ptr<gui::app::ShellApp> shell, std::string screen)
      : shell_(std::move(shell)), screen_(std::move(screen)) {}
  void logic(gui::app::Frame& frame) override {
    shell_->logic(frame);
    if (!arranged_) arrange(screen_, shell_->app());
    arranged_ = true;
    if (stop_requested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    frame.request_repaint_after(200ms);  // to notice the signal
  }
  void ui(gui::app::Frame& frame) override { shell_->ui(frame); }
  void save() override {}
  void on_exit() override { shell_->on_exit(); }

 private:
  std::unique_ptr<gui::app::ShellApp> shell_;
  std::string screen_;
  bool arranged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !kScreens.contains(argv[1])) {
    std::fprintf(stderr, "usage: zp_screens SCREEN [light|dark]\n");
    return 2;
  }
  const std::string screen = argv[1];
  const bool dark = !(argc > 2 && std::strcmp(argv[2], "light") == 0);
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });

  const auto data = std::filesystem::temp_directory_path() / ("zp_screens." + std::to_string(::getpid()));
  Worker worker;
  bool worker_finished = true;
  auto options = gui::app::native_options();
  auto ran = gui::app::run_native(options, [&](gui::app::CreationContext&) {
    gui::app::AppDeps deps;
    deps.start_worker = [&](std::function<void()>) {
      auto [commands_tx, commands_rx] = util::async_channel<gui::bridge::UaCommand>();
      auto [events_tx, events_rx] = util::thread_channel<GuiEvent>();
      auto [done_tx, done_rx] = util::thread_channel<gui::bridge::Done>();
      worker.commands = std::move(commands_rx);
      worker.events = std::move(events_tx);
      // No end message will come: the window's wait at exit ends at once.
      return gui::bridge::Bridge{std::move(events_rx), std::move(done_rx), std::move(commands_tx),
                                 std::make_shared<gui::bridge::Repaint>([] {})};
    };
    deps.keychain = std::make_shared<MemoryKeychain>();
    deps.make_tones = [](std::optional<std::string>) { return std::make_unique<SilentTones>(); };
    deps.clock.steady = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms.load()); };
    deps.clock.unix_seconds = unix_now;
    deps.program_path = [] { return Result<std::filesystem::path>(std::filesystem::path("zp_screens")); };
    deps.data_dir = data;
    deps.apply_theme = [](gui::settings::Theme t) { gui::apply_theme(gui::palette(t == gui::settings::Theme::Dark)); };
    auto app = App::create(nullptr, [] {}, std::move(deps));
    app->settings = settings_for(dark);
    if (screen.starts_with("signin")) {
      app->settings.profiles = {gui::settings::Profile{}};
      app->settings.active_profile().username = "alice";
      app->settings.onboarded = false;
      app->page = gui::app::Page::SignIn;
    } else {
      app->page = gui::app::Page::Dial;
      app->history = sample_history();
    }
    play(screen, worker);
    return std::make_unique<Screen>(std::make_unique<gui::app::ShellApp>(std::move(app), worker_finished), screen);
  });
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
    return 1;
  }
  return 0;
}
