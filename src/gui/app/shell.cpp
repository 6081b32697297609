/*
 * Owns the window from GLFW's start to its end and runs the application's frames between them.
 * open() makes the window, OpenGL and ImGui while a second thread bakes the fonts; run() then
 * loops, asking the repaint schedule whether to draw, sleep or wait. Callbacks fire while events
 * are polled or waited for and leave their work in the schedule, the event list and the dirty
 * flag, which the next turn of the loop reads. Sizes cross between points, screen units and pixels
 * through two factors that apply_units() sets, so it must run before anything that converts.
 */
#include "gui/app/shell.h"

#include "gui/app/shell_window.h"
#include "gui/views/fonts.h"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace zp::gui::app {
namespace {

using Clock = Shell::Clock;
constexpr auto kAutosaveInterval = std::chrono::seconds(30);

// GLFW reports errors through a callback, on the thread that called it.
thread_local std::string last_glfw_error;

void on_glfw_error(int, const char* description) { last_glfw_error = description ? description : "unknown error"; }

// The cause is the text the callback stored last on this thread, so call it right after the GLFW
// call that failed.
Error glfw_error(std::string what) {
  std::string cause = last_glfw_error.empty() ? "unknown error" : last_glfw_error;
  return Error(std::move(cause)).context(std::move(what));
}

// Used before a window exists to ask for its own scale; 1 when there is no monitor.
float primary_content_scale() {
  float x = 1, y = 1;
  if (GLFWmonitor* m = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(m, &x, &y);
  return x > 0 ? x : 1;
}

std::vector<ScreenRect> monitor_rects() {
  std::vector<ScreenRect> rects;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    ScreenRect r;
    glfwGetMonitorPos(monitors[i], &r.x, &r.y);
    // A monitor without a video mode has no known size and is left out.
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
      r.width = mode->width;
      r.height = mode->height;
      rects.push_back(r);
    }
  }
  return rects;
}

#ifdef __APPLE__
// GLFW asks macOS for the informational kind only.
void request_critical_attention() {
  using SendId = void* (*)(void*, SEL);
  using SendKind = long (*)(void*, SEL, unsigned long);
  // objc_msgSend has to be called through a pointer with the method's exact signature, hence the
  // casts.
  void* app = reinterpret_cast<SendId>(objc_msgSend)(reinterpret_cast<void*>(objc_getClass("NSApplication")),
                                                      sel_registerName("sharedApplication"));
  constexpr unsigned long kCriticalRequest = 0;  // NSCriticalRequest
  reinterpret_cast<SendKind>(objc_msgSend)(app, sel_registerName("requestUserAttention:"), kCriticalRequest);
}
#endif

}  // namespace

// Also runs after an open() that failed part way, so each step checks what was reached. The font
// texture goes before the window, because the OpenGL context it lives in is destroyed with the
// window.
Shell::~Shell() {
  app_.reset();
  waker_.switch_off();
  if (imgui_up_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (window_) {
    font_texture_.destroy();
    glfwDestroyWindow(window_);
  }
  if (glfw_up_) glfwTerminate();
}

Result<void> Shell::open() {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return fail(glfw_error("cannot start the window system"));
  glfw_up_ = true;

  // The atlas needs no OpenGL: it is baked while the window and its context
  // are made.
  const float scale = primary_content_scale();
  auto atlas = std::make_unique<ImFontAtlas>();
  Result<void> baked;
  std::thread baker([&] { baked = fonts::build_atlas(*atlas, scale); });
  // Declared after the atlas and the result, so it is destroyed before them: an early return waits
  // for the thread that still writes to both. Destroying a joinable std::thread would end the
  // process.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{baker};

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  // Shown after its first frame, so that no empty window flashes.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
#ifdef __APPLE__
  glfwWindowHintString(GLFW_COCOA_FRAME_NAME, options_.app_id.c_str());
  const float units = 1;
#else
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options_.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options_.app_id.c_str());
  const float units = scale;
#endif
  // 300 x 540 points at a scale of 1.5 ask for 450 x 810 screen units, but for 300 x 540 on macOS.
  window_ = glfwCreateWindow(static_cast<int>(std::lround(options_.inner_size.width * units)),
                             static_cast<int>(std::lround(options_.inner_size.height * units)),
                             options_.title.c_str(), nullptr, nullptr);
  if (!window_) return fail(glfw_error("cannot open the window"));
  // The callbacks find the Shell through this pointer, so it is set before they are installed.
  glfwSetWindowUserPointer(window_, this);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  if (options_.icon) {
    GLFWimage image{options_.icon->width, options_.icon->height, options_.icon->rgba.data()};
    glfwSetWindowIcon(window_, 1, &image);
  }
  apply_units();
  // Needs the units set just above to turn the stored points into screen units.
  restore_geometry();

  IMGUI_CHECKVERSION();
  // A context given an atlas shares it and does not own it. The real one cannot be used here, as
  // the other thread may still be filling it.
  ImGui::CreateContext(&stand_in_atlas_);
  imgui_up_ = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the toolkit's own interface state is not kept
  io.LogFilename = nullptr;
  // False: the backend installs no callbacks of its own; install_callbacks() forwards to it
  // instead.
  ImGui_ImplGlfw_InitForOpenGL(window_, false);
  ImGui_ImplOpenGL3_Init("#version 330");
  create_backend_objects();
  install_callbacks();

  // Only after the join may the result and the atlas be read on this thread.
  baker.join();
  if (!baked) return fail(baked.error().context("cannot load the fonts"));
  install_fonts(std::move(atlas));
  return {};
}

void Shell::install_fonts(std::unique_ptr<ImFontAtlas> atlas) {
  ImGuiIO& io = ImGui::GetIO();
  // Uploaded before the assignment below frees the previous atlas. ImGui's pointer must be changed
  // before its next use, so this cannot run in the middle of a frame.
  font_texture_.upload(*atlas);
  atlas_ = std::move(atlas);
  io.Fonts = atlas_.get();
  // Glyphs are baked in pixels and laid out in points: at 2 pixels per point they are drawn at
  // 0.5.
  io.FontGlobalScale = 1.0f / pixels_per_point_;
  io.FontDefault = fonts::font(fonts::TextStyle::Body);
}

// Screen units and pixel density follow the monitor the window is on.
void Shell::apply_units() {
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(window_, &sx, &sy);
  if (sx <= 0) sx = 1;
  pixels_per_point_ = sx;
#ifdef __APPLE__
  units_per_point_ = 1;
#else
  units_per_point_ = sx;
#endif
  const float u = units_per_point_;
  glfwSetWindowSizeLimits(window_, static_cast<int>(std::lround(options_.min_inner_size.width * u)),
                          static_cast<int>(std::lround(options_.min_inner_size.height * u)),
                          static_cast<int>(std::lround(options_.max_inner_size.width * u)),
                          static_cast<int>(std::lround(options_.max_inner_size.height * u)));
}

void Shell::on_content_scale() {
  const float before = pixels_per_point_;
  int w = 0, h = 0;
  glfwGetWindowSize(window_, &w, &h);
  // The size in points has to be taken with the old factor, before apply_units() replaces it.
  const float width_pt = static_cast<float>(w) / units_per_point_;
  const float height_pt = static_cast<float>(h) / units_per_point_;
  apply_units();
  // Outside macOS, going from scale 1 to 2 turns a window 300 units wide into 600, still 300
  // points. On macOS the factor stays 1 and nothing is resized.
  if (units_per_point_ * width_pt != static_cast<float>(w))
    glfwSetWindowSize(window_, static_cast<int>(std::lround(width_pt * units_per_point_)),
                      static_cast<int>(std::lround(height_pt * units_per_point_)));
  if (pixels_per_point_ != before && imgui_up_) {
    auto atlas = std::make_unique<ImFontAtlas>();
    // When baking fails, the fonts already installed stay in use.
    if (fonts::build_atlas(*atlas, pixels_per_point_)) install_fonts(std::move(atlas));
  }
  schedule_.repaint_at(Clock::now());
}

// Each early return leaves the window at the size and place it was created with. The stored size
// is in points, the position in screen units.
void Shell::restore_geometry() {
  if (!options_.geometry.load) return;
  const std::optional<std::string> text = options_.geometry.load();
  if (!text) return;
  const std::optional<Geometry> g = parse_geometry(*text);
  const std::vector<ScreenRect> monitors = monitor_rects();
  if (!g || !can_restore(*g, monitors, options_.min_inner_size, options_.max_inner_size)) return;
  const float u = units_per_point_;
  glfwSetWindowSize(window_, static_cast<int>(std::lround(g->width * u)), static_cast<int>(std::lround(g->height * u)));
  glfwSetWindowPos(window_, g->x, g->y);
}

void Shell::save_geometry() {
  if (!options_.geometry.save) return;
  // A minimised or maximised window keeps the geometry it had before.
  if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED) || glfwGetWindowAttrib(window_, GLFW_MAXIMIZED)) return;
  Geometry g;
  int w = 0, h = 0;
  glfwGetWindowPos(window_, &g.x, &g.y);
  glfwGetWindowSize(window_, &w, &h);
  // A window 450 units wide at 1.5 units per point is stored as 300, so it keeps its apparent size
  // when the scale differs at the next start.
  g.width = static_cast<int>(std::lround(static_cast<float>(w) / units_per_point_));
  g.height = static_cast<int>(std::lround(static_cast<float>(h) / units_per_point_));
  options_.geometry.save(format_geometry(g));
}

void Shell::draw_frame(Clock::time_point now) {
  // Comes first, so that a request made during this frame is not cleared with those it serves.
  schedule_.begin_frame(now);
  ImGuiIO& io = ImGui::GetIO();
  // Asked for in frame N, a paste waits through N+1 and N+2; if no text field is active by N+3, it
  // becomes an event for the application, delivered in that same frame.
  if (paste_wanted_) {
    if (text_field_active_) {
      io.AddInputCharactersUTF8(clipboard_text().c_str());
      paste_wanted_ = false;
    } else if (paste_waited_ == 2) {  // no field took the keyboard
      events_.push_back(InputEvent::pasted(clipboard_text()));
      paste_wanted_ = false;
    } else {
      ++paste_waited_;
    }
  }

  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // Must follow the backend, which writes the display size in screen units, and precede
  // ImGui::NewFrame(), which reads it.
  to_points();
  ImGui::NewFrame();
  // A click is acted on at its release, while the frame is built and after
  // what was drawn before it (the tab bar's mark; the whole page, for a link
  // drawn last). A press and release seen in one poll reach ImGui in two
  // frames, the release in the follow-up frame, which has none after it:
  // one more frame shows what the click did.
  bool released = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) released |= io.MouseReleased[b];
  // The exchange empties the list, so events that arrive from here on belong to the next frame.
  Frame frame(*this, std::exchange(events_, {}), now);
  app_->logic(frame);
  app_->ui(frame);
  ImGui::Render();

  int fb_width = 0, fb_height = 0;
  glfwGetFramebufferSize(window_, &fb_width, &fb_height);
  glViewport(0, 0, fb_width, fb_height);
  const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(clear.x, clear.y, clear.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);

  // Read from ImGui's internals because io.WantTextInput takes over this value only at the next
  // NewFrame().
  text_field_active_ = GImGui->WantTextInputNextFrame == 1;
  if (auto at = frame.repaint_at()) schedule_.repaint_at(*at);
  if (released) schedule_.repaint_at(Clock::now());
  if (frame.paste_requested()) {
    paste_wanted_ = true;
    paste_waited_ = 0;
  }
  // Keeps frames coming while a paste waits; an idle loop would never count its frames.
  if (paste_wanted_) schedule_.input();
  // This frame has seen every key so far: what was held back goes in.
  input_.frame_drawn();
  feed_input();
  dirty_ = true;
}

void Shell::save_all() {
  save_geometry();
  app_->save();
  dirty_ = false;
  // Counts from this save, so the next autosave is at least 30 s away and needs dirty_ to be set
  // again.
  next_save_ = Clock::now() + kAutosaveInterval;
}

void Shell::run(const AppCreator& create) {
  CreationContext context{waker_, *this};
  app_ = create(context);
  if (!app_) return;  // nothing to run
  next_save_ = Clock::now() + kAutosaveInterval;

  // Drawn while the window is still hidden.
  draw_frame(Clock::now());
  glfwShowWindow(window_);
  schedule_.repaint_at(Clock::now());  // the shown window's first picture
#ifdef __GLIBC__
  // Start-up freed a lot (the fonts' rasterising on another thread, the
  // shader compilation of a software renderer); glibc keeps freed memory of
  // each thread's arena unless asked to give it back.
  malloc_trim(0);
#endif

  while (!glfwWindowShouldClose(window_)) {
    Clock::time_point now = Clock::now();
    // A wake-up from another thread ends a wait with an empty GLFW event; here it becomes a frame
    // due now.
    if (waker_.take_pending()) schedule_.repaint_at(now);
    const RepaintSchedule::Next next = schedule_.next(now);
    if (next.kind == RepaintSchedule::Next::Kind::DrawNow) {
      draw_frame(now);
      // Polled after each drawn frame too, or the close button would go unseen while frames follow
      // one another.
      glfwPollEvents();
    } else {
      std::optional<Clock::time_point> until;
      if (next.kind == RepaintSchedule::Next::Kind::WaitUntil) until = next.until;
      // With a repaint due in 60 s and a save due in 12 s, the sleep lasts 12 s. With nothing to
      // save and no deadline it has no limit.
      if (dirty_ && (!until || next_save_ < *until)) until = next_save_;
      if (until) {
        const double seconds = std::chrono::duration<double>(*until - now).count();
        // GLFW takes no negative timeout; a save already overdue polls and is made just below.
        if (seconds > 0)
          glfwWaitEventsTimeout(seconds);
        else
          glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
    }
    if (dirty_ && Clock::now() >= next_save_) save_all();
  }

  // Before the save, so that what the application changes while ending is stored as well.
  app_->on_exit();
  save_all();
  app_.reset();
  waker_.switch_off();
}

void Shell::request_attention(Attention kind) {
#ifdef __APPLE__
  if (kind == Attention::Critical) return request_critical_attention();
#else
  (void)kind;  // one kind on X11: the window demands attention
#endif
  glfwRequestWindowAttention(window_);
}

void Shell::restore() {
  // Checked because glfwRestoreWindow() would also shrink a maximised window.
  if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
}

void Shell::focus() { glfwFocusWindow(window_); }

std::string Shell::clipboard_text() {
  // GLFW owns this string and may replace it at the next clipboard call, so a copy is returned. It
  // is null when the clipboard holds no text.
  const char* text = glfwGetClipboardString(window_);
  return text ? text : "";
}

void Shell::set_clipboard_text(const std::string& text) { glfwSetClipboardString(window_, text.c_str()); }

Result<void> run_native(const WindowOptions& options, const AppCreator& create) {
  Shell shell(options);
  if (auto r = shell.open(); !r) return r;
  shell.run(create);
  return {};
}

}  // namespace zp::gui::app
