#include "app/app.h"
#include "app/command.h"
#include "app/debug_log.h"

namespace zv::app {

void register_app_commands(App& app) {
  auto& d = app.dispatcher();
  d.add(command("core_version", CommandKind::Sync, params(), core_version));
  d.add(command("debug_dump", CommandKind::Sync, params(), debug_dump));
  d.add(command("debug_dump_previous", CommandKind::Sync, params(), debug_dump_previous));
  d.add(command("debug_log_path", CommandKind::Sync, params(), debug_log_path));
  d.add(command("debug_note", CommandKind::Sync, params(Arg<std::string>("line")),
                [](const std::string& line) { debug_note(line); }));
}

}  // namespace zv::app
