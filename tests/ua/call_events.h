// Reading the user agent's events in tests and benchmarks: predicates for
// wait_event and the sequence of call states reported so far.
#pragma once

#include "ua/events.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace zp::ua::test {

// Helpers for tests that look through a list of user agent events. The predicates take one event
// and can be handed to a wait; they rest on get<>(), which yields a null pointer when the event or
// state holds another kind. For calls this takes two steps, first the event's kind and then the
// call's state. Other functions filter out log lines, build call events to compare with, and turn
// events into text for failure messages.
template <class State>
bool call_is(const UaEvent& e) {
  const auto* c = e.get<UaEvent::Call>();
  return c && c->state.get<State>() != nullptr;
}

template <class Kind>
bool event_is(const UaEvent& e) {
  return e.get<Kind>() != nullptr;
}

// Returns a copy, so the result stays valid after the event is gone. Events of other kinds and
// calls in other states both give nullopt.
inline std::optional<CallState::Ended> ended_of(const UaEvent& e) {
  const auto* c = e.get<UaEvent::Call>();
  if (!c) return std::nullopt;
  if (const auto* end = c->state.get<CallState::Ended>()) return *end;
  return std::nullopt;
}

inline bool is_ended(const UaEvent& e) { return ended_of(e).has_value(); }

inline bool is_registered(const UaEvent& e) {
  const auto* r = e.get<UaEvent::Registration>();
  return r && r->state.get<RegState::Registered>();
}

inline bool is_reg_failed(const UaEvent& e) {
  const auto* r = e.get<UaEvent::Registration>();
  return r && r->state.get<RegState::Failed>();
}
inline bool is_connected(const UaEvent& e) { return call_is<CallState::Connected>(e); }

// The predicate owns its text, so it may outlive the caller's string. The whole line must match;
// log_starting is for lines whose end varies.
inline auto log_line(std::string line) {
  return [line = std::move(line)](const UaEvent& e) {
    const auto* l = e.get<UaEvent::Log>();
    return l && l->line == line;
  };
}

// An empty prefix accepts every log line, but still no event of another kind.
inline auto log_starting(std::string prefix) {
  return [prefix = std::move(prefix)](const UaEvent& e) {
    const auto* l = e.get<UaEvent::Log>();
    return l && l->line.starts_with(prefix);
  };
}

// Every event except log lines, from index `from` on.
inline std::vector<UaEvent> without_logs(const std::vector<UaEvent>& events, std::size_t from = 0) {
  // Taking the number of events before an action and passing it as `from` leaves just what the
  // action caused. An index at or past the end gives an empty list.
  std::vector<UaEvent> out;
  for (std::size_t i = from; i < events.size(); ++i)
    if (!events[i].get<UaEvent::Log>()) out.push_back(events[i]);
  return out;
}

// The overloads are chosen by the type of the state, so a test names the state alone and gets it
// wrapped as a complete event.
inline UaEvent call_event(CallState::Dialing s) { return UaEvent{UaEvent::Call{CallState{std::move(s)}}}; }
inline UaEvent call_event(CallState::Ringing s) { return UaEvent{UaEvent::Call{CallState{s}}}; }
inline UaEvent call_event(CallState::Progress s) { return UaEvent{UaEvent::Call{CallState{s}}}; }
inline UaEvent call_event(CallState::Connected s) { return UaEvent{UaEvent::Call{CallState{std::move(s)}}}; }
inline UaEvent call_event(CallState::Ended s) { return UaEvent{UaEvent::Call{CallState{std::move(s)}}}; }

// Printable form for failure messages.
inline std::string describe(const UaEvent& e) {
  // An event holds one kind, so the order of these checks does not affect the text.
  if (const auto* l = e.get<UaEvent::Log>()) return "Log(" + l->line + ")";
  // A call in a state not listed here falls through to the "?" at the end.
  if (const auto* c = e.get<UaEvent::Call>()) {
    if (const auto* s = c->state.get<CallState::Dialing>()) return "Dialing(" + s->target + ")";
    if (c->state.get<CallState::Ringing>()) return "Ringing";
    if (c->state.get<CallState::Progress>()) return "Progress";
    if (const auto* s = c->state.get<CallState::Connected>()) return "Connected(" + s->remote + ")";
    // The code is printed only when there is one: "Ended(Busy, 486)", but "Ended(Remote hangup)"
    // without it.
    if (const auto* s = c->state.get<CallState::Ended>())
      return "Ended(" + s->reason + (s->code ? ", " + std::to_string(*s->code) : "") + ")";
  }
  if (const auto* i = e.get<UaEvent::Incoming>()) return "Incoming(" + i->remote + ")";
  if (const auto* m = e.get<UaEvent::Missed>()) return "Missed(" + m->remote + ")";
  if (const auto* h = e.get<UaEvent::Hold>()) return std::string("Hold(") + (h->on ? "on" : "off") + ")";
  if (const auto* w = e.get<UaEvent::Waiting>()) return "Waiting(" + w->remote + ")";
  if (e.get<UaEvent::WaitingGone>()) return "WaitingGone";
  // The remote side is optional here; without one the text is "Held(none)".
  if (const auto* h = e.get<UaEvent::Held>()) return "Held(" + h->remote.value_or("none") + ")";
  if (const auto* t = e.get<UaEvent::TransferFailed>()) return "TransferFailed(" + t->text + ")";
  if (const auto* r = e.get<UaEvent::Registration>()) {
    if (r->state.get<RegState::Unregistered>()) return "Unregistered";
    if (r->state.get<RegState::Registering>()) return "Registering";
    if (const auto* s = r->state.get<RegState::Registered>())
      return "Registered(" + s->aor + ", " + std::to_string(s->expires) + ")";
    if (const auto* s = r->state.get<RegState::Failed>()) return "Failed(" + s->text + ")";
  }
  // Also reached by an event kind with no branch above, so a new kind prints as "?" until it gets
  // one.
  return "?";
}

// Puts each event on a line of its own, in the order given; an empty list gives an empty string.
inline std::string describe(const std::vector<UaEvent>& events) {
  std::string out;
  for (const auto& e : events) out += describe(e) + "\n";
  return out;
}

}  // namespace zp::ua::test

namespace zp::ua {
// gtest prints events with this.
inline void PrintTo(const UaEvent& e, std::ostream* os) { *os << test::describe(e); }
}  // namespace zp::ua
