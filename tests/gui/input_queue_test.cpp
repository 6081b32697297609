// The window's input queue: what reaches ImGui (and the application) in
// which frame, when keys and characters come faster than the frames.
#include "gui/app/input_queue.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace zp::gui::app {
namespace {

const std::map<char, int> kKeys = {
    {'B', GLFW_KEY_BACKSPACE}, {'E', GLFW_KEY_ENTER}, {'C', GLFW_KEY_LEFT_CONTROL},
    {'V', GLFW_KEY_V},         {'1', GLFW_KEY_1},     {'2', GLFW_KEY_2},
};

// Writes down what it is handed: "+B" a press of Backspace, "-B" its
// release, "~B" a repeat, "t3" a typed 3; "|" a frame drawn.
class Record final : public InputQueue::Sink {
 public:
  void key(const KeyInput& k) override {
    const char action = k.action == GLFW_PRESS ? '+' : k.action == GLFW_RELEASE ? '-' : '~';
    for (const auto& [name, code] : kKeys)
      if (code == k.key) out += std::string(out.empty() || out.back() == ' ' ? "" : " ") + action + name;
  }
  void character(unsigned c) override {
    out += std::string(out.empty() || out.back() == ' ' ? "" : " ") + "t" + static_cast<char>(c);
  }
  std::string out;
};

// The inputs in `script` (the notation above; "|" draws a frame there) as
// the window gets them, then frames until nothing waits.
std::string frames(const std::string& script) {
  InputQueue queue;
  Record record;
  auto frame = [&] {
    record.out += " |";
    queue.frame_drawn();
    queue.feed(record);
  };
  std::istringstream in(script);
  for (std::string token; in >> token;) {
    if (token == "|") {
      frame();
      continue;
    }
    if (token[0] == 't') {
      queue.push_character(static_cast<unsigned char>(token[1]));
    } else {
      const int action = token[0] == '+' ? GLFW_PRESS : token[0] == '-' ? GLFW_RELEASE : GLFW_REPEAT;
      queue.push(KeyInput{kKeys.at(token[1]), 0, action, 0});
    }
    queue.feed(record);
  }
  for (int i = 0; i < 20 && queue.waiting(); ++i) frame();
  return record.out;
}

TEST(InputQueue, EachInputReachesAFrameThatReadsItInOrder) {
  const struct {
    const char* script;
    const char* frames;
  } cases[] = {
      // Characters after Backspace and Enter wait for the key's frame to pass.
      {"t1 t2 +B -B t3 +E -E", "t1 t2 +B | -B t3 +E | -E"},
      // A key's own character comes a frame after its press.
      {"+1 t1 -1 +2 t2 -2", "+1 | t1 -1 +2 | t2 -2"},
      // A character after a repeat of a held key waits too.
      {"+B | ~B t3 -B", "+B | ~B | t3 -B"},
      // A key pressed again right after its release waits for a frame
      // between them.
      {"+B -B +B -B", "+B | -B | +B | -B"},
      // A shortcut's key and its modifier are seen together.
      {"+C +V -V -C", "+C +V | -V -C"},
      // Keys rolled over one another go on together.
      {"+1 +2 -1 -2", "+1 +2 | -1 -2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(frames(c.script), c.frames);
  }
}

}  // namespace
}  // namespace zp::gui::app
