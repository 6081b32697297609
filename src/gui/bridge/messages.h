// The values the window and the worker exchange: the commands of the GUI
// (UaCommand) and what the worker delivers to it (GuiEvent). Plain values
// that own their payload; the alternatives are declared in the order of
// their tags.
#pragma once

#include "ua/config.h"
#include "ua/events.h"

#include <string>
#include <variant>
#include <vector>

namespace zp::gui::bridge {

using ua::UaConfig;
using ua::UaEvent;

namespace command {
struct Start {
  UaConfig config;
};
struct Stop {};
struct Dial {
  std::string target;  // as typed, trimmed
};
struct Answer {};
struct Decline {};
struct AnswerWaiting {};
struct RejectWaiting {};
struct SetAllowed {
  std::vector<std::string> numbers;
};
struct HangUp {};
struct SetMute {
  bool on = false;
};
struct Dtmf {
  char digit = 0;
};
struct Hold {
  bool on = false;  // false: resume
};
struct Transfer {
  std::string target;
};
struct SetDnd {
  bool on = false;
};
struct SetAutoAnswer {
  bool on = false;
};
struct ListDevices {};
struct Quit {};
}  // namespace command

struct UaCommand {
  using Start = command::Start;
  using Stop = command::Stop;
  using Dial = command::Dial;
  using Answer = command::Answer;
  using Decline = command::Decline;
  using AnswerWaiting = command::AnswerWaiting;
  using RejectWaiting = command::RejectWaiting;
  using SetAllowed = command::SetAllowed;
  using HangUp = command::HangUp;
  using SetMute = command::SetMute;
  using Dtmf = command::Dtmf;
  using Hold = command::Hold;
  using Transfer = command::Transfer;
  using SetDnd = command::SetDnd;
  using SetAutoAnswer = command::SetAutoAnswer;
  using ListDevices = command::ListDevices;
  using Quit = command::Quit;

  std::variant<Start, Stop, Dial, Answer, Decline, AnswerWaiting, RejectWaiting, SetAllowed, HangUp, SetMute, Dtmf,
               Hold, Transfer, SetDnd, SetAutoAnswer, ListDevices, Quit>
      value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
};

namespace gui_event {
struct Ua {
  UaEvent event;
  bool operator==(const Ua&) const = default;
};
struct Devices {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  bool operator==(const Devices&) const = default;
};
struct Notice {
  std::string text;
  bool operator==(const Notice&) const = default;
};
}  // namespace gui_event

struct GuiEvent {
  using Ua = gui_event::Ua;
  using Devices = gui_event::Devices;
  using Notice = gui_event::Notice;

  std::variant<Ua, Devices, Notice> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const GuiEvent&) const = default;
};

}  // namespace zp::gui::bridge
