// The native application: the one window, its OpenGL context and ImGui,
// and the loop that drives the application on the main thread.
//
// A frame is drawn on input and when a repaint was asked for (now or after
// a delay); otherwise the loop sleeps until the earliest requested time or
// the next event, so an idle window draws nothing. Each frame runs
// Application::logic and then Application::ui inside one ImGui frame.
// Application::save runs every 30 s after a frame changed something, and
// once at exit.
//
// The end of a run, in this order: the window closes, on_exit(), the
// remembered geometry and save(), the application is destroyed, the wake-up
// is switched off, ImGui and the window system are shut down. The wake-up
// may be called from any thread until the application is destroyed (and
// does nothing after that).
#pragma once

#include "gui/app/frame.h"
#include "gui/app/geometry.h"
#include "gui/app/waker.h"
#include "util/error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::gui::app {

// What the application answers to; all on the main thread.
class Application {
 public:
  virtual ~Application() = default;
  // Every frame, first: events, state, keyboard shortcuts.
  virtual void logic(Frame& frame) = 0;
  // Every frame, after logic: the window's content.
  virtual void ui(Frame& frame) = 0;
  virtual void save() = 0;
  // The window is closing; the application ends its work.
  virtual void on_exit() = 0;
};

// Handed to the creator once, before the first frame.
struct CreationContext {
  Waker wake;      // wakes the loop for a frame, from any thread
  Window& window;  // attention, restore, focus, clipboard
};

using AppCreator = std::function<std::unique_ptr<Application>(CreationContext&)>;

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // width * height * 4 bytes, rows top down
};

// Where the window's position and size are kept between runs, as one text
// value (the application keeps it in its store). Either may be empty.
struct GeometryStore {
  std::function<std::optional<std::string>()> load;
  std::function<void(const std::string&)> save;
};

struct WindowOptions {
  std::string title;
  std::string app_id;     // X11 class and instance, Cocoa frame name
  Size inner_size;        // points, at the first start
  Size min_inner_size;
  Size max_inner_size;
  std::optional<WindowIcon> icon;
  GeometryStore geometry;
};

// Opens the window and runs the application until the window closes. Fails
// only when the window cannot be made (no display, no OpenGL 3.3).
[[nodiscard]] Result<void> run_native(const WindowOptions& options, const AppCreator& create);

}  // namespace zp::gui::app
