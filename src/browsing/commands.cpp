/*
 * Connects the browsing features to the rest of the program: it registers the commands pages call,
 * the schema step that prepares their tables, and the provider that answers site icon requests. A
 * command handler does its storage work first and announces the change on success, so a listener
 * that reloads finds the new state. Change events carry no data; their name ends in the workspace
 * id. Icon requests try the database and then the engine, handing the answer to a callback. The
 * application and the clock are held by reference or pointer in what is registered here, so both
 * must outlive it.
 */
#include "browsing/commands.h"

#include <filesystem>

#include "browsing/bookmarks.h"
#include "browsing/downloads.h"
#include "browsing/history.h"
#include "browsing/import.h"
#include "browsing/search_index.h"
#include "browsing/site_icons.h"
#include "browsing/stickies.h"
#include "browsing/suggest.h"
#include "commands/command.h"
#include "core/uuid.h"
#include "platform/executable.h"
#include "store/account_db.h"
#include "workspaces/url.h"
#include "workspaces/panels.h"

namespace zv::browsing {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;
using store::DbState;

namespace {

// The payload is null, so a listener has to read the bookmarks again. The id in the name keeps
// other workspaces' listeners from waking up.
void bookmarks_changed(AppHandle& app, const std::string& workspace_id) {
  app.emit("bookmarks-changed-" + workspace_id, nullptr);
}
void stickies_changed(AppHandle& app, const std::string& workspace_id) {
  app.emit("stickies-changed-" + workspace_id, nullptr);
}

// The panel opens on the main thread; the command answers once the step is handed over.
Result<void> open_panel(AppHandle& app, workspaces::PanelKind kind, const std::string& workspace_id,
                        const std::shared_ptr<platform::View>& caller, const std::optional<Json>& anchor) {
  // Checked first, before the anchor is read or anything is handed to the main thread, so a bad id
  // is reported to the caller.
  if (!check_id(workspace_id)) return fail("invalid workspace id");
  // Worked out here and not in the posted step: a bad anchor can then fail the command, and the
  // step captures the finished place instead of the calling view.
  auto at = ZV_TRY(workspaces::read_panel_anchor(caller, anchor));
  // Success means the step was accepted, not that the panel is open; what happens inside the step
  // is not reported back. The id and place are captured by copy because this function returns
  // before the step need run.
  if (!app.shell().post([&app, kind, workspace_id, at] { workspaces::open_panel_window(app, kind, workspace_id, at); }))
    return fail("the main loop has ended");
  return {};
}

// A finished download's file, opened or shown; a file the desktop would run is only ever
// shown in its folder.
Result<void> open_or_reveal(AppHandle& app, DbState& db, const std::string& path, bool open) {
  // The path comes from the page, so it must match a finished download on record before the disk
  // is looked at. A path that doesn't match gets the same reply whether or not a file exists
  // there.
  if (!ZV_TRY(is_finished_download(db, path))) return fail(kNotFinishedDownload);
  std::error_code ec;
  // The error_code form doesn't throw on a file system error; it yields false, so a path that
  // can't be examined is reported as gone too.
  if (!std::filesystem::exists(path, ec)) return fail("the file is no longer at {}", path);
  // With `open` set, a document goes to the system's handler and a file that looks executable
  // falls through to the folder view. With `open` false the look at the file is skipped and the
  // folder is shown.
  if (open && !platform::file_looks_executable(path)) return app.shell().open_with_system(path);
  return app.shell().reveal_in_folder(path);
}

// The last step of every icon route that got past parsing. No icon is passed on as an empty
// answer, not as an empty image.
void answer_png(const std::function<void(std::optional<platform::Asset>)>& answer, std::optional<std::string> png) {
  if (!png) return answer(std::nullopt);
  // Icons change; the page asks again when it shows them again.
  answer(platform::Asset{std::move(*png), "image/png", {{"Cache-Control", "no-store"}}});
}

}  // namespace

// Turns the query into a checked request or gives nullopt. On success `domain` is filled, and
// `url` is either empty or an http or https address with a host, which `serve_site_icon` relies
// on.
std::optional<SiteIconAsk> parse_site_icon_path(const std::string& path_and_query) {
  constexpr std::string_view kPrefix = "/favicon/site?";
  if (!path_and_query.starts_with(kPrefix)) return std::nullopt;
  SiteIconAsk ask;
  // A repeated key keeps its last value and unknown keys are ignored.
  for (auto& [k, v] : workspaces::parse_form_urlencoded(std::string_view(path_and_query).substr(kPrefix.size()))) {
    if (k == "ws") ask.workspace_id = v;
    else if (k == "url") ask.url = v;
    else if (k == "domain") ask.domain = v;
  }
  if (!check_id(ask.workspace_id)) return std::nullopt;
  if (!ask.url.empty()) {
    auto parsed = workspaces::parse_url(ask.url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host) return std::nullopt;
    ask.url = parsed->serialize();
    ask.domain = *parsed->host;
  }
  if (ask.domain.empty() || ask.domain.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  return ask;
}

// The result says whether the path belongs here, not whether an icon was found. False leaves
// `answer` uncalled for somebody else to use; after true the answer comes through the callback,
// possibly later.
bool serve_site_icon(AppHandle& app, const std::string& path_and_query,
                     std::function<void(std::optional<platform::Asset>)> answer) {
  // Wider than the parser's prefix, which also wants the "?". A path such as "/favicon/site" alone
  // is therefore claimed here and gets an empty answer.
  if (!path_and_query.starts_with("/favicon/site")) return false;
  auto ask = parse_site_icon_path(path_and_query);
  if (!ask) {
    answer(std::nullopt);
    return true;
  }
  // The program's own icon of the host first (it lasts from run to run), then the engine's
  // icons of this run: of the address, else of the host's newest visited address.
  std::optional<std::string> newest;
  if (auto* state = app.states().try_get<DbState>()) {
    // The main thread never waits for the database here: busy, and only the engine is asked.
    if (auto db = state->try_lock("site icon: stored icon and newest address")) {
      // Two layers to pass: the read must have succeeded and it must have found an icon. A failed
      // read is treated like no icon, and the search goes on to the engine.
      if (auto kept = stored_site_icon(**db, ask->workspace_id, ask->domain); kept && *kept) {
        answer_png(answer, std::move(**kept));
        return true;
      }
      // Fetched while the lock is held, since the engine's replies arrive after this block has let
      // the database go. It stays empty when the database was busy.
      newest = newest_address_on_host(**db, ask->workspace_id, ask->domain);
    }
  }
  // Stored addresses lost their sign-in parameters; the engine keeps the icon under the
  // address it loaded.
  const auto& engine = browsing_seams(app.states()).engine_address;
  // Without a translator installed the stored address is used as it is. Both candidates go through
  // here, so the comparison in `second` sets like against like.
  auto engine_address = [&](const std::string& stored) { return engine ? engine(ask->workspace_id, stored) : stored; };
  if (newest) newest = engine_address(*newest);
  const std::string first = ask->url.empty() ? std::string() : engine_address(ask->url);
  auto& shell = app.shell();
  // Runs with the result of the first lookup. An icon ends the search, and so does having no other
  // address to try: if page P has none and the newest visit is Q, Q is asked; if the newest is P
  // again, it isn't asked twice. Strings and callback are captured by value because the engine may
  // reply after this function has returned.
  auto second = [&shell, ws = ask->workspace_id, newest, first, answer](std::optional<std::string> png) {
    if (png || !newest || *newest == first) return answer_png(answer, std::move(png));
    shell.lookup_site_icon(ws, *newest, [answer](std::optional<std::string> p) { answer_png(answer, std::move(p)); });
  };
  if (!first.empty()) {
    shell.lookup_site_icon(ask->workspace_id, first, second);
  } else {
    // A request by domain alone has no address to start with, so it enters the second stage as if
    // a first lookup had found nothing.
    second(std::nullopt);
  }
  return true;
}

// Creates the seams on first use and returns the same object afterwards. Whoever comes first, the
// code that fills them in or the module, both see one set, and registering the module doesn't wipe
// what was already installed.
BrowsingSeams& browsing_seams(commands::StateRegistry& states) {
  if (auto* s = states.try_get<BrowsingSeams>()) return *s;
  return states.emplace<BrowsingSeams>();
}

// Builds callbacks for code that reports visits without knowing the database. They look the state
// up on each call, so they can be made before it exists; until then a visit is dropped and
// `record_visit` gives nullopt. A failed lock is treated the same way. The clock is captured as a
// pointer and has to live as long as the writers.
HistoryWriters history_writers(AppHandle& app, BrowsingOptions options) {
  const Clock* clock = options.clock ? options.clock : &RealClock::instance();
  HistoryWriters w;
  w.record_visit = [&app, clock](const std::string& ws, const std::string& url,
                                 const std::string& title) -> std::optional<std::string> {
    auto* state = app.states().try_get<DbState>();
    if (!state) return std::nullopt;
    // Waits for the database, unlike the icon route, which gives up when it is busy: a skipped
    // icon can be asked for again, a skipped visit would be missing from the history.
    auto db = state->lock("history: record visit");
    if (!db) return std::nullopt;
    return record_history_visit(**db, *clock, ws, url, title);
  };
  w.forget_visit = [&app](const std::string& id) {
    // Hands over the state and not a locked database, in contrast to its two neighbours. The
    // result is dropped because the callback has no way to report it.
    if (auto* state = app.states().try_get<DbState>()) (void)delete_history_entry(*state, id);
  };
  w.update_title = [&app](const std::string& ws, const std::string& url, const std::string& title) {
    auto* state = app.states().try_get<DbState>();
    if (!state) return;
    auto db = state->lock("history: title");
    if (db) update_history_title(**db, ws, url, title);
  };
  return w;
}

// Puts three preparations under one named step.
void register_browsing_schema_step() {
  // The address bar's index of visits and the sites' icons ride on this step:
  // `browsing_history` is made before it.
  store::register_schema_step(store::SchemaStep::ensure_bookmarks_schema, [](store::Db& db) -> Result<void> {
    // The order is also the order of giving up: an error ends the step at once, so a failure in
    // the bookmarks leaves the icon table and the index untouched and is passed to the caller.
    ZV_CHECK(ensure_bookmarks_schema(db));
    ZV_CHECK(ensure_site_icons_schema(db));
    return ensure_search_index(db, kHistorySearch);
  });
}

// Called once per dispatcher and application at start. The handlers get their database state from
// the registry by way of their parameters, while the clock is captured as a plain pointer, so one
// passed in `options` must outlive the dispatcher.
void register_browsing_module(commands::Dispatcher& d, AppHandle& app, BrowsingOptions options) {
  register_browsing_schema_step();
  const Clock* clock = options.clock ? options.clock : &RealClock::instance();

  app.shell().set_async_asset_provider(
      [&app](const std::string& path, std::string_view, std::function<void(std::optional<platform::Asset>)> answer) {
        // The returned flag goes back to the shell, so a path that isn't an icon request is
        // reported as not handled.
        return serve_site_icon(app, path, std::move(answer));
      });

  (void)browsing_seams(app.states());

  // History and suggestions.
  d.add(command("list_history", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return list_history(s, ws); }));
  // Addressed by entry id alone, with no workspace. Like the other history commands here it sends
  // no event, so the calling page has to refresh its own list.
  d.add(command("delete_history_entry", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& s, std::string id) { return delete_history_entry(s, id); }));
  d.add(command("clear_history", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return clear_history(s, ws); }));
  d.add(command("omnibox_suggest", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<std::string>("query")),
                [](DbState& s, std::string ws, std::string q) { return omnibox_suggest(s, ws, q); }));

  // Panels.
  // "anchor": the button's place in the calling page; the panel opens beside it.
  d.add(command("open_history", CommandKind::Async,
                params(Application(), Arg<std::string>("workspaceId"), commands::CallingView{}, OptArg<Json>("anchor")),
                [](AppHandle& a, std::string ws, std::shared_ptr<platform::View> caller, std::optional<Json> anchor) {
                  return open_panel(a, workspaces::PanelKind::History, ws, caller, anchor);
                }));
  d.add(command("open_downloads", CommandKind::Async,
                params(Application(), Arg<std::string>("workspaceId"), commands::CallingView{}, OptArg<Json>("anchor")),
                [](AppHandle& a, std::string ws, std::shared_ptr<platform::View> caller, std::optional<Json> anchor) {
                  return open_panel(a, workspaces::PanelKind::Downloads, ws, caller, anchor);
                }));

  // Bookmarks.
  d.add(command("list_bookmarks", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return list_bookmarks(s, ws); }));
  d.add(command("list_bookmark_tree", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return list_bookmark_tree(s, ws); }));
  d.add(command("is_bookmarked", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<std::string>("url")),
                [](DbState& s, std::string ws, std::string url) { return is_bookmarked(s, ws, url); }));
  d.add(command("toggle_bookmark", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("url"), Arg<std::string>("title")),
                [clock](AppHandle& a, DbState& s, std::string ws, std::string url, std::string title) -> Result<bool> {
                  // An error leaves the handler here, before the event.
                  auto r = ZV_TRY(toggle_bookmark(s, *clock, ws, url, title));
                  // A refused address, such as "about:blank", gives `changed` false: the page
                  // hears false and the listeners hear nothing.
                  if (r.changed) bookmarks_changed(a, ws);
                  return r.bookmarked;
                }));
  // The edits of one shape: the body, then the event on success.
  auto edit = [&d](const char* name, auto body, auto... ps) {
    d.add(command(name, CommandKind::Sync,
                  params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"), ps...),
                  [body](AppHandle& a, DbState& s, std::string ws, auto... args) -> Result<void> {
                    ZV_CHECK(body(s, ws, args...));
                    // Sent whenever the body reports success, including an edit that matched no
                    // row, since the body's result doesn't tell the two apart. One needless reload
                    // is the price.
                    bookmarks_changed(a, ws);
                    return {};
                  }));
  };
  edit("rename_bookmark",
       [](DbState& s, const std::string& ws, std::string id, std::string title) {
         return rename_bookmark(s, ws, id, title);
       },
       Arg<std::string>("id"), Arg<std::string>("title"));
  edit("delete_bookmark", [](DbState& s, const std::string& ws, std::string id) { return delete_bookmark(s, ws, id); },
       Arg<std::string>("id"));
  edit("rename_folder",
       [](DbState& s, const std::string& ws, std::string id, std::string title) {
         return rename_folder(s, ws, id, title);
       },
       Arg<std::string>("id"), Arg<std::string>("title"));
  edit("delete_folder", [](DbState& s, const std::string& ws, std::string id) { return delete_folder(s, ws, id); },
       Arg<std::string>("id"));
  // The index is read as a whole number, so 1.5 is refused before the body runs, while 99 or -3
  // pass and are clamped by `move_node`. `kind` is handed on as plain text.
  edit("move_node",
       [](DbState& s, const std::string& ws, std::string id, std::string kind, std::string parent,
          std::int64_t index) { return move_node(s, ws, id, kind, parent, index); },
       Arg<std::string>("id"), Arg<std::string>("kind"), Arg<std::string>("parentId"), Arg<std::int64_t>("index"));
  // Registered by hand and not through `edit`, because it needs the clock and answers with the new
  // node, whose id and position the page can't know beforehand.
  d.add(command("create_bookmark_folder", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("parentId"), Arg<std::string>("title")),
                [clock](AppHandle& a, DbState& s, std::string ws, std::string parent,
                        std::string title) -> Result<BookmarkNode> {
                  auto node = ZV_TRY(create_bookmark_folder(s, *clock, ws, parent, title));
                  bookmarks_changed(a, ws);
                  return node;
                }));
  d.add(command("list_browser_profiles", CommandKind::Sync, params(), [] { return list_browser_profiles(); }));
  d.add(command("import_browser_bookmarks", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("browser"), Arg<std::string>("dir")),
                [clock](AppHandle& a, DbState& s, std::string ws, std::string browser,
                        std::string dir) -> Result<BookmarkImportResult> {
                  auto r = ZV_TRY(import_browser_bookmarks(s, *clock, ws, browser, dir));
                  // One event for the whole import, however many rows it wrote, so the listeners
                  // reload once.
                  bookmarks_changed(a, ws);
                  return r;
                }));

  // Downloads.
  d.add(command("list_downloads", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return list_downloads(s, ws); }));
  d.add(command("delete_download", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& s, std::string id) { return delete_download(s, id); }));
  d.add(command("clear_downloads", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return clear_downloads(s, ws); }));
  // Shares its checks with `reveal_download`; the last argument is the sole difference. Asking to
  // open is a wish: a file that looks executable is shown in its folder instead.
  d.add(command("open_download", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("path")),
                [](AppHandle& a, DbState& s, std::string path) { return open_or_reveal(a, s, path, true); }));
  d.add(command("reveal_download", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("path")),
                [](AppHandle& a, DbState& s, std::string path) { return open_or_reveal(a, s, path, false); }));

  // Pinned sites.
  d.add(command("list_stickies", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& s, std::string ws) { return list_stickies(s, ws); }));
  d.add(command("add_sticky", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::string>("name"), Arg<std::string>("url"), OptArg<std::string>("icon")),
                [](AppHandle& a, DbState& s, std::string ws, std::string name, std::string url,
                   std::optional<std::string> icon) -> Result<Sticky> {
                  // The new row is returned to the caller, while other listeners learn of it from
                  // the event that follows.
                  auto row = ZV_TRY(add_sticky(s, ws, name, url, icon));
                  stickies_changed(a, ws);
                  return row;
                }));
  // The page sends just the row's id, so the workspace to announce has to come back from
  // `update_sticky`.
  d.add(command("update_sticky", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("name"),
                       Arg<std::string>("url"), OptArg<std::string>("icon")),
                [](AppHandle& a, DbState& s, std::string id, std::string name, std::string url,
                   std::optional<std::string> icon) -> Result<void> {
                  auto ws = ZV_TRY(update_sticky(s, id, name, url, icon));
                  // No workspace means there is nobody to tell. The command still succeeds, so
                  // updating an id that yields none is silent, not an error.
                  if (ws) stickies_changed(a, *ws);
                  return {};
                }));
  d.add(command("delete_sticky", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("id")),
                [](AppHandle& a, DbState& s, std::string id) -> Result<void> {
                  auto ws = ZV_TRY(delete_sticky(s, id));
                  // The id of the workspace comes from the deletion itself, because afterwards the
                  // row can no longer be asked where it was.
                  if (ws) stickies_changed(a, *ws);
                  return {};
                }));
  d.add(command("reorder_stickies", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("workspaceId"),
                       Arg<std::vector<std::string>>("orderedIds")),
                [](AppHandle& a, DbState& s, std::string ws, std::vector<std::string> ids) -> Result<void> {
                  // The list carries the order as ids, and the event goes out after it has been
                  // stored, so a listener reading the list back sees the new order.
                  ZV_CHECK(reorder_stickies(s, ws, ids));
                  stickies_changed(a, ws);
                  return {};
                }));
  d.add(command("move_sticky", CommandKind::Sync,
                params(Application(), State<DbState>("state"), Arg<std::string>("id"),
                       Arg<std::string>("targetWorkspaceId")),
                [](AppHandle& a, DbState& s, std::string id, std::string target) -> Result<void> {
                  // Gives the workspace the row came from, which has to be learned during the
                  // move, since the page names only the target.
                  auto old = ZV_TRY(move_sticky(s, id, target));
                  if (old) stickies_changed(a, *old);
                  // Two lists change, so two workspaces are told: moving from A to B announces A
                  // and then B. The target is announced even when no old workspace came back.
                  stickies_changed(a, target);
                  return {};
                }));
}

}  // namespace zv::browsing
