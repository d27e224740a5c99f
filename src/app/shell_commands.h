// The shell's own commands that the program's pages send: window controls of undecorated
// windows, event subscription and page-sent events, the downloads folder, and opening
// addresses with the system. Identifiers read "plugin:" + module + "|" + command. They run
// on the main thread, after the access check.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/shell.h"

namespace zv::app {

class App;

struct ShellCall {
  std::string identifier;
  Json args;
  std::shared_ptr<platform::View> view;  // the calling view
  std::string window_label;              // the window that holds it
};

// Decides whether an address may be opened with the system; the refusal text if not.
using OpenUrlCheck = std::function<std::optional<std::string>(std::string_view url, bool with_program)>;

class ShellCommands {
 public:
  explicit ShellCommands(App& app);
  // True when the identifier names a shell command this program implements.
  bool has(std::string_view identifier) const;
  Result<Json> run(const ShellCall& call);

  // Functions the backend wants to run when a page emits an event ("theme-changed").
  void on_page_event(std::string event, std::function<void(const Json& payload)> fn);
  void set_open_url_check(OpenUrlCheck check) { open_url_check_ = std::move(check); }

 private:
  using Handler = std::function<Result<Json>(const ShellCall&)>;
  void add(std::string identifier, Handler h) { handlers_.emplace(std::move(identifier), std::move(h)); }
  std::shared_ptr<platform::Window> target_window(const ShellCall& call) const;

  App& app_;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::mutex page_listeners_mutex_;
  std::multimap<std::string, std::function<void(const Json&)>> page_listeners_;
  std::uint64_t next_listener_id_ = 1;
  OpenUrlCheck open_url_check_;
};

}  // namespace zv::app
