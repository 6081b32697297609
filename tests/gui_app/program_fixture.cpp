#include "gui_app/program_fixture.h"

#include "gui_app/program_home_fixture.h"
#include "gui_app/x11_close.h"

#include "gui/settings/persist.h"
#include "platform/key_value_store.h"
#include "support/command.h"
#include "support/wait_until.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace zp::gui::app::test {

namespace {

using namespace std::chrono_literals;

// A frame follows each input at once on a quiet machine and within seconds
// on a busy one; only a program that no longer draws misses this.
constexpr auto kFrameLimit = 30s;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

ProgramFixture::ProgramFixture() = default;

ProgramFixture::~ProgramFixture() {
  program_.stop();
  watch_.reset();  // before its X server goes
  sound_.reset();
  kamailio_.stop();
  keyring_.stop();
  xvfb_.stop();
}

Result<void> ProgramFixture::start_peers(const zp::test::KamailioOptions& kamailio) {
  if (auto r = xvfb_.start(); !r) return std::unexpected(std::move(r.error()).context("Xvfb"));
  if (auto r = keyring_.start(); !r) return std::unexpected(std::move(r.error()).context("gnome-keyring"));
  if (auto r = kamailio_.start(kamailio); !r) return std::unexpected(std::move(r.error()).context("kamailio"));
  std::filesystem::create_directories(home() / "run");
  std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
  // This process stores the password for the program: the same bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_.bus_address().c_str(), 1);
  return {};
}

Result<void> ProgramFixture::start_sound(unsigned tone_hz) {
  // It points this process, and so the program it starts, at itself.
  sound_.emplace(tone_hz);
  if (!sound_->running()) return fail("PulseAudio: " + sound_->failure());
  return {};
}

zp::test::BaresipOptions ProgramFixture::phone(std::string user) const {
  zp::test::BaresipOptions o;
  o.user = std::move(user);
  o.kamailio_port = kamailio_.port();
  return o;
}

settings::Settings ProgramFixture::alice() const { return kamailio_account(kamailio_.port(), "alice", "Test"); }

std::filesystem::path ProgramFixture::data_dir() const { return program_data_dir(home()); }

void ProgramFixture::prepare(const settings::Settings& settings, const std::vector<settings::CallRecord>& history,
                             std::optional<std::string> password) {
  const auto prepared = prepare_program_home(home(), settings, history, password);
  ASSERT_TRUE(prepared) << prepared.error().to_string();
}

std::vector<std::string> ProgramFixture::env() const {
  const std::string h = home().string();
  // Mesa's software driver leaks at exit and is unloaded before the leak
  // report, whose stacks then cannot be told from ours: the sanitizer build
  // checks the program's memory use but not its leaks here. The in-process
  // tests of the same code keep the leak check.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env{
      std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0",
      "HOME=" + h,
      "XDG_DATA_HOME=" + h + "/.local/share",
      "XDG_CONFIG_HOME=" + h + "/.config",
      "XDG_RUNTIME_DIR=" + h + "/run",
      "DBUS_SESSION_BUS_ADDRESS=" + keyring_.bus_address()};
  for (const auto& [name, value] : xvfb_.client_env()) env.push_back(name + "=" + value);
  return env;
}

std::string ProgramFixture::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"env", "DISPLAY=" + xvfb_.display(), "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return zp::test::run_command(argv).out;
}

Result<void> ProgramFixture::launch() {
  watch_.reset();
  frame_owed_.reset();
  if (auto r = program_.start({ZP_PROGRAM}, home() / "program.log", env()); !r) return r;
  // The window is mapped once its first frame is drawn.
  const auto found = xdotool({"search", "--sync", "--onlyvisible", "--class", "zemtalPhone"});
  std::istringstream lines(found);
  if (!std::getline(lines, window_) || window_.empty())
    return fail("no window: " + program_output());
  watch_ = std::make_unique<WindowWatch>(xvfb_.display(), std::stoul(window_));
  if (!watch_->ok()) return fail("cannot watch the window on " + xvfb_.display());
  return {};
}

void ProgramFixture::close_window() {
  wait_frame();  // the last input is taken before the window goes
  ASSERT_TRUE(request_window_close(xvfb_.display(), std::stoul(window_)));
}

std::optional<int> ProgramFixture::wait_exit(std::chrono::milliseconds timeout) {
  if (!program_.wait_exit(timeout)) return std::nullopt;
  return program_.exit_status();
}

void ProgramFixture::wait_frame() {
  if (!frame_owed_ || !watch_) return;
  const std::uint64_t mark = *std::exchange(frame_owed_, std::nullopt);
  if (!watch_->wait_frame_after(mark, kFrameLimit)) ADD_FAILURE() << "no frame after the last input";
}

void ProgramFixture::redraw() {
  wait_frame();
  if (watch_) frame_owed_ = watch_->mark();
  wait_frame();
}

void ProgramFixture::settle() {
  wait_frame();
  if (!watch_) return;
  const auto until = std::chrono::steady_clock::now() + kFrameLimit;
  while (std::chrono::steady_clock::now() < until) {
    // Three, as two may meet in one turn of a busy loop.
    const auto first = watch_->wait_answer(watch_->ping(), kFrameLimit);
    (void)watch_->wait_answer(watch_->ping(), kFrameLimit);
    const auto third = watch_->wait_answer(watch_->ping(), kFrameLimit);
    if (first && third && *first == *third) return;
  }
  ADD_FAILURE() << "the window never rests";
}

void ProgramFixture::input(const std::vector<std::string>& args) {
  wait_frame();
  xdotool(args);
  // xdotool has waited for the X server to take its events: the window's
  // event loop meets them before the mark.
  if (watch_) frame_owed_ = watch_->mark();
}

void ProgramFixture::key(const std::string& keys) {
  settle();
  input({"key", "--window", window_, keys});
}

void ProgramFixture::key_down(const std::string& keys) {
  settle();
  input({"keydown", "--window", window_, keys});
}

void ProgramFixture::key_up(const std::string& keys) {
  settle();
  input({"keyup", "--window", window_, keys});
}

void ProgramFixture::type(const std::string& text) {
  if (text.empty()) return;  // no key, no frame
  settle();
  input({"type", "--window", window_, "--delay", "20", text});
}

void ProgramFixture::move_mouse(int x, int y) {
  wait_frame();
  // A pointer that is already there moves nowhere: no event, no frame.
  if (watch_ && watch_->pointer() == std::pair{x, y}) return;
  input({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
}

void ProgramFixture::press(int button, bool down) {
  input({down ? "mousedown" : "mouseup", std::to_string(button)});
}

void ProgramFixture::click(int x, int y) {
  move_mouse(x, y);
  press(1, true);
  press(1, false);
}

void ProgramFixture::double_click(int x, int y) {
  move_mouse(x, y);
  wait_frame();
  if (!watch_) return;
  // ImGui counts two clicks as one double click only within 0.3 s of its
  // frames' time: the presses go from here, each once the frame for the one
  // before has come, as starting xdotool for each takes too long on a busy
  // machine.
  for (int i = 0; i < 4; ++i) {
    wait_frame();
    watch_->press(i % 2 == 0, x, y);
    frame_owed_ = watch_->mark();
  }
}

WindowGeometry ProgramFixture::geometry() {
  const std::string out = xdotool({"getwindowgeometry", "--shell", window_});
  WindowGeometry g;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") g.x = value;
    if (name == "Y") g.y = value;
    if (name == "WIDTH") g.width = value;
    if (name == "HEIGHT") g.height = value;
  }
  return g;
}

void ProgramFixture::set_geometry(const WindowGeometry& g) {
  wait_frame();
  xdotool({"windowsize", window_, std::to_string(g.width), std::to_string(g.height)});
  xdotool({"windowmove", window_, std::to_string(g.x), std::to_string(g.y)});
  EXPECT_TRUE(zp::test::wait_until(
      [&] {
        const WindowGeometry now = geometry();
        return now.width == g.width && now.height == g.height;
      },
      10s, 50ms));
  // The program has taken the new size and place.
  if (watch_) {
    EXPECT_TRUE(watch_->wait_answer(watch_->mark(), kFrameLimit).has_value());
  }
}

std::optional<std::string> ProgramFixture::copied(const std::function<void()>& copy) {
  wait_frame();
  if (!watch_) return std::nullopt;
  watch_->clear_clipboard();
  copy();
  wait_frame();
  // The copy may wait behind keys the window still takes one per frame.
  std::optional<std::string> text;
  zp::test::wait_until([&] { return (text = watch_->clipboard(5s)).has_value(); }, 10s, 50ms);
  return text;
}

std::optional<std::string> ProgramFixture::field_text() {
  return copied([&] {
    key("ctrl+a");
    key("ctrl+c");
  });
}

std::filesystem::path ProgramFixture::screenshot(const std::string& name) {
  wait_frame();
  const auto path = home() / (name + ".png");
  zp::test::run_command({"env", "DISPLAY=" + xvfb_.display(), "import", "-window", window_, path.string()});
  return path;
}

std::string ProgramFixture::pixel(int x, int y) {
  const auto path = screenshot("pixel");
  const auto out =
      zp::test::run_command({"convert", path.string(), "-format", fmt::format("%[hex:p{{{},{}}}]", x, y), "info:"}).out;
  std::string hex = out.substr(0, 6);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "#" + hex;
}

std::vector<std::string> ProgramFixture::pixels(int x, int y, int width, int height) {
  const auto path = screenshot("pixels");
  // One line per pixel: "x,y: (r,g,b)  #RRGGBB  srgb(r,g,b)".
  const auto out = zp::test::run_command({"convert", path.string(), "-crop", fmt::format("{}x{}+{}+{}", width, height, x, y),
                                          "+repage", "txt:-"})
                       .out;
  std::vector<std::string> colours;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto hash = line.find('#');
    if (line.starts_with("#") || hash == std::string::npos || hash + 7 > line.size()) continue;
    std::string hex = line.substr(hash, 7);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    colours.push_back(std::move(hex));
  }
  return colours;
}

std::size_t ProgramFixture::count_colour(int x, int y, int width, int height, const std::string& colour,
                                         int tolerance) {
  auto channel = [](const std::string& hex, int i) { return std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16); };
  std::size_t n = 0;
  for (const auto& c : pixels(x, y, width, height)) {
    bool near = true;
    for (int i = 0; i < 3; ++i) near = near && std::abs(channel(c, i) - channel(colour, i)) <= tolerance;
    n += near;
  }
  return n;
}

std::string ProgramFixture::log_file() const { return read_file(data_dir() / "zemtalPhone.log"); }

bool ProgramFixture::wait_log_file(const std::string& text, std::chrono::milliseconds timeout) const {
  return zp::test::wait_until([&] { return log_file().find(text) != std::string::npos; }, timeout, 50ms);
}

std::pair<settings::Settings, std::vector<settings::CallRecord>> ProgramFixture::stored() const {
  auto store = platform::KeyValueStore::open(data_dir() / platform::KeyValueStore::file_name);
  if (!store) return {};
  auto loaded = settings::load_stored(&*store);
  return {std::move(loaded.settings), std::move(loaded.history)};
}

std::string ProgramFixture::program_output() const { return read_file(home() / "program.log"); }

}  // namespace zp::gui::app::test
