// What the window shows of the current call, driven by the user agent's
// call events and the end banner's expiry.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace zp::gui::app {

using Instant = std::chrono::steady_clock::time_point;

namespace view {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Dialing {
  std::string target;
  bool operator==(const Dialing&) const = default;
};
struct Ringing {
  std::string target;
  bool early = false;  // after 183: no ringback
  bool operator==(const Ringing&) const = default;
};
struct Connected {
  std::string remote;
  std::optional<std::string> display;
  Instant since;
  bool operator==(const Connected&) const = default;
};
struct Incoming {
  std::string remote;
  std::optional<std::string> display;
  bool operator==(const Incoming&) const = default;
};
struct Ended {
  std::string remote;
  std::string text;  // the banner
  Instant until;
  bool failed = false;
  bool operator==(const Ended&) const = default;
};
}  // namespace view

struct CallView {
  using Idle = view::Idle;
  using Dialing = view::Dialing;
  using Ringing = view::Ringing;
  using Connected = view::Connected;
  using Incoming = view::Incoming;
  using Ended = view::Ended;

  std::variant<Idle, Dialing, Ringing, Connected, Incoming, Ended> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  bool idle() const { return is<Idle>(); }
  // The remote the view names: the target while calling out, else the
  // remote; empty when idle.
  std::string remote() const;
  bool operator==(const CallView&) const = default;
};

}  // namespace zp::gui::app
