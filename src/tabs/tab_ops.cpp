/*
 * Carries out tab commands by keeping two things in step: the rows in main.tabs and
 * temp.private_tabs, and the views on screen. Opening, switching and closing take the tab lock,
 * change rows under the database lock, let that go, then move views on the main thread through
 * main_step. After that the window's tab list is sent out again and its url-changed event follows.
 * A workspace's own window has the workspace id as its window id, while a torn window has an id of
 * its own. The later part restores torn windows and settles tabs that were closed elsewhere,
 * sparing those that hold unsent typing.
 */
#include "tabs/tab_ops.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/secret_cut.h"
#include "core/uuid.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/transaction.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/views.h"
#include "workspaces/url.h"
#include "platform/open_url.h"

namespace zv::tabs {

using store::Db;

namespace {

constexpr auto kMainStepWait = std::chrono::minutes(5);

// Null when the state is not registered; with_db turns that into an error with kPoisonedText, so
// callers have one text to check for.
store::DbState* db_state(AppHandle& app) { return app.states().try_get<store::DbState>(); }

// Runs fn with the connection held; a missing state reads like a poisoned one.
template <typename F>
auto with_db(AppHandle& app, const char* holder, F&& fn) -> decltype(fn(std::declval<Db&>())) {
  auto* state = db_state(app);
  if (!state) return fail(kPoisonedText);
  // The lock lives until fn has returned, so all that fn does happens under it. Work on the main
  // thread is therefore started after with_db has come back, not inside fn.
  auto l = state->lock(holder);
  if (!l) return std::unexpected(l.error());
  return fn(**l);
}

// Serializes the operations that change rows and views together. The mutex is not recursive: a
// function that holds it must not call create_tab_core, activate_tab, close_tab or open_url_here,
// which take it themselves. It is taken before the database lock, and that order must stay the
// same everywhere.
std::unique_lock<std::mutex> lock_tab_ops(AppHandle& app) {
  auto* ops = app.states().try_get<TabOps>();
  if (!ops) ops = &app.states().emplace<TabOps>();
  return std::unique_lock(ops->mutex);
}

// Runs the step on the main thread and waits for it.
Result<void> main_step(AppHandle& app, std::function<void()> step) {
  return app.shell().run_on_main(std::move(step), kMainStepWait);
}

// The window is part of the event name, so window "w1" gets "url-changed-w1" and listeners of
// other windows are not woken.
void emit_url_changed(AppHandle& app, std::string_view window_id, const std::string& url) {
  app.emit(fmt::format("url-changed-{}", window_id), url);
}

// No window named means the workspace's own window, whose id is the workspace id. An empty string
// still counts as a named window.
std::string window_of(const std::string& workspace_id, const std::optional<std::string>& window_id) {
  return window_id ? *window_id : workspace_id;
}

// The first active row of the window by position (both tables): id, workspace, url.
struct ActiveRow {
  std::string id, workspace_id, url;
};
std::optional<ActiveRow> active_row(AppHandle& app, std::string_view window_id) {
  auto r = with_db(app, "active row", [&](Db& db) -> Result<std::optional<ActiveRow>> {
    auto s = ZV_TRY(db.prepare_cached(
        "SELECT id, workspace_id, url, position FROM main.tabs WHERE window_id = ?1 AND is_active = 1 UNION ALL "
        "SELECT id, workspace_id, url, position FROM temp.private_tabs WHERE window_id = ?1 AND is_active = 1 "
        "ORDER BY 4 LIMIT 1"));
    ZV_CHECK(s.bind_all(window_id));
    if (!ZV_TRY(s.step())) return std::optional<ActiveRow>();
    return std::optional<ActiveRow>(ActiveRow{s.text(0), s.text(1), s.text(2)});
  });
  // A database error reads the same as a window without an active tab, so callers cannot tell the
  // two apart.
  return r ? *r : std::nullopt;
}

Result<void> run_in_active_tab(AppHandle& app, const std::string& group_id, const std::string& script) {
  // Starts as success, and the step overwrites it on failure. A failure to run the step at all
  // returns earlier, through ZV_CHECK.
  Result<void> out;
  auto step = [&] {
    auto view = active_tab_webview(app, group_id);
    if (!view) {
      out = std::unexpected(view.error());
      return;
    }
    if (!(*view)->evaluate_script(script)) out = fail("the page did not take the script");
  };
  // On the main thread the step runs directly; from any other thread the caller waits for it,
  // which also keeps the captured locals alive meanwhile.
  if (app.shell().is_main_thread()) {
    step();
  } else {
    ZV_CHECK(main_step(app, step));
  }
  return out;
}

// The page moves itself, so the tab keeps its id and its view. No row is written here.
Result<void> navigate_in_place(AppHandle& app, const std::string& group_id, const std::string& address) {
  return run_in_active_tab(app, group_id, navigation_script(address));
}

// The swap of a built-in page tab for a web page: a new tab at the same place.
Result<void> swap_tab(AppHandle& app, const std::string& workspace_id, const ActiveRow& current,
                      const std::string& window_id, const std::string& address) {
  // The caller must hold the tab lock, since none is taken here. The new id makes this a different
  // tab to everything keyed by id: views, runtime state and the group's active tab.
  const std::string new_id = uuid_v4();
  ZV_CHECK(with_db(app, "open_url_here: swap", [&](Db& db) -> Result<void> {
    return store::in_transaction(db, [&]() -> Result<void> {
      // A row that cannot be read does not stop the swap: the new tab then goes to position 0, as
      // an ordinary tab of the workspace the caller named.
      auto row = read_tab_row(db, current.id);
      const std::int64_t position = row ? row->tab.position : 0;
      const bool priv = row ? row->tab.is_incognito : false;
      // The tab keeps its own workspace; the sender's word does not move it.
      const std::string ws = row ? row->tab.workspace_id : workspace_id;
      // Delete, unmark and insert share one transaction, so a failure in any of them leaves the
      // old tab in place. The marks are cleared before the insert, which brings in the new row as
      // the active one.
      ZV_CHECK(delete_tab_row(db, current.id));
      ZV_CHECK(set_only_active(db, window_id, ""));
      // A web page names itself once it loads; a program page is named here, as a tab
      // opened on it is.
      return insert_tab(db, NewTab{new_id, ws, window_id, address, builtin_page_title(address), position, true, priv});
    });
  }));
  // The views change after the rows are committed. The old view goes first, then the new tab is
  // shown.
  ZV_CHECK(main_step(app, [&] {
    forget_tab_runtime(app, current.id);
    close_tab_view(app, current.id);
    // Cleared only while the group still names the old tab; if it already shows another, that
    // choice is left alone.
    if (auto g = get_tab_group(app, window_id); g && g->active_tab_id == current.id)
      set_group_active_tab(app, window_id, std::nullopt);
    // Remembered only on the way from a program page to another kind of address.
    // back_to_program_page reads this note, and its own swap, going the other way, leaves none.
    if (is_builtin_address(current.url) && !is_builtin_address(address)) note_came_from_page(app, new_id, current.url);
    (void)show_tab_in_group(app, window_id, new_id, address);
  }));
  ZV_CHECK(tabs_for_app(app, window_id));
  emit_url_changed(app, window_id, address);
  return {};
}

std::string background_title(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(p + 3);
  rest = rest.substr(0, std::min(rest.find("://"), rest.size()));
  return std::string(rest.substr(0, std::min(rest.find('/'), rest.size())));
}

}  // namespace

// The JSON dump doubles as a script string literal: quotes and backslashes are escaped, so a"b
// arrives as "a\"b" and cannot end the string early. The replace handler swaps invalid UTF-8 for a
// replacement character, where the default would throw.
std::string navigation_script(std::string_view url) {
  return "window.location.href = " + Json(std::string(url)).dump(-1, ' ', false, Json::error_handler_t::replace) + ";";
}

// Reads without the tab lock, so the list can fall between an operation's row change and its view
// change.
Result<Json> get_tabs(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_id) {
  return with_db(app, "get_tabs", [&](Db& db) -> Result<Json> {
    return serialize_tab_list(ZV_TRY(tabs_for(app, db, window_of(workspace_id, window_id))));
  });
}

// The first tab of the window (by position) that shows the built-in page, when one does.
// The page is compared byte for byte: "zorvane://Invoices" is another page, and "%" or "_"
// in an address are plain characters. Without a query, the page with any query counts.
Result<std::optional<std::string>> tab_showing_page(AppHandle& app, const std::string& window_id,
                                                    const std::string& address) {
  const bool no_query = address.find('?') == std::string::npos;
  return with_db(app, "create_tab: reuse", [&](Db& db) -> Result<std::optional<std::string>> {
    // For "page" this matches "page" and "page?x=1" but not "page2": the first five characters are
    // compared with "page?". In SQLite || binds tighter than =, so the '?' is joined to the
    // address before the comparison.
    const char* cond = no_query ? "(url = ?2 OR substr(url, 1, length(?2) + 1) = ?2 || '?')" : "url = ?2";
    // The condition is one of the two fixed texts above and goes into both halves of the union;
    // the address itself is bound. Sorting by column 2 puts ordinary and private tabs in one order
    // of position.
    auto s = ZV_TRY(db.prepare_cached(fmt::format(
        "SELECT id, position FROM main.tabs WHERE window_id = ?1 AND {0} UNION ALL "
        "SELECT id, position FROM temp.private_tabs WHERE window_id = ?1 AND {0} ORDER BY 2 LIMIT 1",
        cond)));
    ZV_CHECK(s.bind_all(window_id, address));
    if (!ZV_TRY(s.step())) return std::optional<std::string>();
    return std::optional<std::string>(s.text(0));
  });
}

// Opens the address in a new active tab, or shows the tab that already has it when it is a
// built-in page. It takes the tab lock, so the caller must not hold it.
Result<void> create_tab_core(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_arg,
                             const std::optional<std::string>& url, std::optional<bool> is_private) {
  auto ops = lock_tab_ops(app);
  const std::string window_id = window_of(workspace_id, window_arg);
  const bool priv = is_private.value_or(false);
  // Without an address the tab opens on the new tab page, in its private form for a private tab.
  const std::string address = url ? *url : std::string(priv ? kPrivateNewTabUrl : kNewTabUrl);

  // A refused address counts as success for the caller; only the log tells that no tab was opened.
  if (is_browser_internal(address) && !allowed_browser_page(address)) {
    logf("create_tab: refused browser-internal url {}", redact_url_for_log(address));
    return {};
  }

  // New tab pages are left out of the search, so asking for one opens another even when the window
  // has one already.
  if (is_builtin_address(address) && !address.starts_with(kNewTabUrl)) {
    const bool no_query = address.find('?') == std::string::npos;
    auto found = tab_showing_page(app, window_id, address);
    // Only the poisoned state ends the call here. Any other failed lookup is treated as no match,
    // and a new tab is opened below.
    if (!found && found.error().message == kPoisonedText) return std::unexpected(found.error());
    if (found && *found) {
      const std::string existing = **found;
      ZV_CHECK(with_db(app, "create_tab: reuse", [&](Db& db) -> Result<void> {
        return store::in_transaction(db, [&]() -> Result<void> {
          // The mark and the address change together. The address is written because the match may
          // have had another query: a tab at "page?x=1" found for "page" is stored as "page" from
          // now on.
          ZV_CHECK(set_only_active(db, window_id, existing));
          return set_tab_url(db, existing, address);
        });
      }));
      ZV_CHECK(main_step(app, [&] { (void)show_tab_in_group(app, window_id, existing, address); }));
      ZV_CHECK(tabs_for_app(app, window_id));
      emit_url_changed(app, window_id, address);
      // Only an address without a query emits a reset event. The name is what stands between the
      // scheme and the first slash, so "files/a" after the scheme still counts as "files".
      if (no_query) {
        const std::string_view page = std::string_view(address).substr(kBuiltinScheme.size());
        const auto name = page.substr(0, std::min(page.find('/'), page.size()));
        if (name == "invoices") app.emit("invoices-reset", Json{{"workspaceId", workspace_id}});
        if (name == "files") app.emit("cfm-reset", Json{{"workspaceId", workspace_id}});
      }
      return {};
    }
  }

  // Checked before anything is written, so a refusal leaves no row behind for a window that has no
  // tab group.
  if (!get_tab_group(app, window_id)) {
    logf("create_tab: no open window for {} - refused url={}", window_id, redact_url_for_log(address));
    return fail(std::string(kOpenWorkspaceFirst));
  }
  const std::string id = uuid_v4();
  remember_invoice_link(app, id, address);
  ZV_CHECK(with_db(app, "create_tab", [&](Db& db) -> Result<void> {
    return store::in_transaction(db, [&]() -> Result<void> {
      // The position is read in the same transaction that uses it. Unlike in add_background_tab,
      // failing to get one stops the opening.
      const auto position = ZV_TRY(next_tab_position(db, window_id));
      ZV_CHECK(set_only_active(db, window_id, ""));
      return insert_tab(db, NewTab{id, workspace_id, window_id, address, builtin_page_title(address), position, true, priv});
    });
  }));
  // The outcome of showing the tab is dropped: the row is committed by now and stays even when its
  // view could not be shown.
  ZV_CHECK(main_step(app, [&] { (void)show_tab_in_group(app, window_id, id, address); }));
  ZV_CHECK(tabs_for_app(app, window_id));
  emit_url_changed(app, window_id, address);
  return {};
}

// Marks the tab in its rows, then shows it. A tab that no longer exists is logged and ignored with
// success, since it may have been closed between the request and this call.
Result<void> activate_tab(AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                          const std::optional<std::string>& window_arg) {
  auto ops = lock_tab_ops(app);
  std::string window_id = window_of(workspace_id, window_arg);
  std::string url;
  bool gone = false;
  ZV_CHECK(with_db(app, "switch_tab", [&](Db& db) -> Result<void> {
    auto row = read_tab_row(db, tab_id);
    if (!row) {
      // Only the missing row counts as gone; any other read error goes back to the caller.
      if (row.error().message != kNoRowText) return std::unexpected(row.error());
      gone = true;
      return {};
    }
    // The tab is activated in its own window whatever window the caller named.
    if (row->window_id && !row->window_id->empty()) window_id = *row->window_id;
    // Kept for the view and the event, both of which run after the database lock is released.
    url = row->tab.url;
    return set_only_active(db, window_id, tab_id);
  }));
  if (gone) {
    logf("switch_tab {}: tab is gone - ignored", tab_id);
    return {};
  }
  ZV_CHECK(main_step(app, [&] { (void)show_tab_in_group(app, window_id, tab_id, url); }));
  ZV_CHECK(tabs_for_app(app, window_id));
  emit_url_changed(app, window_id, url);
  return {};
}

// Adds a row and refreshes the list, with no view and no change of the active tab. It takes no tab
// lock, and failures are dropped because the function returns nothing.
void add_background_tab(AppHandle& app, const std::string& workspace_id, const std::string& window_id,
                        const std::string& url, bool is_private) {
  (void)with_db(app, "add_background_tab", [&](Db& db) -> Result<void> {
    return store::in_transaction(db, [&]() -> Result<void> {
      // A failed position lookup falls back to 0 here, so the tab is still added, at the front of
      // the order.
      const auto position = next_tab_position(db, window_id).value_or(0);
      return insert_tab(db, NewTab{uuid_v4(), workspace_id, window_id, url, background_title(url), position, false,
                                   is_private});
    });
  });
  (void)tabs_for_app(app, window_id);
}

// Sends an address asked for by a tab to the right place: the operating system, an extension
// window, a background row, a tab that is already open or a new tab. It holds no tab lock, because
// activate_tab and create_tab_core each take it.
void open_in_new_tab_core(AppHandle& app, const std::string& source_tab_id, const std::string& url, bool foreground,
                          bool user_gesture) {
  if (!guard_newtab_storm(app, url)) return;
  // These addresses have no page to show, so they are handled before any tab is looked up. Without
  // a user gesture they are dropped, so a page cannot start another program by itself.
  if (url.starts_with("mailto:") || url.starts_with("tel:")) {
    if (!user_gesture) {
      logf("open_in_new_tab: OS-handler scheme without a user gesture - dropped: {}", redact_url_for_log(url));
      return;
    }
    logf("open_in_new_tab: OS-handler scheme, no tab: {}", redact_url_for_log(url));
    (void)platform::shell_open_url(app.shell(), url);
    return;
  }
  // The source tab decides the workspace, the window and whether the new tab is private. If its
  // row is gone, the address is dropped.
  auto row = with_db(app, "open_in_new_tab", [&](Db& db) { return read_tab_row(db, source_tab_id); });
  if (!row) return;
  const std::string ws = row->tab.workspace_id;
  const std::string window_id = row->window_id.value_or(ws);
  const bool priv = row->tab.is_incognito;
  // Extension pages go to a window of their own through a hook. Where no hook is set, the page is
  // dropped with a log line and does not fall back to a tab.
  if (url.starts_with("chrome-extension://")) {
    logf("ext page -> own window: {}", redact_url_for_log(url));
    if (auto* h = app.states().try_get<TabViewHooks>(); h && h->open_extension_page_window) {
      h->open_extension_page_window(app, ws, url);
    } else {
      logf("ext page dropped: extension windows are not available");
    }
    return;
  }
  // A background request ends here, so it is not checked against tabs that are already open.
  if (!foreground) {
    add_background_tab(app, ws, window_id, url, priv);
    return;
  }
  // A private source skips the search for an open tab and goes on to create_tab_core, which is
  // told to keep the tab private.
  if (!priv) {
    if (auto existing = non_private_tabs(app, window_id, url)) {
      logf("newtab dedupe: {} already open as tab {} - focusing", redact_url_for_log(url), *existing);
      (void)activate_tab(app, ws, *existing, window_id);
      return;
    }
  }
  (void)create_tab_core(app, ws, window_id, url, priv);
}

// As open_in_new_tab_core, but private whatever the source tab is, and without the handling of
// system and extension addresses.
void open_private_tab_from(AppHandle& app, const std::string& source_tab_id, const std::string& url) {
  if (!guard_newtab_storm(app, url)) return;
  auto row = with_db(app, "open_private_tab_from", [&](Db& db) { return read_tab_row(db, source_tab_id); });
  if (!row) return;
  (void)create_tab_core(app, row->tab.workspace_id, row->window_id.value_or(row->tab.workspace_id), url, true);
}

void view_page_source(AppHandle& app, const std::string& tab_id) {
  auto row = with_db(app, "view_page_source", [&](Db& db) { return read_tab_row(db, tab_id); });
  // The prefix "http" covers https too. A tab that already shows source has a row starting with
  // "view-source:", so asking again from there does nothing.
  if (!row || !row->tab.url.starts_with("http")) return;
  (void)create_tab_core(app, row->tab.workspace_id, row->window_id, "view-source:" + row->tab.url, row->tab.is_incognito);
}

// Deletes the row and picks the successor in one transaction, then takes down the view and shows
// that successor. The window id may change inside the transaction, so the steps after it must use
// the local variable and not the argument.
Result<void> close_tab(AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                       const std::optional<std::string>& window_arg) {
  auto ops = lock_tab_ops(app);
  std::string window_id = window_of(workspace_id, window_arg);
  // What follows the close: next is the tab to show, close_window means a torn window has run
  // empty. At most one of them is set, and neither is when a tab behind the shown one closes.
  std::optional<std::pair<std::string, std::string>> next;
  bool close_window = false;
  const std::int64_t now_ms = std::max<std::int64_t>(0, RealClock::instance().now_ms());
  ZV_CHECK(with_db(app, "close_tab", [&](Db& db) -> Result<void> {
    return store::in_transaction(db, [&]() -> Result<void> {
      std::string url;
      bool was_active = false, priv = false;
      // A row that cannot be read leaves url empty, so nothing is added to closed_tabs for it.
      if (auto row = read_tab_row(db, tab_id)) {
        url = row->tab.url;
        was_active = row->tab.is_active;
        priv = row->tab.is_incognito;
        // The tab closes in its own window whatever window the caller named.
        if (row->window_id && !row->window_id->empty()) window_id = *row->window_id;
      }
      // A window on screen shows what it shows: the rows' mark may be another computer's
      // choice, pulled with a teammate's tab rows, and closing a tab behind the shown one
      // must not move this window.
      std::optional<std::string> shown;
      if (auto g = get_tab_group(app, window_id); g && g->active_tab_id) shown = g->active_tab_id;
      // From here marked is what the rows say, and was_active is what the screen says whenever the
      // window shows a tab.
      const bool marked = was_active;
      if (shown) was_active = *shown == tab_id;
      ZV_CHECK(delete_tab_row(db, tab_id));
      // Example: the window shows B while the rows mark A, and A is closed. The mark moves to B
      // and next stays empty, so the view does not change. The two flags can differ only when
      // shown has a value, which is why it can be read here.
      if (marked && !was_active) ZV_CHECK(set_only_active(db, window_id, *shown));
      // Only web tabs that are not private can be reopened. The address is shortened by
      // cut_sent_address before it is stored, and each window keeps its newest 25 entries. Errors
      // in this bookkeeping are dropped so that they do not stop the close.
      if (url.starts_with("http") && !priv) {
        (void)db.execute(
            "INSERT INTO closed_tabs (id, user_id, workspace_id, group_key, url, closed_at) VALUES (?1, 'local', ?2, ?3, ?4, ?5)",
            uuid_v4(), workspace_id, window_id, cut_sent_address(url), now_ms);
        (void)db.execute(
            "DELETE FROM closed_tabs WHERE user_id = 'local' AND group_key = ?1 AND id NOT IN (SELECT id FROM closed_tabs "
            "WHERE user_id = 'local' AND group_key = ?1 ORDER BY closed_at DESC LIMIT 25)",
            window_id);
      }
      // Read after the delete, so the closed tab cannot be picked as its own successor.
      auto left = ZV_TRY(list_window_rows(db, window_id));
      if (!left.empty()) {
        if (was_active) {
          // The last row of the list takes over, not the neighbour: with A, B and C in the list,
          // closing the active A shows C.
          ZV_CHECK(set_only_active(db, window_id, left.back().id));
          next = std::pair(left.back().id, left.back().url);
        }
      } else if (is_torn_id(window_id)) {
        // A torn window closes with its last tab, while the workspace's own window gets a default
        // tab in the branch below.
        close_window = true;
      } else {
        // The window is not a torn one here, so its id also serves as the workspace id of the new
        // tab.
        NewTab t{uuid_v4(), window_id, window_id, std::string(kDefaultTabUrl), std::nullopt, 0, true, false};
        ZV_CHECK(insert_tab(db, t));
        next = std::pair(t.id, t.url);
      }
      return {};
    });
  }));
  // Runs after the commit, so a failure here returns an error although the tab's row is already
  // gone.
  ZV_CHECK(main_step(app, [&] {
    forget_tab_runtime(app, tab_id);
    close_tab_view(app, tab_id);
    if (auto g = get_tab_group(app, window_id); g && g->active_tab_id == tab_id)
      set_group_active_tab(app, window_id, std::nullopt);
    if (close_window) {
      if (auto w = app.shell().find_window(window_id)) (void)w->close();
    } else if (next) {
      (void)show_tab_in_group(app, window_id, next->first, next->second);
    }
  }));
  // The window is gone, so there is no list to refresh and no address to announce.
  if (close_window) return {};
  ZV_CHECK(tabs_for_app(app, window_id));
  // Announced only when the window moved to another tab; closing one in the background changes the
  // list alone.
  if (next) emit_url_changed(app, window_id, next->second);
  return {};
}

// Closes the ordinary tabs at an address in all windows and returns how many were closed. Private
// tabs are not searched.
std::size_t close_tabs_at_address(AppHandle& app, const std::string& address) {
  // The address itself, or it followed by a path, query or fragment: not a longer one.
  static constexpr const char* kAt =
      "substr(url, 1, length(?1)) = ?1"
      " AND (length(url) = length(?1) OR substr(url, length(?1) + 1, 1) IN ('/', '?', '#'))";
  struct Tab {
    std::string id, workspace_id;
    std::optional<std::string> window_id;
  };
  // The matches are collected first, because close_tab takes the database lock itself and deletes
  // rows from the table being read.
  auto found = with_db(app, "close_tabs_at_address", [&](Db& db) -> Result<std::vector<Tab>> {
    auto st = ZV_TRY(db.prepare(fmt::format("SELECT id, workspace_id, window_id FROM main.tabs WHERE {}", kAt)));
    ZV_CHECK(st.bind(1, address));
    std::vector<Tab> out;
    while (ZV_TRY(st.step())) out.push_back({st.text(0), st.text(1), st.opt_text(2)});
    return out;
  });
  if (!found || found->empty()) return 0;
  std::size_t closed = 0;
  for (const auto& t : *found) {
    // One tab that fails to close is logged and left out of the count, and the others still get
    // their turn.
    if (auto done = close_tab(app, t.workspace_id, t.id, t.window_id); !done) {
      logf("tabs: a tab at a spent address was not closed: {}", done.error().message);
      continue;
    }
    ++closed;
  }
  (void)with_db(app, "close_tabs_at_address", [&](Db& db) -> Result<void> {
    // Has to come after the loop: close_tab records what it closes, and reopen_closed_tab could
    // otherwise bring such an address back.
    return db.execute(fmt::format("DELETE FROM main.closed_tabs WHERE {}", kAt), address);
  });
  return closed;
}

// Takes the newest entry of this window and opens it as a new tab with a new id. The tab lock is
// left to create_tab_core.
Result<void> reopen_closed_tab(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_arg) {
  const std::string window_id = window_of(workspace_id, window_arg);
  auto newest = with_db(app, "reopen_closed_tab", [&](Db& db) -> Result<std::optional<std::pair<std::string, std::string>>> {
    auto s = ZV_TRY(db.prepare_cached(
        "SELECT id, url FROM closed_tabs WHERE user_id = 'local' AND group_key = ?1 ORDER BY closed_at DESC LIMIT 1"));
    ZV_CHECK(s.bind_all(window_id));
    if (!ZV_TRY(s.step())) return std::optional<std::pair<std::string, std::string>>();
    return std::optional(std::pair(s.text(0), s.text(1)));
  });
  // The poisoned state is reported; any other read error is handled like an empty list, with
  // success and no tab.
  if (!newest && newest.error().message == kPoisonedText) return std::unexpected(newest.error());
  if (!newest || !*newest) return {};
  const auto [entry, url] = **newest;
  // Opened as an ordinary tab, which fits what close_tab records: private tabs do not get into the
  // list.
  ZV_CHECK(create_tab_core(app, workspace_id, window_arg, url, false));
  // Only a reopen that worked uses the entry up.
  (void)with_db(app, "reopen_closed_tab", [&](Db& db) { return db.execute("DELETE FROM closed_tabs WHERE id = ?1", entry); });
  return {};
}

// Copies the tab and leaves the source where it is. The copy gets a new id, sits inactive in the
// target's own window and makes no view here. A source that cannot be read ends the call before
// the transaction starts.
Result<void> send_tab_to_workspace(AppHandle& app, const std::string& tab_id, const std::string& target) {
  ZV_CHECK(with_db(app, "send_tab_to_workspace", [&](Db& db) -> Result<void> {
    auto row = ZV_TRY(read_tab_row(db, tab_id));
    return store::in_transaction(db, [&]() -> Result<void> {
      const auto position = ZV_TRY(next_tab_position(db, target));
      // The user chose to send it: the copy is an ordinary tab of the target workspace.
      return insert_tab(db, NewTab{uuid_v4(), target, target, row.tab.url, row.tab.title, position, false, false});
    });
  }));
  (void)tabs_for_app(app, target);
  return {};
}

// Opens typed text in the tab it was typed in. The tab is found through the sending view first,
// then through the window's active row; after that the address decides between showing another
// tab, swapping this one and navigating in place.
Result<void> open_url_here(AppHandle& app, const std::string& workspace_id, const std::string& url,
                           const std::optional<std::string>& window_arg, std::shared_ptr<platform::View> sender) {
  auto ops = lock_tab_ops(app);
  const std::string address = search_url(url, workspace_search_engine(app, workspace_id));
  const std::string sender_label = sender ? sender->label() : std::string();
  auto current = with_db(app, "open_url_here", [&](Db& db) -> Result<std::optional<std::pair<ActiveRow, std::string>>> {
    // The view label is rebuilt from each row's id and compared, so id "a-b" matches "tabwv_a_b".
    // A sender that is not a tab view matches nothing and leaves the choice to the active row
    // below.
    if (!sender_label.empty()) {
      auto s = ZV_TRY(db.prepare_cached(
          "SELECT id, workspace_id, url, window_id FROM main.tabs WHERE 'tabwv_' || replace(id, '-', '_') = ?1 "
          "UNION ALL SELECT id, workspace_id, url, window_id FROM temp.private_tabs "
          "WHERE 'tabwv_' || replace(id, '-', '_') = ?1 LIMIT 1"));
      ZV_CHECK(s.bind_all(sender_label));
      if (ZV_TRY(s.step())) return std::optional(std::pair(ActiveRow{s.text(0), s.text(1), s.text(2)}, s.text(3)));
    }
    return std::optional<std::pair<ActiveRow, std::string>>();
  });
  if (!current) return std::unexpected(current.error());
  std::optional<std::pair<ActiveRow, std::string>> cur = *current;
  if (!cur) {
    // The caller's window counts only when it is a torn one; otherwise the workspace's own window
    // is used.
    const std::string window_id = window_arg && is_torn_id(*window_arg) ? *window_arg : workspace_id;
    if (auto row = active_row(app, window_id)) cur = std::pair(*row, window_id);
  }
  // A window without an active tab is left alone, and the call still succeeds.
  if (!cur) return {};
  const auto& [row, window_id] = *cur;
  if (address.starts_with(kBuiltinScheme)) {
    // A program page typed on the new tab page opens in that tab, as a web address typed
    // there does, unless another tab of the window shows it already: that one is shown.
    if (!row.url.starts_with(kNewTabUrl) || address.starts_with(kNewTabUrl)) return {};
    auto shown = tab_showing_page(app, window_id, address);
    if (!shown) return std::unexpected(shown.error());
    if (*shown) {
      // create_tab_core locks the same mutex, so it must be free by now. That function repeats the
      // search, so if the tab was closed in between, a new one is opened instead.
      ops.unlock();
      return create_tab_core(app, workspace_id, window_id, address, std::nullopt);
    }
    return swap_tab(app, workspace_id, row, window_id, address);
  }
  // A tab on the new tab page is replaced by a new one at the same position; a tab on any other
  // page keeps its id and navigates.
  if (new_tab_url(row.url, workspace_id)) return swap_tab(app, workspace_id, row, window_id, address);
  return navigate_in_place(app, window_id, address);
}

// True when the active tab was swapped back to the program page it came from. False, not an error,
// when there is no active tab or no page was noted for it.
Result<bool> back_to_program_page(AppHandle& app, const std::string& window_id) {
  auto ops = lock_tab_ops(app);
  const auto row = active_row(app, window_id);
  if (!row) return false;
  const auto page = came_from_page(app, row->id);
  if (!page) return false;
  ZV_CHECK(swap_tab(app, row->workspace_id, *row, window_id, *page));
  return true;
}

// The tab keeps its place and its workspace but gets a new id, and a private tab gets the private
// form of the page.
Result<void> swap_to_newtab(AppHandle& app, const std::string& tab_id) {
  auto ops = lock_tab_ops(app);
  auto row = with_db(app, "swap to new tab", [&](Db& db) { return read_tab_row(db, tab_id); });
  if (!row) return std::unexpected(row.error());
  const std::string& ws = row->tab.workspace_id;
  const std::string window_id = row->window_id.value_or(ws);
  const std::string address(row->tab.is_incognito ? kPrivateNewTabUrl : kNewTabUrl);
  return swap_tab(app, ws, ActiveRow{row->tab.id, ws, row->tab.url}, window_id, address);
}

// Sends the workspace's own window to an address. A program page is ignored, the new tab page is
// swapped, a missing view leads to a new tab, and anything else navigates in place. No tab lock is
// held, because the functions called take it.
Result<void> navigate_workspace(AppHandle& app, const std::string& workspace_id, const std::string& url,
                                std::shared_ptr<platform::View> sender) {
  const std::string address = search_url(url, workspace_search_engine(app, workspace_id));
  if (address.starts_with(kBuiltinScheme)) return {};
  if (auto row = active_row(app, workspace_id); row && new_tab_url(row->url, workspace_id)) {
    logf("navigate_workspace: active tab is internal ({}) - swapping via open_url_here", redact_url_for_log(row->url));
    // The text is passed on as typed, since open_url_here works out the address itself.
    return open_url_here(app, workspace_id, url, std::nullopt, std::move(sender));
  }
  bool live = false;
  // Asks whether the window has a view to run a script in. The rows cannot tell this, since a tab
  // can have a row and no view.
  auto probe = [&] { live = active_tab_webview(app, workspace_id).has_value(); };
  if (app.shell().is_main_thread()) {
    probe();
  } else {
    ZV_CHECK(main_step(app, probe));
  }
  if (!live) {
    logf("navigate_workspace: no live tab, opening a new one");
    return create_tab_core(app, workspace_id, std::nullopt, address, false);
  }
  return navigate_in_place(app, workspace_id, address);
}

// The same path for a torn window, except that a missing view does not open a new tab:
// navigate_in_place then returns the error.
Result<void> torn_navigate(AppHandle& app, const std::string& window_id, const std::string& url,
                           std::shared_ptr<platform::View> sender) {
  const std::string address = search_url(url, workspace_search_engine(app, window_id));
  if (address.starts_with(kBuiltinScheme)) return {};
  // The workspace comes from the row, as a torn window's id is not a workspace id.
  if (auto row = active_row(app, window_id); row && new_tab_url(row->url, row->workspace_id)) {
    logf("torn_navigate: active tab is internal ({}) - swapping via open_url_here", redact_url_for_log(row->url));
    return open_url_here(app, row->workspace_id, url, window_id, std::move(sender));
  }
  return navigate_in_place(app, window_id, address);
}

Result<void> reorder_tabs(AppHandle& app, const std::vector<std::string>& tab_ids) {
  if (tab_ids.empty()) return {};
  std::string window_id;
  ZV_CHECK(with_db(app, "reorder_tabs", [&](Db& db) -> Result<void> {
    // The first id decides the window. Ids that belong to another window match no row in the
    // update below and keep their place.
    window_id = ZV_TRY(tab_window_id(db, tab_ids.front()));
    return store::in_transaction(db, [&]() -> Result<void> {
      // The index becomes the position: "c", "a" gives c 0 and a 1. The statement runs on both
      // tables because the caller's list may mix ordinary and private tabs. Tabs left out of the
      // list keep their old numbers.
      for (std::size_t i = 0; i < tab_ids.size(); ++i)
        (void)execute_on_both(db, "UPDATE {T} SET position = ?2 WHERE id = ?1 AND window_id = ?3", tab_ids[i],
                              static_cast<std::int64_t>(i), window_id);
      return {};
    });
  }));
  return tabs_for_app(app, window_id);
}

// Changes the flag and then renumbers the whole window, so that pinned tabs come first in the
// stored order too.
Result<void> set_tab_pinned(AppHandle& app, const std::string& tab_id, bool pinned) {
  std::string window_id;
  ZV_CHECK(with_db(app, "set_tab_pinned", [&](Db& db) -> Result<void> {
    window_id = ZV_TRY(tab_window_id(db, tab_id));
    return store::in_transaction(db, [&]() -> Result<void> {
      ZV_CHECK(execute_on_both(db, "UPDATE {T} SET is_pinned = ?2 WHERE id = ?1", tab_id, pinned));
      std::vector<std::string> order;
      {
        // Pinned first, then by old position, with ordinary before private on a tie. With a, b and
        // c at 0, 1 and 2, pinning c gives c, a, b.
        auto s = ZV_TRY(db.prepare_cached(
            "SELECT id, is_pinned, position, 0 FROM main.tabs WHERE window_id = ?1 UNION ALL "
            "SELECT id, is_pinned, position, 1 FROM temp.private_tabs WHERE window_id = ?1 ORDER BY 2 DESC, 3, 4"));
        ZV_CHECK(s.bind_all(window_id));
        while (ZV_TRY(s.step()))
          if (auto id = store::column<std::string>(s, 0)) order.push_back(std::move(*id));
      }
      // Runs once the ids are collected, since these updates change the column the query above
      // sorts by.
      for (std::size_t i = 0; i < order.size(); ++i)
        (void)execute_on_both(db, "UPDATE {T} SET position = ?2 WHERE id = ?1", order[i], static_cast<std::int64_t>(i));
      return {};
    });
  }));
  return tabs_for_app(app, window_id);
}

// Sets the flag on this one row; the other tabs and the view on screen are not touched.
Result<void> set_tab_focused(AppHandle& app, const std::string& tab_id, bool focused) {
  std::string window_id;
  ZV_CHECK(with_db(app, "set_tab_focused", [&](Db& db) -> Result<void> {
    window_id = ZV_TRY(tab_window_id(db, tab_id));
    return execute_on_both(db, "UPDATE {T} SET is_focused = ?2 WHERE id = ?1", tab_id, focused);
  }));
  return tabs_for_app(app, window_id);
}

// Describes the tab a window shows, or returns null when there is none or it cannot be read. The
// view's own address wins over the stored one, which can lag behind a page that has moved on.
Json active_tab_snapshot(AppHandle& app, const std::string& workspace_id, const std::optional<std::string>& window_arg) {
  const std::string window_id = window_of(workspace_id, window_arg);
  const auto group = get_tab_group(app, window_id);
  struct Snap {
    std::string id, url;
    std::optional<std::string> title;
  };
  auto snap = with_db(app, "active_tab_snapshot", [&](Db& db) -> Result<std::optional<Snap>> {
    // The tab on screen comes before the mark in the rows. If its row cannot be read the answer is
    // null, not some other tab.
    if (group && group->active_tab_id) {
      auto row = read_tab_row(db, *group->active_tab_id);
      if (!row) return std::optional<Snap>();
      return std::optional(Snap{row->tab.id, row->tab.url, row->tab.title});
    }
    // Used when the window shows no tab: the marked one, or without a mark the first by position.
    auto s = ZV_TRY(db.prepare_cached(
        "SELECT id, url, title, is_active, position FROM main.tabs WHERE window_id = ?1 UNION ALL "
        "SELECT id, url, title, is_active, position FROM temp.private_tabs WHERE window_id = ?1\n"
        "ORDER BY 4 DESC, 5 LIMIT 1"));
    ZV_CHECK(s.bind_all(window_id));
    if (!ZV_TRY(s.step())) return std::optional<Snap>();
    return std::optional(Snap{s.text(0), s.text(1), s.opt_text(2)});
  });
  if (!snap || !*snap) return nullptr;
  Snap out = **snap;
  // Stays empty when there is no view or the main thread could not be asked, and the stored
  // address is then used.
  std::string live;
  auto read_live = [&] {
    if (auto label = tab_webview_label(out.id))
      if (auto v = app.shell().find_view(*label)) live = v->url();
  };
  if (app.shell().is_main_thread()) {
    read_live();
  } else {
    (void)main_step(app, read_live);
  }
  // Only a web address from the view counts, so a blank view or a program page falls back to the
  // row.
  if ((live.starts_with("http://") || live.starts_with("https://")) && live != out.url) {
    logf("STICKY-SNAP {}: live url differs from row (row={}, live={})", out.id, redact_url_for_log(out.url),
         redact_url_for_log(live));
    // The stored title belongs to the stored address, so it is not sent along with a different
    // one.
    return Json{{"id", out.id}, {"url", live}, {"title", nullptr}};
  }
  return Json{{"id", out.id}, {"url", out.url}, {"title", out.title ? Json(*out.title) : Json(nullptr)}};
}

// Reloads the tab on screen, or the marked one when the window shows none. A view that is missing
// is built again, and one that is blank is sent to the stored address.
Result<void> workspace_reload(AppHandle& app, const std::string& workspace_id) {
  const auto group = get_tab_group(app, workspace_id);
  auto tab = with_db(app, "workspace_reload", [&](Db& db) -> Result<std::optional<std::pair<std::string, std::string>>> {
    if (group && group->active_tab_id) {
      auto url = tab_url(db, *group->active_tab_id);
      if (!url) return std::optional<std::pair<std::string, std::string>>();
      return std::optional(std::pair(*group->active_tab_id, *url));
    }
    auto s = ZV_TRY(db.prepare_cached(
        "SELECT id, url, is_active, position FROM main.tabs WHERE window_id = ?1 UNION ALL "
        "SELECT id, url, is_active, position FROM temp.private_tabs WHERE window_id = ?1\n"
        "                     ORDER BY 3 DESC, 4 LIMIT 1"));
    ZV_CHECK(s.bind_all(workspace_id));
    if (!ZV_TRY(s.step())) return std::optional<std::pair<std::string, std::string>>();
    return std::optional(std::pair(s.text(0), s.text(1)));
  });
  // As in reopen_closed_tab, only the poisoned state is reported; other read errors end in success
  // with nothing reloaded.
  if (!tab) {
    if (tab.error().message == kPoisonedText) return std::unexpected(tab.error());
    return {};
  }
  if (!*tab) return {};
  const auto [id, stored] = **tab;
  Result<void> out;
  auto step = [&] {
    auto label = tab_webview_label(id);
    auto view = label ? app.shell().find_view(*label) : nullptr;
    // There is no page to reload, so the view is made again from the stored address and shown. The
    // group is pointed at the tab first.
    if (!view) {
      logf("reload {}: active webview gone - rebuilding {}", id, redact_url_for_log(stored));
      set_group_active_tab(app, workspace_id, id);
      (void)ensure_tab_webview(app, workspace_id, id, stored);
      show_tab_view(app, workspace_id, id);
      return;
    }
    const std::string current = view->url();
    // Reloading a blank page would give a blank page again, so the stored address is loaded,
    // provided it parses as one.
    const bool blank = current.empty() || current == "about:blank";
    if (blank && !stored.empty() && workspaces::parse_url(stored)) {
      logf("reload {}: webview is blank - navigating to {}", id, redact_url_for_log(stored));
      if (!view->load_url(stored)) out = fail("the view did not take the address");
      return;
    }
    if (!view->evaluate_script("window.location.reload()")) out = fail("the page did not take the script");
  };
  if (app.shell().is_main_thread()) {
    step();
  } else {
    ZV_CHECK(main_step(app, step));
  }
  return out;
}

namespace {
// One step through the engine's own back list of the group's active tab; false when there
// was nothing that way (a page script could not tell).
Result<bool> history_step_in_tab(AppHandle& app, const std::string& group_id, bool back) {
  Result<bool> out = false;
  auto step = [&] {
    auto view = active_tab_webview(app, group_id);
    if (!view) {
      out = std::unexpected(view.error());
      return;
    }
    // False from the engine is a normal answer, kept apart from the error of a group without a
    // view; history_back_in_tab relies on the difference.
    out = back ? (*view)->go_back() : (*view)->go_forward();
  };
  if (app.shell().is_main_thread()) {
    step();
  } else {
    ZV_CHECK(main_step(app, step));
  }
  return out;
}
}  // namespace

Result<void> history_back_in_tab(AppHandle& app, const std::string& group_id) {
  // As in the workspace's window: nothing before the page is no failure, but a tab opened
  // from a program page shows that page again.
  if (!ZV_TRY(history_step_in_tab(app, group_id, true))) ZV_CHECK(back_to_program_page(app, group_id));
  return {};
}
Result<void> history_forward_in_tab(AppHandle& app, const std::string& group_id) {
  // Only errors are passed on: nothing ahead counts as success, and there is no program page to
  // fall back to in this direction.
  ZV_CHECK(history_step_in_tab(app, group_id, false));
  return {};
}
Result<void> reload_active_tab(AppHandle& app, const std::string& group_id) {
  return run_in_active_tab(app, group_id, "window.location.reload()");
}

// Queues the refit and returns at once, so success means queued, not done. The id is copied into
// the step because the caller's string may be gone when it runs; app must outlive it.
Result<void> reveal_group_active_tab(AppHandle& app, const std::string& group_id) {
  if (!app.shell().post([&app, group_id] { refit_active_tab(app, group_id); }))
    return fail("the main loop has ended");
  return {};
}

// One above the highest number in use: 1 and 4 give 5, so gaps are not filled. MAX over no rows is
// NULL, which COALESCE turns into 1, and a failed query gives 1 as well.
std::int64_t next_torn_seq(Db& db, std::string_view workspace_id) {
  auto v = db.query_value<std::int64_t>("SELECT COALESCE(MAX(seq) + 1, 1) FROM torn_windows WHERE workspace_id = ?1",
                                        workspace_id);
  return v && *v ? **v : 1;
}

Json list_torn_windows(AppHandle& app, const std::string& workspace_id) {
  Json out = Json::array();
  // The number is the place in the list, not the stored seq, so it can change when another window
  // closes.
  int n = 0;
  for (const auto& [label, entry] : torn_windows_of_workspace(app, workspace_id))
    out.push_back(Json{{"id", label}, {"title", fmt::format("Window {}", ++n)}});
  return out;
}

void retitle_torn_windows(AppHandle& app, const std::string& workspace_id) {
  int n = 0;
  for (const auto& [label, entry] : torn_windows_of_workspace(app, workspace_id)) {
    // Counted before the window is looked up, so one that is not on screen still uses up its
    // number and the titles agree with list_torn_windows.
    ++n;
    if (auto w = app.shell().find_window(label)) (void)w->set_title(fmt::format("Window {} — Zorvane", n));
  }
}

// Opens the recorded torn windows again with the tab each one should show. Windows already open
// are skipped, so a second call does not double them.
void restore_torn_windows(AppHandle& app, const std::string& workspace_id) {
  struct Row {
    std::string label;
    std::optional<platform::Rect> geometry;
    std::int64_t seq;
  };
  auto rows = with_db(app, "restore_torn_windows", [&](Db& db) -> Result<std::vector<Row>> {
    std::vector<Row> out;
    auto s = db.prepare_cached("SELECT label, win_x, win_y, win_w, win_h, seq FROM torn_windows\n"
                               "         WHERE workspace_id = ?1 ORDER BY seq");
    // Read errors are not reported: the windows read so far are used, or none.
    if (!s || !s->bind_all(workspace_id)) return out;
    for (;;) {
      auto more = s->step();
      if (!more || !*more) break;
      auto label = store::column<std::string>(*s, 0);
      if (!label) continue;
      Row r{std::move(*label), std::nullopt, s->int64(5)};
      // The place is used only when all four numbers are stored; otherwise the window is opened
      // without one.
      if (!s->is_null(1) && !s->is_null(2) && !s->is_null(3) && !s->is_null(4))
        r.geometry = platform::Rect{static_cast<int>(s->int64(1)), static_cast<int>(s->int64(2)),
                                    static_cast<int>(s->int64(3)), static_cast<int>(s->int64(4))};
      out.push_back(std::move(r));
    }
    return out;
  });
  if (!rows) return;
  auto* hooks = app.states().try_get<TabViewHooks>();
  for (const auto& row : *rows) {
    if (app.shell().find_window(row.label)) continue;
    auto tab = with_db(app, "restore_torn_windows", [&](Db& db) -> Result<std::optional<std::pair<std::string, std::string>>> {
      // The marked tab is tried first, then the first by position. Only ordinary tabs are
      // searched, as private ones are in a table of another name.
      for (const char* sql : {"SELECT id, url FROM tabs WHERE window_id = ?1 AND is_active = 1 ORDER BY position LIMIT 1",
                              "SELECT id, url FROM tabs WHERE window_id = ?1 ORDER BY position LIMIT 1"}) {
        auto s = db.prepare_cached(sql);
        if (!s || !s->bind_all(row.label)) continue;
        auto more = s->step();
        if (more && *more) return std::optional(std::pair(s->text(0), s->text(1)));
      }
      return std::optional<std::pair<std::string, std::string>>();
    });
    // The query function returns no errors of its own, so this means the database could not be
    // locked, and the remaining windows would fare no better.
    if (!tab) break;
    // A torn window without tabs has nothing to show, so its record is removed and it is not tried
    // again.
    if (!*tab) {
      (void)with_db(app, "restore_torn_windows", [&](Db& db) {
        return db.execute("DELETE FROM torn_windows WHERE label = ?1", row.label);
      });
      continue;
    }
    const auto [tab_id, url] = **tab;
    const bool created = hooks && hooks->open_torn_window &&
                         hooks->open_torn_window(app, OpenTornWindowArgs{workspace_id, row.label, tab_id, url, row.geometry, row.seq});
    // The record stays, so a window that could not be opened now can be tried at the next call.
    if (!created) continue;
    (void)show_tab_in_group(app, row.label, tab_id, url);
    logf("restored torn window {} active={}", row.label, tab_id);
  }
  retitle_torn_windows(app, workspace_id);
}

// Makes sure a workspace has a tab to show and returns it: the first marked one, else the first in
// the list, else a new tab on start_url. All in one transaction, on a connection the caller
// already holds.
Result<workspaces::ActiveTab> ensure_workspace_tabs(Db& db, const std::string& workspace_id, const std::string& start_url) {
  return store::in_transaction(db, [&]() -> Result<workspaces::ActiveTab> {
    // Tabs of torn windows that have no record any more come home to the workspace's window before
    // its rows are listed. They arrive unmarked so as not to compete with its active tab. The
    // prefix is compared with substr because "_" is a wildcard in LIKE.
    ZV_CHECK(execute_on_both(db,
                             "UPDATE {T} SET window_id = ?1, is_active = 0 WHERE workspace_id = ?1\n"
                             "AND substr(window_id, 1, 5) = 'torn_' AND window_id NOT IN (SELECT label FROM torn_windows)",
                             workspace_id));
    auto tabs = ZV_TRY(list_window_rows(db, workspace_id));
    for (const auto& t : tabs)
      if (t.is_active) return workspaces::ActiveTab{t.id, t.url};
    if (!tabs.empty()) {
      ZV_CHECK(set_only_active(db, workspace_id, tabs.front().id));
      return workspaces::ActiveTab{tabs.front().id, tabs.front().url};
    }
    const std::string id = uuid_v4();
    ZV_CHECK(insert_tab(db, NewTab{id, workspace_id, workspace_id, start_url, std::nullopt, 0, true, false}));
    return workspaces::ActiveTab{id, start_url};
  });
}

// Keeps the set of tabs with unsent form input, which keep_tab_holding_typing and
// settle_removed_tabs read. Repeating a note changes nothing, and without a runtime it is dropped.
void note_form_typing(AppHandle& app, const std::string& tab_id, bool typing) {
  auto* rt = find_runtime(app);
  if (!rt) return;
  if (auto l = rt->typing_tabs.lock()) {
    if (typing) (*l)->insert(tab_id);
    else (*l)->erase(tab_id);
  }
}

namespace {
Result<bool> keep_row_here(TabRuntime& rt, store::Db& db, const std::string& tab_id);
}  // namespace

// Returns true when the tab's row was moved to the temporary table because a form in it holds
// typing. Both signs are needed: a typing note for a tab without a live view has no form left to
// protect.
Result<bool> keep_tab_holding_typing(TabRuntime& rt, store::Db& db, const std::string& tab_id) {
  bool typing = false, live = false;
  if (auto l = rt.typing_tabs.lock()) typing = (*l)->contains(tab_id);
  if (auto l = rt.live_tab_webviews.lock()) live = (*l)->contains(tab_id);
  if (!typing || !live) return false;
  return store::in_transaction(db, [&]() -> Result<bool> { return keep_row_here(rt, db, tab_id); });
}

namespace {

Result<bool> keep_row_here(TabRuntime& rt, store::Db& db, const std::string& tab_id) {
  // Only here: the temporary table is never journalled, and the row goes with the opening.
  ZV_CHECK(db.execute(
      "INSERT INTO temp.private_tabs (id, workspace_id, url, title, position, is_active, is_pinned, is_focused, "
      "created_at, window_id, is_muted, is_incognito) SELECT id, workspace_id, url, title, position, is_active, "
      "is_pinned, is_focused, created_at, window_id, is_muted, 0 FROM main.tabs WHERE id = ?1",
      tab_id));
  // Reads the count of the insert just made, so no other statement may come between. Zero means
  // main.tabs has no such row, and there is nothing to keep.
  if (db.changes() == 0) return false;
  KeptTypedTab kept{tab_id, {}, {}};
  {
    auto st = ZV_TRY(db.prepare_cached("SELECT workspace_id, title, url FROM temp.private_tabs WHERE id = ?1"));
    ZV_CHECK(st.bind_all(tab_id));
    if (ZV_TRY(st.step())) {
      kept.workspace_id = st.text(0);
      const auto title = st.opt_text(1);
      // The name shown to the user is the title, or the address when the title is missing or
      // empty; both are shortened first.
      kept.title = title && !title->empty() ? cut_sent_title(*title) : cut_sent_address(st.text(2));
    }
    st.reset();
  }
  // Copy and delete share the caller's transaction, so the tab does not end up in both tables or
  // in neither.
  ZV_CHECK(db.execute("DELETE FROM main.tabs WHERE id = ?1", tab_id));
  // Two separate records: kept_for_typing lasts until settle_removed_tabs finds the typing gone,
  // while kept_untold waits for the message and is emptied by take_tabs_kept_for_typing. They are
  // written after the statements above have succeeded, since a rollback would not undo them.
  if (auto l = rt.kept_for_typing.lock()) (*l)->insert(tab_id);
  if (auto l = rt.kept_untold.lock()) (*l)->push_back(std::move(kept));
  logf("tabs: tab {} closed elsewhere stays open here - a form in it holds unsent typing", tab_id);
  return true;
}

}  // namespace

std::vector<KeptTypedTab> take_tabs_kept_for_typing(AppHandle& app) {
  auto* rt = find_runtime(app);
  if (!rt) return {};
  auto l = rt->kept_untold.lock();
  if (!l) return {};
  // Takes the list and leaves an empty one, so each kept tab is handed out once.
  return std::exchange(**l, {});
}

std::string kept_for_typing_text(const KeptTypedTab& tab) {
  return fmt::format(
      "{} was closed on another computer or by a teammate. It stays open here, since a form in it holds what you "
      "typed: send the form or close the tab when you are done.",
      tab.title.empty() ? std::string("A tab") : tab.title);
}

// Closes the views of tabs whose rows are gone and gives their windows another tab to show.
// Returns the number of tabs found without a row, or 0 when the rows could not be read.
std::size_t settle_removed_tabs(AppHandle& app) {
  auto* rt = find_runtime(app);
  if (!rt) return 0;
  // A tab kept for its typing whose page no longer holds any (its form sent, or the page
  // left, or the view gone) closes now as it was closed elsewhere.
  std::vector<std::string> done_typing;
  {
    // Copied out one lock at a time, so no two of these locks are held together while the kept
    // tabs are checked.
    std::unordered_set<std::string> typing, live;
    if (auto l = rt->typing_tabs.lock()) typing = **l;
    if (auto l = rt->live_tab_webviews.lock()) live = **l;
    if (auto l = rt->kept_for_typing.lock()) {
      for (auto it = (*l)->begin(); it != (*l)->end();) {
        if (typing.contains(*it) && live.contains(*it)) {
          ++it;
          continue;
        }
        done_typing.push_back(*it);
        it = (*l)->erase(it);
      }
    }
  }
  // Deleting the temporary row is what closes these tabs: the search below then finds them without
  // a row, like any other tab closed elsewhere.
  if (!done_typing.empty()) {
    auto dropped = with_db(app, "settle_removed_tabs", [&](Db& db) -> Result<void> {
      for (const auto& id : done_typing) ZV_CHECK(db.execute("DELETE FROM temp.private_tabs WHERE id = ?1", id));
      return {};
    });
    if (!dropped) logf("tabs: the tabs kept for their typing were not closed: {}", dropped.error().message);
  }
  std::vector<std::string> live;
  std::vector<std::pair<std::string, std::string>> shown;  // group, its active tab
  {
    auto l = rt->live_tab_webviews.lock();
    if (!l) return 0;
    live.assign((*l)->begin(), (*l)->end());
  }
  {
    auto l = rt->groups.lock();
    if (!l) return 0;
    for (const auto& [id, g] : **l)
      if (g.active_tab_id) shown.emplace_back(id, *g.active_tab_id);
  }
  // A window's active tab may have no live view, yet the window still needs a successor when its
  // row is gone. It is added unless it is in the list already.
  for (const auto& [group, tab] : shown)
    if (std::find(live.begin(), live.end(), tab) == live.end()) live.push_back(tab);
  if (live.empty()) return 0;
  // Held to the end, so no switch or close made here can slip in between reading the rows and
  // changing the views.
  auto ops = lock_tab_ops(app);
  struct Next {
    std::string window_id, tab_id, url;
  };
  std::vector<std::string> gone;
  std::vector<Next> marked;        // windows whose rows mark the tab to show instead
  std::vector<std::string> last;   // windows that show their last tab (or a new start page)
  auto read = with_db(app, "settle_removed_tabs", [&](Db& db) -> Result<void> {
    auto has_row = ZV_TRY(db.prepare_cached(
        "SELECT 1 FROM main.tabs WHERE id = ?1 UNION ALL SELECT 1 FROM temp.private_tabs WHERE id = ?1 LIMIT 1"));
    for (const auto& id : live) {
      // One statement serves all ids, so it has to be reset before the next id is bound.
      has_row.reset();
      ZV_CHECK(has_row.bind_all(id));
      if (!ZV_TRY(has_row.step())) gone.push_back(id);
    }
    for (const auto& [group, tab] : shown) {
      // A window whose shown tab still has its row keeps showing it.
      if (std::find(gone.begin(), gone.end(), tab) == gone.end()) continue;
      const auto rows = ZV_TRY(list_window_rows(db, group));
      // The other computer's close chose the tab that took its place; this one follows it.
      auto chosen = std::find_if(rows.begin(), rows.end(), [](const TabRecord& r) { return r.is_active; });
      if (chosen != rows.end()) {
        // A marked row is followed. Without a mark the window goes to activate_last_tab, also when
        // a workspace's own window has no rows left. A torn window without rows joins neither
        // list.
        marked.push_back({group, chosen->id, chosen->url});
      } else if (!rows.empty() || !is_torn_id(group)) {
        last.push_back(group);
      }
    }
    return {};
  });
  if (!read) {
    logf("tabs: the views of tabs closed elsewhere were not settled: {}", read.error().message);
    return 0;
  }
  if (gone.empty()) return 0;
  // Views without rows are closed first, and then the windows get their new tabs. Each group's
  // active tab is cleared before the next is shown, since it still names a closed one.
  auto shown_step = main_step(app, [&] {
    for (const auto& id : gone) {
      forget_tab_runtime(app, id);
      close_tab_view(app, id);
    }
    for (const auto& n : marked) {
      set_group_active_tab(app, n.window_id, std::nullopt);
      (void)show_tab_in_group(app, n.window_id, n.tab_id, n.url);
    }
    for (const auto& window_id : last) {
      set_group_active_tab(app, window_id, std::nullopt);
      activate_last_tab(app, window_id);
    }
  });
  // Logged without returning, so the tab lists below are still refreshed from the rows.
  if (!shown_step) logf("tabs: the tabs closed elsewhere left their windows unsettled: {}", shown_step.error().message);
  for (const auto& n : marked) {
    (void)tabs_for_app(app, n.window_id);
    emit_url_changed(app, n.window_id, n.url);
  }
  logf("tabs: {} tab view(s) closed elsewhere were closed here", gone.size());
  return gone.size();
}

}  // namespace zv::tabs
