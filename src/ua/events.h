// What the user agent reports to the worker: registration and call states,
// incoming, missed, waiting and held calls, hold, transfer failures and log
// lines. Plain values that own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zp::ua {

namespace reg {
struct Unregistered {
  bool operator==(const Unregistered&) const = default;
};
struct Registering {
  bool operator==(const Registering&) const = default;
};
struct Registered {
  std::string aor;
  std::uint32_t expires = 0;  // granted by the server
  bool operator==(const Registered&) const = default;
};
struct Failed {
  std::string text;  // the error with its whole context chain
  bool operator==(const Failed&) const = default;
};
}  // namespace reg

struct RegState {
  using Unregistered = reg::Unregistered;
  using Registering = reg::Registering;
  using Registered = reg::Registered;
  using Failed = reg::Failed;

  std::variant<Unregistered, Registering, Registered, Failed> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const RegState&) const = default;
};

namespace call {
struct Dialing {
  std::string target;
  bool operator==(const Dialing&) const = default;
};
struct Ringing {
  bool operator==(const Ringing&) const = default;
};
struct Progress {
  bool operator==(const Progress&) const = default;
};
struct Connected {
  std::string remote;
  bool operator==(const Connected&) const = default;
};
struct Ended {
  std::string reason;
  std::optional<std::uint16_t> code;
  bool operator==(const Ended&) const = default;
};
}  // namespace call

struct CallState {
  using Dialing = call::Dialing;
  using Ringing = call::Ringing;
  using Progress = call::Progress;
  using Connected = call::Connected;
  using Ended = call::Ended;

  std::variant<Dialing, Ringing, Progress, Connected, Ended> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const CallState&) const = default;
};

namespace event {
struct Registration {
  RegState state;
  bool operator==(const Registration&) const = default;
};
struct Call {
  CallState state;
  bool operator==(const Call&) const = default;
};
struct Incoming {
  std::string remote;
  std::optional<std::string> display_name;
  bool operator==(const Incoming&) const = default;
};
struct Missed {
  std::string remote;
  std::optional<std::string> display_name;
  bool operator==(const Missed&) const = default;
};
struct Hold {
  bool on = false;
  bool operator==(const Hold&) const = default;
};
struct Waiting {
  std::string remote;
  std::optional<std::string> display_name;
  bool operator==(const Waiting&) const = default;
};
struct WaitingGone {
  bool operator==(const WaitingGone&) const = default;
};
struct Held {
  std::optional<std::string> remote;  // none: no held call any more
  bool operator==(const Held&) const = default;
};
struct TransferFailed {
  std::string text;
  bool operator==(const TransferFailed&) const = default;
};
struct Log {
  std::string line;  // begins with a tag such as "[REG] "
  bool operator==(const Log&) const = default;
};
}  // namespace event

struct UaEvent {
  using Registration = event::Registration;
  using Call = event::Call;
  using Incoming = event::Incoming;
  using Missed = event::Missed;
  using Hold = event::Hold;
  using Waiting = event::Waiting;
  using WaitingGone = event::WaitingGone;
  using Held = event::Held;
  using TransferFailed = event::TransferFailed;
  using Log = event::Log;

  std::variant<Registration, Call, Incoming, Missed, Hold, Waiting, WaitingGone, Held, TransferFailed, Log> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const UaEvent&) const = default;
};

}  // namespace zp::ua

namespace zp::ua {

// Makes every text of the event valid UTF-8 (ill-formed bytes become
// U+FFFD): names and addresses from the wire keep their bytes inside the
// user agent, but what it reports is text.
void make_valid_utf8(UaEvent& event);

}  // namespace zp::ua
