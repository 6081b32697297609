/*
 * Builds the application object, starts its worker, and carries out the account, dialling and exit
 * steps that the window triggers. Creation loads the stored settings first, because the password,
 * tone devices, volumes and first page are all taken from them. Commands then go out through the
 * bridge, and the replies come back as events that the frame loop turns into state. The applied
 * key is set when an account is started and cleared when one is stopped, so profile switching can
 * tell whether anything is running.
 */
#include "gui/app/app.h"

#include "gui/settings/keychain.h"
#include "gui/settings/persist.h"
#include "gui/settings/ua_mapping.h"
#include "media/audio/device_layer.h"
#include "platform/data_dir.h"
#include "platform/startup.h"
#include "util/text.h"

#include <algorithm>

namespace zp::gui::app {

namespace {

using namespace std::chrono_literals;
using settings::Direction;

// The real tone player behind the application's port.
class PlayerPort final : public TonePort {
 public:
  PlayerPort(std::shared_ptr<media::audio::DeviceLayer> layer, std::optional<std::string> device)
      : player_(std::move(layer), std::move(device)) {}
  // The result is dropped, so a caller is never told that a tone command failed.
  void send(media::tones::ToneCmd command) override { (void)player_.send(std::move(command)); }

 private:
  media::tones::TonePlayer player_;
};

bool has_text(std::string_view s) { return !text::trim(s).empty(); }

// Both account texts are there (each trimmed).
bool can_register(const settings::Profile& p) { return has_text(p.server) && has_text(p.username); }

}  // namespace

// The end-of-call handler reads this before it replaces the view, so the end banner can still name
// the call.
std::string CallView::remote() const {
  if (const auto* d = get<Dialing>()) return d->target;
  if (const auto* r = get<Ringing>()) return r->target;
  if (const auto* c = get<Connected>()) return c->remote;
  if (const auto* i = get<Incoming>()) return i->remote;
  if (const auto* e = get<Ended>()) return e->remote;
  return {};
}

AppDeps default_deps() {
  // The theme hook stays unset here; logic() tests it before calling.
  AppDeps d;
  d.start_worker = [](std::function<void()> wake) { return bridge::start_worker(std::move(wake)); };
  d.keychain = platform::system_keychain();
  d.make_tones = [](std::optional<std::string> device) -> std::unique_ptr<TonePort> {
    return std::make_unique<PlayerPort>(media::audio::system_device_layer(), std::move(device));
  };
  d.clock.unix_seconds = [] {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 would give a negative count; it is held at 0.
    return std::max<std::int64_t>(s, 0);
  };
  d.program_path = platform::program_path;
  d.data_dir = platform::data_dir();
  d.file_dialog = platform::system_file_dialog();
  return d;
}

App::App(platform::KeyValueStore* store, AppDeps deps) : store_(store), deps_(std::move(deps)) {}

std::unique_ptr<App> App::create(platform::KeyValueStore* store, std::function<void()> wake, AppDeps deps) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<App> app(new App(store, std::move(deps)));
  App& a = *app;
  settings::Stored stored = settings::load_stored(store, static_cast<std::time_t>(a.deps_.clock.unix_seconds()));
  a.settings = std::move(stored.settings);
  a.history = std::move(stored.history);

  a.load_password();
  const settings::Profile& profile = a.settings.active_profile();

  a.bridge = a.deps_.start_worker(std::move(wake));
  // The answer arrives later as a Devices event, so both device lists stay empty until logic() has
  // handled it.
  a.send(UaCommand{UaCommand::ListDevices{}});

  a.call_tones = a.deps_.make_tones(a.settings.output_device);
  a.ringer = a.deps_.make_tones(a.settings.ring_device ? a.settings.ring_device : a.settings.output_device);

  a.controls = std::make_shared<media::AudioControls>();
  // A stored volume of 2.0 becomes 1.5, and -1 becomes 0.
  a.controls->speaker_volume.store(std::clamp(a.settings.speaker_volume, 0.0f, 1.5f));
  a.controls->mic_volume.store(std::clamp(a.settings.mic_volume, 0.0f, 1.5f));

  // The first page: the dial pad for a complete account, the account form
  // for a known account without its password, else the sign-in page.
  if (can_register(profile) && (a.settings.onboarded || !a.password.empty()))
    a.page = a.password.empty() ? Page::Account : Page::Dial;
  else
    a.page = Page::SignIn;

  a.log_file = LogFile::in(a.deps_.data_dir);
  // What the store could not read, and where its text was kept.
  for (const auto& line : stored.log) a.log(line);

  // This has to come after the tone player and the controls are made, since applying the account
  // uses both.
  if (can_register(profile) && !a.password.empty()) a.apply_account();
  // Written again at each start with the current program path; when the setting is off, nothing is
  // removed here.
  if (a.settings.run_at_startup) a.apply_run_at_startup();
  return app;
}

App::~App() {
  // Nothing may reach a window that is about to go.
  if (bridge.repaint) bridge.repaint->switch_off();
}

void App::apply_run_at_startup() {
  auto program = deps_.program_path();
  // A failed path lookup is passed on as the same kind of result, so both failures reach the one
  // log line below.
  auto written = program ? platform::set_run_at_startup(settings.run_at_startup, *program)
                         : Result<void>(std::unexpected(program.error()));
  if (!written) log("[ERR] run at startup: " + written.error().to_string());
}

void App::save() {
  if (!store_) return;
  if (auto saved = settings::save_stored(*store_, settings, history); !saved)
    log("[ERR] " + saved.error().to_string());  // the error names what failed
}

void App::on_exit() {
  send(UaCommand{UaCommand::Quit{}});
  (void)bridge.wait_done(3s);
  // Stopping the user agent ended the calls (cancelled, declined or hung
  // up): their ends go into the history before the last save.
  take_last_events();
}

bool App::worker_finished(std::chrono::milliseconds timeout) { return bridge.wait_finished(timeout); }

void App::log(std::string_view line) {
  log_line(log_lines, log_file, settings.log_to_file, line, static_cast<std::time_t>(deps_.clock.unix_seconds()));
}

// ---- Account application and profile switching

void App::apply_account() {
  call_tones->send(media::tones::tone_cmd::SetDevice{settings.output_device});
  const settings::Profile& profile = settings.active_profile();
  // A password no longer to be remembered is removed from the keychain. A keychain failure is only
  // logged: the account still starts with the password in memory.
  const auto kept = profile.remember_password ? settings::store_password(*deps_.keychain, profile, password)
                                              : settings::forget_password(*deps_.keychain, profile);
  if (!kept) log("[ERR] " + kept.error().to_string());
  applied_key = settings::ua_config_key(settings, password);
  notice.reset();
  notice_answers_dial = false;
  send(UaCommand{UaCommand::Start{settings.to_ua_config(password, controls)}});
  send(UaCommand{UaCommand::SetAllowed{known_numbers(history)}});
}

void App::select_profile(std::size_t index) {
  if (!call_view.idle()) return;  // no switching during a call
  if (index >= settings.profiles.size()) return;
  profile_menu_open = false;
  confirm_delete = false;
  // Picking the running profile again changes nothing. Without an applied key the choice goes on,
  // so a profile that could not start is tried again.
  if (index == settings.active_index() && applied_key) return;
  settings.active = index;
  // This overwrites the password in memory. One that was typed but not remembered is lost on
  // leaving its profile, and coming back leads to the account form.
  load_password();
  const settings::Profile& profile = settings.active_profile();
  if (can_register(profile) && !password.empty()) {
    apply_account();
    return;
  }
  // It cannot register yet: its form is shown for completion.
  if (applied_key) {
    applied_key.reset();
    send(UaCommand{UaCommand::Stop{}});
  }
  page = Page::Account;
  show_settings = false;
}

void App::load_password() {
  const settings::Profile& profile = settings.active_profile();
  // A keychain error and a missing entry both end as an empty password, which callers take as not
  // ready to register.
  password = profile.remember_password ? settings::load_password(*deps_.keychain, profile).value_or("") : "";
}

void App::dial_current_input() {
  if (!reg_state.get<ua::RegState::Registered>()) return;
  const std::string target(text::trim(dial_text));
  if (target.empty() || !call_view.idle() || dial_pending) return;
  // The view stays idle until the worker reports the dial, so this flag is what stops a second
  // press from dialling twice. A dialling event, a notice or a call's end clears it.
  dial_pending = true;
  history_open = false;
  send(UaCommand{UaCommand::Dial{target}});
}

std::vector<std::string> App::recent_suggestions() const {
  constexpr std::size_t kLimit = 15;
  const std::string host = settings.active_profile().host();
  std::vector<std::string> out;
  for (const auto& record : history) {
    std::string shown = display_remote(record.remote, host);
    // Duplicates are compared as shown, not as stored, and the newest keeps its place.
    if (std::find(out.begin(), out.end(), shown) == out.end()) out.push_back(std::move(shown));
    if (out.size() == kLimit) break;
  }
  return out;
}

std::vector<std::string> known_numbers(const std::vector<CallRecord>& history) {
  std::vector<std::string> out;
  for (const auto& r : history) {
    // Duration is tested for presence, not size: an answered call of under a second holds 0 and
    // still counts. A declined call is Incoming without a duration and is left out, while an
    // outgoing call counts even if nobody answered.
    const bool talked = r.direction == Direction::Outgoing || (r.direction == Direction::Incoming && r.duration);
    if (!talked) continue;
    std::string user = settings::user_part(r.remote);
    if (!user.empty() && std::find(out.begin(), out.end(), user) == out.end()) out.push_back(std::move(user));
  }
  return out;
}

std::string display_remote(std::string_view remote, std::string_view host) {
  const std::size_t at = remote.find('@');
  if (at == std::string_view::npos) return std::string(remote);
  const std::string_view after = remote.substr(at + 1);
  // Port and parameters are cut off before comparing: "pbx:5060" gives "pbx". With neither, the
  // search returns npos and the whole rest is kept.
  const std::string_view remote_host = after.substr(0, after.find_first_of(":;"));
  if (text::iequals_ascii(remote_host, host)) return settings::user_part(remote);
  return std::string(remote);
}

}  // namespace zp::gui::app
