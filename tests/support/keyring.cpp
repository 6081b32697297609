/*
 * Runs a dbus-daemon and then a gnome-keyring-daemon on that bus, both with an environment that
 * points into one temporary folder. start() goes on only when the step before has shown its
 * result: the bus socket must exist before the daemon is launched, and the daemon must own its bus
 * name before start() succeeds. stop() ends the two in reverse order. Both write to one
 * keyring.log, which failure messages quote.
 */
#include "keyring.h"

#include "command.h"
#include "peer_files.h"
#include "wait_until.h"

#include <sys/stat.h>

namespace zp::test {

using namespace std::chrono_literals;

Result<void> Keyring::start(bool unlock) {
  if (bus_.running()) return fail("the keyring is already running");
  dir_.emplace();
  const auto home = dir_->path() / "home";
  const auto runtime = dir_->path() / "run";
  std::filesystem::create_directories(home);
  ::mkdir(runtime.c_str(), 0700);
  const auto socket = dir_->path() / "bus";
  address_ = "unix:path=" + socket.string();
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                        "DBUS_SESSION_BUS_ADDRESS=" + address_};
  const std::vector<std::string> no_display = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"};
  const auto log_path = dir_->path() / "keyring.log";

  auto bus_argv = no_display;
  bus_argv.insert(bus_argv.end(),
                  {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_});
  if (auto r = bus_.start(bus_argv, log_path, env); !r)
    return fail(std::move(r.error()).context("dbus-daemon"));
  if (!wait_until([&] { return std::filesystem::exists(socket); }, 5s))
    return fail("dbus-daemon made no socket within 5 s:\n" + tail_lines(log()));

  auto daemon_argv = no_display;
  if (unlock) {
    const auto password = dir_->path() / "password";
    if (auto w = write_text_file(password, "keyring-test"); !w) return w;
    // sh takes the first argument after the script as $0, so the path reaches the redirection
    // without being pasted into the script text. exec replaces the shell with the daemon, so
    // daemon_ watches and stops the daemon itself, not a shell around it.
    daemon_argv.insert(
        daemon_argv.end(),
        {"sh", "-c", "exec gnome-keyring-daemon --foreground --unlock --components=secrets < \"$0\"",
         password.string()});
  } else {
    daemon_argv.insert(daemon_argv.end(), {"gnome-keyring-daemon", "--foreground", "--components=secrets"});
  }
  if (auto r = daemon_.start(daemon_argv, log_path, env); !r)
    return fail(std::move(r.error()).context("gnome-keyring-daemon"));

  // It answers on the bus a moment after it starts; a client that comes too
  // early would have the bus start a second daemon.
  const auto owned = [&] {
    const auto r = run_command({"env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "dbus-send", "--session",
                                "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return r.exit_code == 0 && r.out.find("boolean true") != std::string::npos;
  };
  // The wait also ends when the daemon exits, so an early death is reported at once, not after 5
  // s. The second running() check then tells that case from success.
  if (!wait_until([&] { return !daemon_.running() || owned(); }, 5s, 20ms) || !daemon_.running()) {
    auto error =
        fail("gnome-keyring-daemon did not take org.freedesktop.secrets within 5 s:\n" + tail_lines(log()));
    stop();
    return error;
  }
  return {};
}

void Keyring::stop() {
  daemon_.stop();
  bus_.stop();
}

std::string Keyring::log() const {
  return dir_ ? read_text_file(dir_->path() / "keyring.log") : std::string();
}

}  // namespace zp::test
