/*
 * Carries command messages from pages to the code that runs them and brings each answer back as
 * JSON with an "ok" flag. The handler installed by attach wraps the engine's reply so that it runs
 * on the main thread, then passes the message on to handle. There the message's shape is checked
 * first, then access, and only then is a command run: names starting with "plugin:" run at once
 * through the shell commands, all others go to the dispatcher, which may answer later from a
 * worker.
 */
#include "app/bridge.h"

#include <utility>

#include "app/shell_commands.h"
#include "core/log.h"
#include "tabs/views.h"

namespace zv::app {

std::optional<std::string> own_pages_only(std::string_view identifier, std::string_view, std::string_view,
                                          std::string_view page_url) {
  const std::string_view origin = platform::kAppOrigin;
  const bool own = page_url.size() >= origin.size() && page_url.substr(0, origin.size()) == origin &&
                   (page_url.size() == origin.size() || page_url[origin.size()] == '/');
  if (own) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", identifier);
}

Json answer_json(Result<Json> outcome) {
  if (!outcome) return Json{{"ok", false}, {"error", outcome.error().message}};
  // Moved, not copied: a long list's answer is tens of megabytes as a Json tree.
  Json answer = Json::object();
  answer["ok"] = true;
  answer["value"] = std::move(*outcome);
  return answer;
}

// A command may answer with a Json tree or with text that is already JSON. Such text is spliced in
// without parsing, so it must be one complete JSON value: [1,2] becomes {"ok":true,"value":[1,2]}.
// Failures take the same form as in answer_json.
platform::BridgeAnswer bridge_answer(Result<commands::AnswerValue> outcome) {
  if (!outcome) return answer_json(std::unexpected(std::move(outcome).error()));
  if (auto* value = std::get_if<Json>(&*outcome)) return answer_json(std::move(*value));
  const std::string& value = std::get<commands::RawJson>(*outcome).text;
  static constexpr std::string_view kHead = R"({"ok":true,"value":)";
  std::string text;
  text.reserve(kHead.size() + value.size() + 1);
  text.append(kHead).append(value).push_back('}');
  return platform::BridgeAnswer::from_text(std::move(text));
}

Bridge::Bridge(platform::Shell& shell, commands::Dispatcher& dispatcher, AccessCheck check)
    : shell_(shell), dispatcher_(dispatcher), check_(std::move(check)) {}

void Bridge::attach() {
  // The handler keeps a plain pointer to this Bridge, which must therefore outlive it and any
  // answer still pending.
  shell_.set_bridge_handler([this](platform::BridgeMessage m, platform::BridgeReply reply) {
    // The label is copied out here because the view is moved away in the call to handle below.
    const std::string window = m.view ? m.view->window_label() : std::string();
    // The engine's reply object belongs to the main thread; async answers come from workers.
    auto on_main = [this, reply = std::move(reply)](platform::BridgeAnswer answer) {
      if (shell_.is_main_thread()) {
        reply(std::move(answer));
      } else {
        shell_.post([reply, answer = std::move(answer)]() mutable { reply(std::move(answer)); });
      }
    };
    handle(window, m.page_url, std::move(m.view), m.body, std::move(on_main));
  });
}

void Bridge::handle(const std::string& window_label, const std::string& page_url,
                    std::shared_ptr<platform::View> view, const Json& body, platform::BridgeReply reply) {
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
    reply(answer_json(fail("malformed command message")));
    return;
  }
  const std::string name = body["name"].get<std::string>();
  const std::string view_label = view ? view->label() : std::string();
  // Checked before the name is routed, so shell commands and dispatcher commands obey the same
  // rule.
  if (auto refusal = check_(name, window_label, view_label, page_url)) {
    logf("bridge: refused {} from {} ({})", name, window_label, tabs::redact_url_for_log(page_url));
    reply(answer_json(fail(*refusal)));
    return;
  }
  if (name.starts_with("plugin:")) {
    if (!shell_commands_) {
      reply(answer_json(fail(commands::not_found_text(name))));
      return;
    }
    ShellCall sc{name, body.value("args", Json::object()), std::move(view), window_label};
    Result<Json> outcome;
    // A page's malformed arguments must never take the program down with them.
    try {
      outcome = shell_commands_->run(sc);
    } catch (const std::exception& e) {
      logf("bridge: {} failed: {}", name, e.what());
      outcome = fail("command {} failed: {}", name, e.what());
    }
    reply(answer_json(std::move(outcome)));
    return;
  }
  commands::CommandCall call;
  call.name = name;
  // "bytes" wins over "args" when both are present, but only if it is a string. With neither, the
  // command gets an empty object.
  if (auto it = body.find("bytes"); it != body.end() && it->is_string()) {
    call.args = commands::BytesPayload{it->get<std::string>()};
  } else if (auto a = body.find("args"); a != body.end()) {
    call.args = *a;
  } else {
    call.args = Json::object();
  }
  call.view = std::move(view);
  // The channel holds a copy of reply, because the original is still needed below when the
  // dispatcher does not take the call.
  call.answer =
      commands::AnswerChannel::taking_text([reply](Result<commands::AnswerValue> r) { reply(bridge_answer(std::move(r))); });
  if (!dispatcher_.dispatch(std::move(call))) reply(answer_json(fail(commands::not_found_text(name))));
}

}  // namespace zv::app
