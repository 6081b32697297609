// gnome-keyring's Secret Service for a test: a private D-Bus session bus and
// gnome-keyring-daemon (secrets component) in a folder of their own, with a
// fresh login keyring unlocked by a password on its standard input. Without
// the unlock the daemon runs with no collection at all, so that every store
// fails at once: a keychain that refuses.
//
// Both start without DISPLAY: a locked keyring would otherwise open a prompt
// on the X server and a store would wait for someone to answer it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "util/error.h"

namespace zp::test {

class Keyring {
 public:
  Keyring() = default;
  ~Keyring() { stop(); }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // Returns once the daemon owns org.freedesktop.secrets on the bus.
  [[nodiscard]] Result<void> start(bool unlock = true);
  void stop();

  // What a client puts in DBUS_SESSION_BUS_ADDRESS.
  const std::string& bus_address() const { return address_; }
  // The bus's and the daemon's output, for failure messages.
  std::string log() const;

 private:
  std::optional<TempDir> dir_;
  std::string address_;
  ChildProcess bus_;
  ChildProcess daemon_;
};

}  // namespace zp::test
