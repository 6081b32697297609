// The real program for a test, as a user meets it: a window on a private
// Xvfb, a home folder of its own, the password in a real gnome-keyring, the
// store prepared through the settings code, and kamailio on loopback. The
// test drives it with xdotool and reads the outcome at the peers, in the
// log file and in the store after exit.
#pragma once

#include "gui/settings/model.h"
#include "gui_app/x11_watch.h"
#include "support/baresip.h"
#include "support/child_process.h"
#include "support/kamailio.h"
#include "support/keyring.h"
#include "support/pulseaudio.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app::test {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class ProgramFixture {
 public:
  ProgramFixture();
  ~ProgramFixture();

  // Starts Xvfb, the keyring and kamailio. Call first.
  [[nodiscard]] Result<void> start_peers(const zp::test::KamailioOptions& kamailio = {});
  // A private PulseAudio whose sine tone (`tone_hz`) is the program's
  // microphone and whose null sink its speaker. Before launch().
  [[nodiscard]] Result<void> start_sound(unsigned tone_hz = 440);
  // A baresip phone of `user` (bob or carol) at the test's kamailio.
  zp::test::BaresipOptions phone(std::string user) const;

  // An account at the test's kamailio: alice, remembered password, onboarded.
  settings::Settings alice() const;
  // Writes the store and, when given, the active profile's password.
  void prepare(const settings::Settings& settings, const std::vector<settings::CallRecord>& history = {},
               std::optional<std::string> password = std::nullopt);

  // Starts the program and waits for its window.
  [[nodiscard]] Result<void> launch();
  // Closes the window as a window manager does (WM_DELETE_WINDOW).
  void close_window();
  // Waits for the program to exit; its exit status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  // xdotool, on the program's window. Each input is paced by the frames:
  // it is sent once the frame that followed the one before has been drawn,
  // so that no two inputs meet in one frame however late the frames come
  // (a click is a move, a press and a release, each with its frame).
  void key(const std::string& keys);
  // A key (or keys, "ctrl") held down, and let go.
  void key_down(const std::string& keys);
  void key_up(const std::string& keys);
  void type(const std::string& text);
  void click(int x, int y);
  void double_click(int x, int y);
  void move_mouse(int x, int y);
  // Waits for the frame that followed the last input: the program has taken
  // it and drawn what it made of it. Reading the window waits for it too.
  void wait_frame();
  // Has the window draw once more and waits for that frame, which follows
  // every frame the inputs so far caused: what is not shown then was not
  // done by them.
  void redraw();
  // Waits until the window has drawn all that the inputs so far caused and
  // rests: it answers questions in a row without a frame between them.
  // Keys wait for this: the window hands ImGui one key a frame, and a key
  // that came behind others would reach ImGui frames after the window's own
  // keyboard handling saw it.
  void settle();
  WindowGeometry geometry();
  void set_geometry(const WindowGeometry& g);
  // What a copy from a text field of the window put on the clipboard: the
  // clipboard is emptied, `copy` makes the program copy, and its text comes
  // back once it has arrived (none if no copy came).
  std::optional<std::string> copied(const std::function<void()>& copy);
  // What the text field that has the keyboard holds: all of it, copied.
  std::optional<std::string> field_text();
  // A screenshot of the window.
  std::filesystem::path screenshot(const std::string& name);
  // The colour of one pixel of a fresh screenshot, "#rrggbb".
  std::string pixel(int x, int y);
  // The colours of every pixel of a rectangle of a fresh screenshot.
  std::vector<std::string> pixels(int x, int y, int width, int height);
  // How many pixels of the rectangle have this colour, each channel within
  // `tolerance` of it (text is drawn smoothed: few of its pixels are exact).
  std::size_t count_colour(int x, int y, int width, int height, const std::string& colour, int tolerance = 0);

  // The program's data folder, log file, stored settings and history.
  std::filesystem::path data_dir() const;
  std::string log_file() const;
  bool wait_log_file(const std::string& text, std::chrono::milliseconds timeout) const;
  std::pair<settings::Settings, std::vector<settings::CallRecord>> stored() const;

  zp::test::Kamailio& kamailio() { return kamailio_; }
  // The X display the program runs on (":N").
  const std::string& display() const { return xvfb_.display(); }
  const std::filesystem::path& home() const { return home_.path(); }
  std::string program_output() const;

 private:
  std::vector<std::string> env() const;
  std::string xdotool(const std::vector<std::string>& args);
  // Sends an input (xdotool) once the last one's frame has come, and asks
  // for the frame that follows this one.
  void input(const std::vector<std::string>& args);
  void press(int button, bool down);

  zp::test::TempDir home_;
  zp::test::Xvfb xvfb_;
  zp::test::Keyring keyring_;
  zp::test::Kamailio kamailio_;
  std::optional<zp::test::PulseAudioServer> sound_;
  zp::test::ChildProcess program_;
  std::string window_;
  std::unique_ptr<WindowWatch> watch_;
  std::optional<std::uint64_t> frame_owed_;  // the mark after the last input
};

}  // namespace zp::gui::app::test
