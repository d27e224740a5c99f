// The command bridge: a message posted by one of the program's own pages becomes a
// CommandCall, passes the access check for the calling window, reaches the dispatcher,
// and its one answer goes back to the page as {ok, value} or {ok: false, error}.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "platform/shell.h"

namespace zv::app {

class ShellCommands;

// Decides whether the calling page may run the command; returns the refusal text if not.
using AccessCheck = std::function<std::optional<std::string>(
    std::string_view identifier, std::string_view window_label, std::string_view webview_label,
    std::string_view page_url)>;

// The least check: only pages served from the program's own scheme.
std::optional<std::string> own_pages_only(std::string_view identifier, std::string_view window_label,
                                          std::string_view webview_label, std::string_view page_url);

class Bridge {
 public:
  Bridge(platform::Shell& shell, commands::Dispatcher& dispatcher, AccessCheck check = own_pages_only);
  // Installs this bridge as the shell's handler of page messages.
  void attach();
  void set_access_check(AccessCheck check) { check_ = std::move(check); }
  // Where "plugin:…" identifiers go once admitted.
  void set_shell_commands(ShellCommands* commands) { shell_commands_ = commands; }
  // One message from a page of `window_label` at `page_url`. `reply` may be called from
  // any thread; it gets {"ok": true, "value": ...} or {"ok": false, "error": "..."}, as
  // text when the command wrote its answer as text.
  void handle(const std::string& window_label, const std::string& page_url,
              std::shared_ptr<platform::View> view, const Json& body, platform::BridgeReply reply);

 private:
  platform::Shell& shell_;
  commands::Dispatcher& dispatcher_;
  AccessCheck check_;
  ShellCommands* shell_commands_ = nullptr;
};

// The answer object the page's invoke() reads. The value is moved in: a long contact list
// is hundreds of thousands of values, and a copy doubles its cost.
Json answer_json(Result<Json> outcome);
// The same for any answer of a command: one written as text is wrapped as text.
platform::BridgeAnswer bridge_answer(Result<commands::AnswerValue> outcome);

}  // namespace zv::app
