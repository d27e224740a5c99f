/*
 * Decides for each alert whether it is shown, chimed, held or dropped, from the notification mode
 * and the focus state. alert_or_hold and notify_with_mode ask focus_silence_on first; what they
 * hold waits in one list until the focus block ends and release_held_alerts delivers it. Shown
 * alerts go to the registered notifier, and the wrapper from with_program_fallback turns to
 * show_in_program when the desktop fails, which also records the alert as unseen. The held and
 * unseen lists belong to the whole process, each behind its own lock, and lose their oldest
 * entries when full. Window events are sent on the main thread, or posted to it from other
 * threads.
 */
#include "notices/alerts.h"

#include <algorithm>
#include <deque>

#include "commands/command.h"
#include "core/guarded.h"
#include "platform/notify.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::notices {
namespace {

constexpr std::size_t kMaxHeld = 200;
constexpr std::size_t kMaxUnseen = 50;

struct UnseenList {
  std::deque<UnseenAlert> items;
  // Starts at 1 because mark_alert_seen takes 0 to mean all. Clearing the list does not reset it,
  // so an id still shown in a window never comes to mean a newer alert.
  std::int64_t next_id = 1;
};

Guarded<UnseenList>& unseen() {
  static Guarded<UnseenList> list;
  return list;
}

Guarded<std::deque<HeldAlert>>& held() {
  static Guarded<std::deque<HeldAlert>> list;
  return list;
}

// An empty result means the database could not be reached; a setting that is merely not stored
// gives the fallback. focus_silence_on relies on the difference.
std::optional<std::string> read(commands::AppHandle& app, std::string_view name, std::string_view fallback) {
  auto* state = app.states().try_get<store::DbState>();
  if (state == nullptr) return std::nullopt;
  auto db = state->lock("notices: read setting");
  if (!db) return std::nullopt;
  return store::read_setting(**db, name, fallback);
}

void show(commands::AppHandle& app, std::string_view title, std::string_view body) {
  if (auto* notifier = app.states().try_get<platform::Notifier>()) {
    (void)notifier->notify(std::string(title), std::string(body));
  }
}

// Only the main window plays chimes and shows the sheet; without one the event goes nowhere.
void emit_to_main(commands::AppHandle& app, std::string_view event, Json payload) {
  auto& shell = app.shell();
  if (shell.is_main_thread()) {
    shell.emit_to_window("main", event, payload);
  } else {
    // The event name is copied because the caller's view may be gone when the task runs. The shell
    // is captured by reference and has to outlive the task.
    shell.post([&shell, e = std::string(event), p = std::move(payload)] { shell.emit_to_window("main", e, p); });
  }
}

// The main window shows every toast; the window the user is in shows it too, so an alert
// raised while a workspace fills the screen is not missed behind it.
void show_in_program(commands::AppHandle& app, std::string title, std::string body) {
  // A copy is kept outside the lock, so the list is not locked while the windows are told.
  UnseenAlert alert;
  {
    auto list = unseen().lock();
    if (!list) return;
    alert = {(*list)->next_id++, std::move(title), std::move(body)};
    (*list)->items.push_back(alert);
    while ((*list)->items.size() > kMaxUnseen) (*list)->items.pop_front();
  }
  auto& shell = app.shell();
  // The payload is built once and owned by the lambda, which may run after this function returns.
  // Which window is active is looked up when it runs, not when the alert was raised.
  auto deliver = [&shell, payload = unseen_alert_json(alert)] {
    shell.emit_to_window("main", "zorvane-alert", payload);
    // The main window has already been told, so it is skipped here even when active; otherwise it
    // would get the toast twice.
    for (const auto& w : shell.windows())
      if (w->label() != "main" && w->alive() && w->is_active()) shell.emit_to_window(w->label(), "zorvane-alert", payload);
  };
  if (shell.is_main_thread()) deliver();
  else (void)shell.post(std::move(deliver));
}

class ProgramFallbackNotifier final : public platform::Notifier {
 public:
  ProgramFallbackNotifier(commands::AppHandle& app, std::shared_ptr<platform::Notifier> desktop)
      : app_(app), desktop_(std::move(desktop)) {}

  // Tries the desktop first and falls back when it is absent or reports failure. Since the
  // fallback also answers true, a caller cannot tell from the result which of the two showed the
  // alert.
  bool notify(const std::string& title, const std::string& body) override {
    if (desktop_ && desktop_->notify(title, body)) return true;
    show_in_program(app_, title, body);
    return true;
  }

 private:
  commands::AppHandle& app_;
  std::shared_ptr<platform::Notifier> desktop_;
};

}  // namespace

Json unseen_alert_json(const UnseenAlert& alert) {
  Json out = Json::object();
  out["id"] = alert.id;
  out["title"] = alert.title;
  out["body"] = alert.body;
  return out;
}

// Returns a copy, so the caller can go through it without the lock.
std::vector<UnseenAlert> unseen_alerts() {
  auto list = unseen().lock();
  if (!list) return {};
  return {(*list)->items.begin(), (*list)->items.end()};
}

void mark_alert_seen(std::int64_t id) {
  auto list = unseen().lock();
  if (!list) return;
  auto& items = (*list)->items;
  if (id == 0) items.clear();
  else std::erase_if(items, [id](const UnseenAlert& a) { return a.id == id; });
}

void clear_unseen_alerts() { mark_alert_seen(0); }

void tell_in_program(commands::AppHandle& app, std::string title, std::string body) {
  show_in_program(app, std::move(title), std::move(body));
}

std::shared_ptr<platform::Notifier> with_program_fallback(commands::AppHandle& app,
                                                          std::shared_ptr<platform::Notifier> desktop) {
  return std::make_shared<ProgramFallbackNotifier>(app, std::move(desktop));
}

void register_alert_commands(commands::Dispatcher& d) {
  using commands::Arg;
  using commands::command;
  using commands::params;
  const auto Sync = commands::CommandKind::Sync;
  d.add(command("alerts_unseen", Sync, params(), []() -> Result<Json> {
    Json list = Json::array();
    for (const auto& a : unseen_alerts()) list.push_back(unseen_alert_json(a));
    return Json{{"alerts", std::move(list)}};
  }));
  d.add(command("alert_seen", Sync, params(Arg<std::int64_t>("id")), [](std::int64_t id) -> Result<Json> {
    // Only negative ids are refused; 0 goes through and clears the whole list.
    if (id < 0) return fail("id must not be negative");
    mark_alert_seen(id);
    return Json(nullptr);
  }));
}

Json held_alert_json(const HeldAlert& alert) {
  Json out = Json::object();
  out["workspace"] = alert.workspace ? Json(*alert.workspace) : Json(nullptr);
  out["title"] = alert.title;
  out["body"] = alert.body;
  return out;
}

std::atomic<bool>& focus_block_active() {
  static std::atomic<bool> active{false};
  return active;
}

void set_focus_block_active(commands::AppHandle& app, bool on) {
  // exchange returns the previous value in one step, so if two threads end the same block, only
  // one of them sees true and releases the list.
  if (focus_block_active().exchange(on) && !on) release_held_alerts(app);
}

bool focus_silence_on(commands::AppHandle& app) {
  // Checked first, so outside a focus block no database lock is taken.
  if (!focus_block_active().load()) return false;
  auto value = read(app, "focus_silence", "1");
  // Only "1" counts as on: a stored "true" or "0" lets alerts through.
  return !value || *value == "1";
}

std::string read_notifications_mode(commands::AppHandle& app) {
  return read(app, "notifications_mode", "both").value_or("both");
}

bool mode_shows(std::string_view mode) { return mode == "both" || mode == "visual"; }
bool mode_sounds(std::string_view mode) { return mode == "both" || mode == "sound"; }

void hold_alert(std::optional<std::string> workspace, std::string title, std::string body,
                std::vector<std::string> about) {
  auto list = held().lock();
  if (!list) return;
  (*list)->push_back({std::move(workspace), std::move(title), std::move(body), std::move(about)});
  while ((*list)->size() > kMaxHeld) (*list)->pop_front();
}

std::vector<HeldAlert> held_alerts() {
  auto list = held().lock();
  if (!list) return {};
  return {(*list)->begin(), (*list)->end()};
}

void clear_held_alerts() {
  if (auto list = held().lock()) (*list)->clear();
}

void forget_held_alerts_naming(std::string_view text) {
  // An empty text is found in every body and would drop the whole list.
  if (text.empty()) return;
  if (auto list = held().lock())
    std::erase_if(**list, [&](const HeldAlert& a) {
      // The body matches on any part, an about entry only as a whole: "plan" matches the body
      // "plan.txt was kept" but not the about entry "plan.txt". The title is not searched.
      return a.body.find(text) != std::string::npos || std::find(a.about.begin(), a.about.end(), text) != a.about.end();
    });
}

void raise_alert(commands::AppHandle& app, std::string_view title, std::string_view body, std::string_view chime) {
  const std::string mode = read_notifications_mode(app);
  if (mode_shows(mode)) show(app, title, body);
  if (mode_sounds(mode)) play_chime(app, chime);
}

void alert_or_hold(commands::AppHandle& app, std::optional<std::string> workspace, std::string_view title,
                   std::string_view body, std::string_view chime, std::vector<std::string> about) {
  // Silence is asked before the mode, so an alert is held even when the mode is "off"; the mode
  // counts at release.
  if (focus_silence_on(app)) {
    hold_alert(std::move(workspace), std::string(title), std::string(body), std::move(about));
    return;
  }
  raise_alert(app, title, body, chime);
}

void release_held_alerts(commands::AppHandle& app) {
  std::deque<HeldAlert> taken;
  {
    auto list = held().lock();
    if (!list) return;
    // The list is emptied in one swap and delivered without its lock. An alert held meanwhile
    // lands in the fresh list and waits for the next release.
    taken.swap(**list);
  }
  if (taken.empty()) return;
  // The mode is the one in force now, so alerts held under "off" are still delivered if the user
  // has since chosen "both".
  const std::string mode = read_notifications_mode(app);
  if (mode_shows(mode)) {
    Json items = Json::array();
    for (const auto& a : taken) items.push_back(held_alert_json(a));
    emit_to_main(app, "focus-held-alerts", std::move(items));
  }
  // One chime stands for the whole list, however many alerts it has.
  if (mode_sounds(mode)) play_chime(app, "alert");
}

void play_chime(commands::AppHandle& app, std::string_view chime) {
  // Checked here for callers that come directly. After raise_alert or release_held_alerts it is a
  // second read of the setting, so a change in between decides the chime.
  if (!mode_sounds(read_notifications_mode(app))) return;
  emit_to_main(app, "zorvane-chime", Json(std::string(chime)));
}

std::optional<std::string> workspace_name_by_id(commands::AppHandle& app, std::string_view workspace_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (state == nullptr) return std::nullopt;
  auto db = state->lock("notices: workspace name");
  if (!db) return std::nullopt;
  // A name stored as anything but text gives no row, and so no name, as does an unknown id.
  auto name = (*db)->query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1 AND typeof(name) = 'text'",
                                               std::string(workspace_id));
  if (!name || !*name) return std::nullopt;
  return **name;
}

void notify_with_mode(commands::AppHandle& app, std::string_view source, std::string_view title,
                      std::string_view body) {
  if (focus_silence_on(app)) {
    // The source is used only here, as the held alert's workspace; an empty one is stored as no
    // workspace.
    hold_alert(source.empty() ? std::nullopt : std::optional<std::string>(source), std::string(title),
               std::string(body));
    return;
  }
  if (mode_shows(read_notifications_mode(app))) show(app, title, body);
}

}  // namespace zv::notices
