/*
 * Turns a page's permission request into one yes-or-no answer, taken from stored answers or from
 * prompts. ask_site_permission splits a request into kinds that share one PermissionAsk; a kind
 * without a stored answer becomes an entry in the pending map and an event to the tab's window. An
 * entry leaves the map through a response, a withdrawal or its expiry, and each of these leads to
 * resolve_part, which counts the parts and calls the callback. The map has its own lock, while the
 * fields of an ask have none and rely on being touched on the main thread.
 */
#include "placement/permissions.h"

#include <fmt/format.h>

#include "core/log.h"
#include "placement/placement_common.h"
#include "tabs/rows.h"
#include "tabs/views.h"
#include "webviews/tab_model_seams.h"
#include "workspaces/url.h"

namespace zv::placement {

using commands::AppHandle;
using placement::with_db;

// The static mutex covers lookup and creation together, so two threads arriving first cannot both
// emplace a PermState.
PermState& perm_state(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<PermState>()) return *s;
  return states.emplace<PermState>();
}

// Expects prompt kinds, not engine kinds: "location" gives 3, while "geolocation" gives 0. The
// numbers are stored in site_permissions, so renumbering a kind would cut it off from its existing
// rows.
int permission_kind_number(std::string_view kind) {
  if (kind == "microphone") return 1;
  if (kind == "camera") return 2;
  if (kind == "location") return 3;
  if (kind == "notifications") return 4;
  if (kind == "downloads") return 7;
  return 0;
}

// Each entry becomes one part of the ask, so the length of the list is the number of yes answers
// needed: two for "media", one for "geolocation".
std::vector<std::string> prompt_kinds_of(std::string_view engine_kind) {
  if (engine_kind == "camera") return {"camera"};
  if (engine_kind == "microphone") return {"microphone"};
  if (engine_kind == "media") return {"microphone", "camera"};
  if (engine_kind == "screen") return {"screen"};
  if (engine_kind == "geolocation") return {"location"};
  if (engine_kind == "notifications") return {"notifications"};
  if (engine_kind == "downloads") return {"downloads"};
  return {};
}

std::string permission_origin(std::string_view page_url) {
  if (auto o = workspaces::site_origin(page_url)) return *o;
  return std::string(page_url);
}

namespace {

// The window id is part of the event name; an id that fails the check gets no event.
void emit_to_window(AppHandle& app, const std::string& prefix, const std::string& window_id, Json payload) {
  if (!placement::is_valid_window_id(window_id)) return;
  app.emit(fmt::format("{}-{}", prefix, window_id), payload);
}

// Moves the matching entries out under the lock and leaves answering them to the caller, after the
// lock is released. Answering inside the loop could come back here through resolve_part and ask
// for the same lock. If the lock cannot be had, the list is empty.
std::vector<std::pair<std::uint64_t, PendingPermission>> take_pending(
    AppHandle& app, const std::function<bool(const PendingPermission&)>& match) {
  std::vector<std::pair<std::uint64_t, PendingPermission>> out;
  auto l = perm_state(app.states()).pending.lock();
  if (!l) return out;
  for (auto it = (*l)->begin(); it != (*l)->end();) {
    if (match(it->second)) {
      out.emplace_back(it->first, std::move(it->second));
      it = (*l)->erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// Declared ahead because the two functions call each other: a denied part withdraws its siblings,
// and a withdrawn part denies its ask.
void withdraw(AppHandle& app, std::vector<std::pair<std::uint64_t, PendingPermission>> gone, const char* why);

// One part of an ask answered (main thread): a denial ends the ask and withdraws its
// other prompts; the last allowed part allows it.
void resolve_part(AppHandle& app, const std::shared_ptr<PermissionAsk>& ask, bool allow) {
  if (!ask || ask->done) return;
  if (!allow) {
    // Set before the callback and the withdrawal, because withdraw calls this function again for
    // each sibling; the check at the top ends those calls, so the page hears one answer.
    ask->done = true;
    if (ask->answer) ask->answer(false);
    withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.ask == ask; }), "sibling denied");
    return;
  }
  // For "media" the count starts at 2: the first yes leaves 1 and returns, the second reaches 0
  // and answers.
  if (--ask->parts_left > 0) return;
  ask->done = true;
  if (ask->answer) ask->answer(true);
}

// Takes entries already removed from the map. If both parts of one ask are in the list, the first
// denies it and the second just sends its event.
void withdraw(AppHandle& app, std::vector<std::pair<std::uint64_t, PendingPermission>> gone, const char* why) {
  for (auto& [id, p] : gone) {
    logf("perm withdrawn id={} kind={} ({})", id, p.kind, why);
    emit_to_window(app, "permission-withdrawn", p.window_id, Json{{"id", id}});
    resolve_part(app, p.ask, false);
  }
}

// A posted fn runs after the caller may have returned, so it must hold copies of the caller's
// locals.
void on_main(AppHandle& app, std::function<void()> fn) {
  if (app.shell().is_main_thread()) {
    fn();
  } else {
    (void)app.shell().post(std::move(fn));
  }
}

}  // namespace

void ask_site_permission(AppHandle& app, const std::string& tab_id, const std::string& engine_kind,
                         const std::string& page_url, std::function<void(bool)> answer) {
  const std::string origin = permission_origin(page_url);
  logf("perm event kind={} origin={}", engine_kind, tabs::redact_url_for_log(origin));
  const auto kinds = prompt_kinds_of(engine_kind);
  // The tab as the tab views know it (its row, private tabs included).
  std::optional<webviews::TabRow> row;
  if (auto& f = webviews::tab_model_seams(app.states()).tab_row) row = f(tab_id);
  if (kinds.empty() || !row || row->workspace_id.empty()) {
    // Kinds we do not handle keep the engine's answer: denied.
    if (answer) answer(false);
    return;
  }
  const std::string workspace_id = row->workspace_id;
  std::string window_id = row->window_id.empty() ? workspace_id : row->window_id;
  auto ask = std::make_shared<PermissionAsk>();
  ask->answer = std::move(answer);
  // Counts all kinds up front, so remembered and prompted parts run down the same counter: with
  // the microphone remembered as allowed, "media" goes from 2 to 1 and waits for the camera
  // prompt.
  ask->parts_left = static_cast<int>(kinds.size());
  auto& state = perm_state(app.states());
  const Clock& clock = placement::clock_of(app);
  for (const auto& kind : kinds) {
    // A remembered denial of an earlier kind has already answered the ask, so the later kinds get
    // no prompt.
    if (ask->done) return;
    const int number = permission_kind_number(kind);
    if (number != 0) {
      auto stored = with_db(app, "perm: remembered", [&](store::Db& db) {
        return db.query_value<std::int64_t>(
            "SELECT allow FROM site_permissions WHERE user_id = 'local' AND workspace_id = ?1 AND origin = ?2 AND kind = ?3",
            workspace_id, origin, static_cast<std::int64_t>(number));
      });
      // Three layers: the result of with_db, the result of the query, and whether a row exists. If
      // one is missing, the user is prompted.
      if (stored && *stored && **stored) {
        const bool allow = ***stored != 0;
        logf("perm {} {} -> remembered allow={}", kind, tabs::redact_url_for_log(origin), allow);
        resolve_part(app, ask, allow);
        continue;
      }
    }
    const std::uint64_t id = state.next_id.fetch_add(1);
    PendingPermission p{ask, tab_id, workspace_id, window_id, origin, kind, clock.steady_ms() + kPermissionExpiryMs};
    bool stored = false;
    // The entry is in the map before the event goes out, so a quick response finds it.
    if (auto l = state.pending.lock()) {
      (**l)[id] = p;
      stored = true;
    }
    logf("perm {} {} -> prompt id={} group={}", kind, tabs::redact_url_for_log(origin), id, window_id);
    emit_to_window(app, "permission-request", window_id, Json{{"id", id}, {"origin", origin}, {"kind", kind}});
    if (!stored) {
      // Not kept: nobody could answer it later.
      resolve_part(app, ask, false);
      return;
    }
    // Each prompt books its own wake-up, which stays booked after an answer and then just takes
    // whatever is due. It moves to the main thread because expiry calls the answer callbacks.
    if (auto* rt = tabs::find_runtime(app))
      rt->delayed.schedule(p.expires_steady_ms, [&app] { on_main(app, [&app] { expire_permissions(app); }); });
  }
}

void site_permission_prompt(AppHandle& app, const std::string& tab_id, std::shared_ptr<platform::PermissionRequest> request) {
  if (!request) return;
  std::string page_url;
  if (auto label = tabs::tab_webview_label(tab_id))
    if (auto v = app.shell().find_view(*label)) page_url = v->url();
  // The callback shares ownership of the request, which keeps it alive while its prompts wait.
  ask_site_permission(app, tab_id, request->kind(), page_url, [request](bool allow) {
    if (allow) {
      request->allow();
    } else {
      request->deny();
    }
  });
}

void may_auto_download(AppHandle& app, const std::string& tab_id, const std::string& page_url,
                       std::function<void(bool)> decide) {
  ask_site_permission(app, tab_id, "downloads", page_url, std::move(decide));
}

void tell_notification_permissions(AppHandle& app, const std::string& workspace_id) {
  std::vector<std::string> allowed, denied;
  const auto read = with_db(app, "perm: notification origins", [&](store::Db& db) -> Result<void> {
    auto stmt = ZV_TRY(db.prepare_cached(
        "SELECT origin, allow FROM site_permissions WHERE user_id = 'local' AND workspace_id = ?1 AND kind = ?2 "
        "ORDER BY origin"));
    ZV_CHECK(stmt.bind_all(workspace_id, static_cast<std::int64_t>(permission_kind_number("notifications"))));
    while (ZV_TRY(stmt.step())) (stmt.int64(1) != 0 ? allowed : denied).push_back(stmt.text(0));
    return {};
  });
  // A failed read leaves the workspace unmarked, so tell_notification_permissions_once tries again
  // on its next call.
  if (!read || !*read) {
    logf("perm: the notification answers of a workspace could not be read");
    return;
  }
  perm_state(app.states()).notifications_told.insert(workspace_id);
  app.shell().set_notification_permissions(workspace_id, std::move(allowed), std::move(denied));
}

void tell_notification_permissions_once(AppHandle& app, const std::string& workspace_id) {
  if (workspace_id.empty() || perm_state(app.states()).notifications_told.contains(workspace_id)) return;
  tell_notification_permissions(app, workspace_id);
}

Result<Json> respond_permission(AppHandle& app, std::uint64_t id, bool allow, bool remember) {
  std::optional<PendingPermission> entry;
  {
    // The lock ends with this block. Further down resolve_part may run directly, and a denial
    // there takes the same lock again.
    auto l = perm_state(app.states()).pending.lock();
    if (!l) return fail(kPoisonedText);
    if (auto it = (*l)->find(id); it != (*l)->end()) {
      entry = std::move(it->second);
      (*l)->erase(it);
    }
  }
  logf("perm respond id={} allow={} found={}", id, allow, entry.has_value());
  if (!entry) return Json(nullptr);
  const int number = permission_kind_number(entry->kind);
  // A kind numbered 0, such as "screen", is not stored even with remember set. The result of the
  // write is ignored, so the page gets its answer either way.
  if (remember && number != 0) {
    (void)with_db(app, "perm: remember", [&](store::Db& db) {
      return db.execute(
          "INSERT INTO site_permissions (user_id, workspace_id, origin, kind, allow) VALUES ('local', ?1, ?2, ?3, ?4) "
          "ON CONFLICT(user_id, workspace_id, origin, kind) DO UPDATE SET allow = excluded.allow",
          entry->workspace_id, entry->origin, static_cast<std::int64_t>(number), static_cast<std::int64_t>(allow ? 1 : 0));
    });
  }
  const bool retell = remember && entry->kind == "notifications";
  // Captures copies of the entry's fields, since a posted call can run after entry is gone.
  on_main(app, [&app, ask = entry->ask, allow, retell, workspace_id = entry->workspace_id] {
    // Before the page hears the answer: pages started after it read the same.
    if (retell) tell_notification_permissions(app, workspace_id);
    resolve_part(app, ask, allow);
  });
  return Json(nullptr);
}

void withdraw_tab_permissions(AppHandle& app, const std::string& tab_id) {
  withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.tab_id == tab_id; }), "view closed");
}

void withdraw_tab_permissions_off_site(AppHandle& app, const std::string& tab_id, const std::string& origin) {
  withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.tab_id == tab_id && p.origin != origin; }),
           "tab left the site");
}

void withdraw_window_permissions(AppHandle& app, const std::string& window_id) {
  withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.window_id == window_id; }), "window closed");
}

void withdraw_workspace_permissions(AppHandle& app, const std::string& workspace_id) {
  withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.workspace_id == workspace_id; }),
           "workspace closed");
}

void expire_permissions(AppHandle& app) {
  const std::int64_t now = placement::clock_of(app).steady_ms();
  // A prompt is due at its exact deadline: asked at 0 ms, it stays at 599999 and goes at 600000.
  withdraw(app, take_pending(app, [&](const PendingPermission& p) { return p.expires_steady_ms <= now; }), "expired");
}

}  // namespace zv::placement
