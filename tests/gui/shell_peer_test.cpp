// The native shell on a real X server (Xvfb with software OpenGL), driven
// with xdotool like a user: the window's size, class and limits, no frames
// while idle, the cross-thread wake-up, shortcuts, typing and pasting, and
// the geometry remembered between runs.
#include "gui/app/native_options.h"
#include "gui/app/shell.h"
#include "support/command.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

namespace zp::gui::app {
namespace {

using namespace std::chrono_literals;

std::string run(const std::vector<std::string>& argv) { return test::run_command(argv).out; }

// An application whose frames a test thread can count and script: work
// handed to on_ui() runs at the start of a frame, on the main thread.
class Probe final : public Application {
 public:
  // `order` outlives the application: it records the lifecycle calls.
  Probe(CreationContext& context, std::string& order) : order(order), wake_(context.wake), window_(context.window) {}
  ~Probe() override { order += "destroyed"; }

  void logic(Frame& frame) override {
    ++frames;
    std::vector<std::function<void(Frame&)>> work;
    {
      std::lock_guard lock(mu_);
      work.swap(work_);
    }
    for (auto& w : work) w(frame);
    if (consume_backspace) consumed_backspace += frame.consume_shortcut({mods::kNone, Key::Backspace});
    if (!frame.wants_keyboard() && frame.consume_shortcut({mods::kCmd, Key::M})) ++consumed_cmd_m;
    std::lock_guard lock(mu_);
    for (const InputEvent& e : frame.events())
      if (e.kind != InputEvent::Kind::Key) events_.push_back(e);
  }

  void ui(Frame&) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
    if (std::exchange(focus_field_, false)) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", &field_);
    {
      std::lock_guard lock(mu_);
      field_copy_ = field_;
    }
    ImGui::End();
  }

  void save() override { order += "save "; }
  void on_exit() override { order += "exit "; }

  // Runs `fn` in the next frame and waits for it.
  void on_ui(std::function<void(Frame&)> fn) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
      std::lock_guard lock(mu_);
      work_.push_back([&, fn](Frame& f) {
        fn(f);
        done.set_value();
      });
    }
    wake_();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
  }
  void close() {
    on_ui([](Frame&) { glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE); });
  }
  void focus_field() {
    on_ui([this](Frame&) { focus_field_ = true; });
  }
  std::string field() {
    std::lock_guard lock(mu_);
    return field_copy_;
  }
  std::vector<InputEvent> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  Window& window() { return window_; }
  Waker wake() const { return wake_; }

  std::atomic<int> frames{0};
  std::atomic<bool> consume_backspace{false};
  std::atomic<int> consumed_backspace{0};
  std::atomic<int> consumed_cmd_m{0};
  std::string& order;  // main thread

 private:
  Waker wake_;
  Window& window_;
  std::mutex mu_;
  std::vector<std::function<void(Frame&)>> work_;  // guarded by mu_
  std::vector<InputEvent> events_;                 // guarded by mu_
  std::string field_ = "abc";                      // main thread
  std::string field_copy_;                         // guarded by mu_
  bool focus_field_ = false;                       // main thread
};

class ShellPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = xvfb_.start();
    ASSERT_TRUE(r) << r.error().to_string();
    env_.set(xvfb_.client_env());
  }

  // Runs the window on this (the main) thread while `script` drives it
  // from another; returns what run_native returned.
  Result<void> run_window(WindowOptions options, const std::function<void(Probe&, const std::string&)>& script) {
    std::promise<Probe*> made;
    auto probe = made.get_future();
    std::thread driver([&] {
      // However long a busy machine takes to make the window: a driver that
      // gave up would leave it open for good.
      if (probe.wait_for(300s) != std::future_status::ready) return;
      Probe* p = probe.get();
      const std::string id = window_id();
      if (!id.empty()) script(*p, id);
      p->close();
    });
    Probe* last = nullptr;
    auto r = run_native(options, [&](CreationContext& c) {
      auto p = std::make_unique<Probe>(c, order_);
      last = p.get();
      made.set_value(last);
      return p;
    });
    if (!r) made.set_value(nullptr);
    driver.join();
    (void)last;
    return r;
  }

  static std::string window_id() {
    std::string out;
    test::wait_until([&] { return !(out = run({"xdotool", "search", "--onlyvisible", "--class", "zemtalPhone"})).empty(); },
                     30s, 20ms);
    if (out.empty()) ADD_FAILURE() << "no window of class zemtalPhone";
    return out.substr(0, out.find('\n'));
  }

  static std::pair<int, int> size_of(const std::string& id) {
    const std::string g = run({"xdotool", "getwindowgeometry", id});
    std::smatch m;
    if (!std::regex_search(g, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {0, 0};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  static void key(const std::string& id, const std::string& keys) {
    run({"xdotool", "windowfocus", "--sync", id});
    run({"xdotool", "key", "--clearmodifiers", keys});
  }

  // Frames drawn over `span` once the window has settled (no frame for a
  // second: a busy machine draws a frame for its input late, never that late).
  static int frames_while_idle(Probe& p, std::chrono::milliseconds span) {
    int last = -1;
    test::wait_until(
        [&] {
          const int now = p.frames;
          const bool settled = now == last;
          last = now;
          return settled;
        },
        30s, 1000ms);
    const int before = p.frames;
    std::this_thread::sleep_for(span);
    return p.frames - before;
  }

  test::Xvfb xvfb_;
  test::ScopedEnv env_;
  std::string order_;  // the last run's lifecycle calls
};

TEST_F(ShellPeerTest, OpensAtItsSizeWithItsClassAndLimitsAndDrawsNothingWhileIdle) {
  auto r = run_window(native_options(), [&](Probe& p, const std::string& id) {
    EXPECT_EQ(size_of(id), (std::pair{300, 540}));
    EXPECT_NE(run({"xprop", "-id", id, "WM_CLASS"}).find("\"zemtalPhone\", \"zemtalPhone\""), std::string::npos);
    EXPECT_NE(run({"xprop", "-id", id, "WM_NAME"}).find("\"zemtalPhone\""), std::string::npos);
    const std::string hints = run({"xprop", "-id", id, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.find("minimum size: 280 by 500"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 520 by 1000"), std::string::npos) << hints;
    EXPECT_NE(run({"xprop", "-id", id, "-len", "16", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}).find("= 256, 256"),
              std::string::npos);

    EXPECT_EQ(frames_while_idle(p, 1000ms), 0);

    // The wake-up from another thread draws a frame.
    const int before = p.frames;
    std::thread([w = p.wake()] { w(); }).join();
    EXPECT_TRUE(test::wait_until([&] { return p.frames > before; }, 30s));
    EXPECT_EQ(frames_while_idle(p, 500ms), 0);

    // A delayed repaint comes by itself.
    const int at = p.frames;
    p.on_ui([](Frame& f) { f.request_repaint_after(300ms); });
    EXPECT_TRUE(test::wait_until([&] { return p.frames >= at + 2; }, 30s));
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // Closing: the application ends its work, saves once more, then goes.
  EXPECT_EQ(order_, "exit save destroyed");
}

TEST_F(ShellPeerTest, TypingShortcutsAndPasting) {
  auto r = run_window(native_options(), [&](Probe& p, const std::string& id) {
    // No text field holds the keyboard: typed characters, Cmd+V and Cmd+M
    // reach the application.
    p.on_ui([](Frame& f) { f.window().set_clipboard_text("+49 (30) 123-45"); });
    key(id, "1");
    key(id, "ctrl+v");
    key(id, "ctrl+m");
    ASSERT_TRUE(test::wait_until([&] { return p.events().size() >= 2 && p.consumed_cmd_m == 1; }, 30s));
    const auto events = p.events();
    EXPECT_EQ(events[0].kind, InputEvent::Kind::Text);
    EXPECT_EQ(events[0].text, "1");
    EXPECT_EQ(events[1].kind, InputEvent::Kind::Paste);
    EXPECT_EQ(events[1].text, "+49 (30) 123-45");
    EXPECT_EQ(p.field(), "abc");

    // The field holds the keyboard: a consumed Backspace never reaches it,
    // one not consumed does.
    p.focus_field();
    p.on_ui([](Frame&) {});
    p.on_ui([](Frame& f) { EXPECT_TRUE(f.wants_keyboard()); });
    key(id, "End");
    p.consume_backspace = true;
    key(id, "BackSpace");
    ASSERT_TRUE(test::wait_until([&] { return p.consumed_backspace == 1; }, 30s));
    p.on_ui([](Frame&) {});
    EXPECT_EQ(p.field(), "abc");
    p.consume_backspace = false;
    key(id, "BackSpace");
    EXPECT_TRUE(test::wait_until([&] { return p.field() == "ab"; }, 30s)) << p.field();
    // Typing goes into the field; Cmd+V there is the field's own paste.
    key(id, "9");
    key(id, "ctrl+v");
    EXPECT_TRUE(test::wait_until([&] { return p.field() == "ab9+49 (30) 123-45"; }, 30s)) << p.field();
    EXPECT_EQ(p.events().size(), 2u + 1u);  // the typed 9 is an event too; no paste event

    // A paste asked for by the application lands in the field it focuses.
    p.on_ui([](Frame& f) {
      f.window().set_clipboard_text("777");
      f.request_paste();
    });
    p.focus_field();
    EXPECT_TRUE(test::wait_until([&] { return p.field().find("777") != std::string::npos; }, 30s)) << p.field();
  });
  ASSERT_TRUE(r) << r.error().to_string();
}

TEST_F(ShellPeerTest, APasteAskedForWithNoFieldArrivesAsAPasteEvent) {
  auto r = run_window(native_options(), [&](Probe& p, const std::string&) {
    p.on_ui([](Frame& f) {
      f.window().set_clipboard_text("sip:bob@example.com");
      f.request_paste();
    });
    ASSERT_TRUE(test::wait_until([&] { return !p.events().empty(); }, 30s));
    EXPECT_EQ(p.events()[0].kind, InputEvent::Kind::Paste);
    EXPECT_EQ(p.events()[0].text, "sip:bob@example.com");
    EXPECT_EQ(p.field(), "abc");
  });
  ASSERT_TRUE(r) << r.error().to_string();
}

TEST_F(ShellPeerTest, GeometryComesBackOnTheNextRun) {
  std::optional<std::string> stored;
  WindowOptions options = native_options();
  options.geometry.load = [&] { return stored; };
  options.geometry.save = [&](const std::string& text) { stored = text; };

  auto r = run_window(options, [&](Probe&, const std::string& id) {
    run({"xdotool", "windowmove", "--sync", id, "120", "80"});
    run({"xdotool", "windowsize", "--sync", id, "360", "600"});
  });
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, "120 80 360 600");

  r = run_window(options, [&](Probe&, const std::string& id) {
    EXPECT_EQ(size_of(id), (std::pair{360, 600}));
    EXPECT_NE(run({"xdotool", "getwindowgeometry", id}).find("Position: 120,80"), std::string::npos);
  });
  ASSERT_TRUE(r) << r.error().to_string();

  // Beyond the limits, or off every monitor: the first-start size.
  for (const char* bad : {"120 80 900 600", "5000 80 300 540", "not a geometry"}) {
    SCOPED_TRACE(bad);
    stored = bad;
    r = run_window(options, [&](Probe&, const std::string& id) { EXPECT_EQ(size_of(id), (std::pair{300, 540})); });
    ASSERT_TRUE(r) << r.error().to_string();
  }
}

TEST(ShellNoDisplay, FailsWithTheWindowSystemsReason) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool created = false;
  auto r = run_native(native_options(), [&](CreationContext&) -> std::unique_ptr<Application> {
    created = true;
    return nullptr;
  });
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_FALSE(created);
  EXPECT_EQ(r.error().message(), "cannot start the window system");
  EXPECT_NE(r.error().to_string().find("DISPLAY"), std::string::npos) << r.error().to_string();
}

}  // namespace
}  // namespace zp::gui::app
