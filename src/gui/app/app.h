// The application object: everything the window shows and keeps for the
// whole run. The window loop calls logic() then ui() every frame, save()
// every 30 s and at exit, and on_exit() when the window closes; the views
// are free functions that read and edit its fields. It lives on the main
// thread only; the worker reaches it through the GUI event channel.
#pragma once

#include "gui/app/call_view.h"
#include "gui/app/frame.h"
#include "gui/app/log.h"
#include "gui/app/ports.h"
#include "gui/bridge/worker.h"
#include "gui/settings/model.h"
#include "media/audio_controls.h"
#include "media/codec/codec_id.h"
#include "media/wav/wav.h"
#include "platform/file_dialog.h"
#include "platform/key_value_store.h"
#include "platform/keychain.h"
#include "ua/events.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app {

using bridge::GuiEvent;
using bridge::UaCommand;
using settings::CallRecord;
using settings::Settings;

enum class Page : std::uint8_t { SignIn, Dial, Recent, Account, Log };
enum class SettingsSection : std::uint8_t { Audio, Codecs, Calls, Network, App };

// The history entry being built for the call in progress.
struct CallInProgress {
  CallRecord record;
  std::optional<Instant> connected_at;
};

struct WaitingCall {
  std::string remote;
  std::optional<std::string> display;
};

struct TransferStatus {
  std::string text;
  Instant until;
};

// The ringtone last read, reused while the setting names the same file.
struct RingtoneCache {
  std::string path;
  std::shared_ptr<const media::wav::Audio> audio;
};

// What App::create needs besides the store; the program's defaults are made
// by default_deps(), tests pass their own.
struct AppDeps {
  // Starts the worker with the window's wake-up; tests hand in a Bridge
  // whose other ends they hold.
  std::function<bridge::Bridge(std::function<void()> wake)> start_worker;
  std::shared_ptr<platform::Keychain> keychain;
  // A tone player on a device (none: the system's default output).
  std::function<std::unique_ptr<TonePort>(std::optional<std::string> device)> make_tones;
  Clock clock;
  std::function<Result<std::filesystem::path>()> program_path;
  std::filesystem::path data_dir;  // where the log file goes
  // Sets the toolkit's style for a theme; none without a toolkit (tests).
  std::function<void(settings::Theme)> apply_theme;
  // The ringtone and recordings pickers' dialog; none: paths typed by hand.
  std::shared_ptr<platform::FileDialog> file_dialog;
};
AppDeps default_deps();

class App {
 public:
  // App::new: loads and migrates the settings, reads the password, starts
  // the worker, the tone players and the account. `store` may be absent.
  static std::unique_ptr<App> create(platform::KeyValueStore* store, std::function<void()> wake, AppDeps deps);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Each frame, before the views: the worker's events, the theme, the next
  // repaint, the keyboard.
  void logic(WindowControl& window, KeyboardInput& keys);
  // Each frame, after logic: the header, the tab bar and the page.
  void ui(Frame& frame);
  // Writes "settings" and "recent" to the store; a failure is logged.
  void save();
  // Quit to the worker and a wait of at most 3 s for its end.
  void on_exit();
  // After on_exit and the last save: whether the process may run its static
  // destructors (the worker has finished altogether).
  bool worker_finished(std::chrono::milliseconds timeout);

  // Operations the views call.
  void log(std::string_view line);
  void apply_account();
  void select_profile(std::size_t index);
  void dial_current_input();
  std::vector<std::string> recent_suggestions() const;
  void send_dtmf(char c);
  // The password becomes the active profile's stored one when it is
  // remembered, else empty: the password in memory follows the profile.
  void load_password();
  // The waiting-call row's buttons: the history and the allow list follow,
  // then the user agent answers or rejects the waiting call.
  void answer_waiting();
  void reject_waiting();
  // Writes or removes the start-up files as settings.run_at_startup says; a
  // failure is logged.
  void apply_run_at_startup();
  void send(UaCommand command) { bridge.send(std::move(command)); }
  const settings::Profile& active_profile() const { return settings.active_profile(); }

  // ---- Persisted data and account
  Settings settings;
  std::vector<CallRecord> history;  // newest first, at most 50
  std::string password;             // of the active profile, while the program runs
  std::optional<std::string> applied_key;

  // ---- Worker, sound and media
  bridge::Bridge bridge;
  std::unique_ptr<TonePort> call_tones;
  std::unique_ptr<TonePort> ringer;
  std::shared_ptr<media::AudioControls> controls;
  std::optional<RingtoneCache> ringtone_cache;
  std::vector<std::string> input_devices, output_devices;

  // ---- Calls
  ua::RegState reg_state{ua::RegState::Unregistered{}};
  CallView call_view;
  std::optional<CallInProgress> current_call;
  std::optional<WaitingCall> waiting_call;
  std::optional<std::string> held_call;
  std::optional<TransferStatus> transfer_status;
  std::string dtmf_digits;  // the last 24 sent in this call
  bool muted = false;
  bool on_hold = false;
  bool speaker_off = false;
  bool show_keypad = false;
  bool transfer_open = false;
  std::string transfer_target;
  std::optional<Instant> recording_since;
  bool dial_pending = false;

  // ---- View state
  Page page = Page::SignIn;
  std::string dial_text;
  bool history_open = false;
  bool focus_field = true;  // one-shot: the next text field drawn takes focus
  std::optional<std::string> notice;
  bool notice_answers_dial = false;  // the notice says why a dial did not go out
  bool profile_menu_open = false;
  bool show_settings = false;
  SettingsSection section = SettingsSection::Audio;
  std::optional<media::codec::CodecId> selected_codec;
  bool show_password = false;
  bool confirm_delete = false;
  std::optional<Instant> zero_down_at;
  bool zero_plus_sent = false;
  std::optional<settings::Theme> applied_theme;
  LogLines log_lines;
  LogFile log_file;
  // A Recent row clicked once: the dial page follows at this instant, once
  // the click can no longer become a double click (which calls).
  std::optional<Instant> recent_page_until;
  // The profile being added on the account page (its add-account menu).
  std::optional<settings::Profile> new_profile;

  // ---- Reached by the views and the tests
  const Clock& clock() const { return deps_.clock; }
  platform::Keychain& keychain() { return *deps_.keychain; }
  platform::FileDialog* file_dialog() { return deps_.file_dialog.get(); }

 private:
  App(platform::KeyValueStore* store, AppDeps deps);

  void handle(GuiEvent event, WindowControl& window);
  // At exit, after the worker's end: the events it sent last, without a
  // window or sound; a call whose end did not come is recorded as it stands.
  void take_last_events();
  void handle_ua(ua::UaEvent event, WindowControl& window);
  void on_registration(const ua::RegState& state);
  void on_call_state(const ua::CallState& state);
  void on_dialing(std::string target);
  void on_connected(std::string remote);
  void on_ended(const ua::CallState::Ended& end);
  void reset_call_controls();
  void on_incoming(std::string remote, std::optional<std::string> display, WindowControl& window);
  void ring();
  void add_history(CallRecord record);
  void schedule_repaint(WindowControl& window);
  void keyboard(KeyboardInput& keys);

  platform::KeyValueStore* store_;
  AppDeps deps_;
};

// The history entries that let a caller in when only known callers may call:
// the user part of each outgoing or answered call, newest first, once each.
std::vector<std::string> known_numbers(const std::vector<CallRecord>& history);

// A remote as the window shows it: the user part alone when the address is
// at the account's own host, else the whole address.
std::string display_remote(std::string_view remote, std::string_view host);

}  // namespace zp::gui::app
