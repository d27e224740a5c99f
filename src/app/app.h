// The application: the data folder, the command dispatcher and its bridge, the shell it
// runs on, and the ordered start-up. The product runs it on the GTK shell; tests and the
// harness run the very same start-up on the headless shell.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/quit.h"
#include "commands/dispatcher.h"
#include "app/shell_commands.h"
#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "core/clock.h"
#include "core/error.h"
#include "platform/protect.h"
#include "store/db.h"
#include "store/db_key.h"
#include "platform/shell.h"

namespace zv::app {

class Watchdog;

inline constexpr const char* kProductName = "Zorvane";
inline constexpr const char* kVersion = "2.1.4";
inline constexpr const char* kMainWindow = "main";

// $ZORVANE_DATA_DIR when set, else $XDG_DATA_HOME/zorvane, else ~/.local/share/zorvane.
Result<std::filesystem::path> resolve_data_dir();

// The single-instance guard's name for a data folder: the application id and a digest of
// the folder's canonical path, so programs on different folders run side by side while a
// second start on the same folder reaches the first.
std::string single_instance_name(std::string_view app_id, const std::filesystem::path& data_dir);

struct AppOptions {
  // Empty: resolve_data_dir().
  std::filesystem::path data_dir;
  unsigned worker_threads = 0;
  // Protects the database key under the user's account; none: no key can be had, and the
  // account opens in memory.
  platform::Protector* protector = nullptr;
  // Origin of the maker's server; empty: the build's.
  std::string api_origin;
  // The pace of quitting from the main window (tests shorten it).
  QuitPacing quit_pacing;
  // Ends the process at once (a second quit signal); empty: _exit(128 + signal).
  std::function<void(int signal)> exit_at_once;
  // The clock the timer records by; none: the system's (the test harness drives its own).
  const Clock* clock = nullptr;
};

// One start-up step: its stage name and its work. A step that fails ends the start-up
// when it is fatal; otherwise its error is logged and the next step runs.
struct SetupStep {
  // Named as the start-up stage before it runs; null for the steps that come before the
  // stall monitor and for work that is not a stage of its own.
  const char* stage;
  bool fatal;
  std::function<Result<void>()> run;
};

class App final : public commands::AppHandle {
 public:
  App(platform::Shell& shell, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the start-up steps in order, on the main thread.
  Result<void> setup();
  // Shows the "main" window with the program's front end, made first if the start-up has
  // not made it; its close request quits.
  Result<void> open_main_window();

  platform::Shell& shell() override { return shell_; }
  commands::Dispatcher& dispatcher() { return dispatcher_; }
  Bridge& bridge() { return bridge_; }
  commands::StateRegistry& states() override { return states_; }
  ShellCommands& shell_commands() { return shell_commands_; }
  const std::filesystem::path& data_dir() const override { return data_dir_; }
  const std::vector<SetupStep>& steps() const { return steps_; }

  // Stops background work (the quit thread, the loops, the worker pool) and waits for it.
  void shutdown();
  // The main window was asked to close: the program is ending.
  bool quitting() const { return quit_.in_progress(); }
  // SIGTERM or SIGINT, on the main thread: the first quits as closing the main window does;
  // a second ends the process at once.
  void on_quit_signal(int signal);
  // A page reported a change of colour theme (JSON true: dark).
  void on_theme_changed(const Json& payload);
  // The program was started again: bring the main window forward, opening it again when
  // it is gone after the start-up opened it (unless the program is quitting). The second
  // start's arguments are not used.
  void on_second_instance();

 private:
  void build_steps();
  Result<store::Db> open_account_database();
  // Fills the places of the account schema that belong to modules wired in here.
  void register_schema_steps();
  void connect_calendar();
  // The calendar links roam sealed under the vault key: the pull, the permanent deletion,
  // the link code and the vault's unlock sweep meet here.
  void connect_roaming();
  platform::Shell& shell_;
  AppOptions options_;
  std::filesystem::path data_dir_;
  commands::StateRegistry states_;
  commands::Dispatcher dispatcher_;
  Bridge bridge_;
  ShellCommands shell_commands_;
  QuitPath quit_;
  // The "main" window, not yet shown, with its page loading.
  Result<std::shared_ptr<platform::Window>> start_main_window();
  bool main_window_opened_ = false;  // main thread
  int quit_signals_ = 0;             // main thread
  std::vector<SetupStep> steps_;
  // Owned by the application so its pings never outlive the shell they post to.
  std::unique_ptr<Watchdog> watchdog_;
  std::optional<store::DbKey> db_key_;
  std::optional<std::string> db_key_failure_;
};

// The page script of the program's pages that hands links meant for a new window (or
// clicked with ctrl or shift) to the system's default handler through the opener.
std::string link_click_script();

// Whether windows paint a dark native ground before their pages draw.
std::atomic<bool>& native_dark();

// Registers the commands this module owns.
void register_app_commands(App& app);

}  // namespace zv::app
