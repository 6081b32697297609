#include "gui_app/app_fixture.h"

#include "gui/settings/keychain.h"
#include "gui/settings/persist.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zp::gui::app::test {

namespace {

std::string tone_text(const media::tones::Tone& t) {
  using media::tones::Tone;
  switch (t.kind()) {
    case Tone::Ring: return "Ring";
    case Tone::Ringback: return "Ringback";
    case Tone::Dtmf: return fmt::format("Dtmf {}", t.key());
    case Tone::Ended: return "Ended";
    case Tone::CallWaiting: return "CallWaiting";
  }
  return "?";
}

}  // namespace

// Keeps the order in which the commands were sent; a kind without a branch here leaves no entry. A
// device command without a name reads "Device -", and a factor of 0.5 reads "Volume 0.50".
std::vector<std::string> ToneLog::summary() const {
  namespace cmd = media::tones::tone_cmd;
  std::vector<std::string> out;
  for (const auto& c : commands) {
    if (const auto* p = std::get_if<cmd::Play>(&c)) out.push_back(tone_text(p->tone));
    else if (std::holds_alternative<cmd::PlayWav>(c)) out.push_back("Wav");
    else if (std::holds_alternative<cmd::Stop>(c)) out.push_back("Stop");
    else if (const auto* d = std::get_if<cmd::SetDevice>(&c)) out.push_back("Device " + d->name.value_or("-"));
    else if (const auto* v = std::get_if<cmd::SetVolume>(&c)) out.push_back(fmt::format("Volume {:.2f}", v->factor));
  }
  return out;
}

// Without given settings nothing is stored, and a given history or password is then ignored.
AppFixture::AppFixture(Given given) {
  auto store = platform::KeyValueStore::open(dir_.path() / "zemtalPhone.store");
  EXPECT_TRUE(store);
  store_.emplace(std::move(*store));
  if (given.settings) {
    EXPECT_TRUE(settings::save_stored(*store_, *given.settings, given.history));
    if (given.keychain_password) {
      // The password is filed under the active profile as it stands after migration, worked out on
      // a copy, so the settings saved above stay as the test gave them.
      settings::Settings s = *given.settings;
      s.migrate();
      EXPECT_TRUE(settings::store_password(*keychain_, s.active_profile(), *given.keychain_password));
    }
  }
  // Drops the calls made by the setup itself, so that the log starts with the App's own.
  keychain_->calls.clear();

  AppDeps deps;
  // Each start makes new channels and replaces the fixture's ends; commands left unread from an
  // earlier start are lost with the old receiver.
  deps.start_worker = [this](std::function<void()>) {
    auto [commands_tx, commands_rx] = util::async_channel<UaCommand>();
    auto [events_tx, events_rx] = util::thread_channel<GuiEvent>();
    auto [done_tx, done_rx] = util::thread_channel<bridge::Done>();
    commands_ = std::move(commands_rx);
    events_ = std::move(events_tx);
    done_ = std::move(done_tx);
    return bridge::Bridge{std::move(events_rx), std::move(done_rx), std::move(commands_tx),
                          std::make_shared<bridge::Repaint>([] {})};
  };
  deps.keychain = keychain_;
  deps.make_tones = [this](std::optional<std::string> device) -> std::unique_ptr<TonePort> {
    auto log = std::make_unique<ToneLog>();
    log->send(media::tones::tone_cmd::SetDevice{std::move(device)});  // where it was opened
    (call_tones_ ? ringer_ : call_tones_) = log.get();
    return log;
  };
  // Both clocks read the members at each call, so advance() shows at the next reading; it moves
  // the steady time only, not the unix seconds.
  deps.clock.steady = [this] { return now_; };
  deps.clock.unix_seconds = [this] { return unix_; };
  deps.program_path = [] { return Result<std::filesystem::path>(std::filesystem::path("/opt/zemtalPhone/zemtalPhone")); };
  deps.data_dir = dir_.path() / "data";
  deps.file_dialog = file_dialog_;
  app_ = App::create(&*store_, [] {}, std::move(deps));
}

// Members go in reverse order of declaration: the App, declared last, goes first, while the store,
// window and channel ends it may use still exist.
AppFixture::~AppFixture() = default;

void AppFixture::frame_with(KeyboardInput& keys) { app_->logic(window_, keys); }

void AppFixture::event(GuiEvent e) {
  EXPECT_TRUE(events_.send(std::move(e)));
  frame();
}

void AppFixture::send_event(GuiEvent e) { EXPECT_TRUE(events_.send(std::move(e))); }

void AppFixture::worker_done() { EXPECT_TRUE(done_.send(bridge::Done{})); }

// Takes what is queued without waiting and leaves the queue empty, so a second call returns only
// newer commands.
std::vector<UaCommand> AppFixture::commands() {
  std::vector<UaCommand> out;
  for (;;) {
    auto c = commands_.try_receive();
    if (!c) break;
    out.push_back(std::move(*c));
  }
  return out;
}

// Empties the same queue as commands(), so what one has returned the other no longer sees.
std::vector<std::string> AppFixture::command_summary() {
  std::vector<std::string> out;
  for (const auto& c : commands()) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The branches must be chosen at compile time, as each reads fields that only its own
          // command type has. A type without a branch adds no text.
          if constexpr (std::is_same_v<T, UaCommand::Start>) out.push_back("Start " + v.config.username);
          else if constexpr (std::is_same_v<T, UaCommand::Stop>) out.push_back("Stop");
          else if constexpr (std::is_same_v<T, UaCommand::Dial>) out.push_back("Dial " + v.target);
          else if constexpr (std::is_same_v<T, UaCommand::Answer>) out.push_back("Answer");
          else if constexpr (std::is_same_v<T, UaCommand::Decline>) out.push_back("Decline");
          else if constexpr (std::is_same_v<T, UaCommand::AnswerWaiting>) out.push_back("AnswerWaiting");
          else if constexpr (std::is_same_v<T, UaCommand::RejectWaiting>) out.push_back("RejectWaiting");
          else if constexpr (std::is_same_v<T, UaCommand::SetAllowed>) out.push_back(fmt::format("SetAllowed {}", fmt::join(v.numbers, ",")));
          else if constexpr (std::is_same_v<T, UaCommand::HangUp>) out.push_back("HangUp");
          else if constexpr (std::is_same_v<T, UaCommand::SetMute>) out.push_back(v.on ? "Mute on" : "Mute off");
          else if constexpr (std::is_same_v<T, UaCommand::Dtmf>) out.push_back(fmt::format("Dtmf {}", v.digit));
          else if constexpr (std::is_same_v<T, UaCommand::Hold>) out.push_back(v.on ? "Hold on" : "Hold off");
          else if constexpr (std::is_same_v<T, UaCommand::Transfer>) out.push_back("Transfer " + v.target);
          else if constexpr (std::is_same_v<T, UaCommand::SetDnd>) out.push_back(v.on ? "Dnd on" : "Dnd off");
          else if constexpr (std::is_same_v<T, UaCommand::SetAutoAnswer>) out.push_back(v.on ? "AutoAnswer on" : "AutoAnswer off");
          else if constexpr (std::is_same_v<T, UaCommand::ListDevices>) out.push_back("ListDevices");
          else if constexpr (std::is_same_v<T, UaCommand::Quit>) out.push_back("Quit");
        },
        c.value);
  }
  return out;
}

}  // namespace zp::gui::app::test
