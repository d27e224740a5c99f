#include "notices/alerts.h"

#include <deque>

#include "core/guarded.h"
#include "platform/notify.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::notices {
namespace {

constexpr std::size_t kMaxHeld = 200;

Guarded<std::deque<HeldAlert>>& held() {
  static Guarded<std::deque<HeldAlert>> list;
  return list;
}

std::optional<std::string> read(commands::AppHandle& app, std::string_view name, std::string_view fallback) {
  auto* state = app.states().try_get<store::DbState>();
  if (state == nullptr) return std::nullopt;
  auto db = state->lock("notices: read setting");
  if (!db) return std::nullopt;
  return store::read_setting(**db, name, fallback);
}

}  // namespace

std::atomic<bool>& focus_block_active() {
  static std::atomic<bool> active{false};
  return active;
}

bool focus_silence_on(commands::AppHandle& app) {
  if (!focus_block_active().load()) return false;
  auto value = read(app, "focus_silence", "1");
  return !value || *value == "1";
}

std::string read_notifications_mode(commands::AppHandle& app) {
  return read(app, "notifications_mode", "both").value_or("both");
}

void hold_alert(std::optional<std::string> workspace, std::string title, std::string body) {
  auto list = held().lock();
  if (!list) return;
  (*list)->push_back({std::move(workspace), std::move(title), std::move(body)});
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

void notify_with_mode(commands::AppHandle& app, std::string_view source, std::string_view title,
                      std::string_view body) {
  if (focus_silence_on(app)) {
    hold_alert(source.empty() ? std::nullopt : std::optional<std::string>(source), std::string(title),
               std::string(body));
    return;
  }
  const std::string mode = read_notifications_mode(app);
  if (mode == "off" || mode == "sound") return;
  if (auto* notifier = app.states().try_get<platform::Notifier>()) {
    notifier->notify(std::string(title), std::string(body));
  }
}

}  // namespace zv::notices
