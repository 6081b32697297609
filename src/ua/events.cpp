/*
 * Replaces ill-formed UTF-8 in the texts of an event, in place. make_valid_utf8 visits the event's
 * variant with Fixer, which hands the strings of the current alternative to fix; for registrations
 * and calls it first looks into the nested state.
 */
#include "ua/events.h"

#include "util/text.h"

#include <span>

namespace zp::ua {

namespace {

void fix(std::string& s) {
  if (!text::is_valid_utf8(s))
    s = text::decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
void fix(std::optional<std::string>& s) {
  if (s) fix(*s);
}

// std::visit needs an overload for every alternative, hence the empty ones. A text added to a
// nested state gets no such check from the compiler and must be added by hand.
struct Fixer {
  void operator()(UaEvent::Registration& e) const {
    if (auto* r = std::get_if<RegState::Registered>(&e.state.value)) fix(r->aor);
    if (auto* f = std::get_if<RegState::Failed>(&e.state.value)) fix(f->text);
  }
  void operator()(UaEvent::Call& e) const {
    if (auto* d = std::get_if<CallState::Dialing>(&e.state.value)) fix(d->target);
    if (auto* c = std::get_if<CallState::Connected>(&e.state.value)) fix(c->remote);
    if (auto* x = std::get_if<CallState::Ended>(&e.state.value)) fix(x->reason);
  }
  void operator()(UaEvent::Incoming& e) const {
    fix(e.remote);
    fix(e.display_name);
  }
  void operator()(UaEvent::Missed& e) const {
    fix(e.remote);
    fix(e.display_name);
  }
  void operator()(UaEvent::Waiting& e) const {
    fix(e.remote);
    fix(e.display_name);
  }
  void operator()(UaEvent::Held& e) const { fix(e.remote); }
  void operator()(UaEvent::TransferFailed& e) const { fix(e.text); }
  void operator()(UaEvent::Log& e) const { fix(e.line); }
  void operator()(UaEvent::Hold&) const {}
  void operator()(UaEvent::WaitingGone&) const {}
};

}  // namespace

void make_valid_utf8(UaEvent& event) { std::visit(Fixer{}, event.value); }

}  // namespace zp::ua
