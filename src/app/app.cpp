#include "app/app.h"

#include <cstdlib>

#include "app/assets.h"
#include "core/log.h"

namespace zv::app {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_dir() {
  if (const char* d = std::getenv("ZORVANE_DATA_DIR"); d && *d) return fs::path(d);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
    return fs::path(x) / "zorvane";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "zorvane";
  return fail("cannot resolve the data folder: neither ZORVANE_DATA_DIR, XDG_DATA_HOME nor HOME is set");
}

App::App(platform::Shell& shell, AppOptions options)
    : shell_(shell),
      options_(std::move(options)),
      dispatcher_(options_.worker_threads, this),
      bridge_(shell_, dispatcher_),
      shell_commands_(*this) {
  bridge_.set_shell_commands(&shell_commands_);
  build_steps();
}

App::~App() { shutdown(); }

void App::shutdown() { dispatcher_.shutdown(); }

void App::build_steps() {
  // The start-up, in order. Later subsystems add their steps here, in their place.
  steps_ = {
      {"(entry)", true,
       [this]() -> Result<void> {
         data_dir_ = options_.data_dir;
         if (data_dir_.empty()) data_dir_ = ZV_TRY(resolve_data_dir());
         std::error_code ec;
         fs::create_directories(data_dir_, ec);
         if (ec) return fail("cannot create the data folder {}: {}", data_dir_.string(), ec.message());
         return {};
       }},
      {"(entry)", true,
       [this]() -> Result<void> {
         logf("app start {} {}", kProductName, kVersion);
         register_app_commands(*this);
         shell_.set_asset_provider(make_asset_provider(EmbeddedAssetSet::builtin()));
         bridge_.attach();
         return {};
       }},
  };
}

Result<void> App::setup() {
  for (const auto& step : steps_) {
    auto r = step.run();
    if (r) continue;
    if (step.fatal) return r;
    logf("setup: {} failed: {}", step.stage, r.error().message);
  }
  return {};
}

Result<void> App::open_main_window() {
  platform::WindowOptions w;
  w.label = kMainWindow;
  w.title = kProductName;
  w.size = {1280, 800};
  w.min_size = {940, 600};
  w.maximized = true;
  w.decorations = false;
  auto window = ZV_TRY(shell_.create_window(w));
  platform::ViewOptions v;
  v.label = kMainWindow;
  v.bridge = true;
  v.fill_window = true;
  auto view = ZV_TRY(shell_.create_view(kMainWindow, v));
  view->load_url(std::string(platform::kAppOrigin) + "/index.html");
  window->show();
  window->set_focus();
  return {};
}

}  // namespace zv::app
