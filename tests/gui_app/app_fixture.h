// A real App without a window: the test holds the worker's ends of the
// bridge (it reads the commands and sends the events), a keychain and a
// store of its own, recorded tone players, a clock it moves by hand, and a
// window and keyboard that record what the App asks of them.
#pragma once

#include "gui/app/app.h"
#include "support/fake_file_dialog.h"
#include "support/fake_keychain.h"
#include "support/temp_dir.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zp::gui::app::test {

using namespace std::chrono_literals;

// A tone player that remembers its commands.
class ToneLog final : public TonePort {
 public:
  void send(media::tones::ToneCmd command) override { commands.push_back(std::move(command)); }
  std::vector<media::tones::ToneCmd> commands;
  // The played tones and stops, as short texts: "Ring", "Stop", "Dtmf 5", ...
  std::vector<std::string> summary() const;
  void clear() { commands.clear(); }
};

class WindowLog final : public WindowControl {
 public:
  void repaint_after(std::chrono::milliseconds delay) override { repaints.push_back(delay); }
  void request_attention(Attention kind) override { attention.push_back(kind); }
  void restore() override { ++restored; }
  void focus() override { ++focused; }
  std::vector<std::chrono::milliseconds> repaints;
  std::vector<Attention> attention;
  int restored = 0;
  int focused = 0;
};

class Keys final : public KeyboardInput {
 public:
  bool text_field_focused() const override { return focused; }
  const std::vector<KeyEvent>& events() const override { return typed; }
  bool consume(AppKey s) override { return pressed.erase(s) > 0; }

  bool focused = false;
  std::vector<KeyEvent> typed;
  std::set<AppKey> pressed;
};

// What is stored before the App starts.
struct Given {
  std::optional<settings::Settings> settings;  // none: nothing stored
  std::vector<settings::CallRecord> history;
  std::optional<std::string> keychain_password;  // of the active profile
};

class AppFixture {
 public:
  explicit AppFixture(Given given = {});
  ~AppFixture();

  App& app() { return *app_; }
  ToneLog& call_tones() { return *call_tones_; }
  ToneLog& ringer() { return *ringer_; }
  WindowLog& window() { return window_; }
  zp::test::FakeKeychain& keychain() { return *keychain_; }
  zp::test::FakeFileDialog& file_dialog() { return *file_dialog_; }

  // One frame with this keyboard input (none: no keys).
  void frame(Keys keys = {}) { frame_with(keys); }
  void frame_with(KeyboardInput& keys);
  // The worker's event, then a frame.
  void event(GuiEvent e);
  void ua(ua::UaEvent e) { event(GuiEvent{GuiEvent::Ua{std::move(e)}}); }
  void call(ua::CallState s) { ua(ua::UaEvent{ua::UaEvent::Call{std::move(s)}}); }
  void registered() { ua(ua::UaEvent{ua::UaEvent::Registration{ua::RegState{ua::RegState::Registered{"sip:alice@h", 60}}}}); }
  // The worker's event without a frame (as while the window closes).
  void send_event(GuiEvent e);
  // The worker's end message.
  void worker_done();

  // The commands the App sent since the last call.
  std::vector<UaCommand> commands();
  // Their kinds as short texts ("Start", "SetAllowed 200,300", "Dial 123").
  std::vector<std::string> command_summary();

  void advance(std::chrono::milliseconds d) { now_ += d; }
  Instant now() const { return now_; }
  std::int64_t unix_now() const { return unix_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  zp::test::TempDir dir_;
  std::optional<platform::KeyValueStore> store_;
  std::shared_ptr<zp::test::FakeKeychain> keychain_ = std::make_shared<zp::test::FakeKeychain>();
  std::shared_ptr<zp::test::FakeFileDialog> file_dialog_ = std::make_shared<zp::test::FakeFileDialog>();
  ToneLog* call_tones_ = nullptr;
  ToneLog* ringer_ = nullptr;
  WindowLog window_;
  Instant now_ = Instant(std::chrono::hours(100));
  std::int64_t unix_ = 1'800'000'000;
  util::AsyncReceiver<UaCommand> commands_;
  util::ThreadSender<GuiEvent> events_;
  util::ThreadSender<bridge::Done> done_;
  std::unique_ptr<App> app_;
};

}  // namespace zp::gui::app::test
