// What a command body may reach of the running application: the shell (windows, views,
// events), the shared state objects and the data folder. Modules see this interface, not
// the start-up that implements it.
#pragma once
#include <filesystem>

#include "commands/state_registry.h"
#include "platform/shell.h"

namespace zv::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual platform::Shell& shell() = 0;
  virtual StateRegistry& states() = 0;
  virtual const std::filesystem::path& data_dir() const = 0;

  // Sends an event to every page of the program. Views belong to the main thread, so a
  // call from a worker is queued there; a shell that queues events itself puts those sent one
  // after another together, which costs each page one call for them all.
  void emit(std::string_view event, const Json& payload) {
    auto& s = shell();
    if (s.is_main_thread() || s.emits_from_any_thread()) {
      s.emit_to_all(event, payload);
    } else {
      s.post([&s, e = std::string(event), payload] { s.emit_to_all(e, payload); });
    }
  }
};

}  // namespace zv::commands
