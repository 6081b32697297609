// What one frame of the account page costs the window's thread: the
// Account segment and each settings section, drawn for a real App (three
// accounts, one registered; 50 calls in the history; six sound devices) in
// an ImGui context without a window, NewFrame to Render. Every frame
// computes the change key of the settings. Each iteration is one frame; the
// counters give the median and 99th percentile of the thread's CPU time in
// µs. For comparison, the whole window (header, tab bar and the page) with
// the Account segment.
#include "gui/app/app.h"
#include "gui/views/account_page.h"
#include "gui/views/fonts.h"
#include "gui/views/theme.h"
#include "support/stats.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <ctime>
#include <map>

namespace {

using namespace zp;
using namespace zp::gui;

// Entries are keyed by the account string alone. The service name passed first is ignored in all
// three methods, so a password is found under any service name.
class MemoryKeychain final : public platform::Keychain {
 public:
  Result<std::optional<std::string>> read_password(std::string_view, std::string_view account) override {
    const auto it = items_.find(std::string(account));
    // An unknown account is a successful read holding an empty optional, not an error.
    return it == items_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> write_password(std::string_view, std::string_view account, std::string_view password) override {
    items_[std::string(account)] = password;
    return {};
  }
  Result<void> delete_password(std::string_view, std::string_view account) override {
    items_.erase(std::string(account));
    return {};
  }

 private:
  std::map<std::string, std::string> items_;
};

class NoTones final : public app::TonePort {
 public:
  void send(media::tones::ToneCmd) override {}
};

class NoWindow final : public app::Window {
 public:
  void request_attention(app::Attention) override {}
  void restore() override {}
  void focus() override {}
  std::string clipboard_text() override { return {}; }
  void set_clipboard_text(const std::string&) override {}
};

// Profile 0 keeps its default server, while profiles 1 and 2 come from custom() and get one each:
// i = 1 gives "Account 1", user 201, at pbx1.example.com:5060. Bench's keychain entry and
// registered address name that same user and server, so change them together with this.
settings::Settings sample_settings() {
  settings::Settings s;
  for (int i = 0; i < 3; ++i) {
    settings::Profile p = i == 0 ? settings::Profile() : settings::Profile::custom();
    p.name = fmt::format("Account {}", i);
    if (i > 0) p.server = fmt::format("pbx{}.example.com:5060", i);
    p.username = fmt::format("{}", 200 + i);
    p.remember_password = true;
    p.stun_server = "stun.example.com:3478";
    s.profiles.push_back(std::move(p));
  }
  s.active = 1;
  s.onboarded = true;
  s.input_device = "Built-in Microphone";
  s.output_device = "External Headphones";
  s.ringtone = "/home/a/Music/Ringtones/old phone.wav";
  s.forward = settings::ForwardSetting::NoAnswer;
  s.forward_to = "sip:voicemail@pbx1.example.com";
  s.record_dir = "/home/a/Documents/zemtalPhone/Recordings";
  return s;
}

// The application, registered, with the page shown.
struct Bench {
  Bench() {
    // The atlas is static and shared by every Bench in the process, so the fonts are built for the
    // first one only and their cost stays out of later set-ups.
    if (!atlas_ready) {
      if (!fonts::build_atlas(atlas, 1.0f)) std::abort();
      // No renderer uploads the font texture here, so an arbitrary nonzero id is enough; the draw
      // data is counted, not drawn.
      atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
      atlas_ready = true;
    }
    // A context given an atlas from outside does not own it, so DestroyContext leaves it intact
    // for the next Bench. CreateContext makes the new context current only when there is none,
    // which holds because each Bench destroys its own.
    context = ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window state, so one run cannot influence
    // the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(300, 540);
    // A fixed step of a sixtieth of a second: ImGui's own timing advances equally per frame,
    // however long a frame really took.
    io.DeltaTime = 1.0f / 60;
    apply_theme(dark_palette());

    auto keychain = std::make_shared<MemoryKeychain>();
    const settings::Settings s = sample_settings();
    (void)keychain->write_password("zemtalPhone", "201@pbx1.example.com:5060", "correct horse battery staple");
    platform::KeyValueStore* no_store = nullptr;
    app::AppDeps deps;
    // Starts no thread: the function it is handed is dropped, and the worker's ends of the three
    // channels are kept in this Bench. The lambda captures this, so the Bench must stay where it
    // was built.
    deps.start_worker = [this](std::function<void()>) {
      auto [commands_tx, commands_rx] = util::async_channel<app::UaCommand>();
      auto [events_tx, events_rx] = util::thread_channel<app::GuiEvent>();
      auto [done_tx, done_rx] = util::thread_channel<bridge::Done>();
      commands = std::move(commands_rx);
      events = std::move(events_tx);
      done = std::move(done_tx);
      return bridge::Bridge{std::move(events_rx), std::move(done_rx), std::move(commands_tx),
                            std::make_shared<bridge::Repaint>([] {})};
    };
    deps.keychain = keychain;
    deps.make_tones = [](std::optional<std::string>) -> std::unique_ptr<app::TonePort> {
      return std::make_unique<NoTones>();
    };
    // A constant clock, later than every call in the history: the last one, i = 49, is at
    // 1'760'000'000 + 49 * 3600 = 1'760'176'400.
    deps.clock.unix_seconds = [] { return std::int64_t{1'800'000'000}; };
    deps.program_path = [] { return Result<std::filesystem::path>(std::filesystem::path("/usr/bin/zemtalPhone")); };
    deps.data_dir = "/nonexistent";
    app = app::App::create(no_store, [] {}, std::move(deps));
    // Settings and password have to be in place before apply_account() runs. The registration
    // state is assigned after it, so the page shows Registered whatever that call left there.
    app->settings = s;
    app->password = "correct horse battery staple";
    app->apply_account();
    app->reg_state = ua::RegState{ua::RegState::Registered{"sip:201@pbx1.example.com", 3600}};
    // i % 3 cycles through the direction values 0, 1 and 2, and the two-digit suffix makes every
    // number distinct, from ...00 to ...49.
    for (int i = 0; i < 50; ++i)
      app->history.push_back(settings::CallRecord{static_cast<settings::Direction>(i % 3),
                                                  fmt::format("sip:+4930123456{:02}@pbx1.example.com", i),
                                                  std::nullopt, 1'760'000'000 + i * 3600, 30});
    // The input and output devices chosen in sample_settings() both appear in these lists; keep
    // the names identical.
    app->input_devices = {"Built-in Microphone", "USB Headset", "default"};
    app->output_devices = {"Built-in Speakers", "External Headphones", "default"};
    app->page = app::Page::Account;
  }
  ~Bench() {
    // Members are destroyed only after this body, so without the explicit reset the App would
    // outlive the ImGui context.
    app.reset();
    ImGui::DestroyContext(context);
  }

  // One frame of the page alone, in a panel like the window's central area,
  // or of the whole window.
  void frame(bool whole_window) {
    ImGui::NewFrame();
    app::Frame f(window, {}, std::chrono::steady_clock::now());
    if (whole_window) {
      app->ui(f);
    } else {
      // Position and size apply to the next Begin only, so they are set again each frame. The
      // panel covers y from 34 to 496 of the 540 high display.
      ImGui::SetNextWindowPos(ImVec2(0, 34));
      ImGui::SetNextWindowSize(ImVec2(300, 462));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 6));
      ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      // Begin has already taken the padding for this window; popping it here keeps it from
      // reaching child windows or popups the page opens.
      ImGui::PopStyleVar();
      account_page(*app, palette, f);
      ImGui::End();
    }
    ImGui::Render();
  }

  static inline ImFontAtlas atlas;
  static inline bool atlas_ready = false;
  ImGuiContext* context = nullptr;
  NoWindow window;
  Palette palette = dark_palette();
  // The worker's ends of the channels, held for as long as the App lives. Only commands is read,
  // by page_frame; nothing is sent through the other two.
  util::AsyncReceiver<app::UaCommand> commands;
  util::ThreadSender<app::GuiEvent> events;
  util::ThreadSender<bridge::Done> done;
  std::unique_ptr<app::App> app;
};

// Counts only the time the calling thread spends on a processor, so waiting and preemption are
// left out. A reading of 2 s and 500'000 ns gives 2'000'500 µs; only differences between two
// readings mean anything.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Builds a fresh App for each run, selects what it shows, warms it up and then times single
// frames. The counters cover b.frame() alone, whereas the library's own time per iteration also
// includes storing the sample and emptying the command channel.
void page_frame(benchmark::State& state, bool settings_shown, app::SettingsSection section, bool whole_window) {
  Bench b;
  b.app->show_settings = settings_shown;
  b.app->section = section;
  for (int i = 0; i < 20; ++i) b.frame(whole_window);  // windows, fonts and the combo boxes' state settle
  std::vector<double> us;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    b.frame(whole_window);
    us.push_back(thread_cpu_us() - t0);
    // The commands pile up nowhere: nothing is sent while idle, but keep it so.
    while (b.commands.try_receive()) {
    }
  }
  const auto s = zp::bench::summarize(us);
  state.counters["median_us"] = s.median;
  state.counters["p99_us"] = s.p99;
  // The vertex count of the last frame, not an average. The draw data belongs to the context, so
  // it must be read while b is alive.
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

using Section = app::SettingsSection;
void account_segment(benchmark::State& s) { page_frame(s, false, Section::Audio, false); }
void audio_section(benchmark::State& s) { page_frame(s, true, Section::Audio, false); }
void codecs_section(benchmark::State& s) { page_frame(s, true, Section::Codecs, false); }
void calls_section(benchmark::State& s) { page_frame(s, true, Section::Calls, false); }
void network_section(benchmark::State& s) { page_frame(s, true, Section::Network, false); }
void app_section(benchmark::State& s) { page_frame(s, true, Section::App, false); }
// Same App state as account_segment; only the drawing path differs, App::ui in place of the bare
// panel.
void whole_window_account_segment(benchmark::State& s) { page_frame(s, false, Section::Audio, true); }

// The unit affects the library's own time columns only; the counters are in µs already.
BENCHMARK(account_segment)->Unit(benchmark::kMicrosecond);
BENCHMARK(audio_section)->Unit(benchmark::kMicrosecond);
BENCHMARK(codecs_section)->Unit(benchmark::kMicrosecond);
BENCHMARK(calls_section)->Unit(benchmark::kMicrosecond);
BENCHMARK(network_section)->Unit(benchmark::kMicrosecond);
BENCHMARK(app_section)->Unit(benchmark::kMicrosecond);
BENCHMARK(whole_window_account_segment)->Unit(benchmark::kMicrosecond);

}  // namespace
