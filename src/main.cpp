// The program: the panic hook, the store, the window and the application.
#include "gui/app/app.h"
#include "gui/app/native_options.h"
#include "gui/app/shell_app.h"
#include "gui/bridge/worker.h"
#include "gui/views/theme.h"
#include "platform/key_value_store.h"
#include "platform/panic.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace zp;

// The window's position and size live in the program's store too.
constexpr std::string_view kWindowKey = "window";

}  // namespace

int main() {
  platform::install_panic_hook();

  std::optional<platform::KeyValueStore> store;
  std::string store_error;
  if (auto opened = platform::KeyValueStore::open_default())
    store.emplace(std::move(*opened));
  else
    store_error = opened.error().to_string();  // this run keeps nothing; the file is left as it is

  gui::app::WindowOptions options = gui::app::native_options();
  if (store) {
    options.geometry.load = [&]() -> std::optional<std::string> {
      if (auto v = store->get(kWindowKey)) return std::string(*v);
      return std::nullopt;
    };
    options.geometry.save = [&](const std::string& text) { store->set(kWindowKey, text); };
  }

  bool worker_finished = true;
  auto ran = gui::app::run_native(options, [&](gui::app::CreationContext& context) {
    gui::app::AppDeps deps = gui::app::default_deps();
    deps.apply_theme = [](gui::settings::Theme theme) { gui::apply_theme(gui::palette(theme == gui::settings::Theme::Dark)); };
    auto app = gui::app::App::create(store ? &*store : nullptr, context.wake, std::move(deps));
    if (!store_error.empty()) app->log("[ERR] settings store: " + store_error);
    for (auto& line : store ? store->take_log() : std::vector<std::string>{}) app->log(line);
    return std::make_unique<gui::app::ShellApp>(std::move(app), worker_finished);
  });
  if (!ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().to_string().c_str());
    return 1;
  }
  // A worker still busy (a BYE unanswered) must not meet the static
  // destructors; everything worth keeping has been saved by now.
  if (!worker_finished) gui::bridge::leave_without_worker(0);
  return 0;
}
