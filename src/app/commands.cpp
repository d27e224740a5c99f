/*
 * Registers the debug-log commands, core_version and home_picture_save with the App's dispatcher,
 * pairing each name with its parameter list and the function that answers it. The commands are
 * Sync except home_picture_save, which is Async and also receives the DbState.
 */
#include "app/app.h"
#include "commands/command.h"
#include "app/debug_log.h"
#include "app/first_screen.h"

namespace zv::app {

void register_app_commands(App& app) {
  auto& d = app.dispatcher();
  d.add(commands::command("core_version", commands::CommandKind::Sync, commands::params(), core_version));
  d.add(commands::command("debug_dump", commands::CommandKind::Sync, commands::params(), debug_dump));
  d.add(commands::command("debug_dump_previous", commands::CommandKind::Sync, commands::params(), debug_dump_previous));
  d.add(commands::command("debug_log_path", commands::CommandKind::Sync, commands::params(), debug_log_path));
  // The lambda takes a std::string to match Arg<std::string>; debug_note takes a view and is done
  // with it before returning.
  d.add(commands::command("debug_note", commands::CommandKind::Sync, commands::params(commands::Arg<std::string>("line")),
                [](const std::string& line) { debug_note(line); }));
  // Asynchronous: nothing waits for it, and it writes up to half a megabyte.
  d.add(commands::command("home_picture_save", commands::CommandKind::Async,
                          commands::params(commands::State<store::DbState>("state"), commands::Arg<std::string>("html")),
                          [](store::DbState& state, const std::string& html) {
                            return save_home_picture(state, html, front_end_build());
                          }));
}

}  // namespace zv::app
