/*
 * Builds an App that runs without a worker and brings it to a named screen in two steps. enter()
 * gives the App replacement services, keeps the far ends of its command and event channels, and
 * queues the events that lead to the screen. Once the App has run a frame and taken them,
 * arrange() sets the remaining view state and, for a call in progress, moves the App's clock
 * forward. That clock offset is shared by the whole process, so enter() sets it back to zero.
 */
#include "stage.h"

#include "gui/views/theme.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace zp::stage {

namespace {

using namespace std::chrono_literals;
using gui::app::App;
using gui::bridge::GuiEvent;
using gui::settings::CallRecord;
using gui::settings::Direction;
using ua::CallState;
using ua::RegState;
using ua::UaEvent;

// Keeps nothing despite its name: a read succeeds with an empty optional, and writes and deletes
// report success, so a password written here can't be read back.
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

// The App's clock: the real one, moved on once a call screen is arranged,
// so that its timers show a call that has run for a while.
std::atomic<long long> ahead_ms{0};

// Wall clock time, which ahead_ms does not shift, so the ages of the history entries stay put when
// the call timers jump.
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

// Repeats the five base records until there are n entries, at most 50; n of 0 gives an empty list.
std::vector<CallRecord> sample_history(std::size_t n) {
  const std::int64_t now = unix_now();
  const std::vector<CallRecord> first{
      {Direction::Outgoing, "sip:201@example.com", std::nullopt, now - 600, 754},
      {Direction::Missed, "sip:bob@example.com", std::string("Bob Smith"), now - 3 * 3600, std::nullopt},
      {Direction::Incoming, "sip:carol@example.com", std::string("Carol Jones"), now - 26 * 3600, 42},
      {Direction::Outgoing, "sip:+4930123456@trunk.example.net", std::nullopt, now - 3 * 86400, 3725},
      {Direction::Incoming, "sip:203@example.com", std::nullopt, now - 9 * 86400, std::nullopt},
  };
  std::vector<CallRecord> out;
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 50); ++i) {
    CallRecord r = first[i % first.size()];
    // Each further round of five lies one day earlier. Entry 7 copies record 2 (7 % 5) and moves
    // it back one day (7 / 5), from 26 to 50 hours ago.
    r.started -= static_cast<std::int64_t>(i / first.size()) * 86400;
    // Later rounds get their own address, 305 to 349, so no two entries share a remote; the
    // display name, if there is one, is still the base record's.
    if (i >= first.size()) r.remote = fmt::format("sip:{}@example.com", 300 + i);
    out.push_back(std::move(r));
  }
  return out;
}

// The screens with an established call. enter() connects a call for these and arrange() advances
// the clock for them, so both must use the same list.
bool is_call_screen(const std::string& s) {
  return s == "connected" || s == "keypad" || s == "transfer" || s == "waiting" || s == "held";
}

}  // namespace

const std::set<std::string>& screens() {
  static const std::set<std::string> all{"signin",  "signin-failed", "dial",      "recent", "recent-empty",
                                         "log",     "incoming",      "calling",   "connected", "keypad",
                                         "transfer", "waiting",      "held",      "ended"};
  return all;
}

// The process id in the folder name keeps tools that run at the same time apart.
Stage::Stage(Options options)
    : options_(options),
      data_dir_(std::filesystem::temp_directory_path() / ("zp_stage." + std::to_string(::getpid()))) {}

// The error_code overload reports a failure without throwing, which matters in a destructor; a
// folder that was never made is not an error.
Stage::~Stage() {
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

std::unique_ptr<App> Stage::enter(const std::string& screen) {
  ahead_ms = 0;
  gui::app::AppDeps deps;
  // Captures this and fills commands_ and events_, so it has to run before the first event is sent
  // below. The done sender is a local and is gone on return, while the command receiver is kept
  // though nothing here reads it.
  deps.start_worker = [this](std::function<void()>) {
    auto [commands_tx, commands_rx] = util::async_channel<gui::bridge::UaCommand>();
    auto [events_tx, events_rx] = util::thread_channel<GuiEvent>();
    auto [done_tx, done_rx] = util::thread_channel<gui::bridge::Done>();
    commands_ = std::move(commands_rx);
    events_ = std::move(events_tx);
    // No end message will come: the window's wait at exit ends at once.
    return gui::bridge::Bridge{std::move(events_rx), std::move(done_rx), std::move(commands_tx),
                               std::make_shared<gui::bridge::Repaint>([] {})};
  };
  deps.keychain = std::make_shared<MemoryKeychain>();
  deps.make_tones = [](std::optional<std::string>) { return std::make_unique<SilentTones>(); };
  // Reads the offset at each call, so a later change to ahead_ms reaches an App that already
  // exists.
  deps.clock.steady = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms.load()); };
  deps.clock.unix_seconds = unix_now;
  deps.program_path = [] { return Result<std::filesystem::path>(std::filesystem::path("zemtalPhone")); };
  deps.data_dir = data_dir_;
  deps.apply_theme = [](gui::settings::Theme t) { gui::apply_theme(gui::palette(t == gui::settings::Theme::Dark)); };
  auto app = App::create(nullptr, [] {}, std::move(deps));
  // Assigned after App::create, so these values replace whatever settings the App began with.
  app->settings = settings_for(options_.dark);
  if (screen.starts_with("signin")) {
    app->settings.profiles = {gui::settings::Profile{}};
    app->settings.active_profile().username = "alice";
    app->settings.onboarded = false;
    app->page = gui::app::Page::SignIn;
  } else {
    app->page = gui::app::Page::Dial;
    app->history = sample_history(options_.history);
  }
  for (std::size_t i = 0; i < options_.log_lines; ++i)
    app->log(i % 10 == 9 ? fmt::format("[ERR] sample error line {}", i)
                         : fmt::format("[CALL] sample line {} of the log, long enough to be cut at the frame's edge", i));

  // Events wait in the channel in the order sent, so the order of the calls below is the order in
  // which the App sees them.
  auto ua = [this](UaEvent e) { (void)events_.send(GuiEvent{GuiEvent::Ua{std::move(e)}}); };
  auto call = [&](CallState s) { ua(UaEvent{UaEvent::Call{std::move(s)}}); };
  auto log = [&](std::string line) { ua(UaEvent{UaEvent::Log{std::move(line)}}); };
  if (screen == "signin-failed")
    ua(UaEvent{UaEvent::Registration{RegState{RegState::Failed{"401 Unauthorized: wrong password"}}}});
  // Both sign-in screens stop here, before the successful registration that the other screens
  // start from.
  if (screen.starts_with("signin")) return app;

  ua(UaEvent{UaEvent::Registration{RegState{RegState::Registered{"sip:alice@example.com", 3600}}}});
  log("[REG] registered sip:alice@example.com for 3600s");
  if (screen == "log") {
    log("[CALL] dialing sip:201@example.com");
    log("[CALL] ringing");
    log("[MEDIA] codec opus/48000 payload 111, remote 192.0.2.20:40002");
    log("[CALL] connected sip:201@example.com");
    log("[ERR] DTMF: RFC 2833 was not negotiated");
    log("[CALL] ended: Hung up");
    log("[REC] saved /home/alice/Documents/zemtalPhone/Recordings/201.wav");
  } else if (screen == "incoming") {
    ua(UaEvent{UaEvent::Incoming{"sip:bob@example.com;transport=udp", std::string("Bob Smith")}});
  } else if (screen == "calling") {
    call(CallState{CallState::Dialing{"201"}});
    call(CallState{CallState::Ringing{}});
  } else if (screen == "ended") {
    call(CallState{CallState::Dialing{"202"}});
    call(CallState{CallState::Ended{"Busy Here", 486}});
  } else if (is_call_screen(screen)) {
    // For "held" the connected call is carol's incoming one, and 201 is then reported as held. The
    // other call screens dial 201 and connect to it; "waiting" adds carol as a second caller.
    const bool held = screen == "held";
    if (held)
      ua(UaEvent{UaEvent::Incoming{"sip:carol@example.com", std::string("Carol Jones")}});
    else
      call(CallState{CallState::Dialing{"sip:201@example.com"}});
    call(CallState{CallState::Connected{held ? "sip:carol@example.com" : "sip:201@example.com"}});
    if (screen == "waiting") ua(UaEvent{UaEvent::Waiting{"sip:carol@example.com", std::string("Carol Jones")}});
    if (held) ua(UaEvent{UaEvent::Held{std::string("sip:201@example.com")}});
  }
  return app;
}

void Stage::arrange(const std::string& screen, App& app) {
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
    // Must be read before ahead_ms moves at the end: the start then lies 83 seconds in the past,
    // whereas read afterwards it would show a recording that had just begun.
    app.recording_since = app.clock().steady();
    app.controls->speaker_level.store(0.45f);
    app.controls->mic_level.store(0.3f);
  }
  // 83,000 ms is 1 minute 23 seconds. The offset is set, not added, so arranging twice does not
  // move the clock twice.
  if (is_call_screen(screen)) ahead_ms = 83'000;
}

}  // namespace zp::stage
