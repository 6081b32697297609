/*
 * Picks between drawing, sleeping and waiting from two flags and one deadline.
 */
#include "gui/app/repaint_schedule.h"

namespace zp::gui::app {

RepaintSchedule::Next RepaintSchedule::next(Clock::time_point now) const {
  if (input_ || follow_up_ || (deadline_ && *deadline_ <= now)) return {Next::Kind::DrawNow};
  if (deadline_) return {Next::Kind::WaitUntil, *deadline_};
  return {Next::Kind::WaitForEvents};
}

void RepaintSchedule::begin_frame(Clock::time_point now) {
  if (deadline_ && *deadline_ <= now) deadline_.reset();
  // Input makes frame 1, which owes frame 2; without new input frame 2 owes nothing.
  follow_up_ = input_;
  input_ = false;
}

}  // namespace zp::gui::app
