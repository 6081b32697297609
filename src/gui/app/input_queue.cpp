/*
 * Feeds queued input to the sink until one must wait for a frame. feed() records what it handed
 * over, goes_now() judges the next input by that record, and frame_drawn() resets it.
 */
#include "gui/app/input_queue.h"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace zp::gui::app {

bool InputQueue::goes_now(const Input& input) const {
  const auto* k = std::get_if<KeyInput>(&input);
  if (!k) return !keyed_;
  if (k->action == GLFW_RELEASE) return !pressed_;
  if (k->action == GLFW_PRESS)
    return std::find(released_.begin(), released_.end(), k->key) == released_.end();
  return true;
}

void InputQueue::feed(Sink& sink) {
  while (!inputs_.empty() && goes_now(inputs_.front())) {
    // Copied, because pop_front() destroys the element before the sink gets it.
    const Input input = inputs_.front();
    inputs_.pop_front();
    if (const auto* k = std::get_if<KeyInput>(&input)) {
      pressed_ |= k->action == GLFW_PRESS;
      keyed_ |= k->action != GLFW_RELEASE;
      if (k->action == GLFW_RELEASE) released_.push_back(k->key);
      sink.key(*k);
    } else {
      sink.character(std::get<unsigned>(input));
    }
  }
}

}  // namespace zp::gui::app
