// The program's one list of work done at quit: after the workspace windows have closed and
// before the program exits, each hook runs once, in the order it was added, on a thread of
// its own. A hook has a name and a time bound; its stop token is asked to stop when the
// bound passes, and the hook is then joined (never left running): a hook must watch its
// token in every wait that can outlast the bound. Modules add their hooks during start-up;
// quitting from the main window is the only caller of run_all().
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/state_registry.h"

namespace zv::commands {

using QuitHookBody = std::function<void(std::stop_token stop)>;

// What one hook did at quit.
struct QuitHookOutcome {
  std::string name;
  // The bound passed before the hook returned: it was asked to stop, then joined.
  bool overran = false;
  std::chrono::milliseconds took{0};
  // The text of an exception that left the hook.
  std::optional<std::string> failure;
};

class QuitHooks {
 public:
  // Adds a hook at the end of the list. A bound of zero or less never waits: the hook is
  // asked to stop as soon as it starts.
  void add(std::string name, std::chrono::milliseconds bound, QuitHookBody body);
  // The names, in the order they run.
  std::vector<std::string> names() const;
  // Runs every hook once, one after another (any thread but the main one, whose loop the
  // hooks may need). Logs "quit: {name} ran past its {bound} ms - asked to stop" when a
  // bound passes, "quit: {name} stopped {ms} ms after it was asked" once the hook is
  // joined, and "quit: {name} failed - {text}" for an escaped exception. A second call
  // runs nothing.
  std::vector<QuitHookOutcome> run_all();

 private:
  struct Hook {
    std::string name;
    std::chrono::milliseconds bound;
    QuitHookBody body;
  };
  mutable std::mutex mutex_;
  std::vector<Hook> hooks_;
  bool ran_ = false;
};

// The registered list, registering an empty one first when there is none.
QuitHooks& quit_hooks(StateRegistry& states);

}  // namespace zv::commands
