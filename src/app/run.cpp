#include "app/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "app/app.h"
#include "app/assets.h"
#include "app/debug_log.h"
#include "config/app_config.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/restart.h"
#include "platform/signals.h"
#include "updater/config.h"

namespace zv::app {
namespace {

// The application context is large and built once; it gets a thread with a roomy stack
// rather than the main thread's.
void build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    try {
      (void)config::build_app_context();
      (void)EmbeddedAssetSet::builtin();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "building the application context failed: %s\n", e.what());
      std::exit(101);
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, nullptr) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread starts, so that only the watch below ever takes these signals.
  platform::block_quit_signals();
  install_debug_log_sink();
  auto shell = platform::make_gtk_shell();
  App* running = nullptr;
  // One program per data folder: the folder must exist for its canonical path.
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "error while running Zorvane: %s\n", data_dir.error().message.c_str());
    return 1;
  }
  // A new data folder is private from the first moment: the guard's lock lives in it.
  std::error_code ec;
  if (data_dir->has_parent_path()) std::filesystem::create_directories(data_dir->parent_path(), ec);
  (void)::mkdir(data_dir->c_str(), 0700);
  auto claim = shell->acquire_single_instance(single_instance_name(config::app_identifier(), *data_dir),
                                              std::filesystem::absolute(*data_dir, ec).string(), [&running] {
                                                if (running) running->on_second_instance();
                                              });
  if (claim && *claim == platform::InstanceClaim::HandedOver) {
    std::fprintf(stderr, "Zorvane is already running on %s; it was asked to show its window.\n",
                 data_dir->c_str());
    return 0;
  }
  if (claim && *claim == platform::InstanceClaim::NoAnswer) {
    std::fprintf(stderr, "Zorvane is already running on %s, but it did not answer; nothing was started.\n",
                 data_dir->c_str());
    return 1;
  }
  if (!claim) {
    // Two programs on one data folder would overwrite each other's databases and log.
    std::fprintf(stderr,
                 "Zorvane cannot start on %s: it cannot make sure no other copy of the program uses that folder "
                 "(%s).\n",
                 data_dir->c_str(), claim.error().message.c_str());
    return 1;
  }

  // Desktop alerts come next after the single-instance guard; the alerts of later modules
  // reach them through the shared state.
  std::shared_ptr<platform::Notifier> notifier = platform::make_desktop_notifier(std::string(config::product_name()));

  build_context_on_big_stack();
  auto protector = platform::make_user_protector();
  if (!protector) logf("protect: no user-bound protection: {}", protector.error().message);
  App app(*shell, {.data_dir = *data_dir, .protector = protector ? protector->get() : nullptr});
  running = &app;
  app.states().manage<platform::Notifier>(notices::with_program_fallback(app, notifier));
  app.states().manage<platform::InputMonitor>(platform::make_x11_input_monitor(*shell));
  // After an update: the main loop quits, the application shuts down as at any exit, and
  // the installed program takes this process over with this run's arguments.
  std::optional<std::filesystem::path> restart_into;
  app.states().emplace<updater::UpdateRestarter>().restart =
      [&](const std::filesystem::path& exe, const std::vector<std::string>&) -> Result<void> {
    if (::access(exe.c_str(), X_OK) != 0) return fail("can't start {}: {}", exe.string(), std::strerror(errno));
    shell->post([&restart_into, &shell, exe] {
      restart_into = exe;
      shell->quit(0);
    });
    return {};
  };
  // A signal takes the main window's road on the main thread; a second one ends at once.
  auto signals = platform::watch_quit_signals([&shell, &app, seen = 0](int signal) mutable {
    // The second one does not wait for the main thread, which may be what hangs.
    if (seen++ > 0 || !shell->post([&app, signal] { app.on_quit_signal(signal); })) std::_Exit(128 + signal);
  });
  if (!signals) logf("quit signals: not watched ({})", signals.error().message);
  const int status = shell->run([&] {
    auto r = app.setup();
    if (r) r = app.open_main_window();
    if (!r) {
      std::fprintf(stderr, "error while running Zorvane: %s\n", r.error().message.c_str());
      shell->quit(1);
    }
  });
  app.shutdown();
  if (signals) signals->reset();
  running = nullptr;
  if (restart_into) {
    std::vector<std::string> args{restart_into->string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    logf("updater: restarting into {}", restart_into->string());
    auto r = platform::exec_in_place(*restart_into, args);
    logf("updater: restart failed - {}", r.error().message);
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  return status;
}

}  // namespace zv::app
