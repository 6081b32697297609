// The application on a stage: the program's own App with the worker's end
// of its bridge held here, so that the events that lead to a page or call
// screen can be played to it. Nothing is stored, no keychain is touched and
// no sound is made. Shared by the screenshot tool and the benchmarks.
#pragma once

#include "gui/app/app.h"
#include "util/channel.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace zp::stage {

// signin, signin-failed, dial, recent, recent-empty, log, incoming, calling,
// connected, keypad, transfer, waiting, held, ended.
const std::set<std::string>& screens();

struct Options {
  bool dark = true;
  std::size_t history = 5;    // sample entries in the history (at most 50)
  std::size_t log_lines = 0;  // sample log lines besides those of the screen
};

class Stage {
 public:
  explicit Stage(Options options);
  ~Stage();  // removes the App's data folder
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // An App whose channel holds the events that lead to `screen`; it takes
  // them at its first frame. It must not outlive the stage.
  std::unique_ptr<gui::app::App> enter(const std::string& screen);
  // View state no event sets: call after the App's first frame.
  void arrange(const std::string& screen, gui::app::App& app);

 private:
  Options options_;
  std::filesystem::path data_dir_;
  util::AsyncReceiver<gui::bridge::UaCommand> commands_;
  util::ThreadSender<gui::bridge::GuiEvent> events_;
};

}  // namespace zp::stage
