/*
 * Answers the built-in commands a page calls by a "plugin:area|name" identifier: events, the
 * download folder, window controls and opening links or folders. The constructor fills a table of
 * handlers, and run looks the identifier up and passes the call to its handler, whose result or
 * error goes back as it is. Handlers read their arguments leniently through text_arg and act
 * through the shell of the App given at construction. The program's own code can hear page events
 * too: on_page_event stores a function that the emit command runs before the event goes to the
 * pages.
 */
#include "app/shell_commands.h"

#include <filesystem>

#include "app/app.h"
#include "core/log.h"
#include "platform/open_url.h"

namespace zv::app {
namespace {

// A missing key, a value that is not a string and arguments that are not an object all give
// nothing, so callers can't tell them apart. An empty string does come back as a value, which is
// why callers that need text also test for empty.
std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One geometry serves both kinds of answer: for x 10, y 20, width 800 and height 600, position
// true gives {x: 10, y: 20} and false gives {width: 800, height: 600}. An empty rectangle becomes
// an error.
Result<Json> rect_json(const std::optional<platform::Rect>& r, bool position) {
  if (!r) return fail("the window is gone");
  if (position) return Json{{"x", r->x}, {"y", r->y}};
  return Json{{"width", r->width}, {"height", r->height}};
}

}  // namespace

// The handlers capture this and reach the App through a stored reference, so this object must stay
// at its address and the App must outlive it for as long as commands can be called.
ShellCommands::ShellCommands(App& app) : app_(app) {
  // --- events ---
  add("plugin:event|listen", [this](const ShellCall& c) -> Result<Json> {
    // Each page keeps its own listeners; the shell hands a page only the events it listens
    // to, and the number lets the page match its later unlisten. Events of the name that
    // went out while this was on its way come with the answer, for the page to hear in their
    // place: as it would have, had it been handed every event.
    std::uint64_t id = 0;
    {
      // The lock covers only the counter; the call into the view below runs without it.
      std::lock_guard l(page_listeners_mutex_);
      id = next_listener_id_++;
    }
    auto event = text_arg(c.args, "event");
    // With no event name or no view nothing is registered, yet the caller still gets a fresh
    // number.
    if (!event || !c.view) return Json(id);
    // Calling value() on JSON that is not an object throws. An event name was found by now, so the
    // arguments are known to be an object.
    const Json since = c.args.value("since", Json(0));
    Json missed = c.view->page_listens(id, *event, since.is_number() ? since.get<double>() : 0.0,
                                       text_arg(c.args, "document").value_or(""));
    // The answer has two shapes the page must handle: the bare number, or an object with id and
    // missed when there are events to catch up on.
    if (missed.empty()) return Json(id);
    return Json{{"id", id}, {"missed", std::move(missed)}};
  });
  add("plugin:event|unlisten", [](const ShellCall& c) -> Result<Json> {
    const Json id = c.args.is_object() ? c.args.value("eventId", Json(nullptr)) : Json(nullptr);
    // An id that is negative, fractional or not a number is ignored, and the answer is null all
    // the same.
    if (id.is_number_unsigned() && c.view) c.view->page_stops_listening(id.get<std::uint64_t>());
    return Json(nullptr);
  });
  add("plugin:event|emit", [this](const ShellCall& c) -> Result<Json> {
    auto event = text_arg(c.args, "event");
    if (!event || event->empty()) return fail("invalid args `event` for command `emit`: missing event name");
    const Json payload = c.args.is_object() && c.args.contains("payload") ? c.args["payload"] : Json(nullptr);
    std::vector<std::function<void(const Json&)>> fns;
    {
      // The functions are copied under the lock and run after it is released, so one of them may
      // call on_page_event without deadlocking. A function added that way first runs at the next
      // emit.
      std::lock_guard l(page_listeners_mutex_);
      auto [b, e] = page_listeners_.equal_range(*event);
      for (auto it = b; it != e; ++it) fns.push_back(it->second);
    }
    for (auto& fn : fns) fn(payload);
    app_.shell().emit_to_all(*event, payload);
    return Json(nullptr);
  });
  add("plugin:event|emit_to", [this](const ShellCall& c) -> Result<Json> {
    auto event = text_arg(c.args, "event");
    if (!event || event->empty()) return fail("invalid args `event` for command `emit_to`: missing event name");
    const Json payload = c.args.is_object() ? c.args.value("payload", Json(nullptr)) : Json(nullptr);
    const Json target = c.args.is_object() ? c.args.value("target", Json(nullptr)) : Json(nullptr);
    std::string label;
    // The target may be a plain label or an object with a label. Anything else, null included,
    // leaves the label empty and the event goes to everyone.
    if (target.is_string()) {
      label = target.get<std::string>();
    } else if (auto l = text_arg(target, "label")) {
      label = *l;
    }
    if (label.empty()) {
      app_.shell().emit_to_all(*event, payload);
    } else if (app_.shell().find_window(label)) {
      // A window's label wins over a view's: only when no window has this label is it taken as a
      // view's.
      app_.shell().emit_to_window(label, *event, payload);
    } else {
      app_.shell().emit_to_view(label, *event, payload);
    }
    return Json(nullptr);
  });

  // --- path ---
  add("plugin:path|resolve_directory", [this](const ShellCall& c) -> Result<Json> {
    auto dir = text_arg(c.args, "directory");
    if (!dir || (*dir != "download" && *dir != "Download")) return fail("unknown directory");
    std::filesystem::path p = app_.shell().download_dir();
    if (auto rest = text_arg(c.args, "path"); rest && !rest->empty()) {
      std::filesystem::path r(*rest);
      // A relative part that climbs out would name a folder the page was never given.
      for (const auto& part : r)
        if (part == ".." || r.is_absolute()) return fail("path must stay inside the folder");
      // Appending an absolute path would replace the folder altogether, hence the refusal above.
      // Parts are compared whole, so "a..b" passes, while "a/../b" is refused even though it would
      // end up inside.
      p /= r;
    }
    return Json(p.string());
  });

  // --- window controls: "label" names the window; without it, the caller's own ---
  auto window_op = [this](std::string id, std::function<Result<Json>(platform::Window&)> op) {
    add(std::move(id), [this, op = std::move(op)](const ShellCall& c) -> Result<Json> {
      // The window is looked up anew on each call, and the shared pointer keeps it alive while op
      // runs.
      auto w = target_window(c);
      if (!w) return fail("window not found");
      return op(*w);
    });
  };
  window_op("plugin:window|minimize", [](platform::Window& w) -> Result<Json> { w.minimize(); return Json(nullptr); });
  window_op("plugin:window|maximize", [](platform::Window& w) -> Result<Json> { w.maximize(); return Json(nullptr); });
  window_op("plugin:window|unmaximize", [](platform::Window& w) -> Result<Json> { w.unmaximize(); return Json(nullptr); });
  auto toggle = [](platform::Window& w) -> Result<Json> {
    if (w.is_maximized()) {
      w.unmaximize();
    } else {
      w.maximize();
    }
    return Json(nullptr);
  };
  window_op("plugin:window|toggle_maximize", toggle);
  window_op("plugin:window|internal_toggle_maximize", toggle);
  window_op("plugin:window|close", [](platform::Window& w) -> Result<Json> { w.close(); return Json(nullptr); });
  window_op("plugin:window|start_dragging", [](platform::Window& w) -> Result<Json> {
    if (!w.start_dragging()) return fail("the window cannot be dragged now");
    return Json(nullptr);
  });
  window_op("plugin:window|is_maximized", [](platform::Window& w) -> Result<Json> { return Json(w.is_maximized()); });
  window_op("plugin:window|is_minimized", [](platform::Window& w) -> Result<Json> { return Json(w.is_minimized()); });
  window_op("plugin:window|is_fullscreen", [](platform::Window& w) -> Result<Json> { return Json(w.is_fullscreen()); });
  window_op("plugin:window|is_visible", [](platform::Window& w) -> Result<Json> { return Json(w.is_visible()); });
  window_op("plugin:window|scale_factor", [](platform::Window& w) -> Result<Json> { return Json(w.scale_factor()); });
  window_op("plugin:window|inner_size", [](platform::Window& w) { return rect_json(w.geometry(), false); });
  window_op("plugin:window|outer_size", [](platform::Window& w) { return rect_json(w.geometry(), false); });
  window_op("plugin:window|inner_position", [](platform::Window& w) { return rect_json(w.geometry(), true); });
  window_op("plugin:window|outer_position", [](platform::Window& w) { return rect_json(w.geometry(), true); });

  // --- opener ---
  add("plugin:opener|open_url", [this](const ShellCall& c) -> Result<Json> {
    auto url = text_arg(c.args, "url").value_or("");
    // An explicit null for "with" counts as not given.
    const bool with_program = c.args.is_object() && c.args.contains("with") && !c.args["with"].is_null();
    // The check returns the reason for a refusal, or nothing to let the URL through. While no
    // check is set, every URL is refused.
    if (open_url_check_) {
      if (auto refusal = open_url_check_(url, with_program)) return fail(*refusal);
    } else {
      return fail("Not allowed to open url {}", url);
    }
    ZV_CHECK(platform::shell_open_url(app_.shell(), url));
    return Json(nullptr);
  });
  add("plugin:opener|reveal_item_in_dir", [this](const ShellCall& c) -> Result<Json> {
    auto path = text_arg(c.args, "path");
    if (!path || path->empty() || (*path)[0] != '/') return fail("invalid args `path` for command `reveal_item_in_dir`");
    // Only ever a folder is handed to the system: "tool.jar/" must not open tool.jar itself.
    std::filesystem::path item = std::filesystem::path(*path).lexically_normal();
    // A trailing slash leaves no file name, so it is dropped first: "/a/tool.jar/" becomes
    // "/a/tool.jar", and the folder is then "/a".
    if (!item.has_filename()) item = item.parent_path();
    const std::filesystem::path folder = item.parent_path();
    std::error_code ec;
    // Only the folder has to exist, not the item itself. With the error code, a failed lookup
    // counts as no folder instead of throwing.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return fail("no folder to reveal for {}", *path);
    ZV_CHECK(app_.shell().open_with_system(folder.string()));
    return Json(nullptr);
  });
}

// A label that matches no window does not fall back to the caller's own; the caller of this method
// gets null and must check it.
std::shared_ptr<platform::Window> ShellCommands::target_window(const ShellCall& c) const {
  if (auto label = text_arg(c.args, "label"); label && !label->empty()) return app_.shell().find_window(*label);
  return app_.shell().find_window(c.window_label);
}

bool ShellCommands::has(std::string_view identifier) const { return handlers_.find(identifier) != handlers_.end(); }

// The table is read without a lock, so commands have to be registered before calls can arrive from
// other threads.
Result<Json> ShellCommands::run(const ShellCall& call) {
  auto it = handlers_.find(call.identifier);
  if (it == handlers_.end()) return fail("{} is not available on this platform", call.identifier);
  return it->second(call);
}

// Several functions may share an event name, and emit runs each of them on its own calling thread.
// Events sent with emit_to do not reach them.
void ShellCommands::on_page_event(std::string event, std::function<void(const Json&)> fn) {
  std::lock_guard l(page_listeners_mutex_);
  page_listeners_.emplace(std::move(event), std::move(fn));
}

}  // namespace zv::app
