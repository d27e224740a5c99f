#include "app/run.h"

#include <cstdio>

#include "app/app.h"
#include "core/log.h"
#include "platform/gtk/gtk_platform.h"

namespace zv::app {

int run(int, char**) {
  auto shell = platform::make_gtk_shell();
  auto first = shell->acquire_single_instance("com.zorvane.app", [&shell] {
    // A second start brings the running program forward; its arguments are not used.
    if (auto w = shell->find_window(kMainWindow)) {
      w->show();
      w->unminimize();
      w->set_focus();
    }
  });
  if (first && !*first) return 0;
  if (!first) logf("single-instance guard unavailable: {}", first.error().message);

  App app(*shell, {});
  int status = 0;
  status = shell->run([&] {
    auto r = app.setup();
    if (r) r = app.open_main_window();
    if (!r) {
      std::fprintf(stderr, "error while running Zorvane: %s\n", r.error().message.c_str());
      shell->quit(1);
    }
  });
  app.shutdown();
  return status;
}

}  // namespace zv::app
