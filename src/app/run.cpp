#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/app.h"
#include "app/assets.h"
#include "app/debug_log.h"
#include "config/app_config.h"
#include "core/log.h"
#include "platform/gtk/gtk_platform.h"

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

int run(int, char**) {
  install_debug_log_sink();
  auto shell = platform::make_gtk_shell();
  App* running = nullptr;
  auto first = shell->acquire_single_instance(std::string(config::app_identifier()), [&running] {
    if (running) running->on_second_instance();
  });
  if (first && !*first) return 0;
  if (!first) logf("single-instance guard unavailable: {}", first.error().message);

  // Desktop alerts come next after the single-instance guard; the alerts of later modules
  // reach them through the shared state.
  std::shared_ptr<platform::Notifier> notifier = platform::make_desktop_notifier(std::string(config::product_name()));

  build_context_on_big_stack();
  auto protector = platform::make_user_protector();
  if (!protector) logf("protect: no user-bound protection: {}", protector.error().message);
  App app(*shell, {.protector = protector ? protector->get() : nullptr});
  running = &app;
  app.states().manage<platform::Notifier>(notifier);
  app.states().manage<platform::InputMonitor>(platform::make_x11_input_monitor(*shell));
  const int status = shell->run([&] {
    auto r = app.setup();
    if (r) r = app.open_main_window();
    if (!r) {
      std::fprintf(stderr, "error while running Zorvane: %s\n", r.error().message.c_str());
      shell->quit(1);
    }
  });
  app.shutdown();
  running = nullptr;
  return status;
}

}  // namespace zv::app
