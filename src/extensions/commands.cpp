/*
 * Carries out the commands on a workspace's browser extensions and registers them with the
 * dispatcher. An extension's state lives in three places: its folder on disk, its pin and
 * last-page rows in the database, and the engine's profile, which is reached through work handed
 * to the main loop. A changing command checks the ids, resolves the workspace's folder, deals with
 * profile and files, then updates rows under a short database lock and emits its event after the
 * lock is released. Registration also fills the hooks through which the workspace and tab layers
 * call back into this code.
 */
#include "extensions/commands.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "commands/command.h"
#include "core/log.h"
#include "extensions/folders.h"
#include "extensions/manifest.h"
#include "extensions/profile_steps.h"
#include "extensions/store_install.h"
#include "extensions/windows.h"
#include "store/db_state.h"
#include "tabs/hooks.h"
#include "webviews/tab_health.h"
#include "webviews/tab_views.h"
#include "workspaces/copy_dir.h"
#include "workspaces/extension_copy.h"
#include "workspaces/extension_ids.h"
#include "workspaces/extension_names.h"
#include "workspaces/panels.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::extensions {

namespace fs = std::filesystem;
using commands::AppHandle;

namespace {

// Turns the yes/no test into a Result, so that a command can stop with ZV_CHECK before the id is
// used to look up folders or rows.
Result<void> check_extension_id(const std::string& id) {
  if (!is_extension_id(id)) return fail(kInvalidExtensionId);
  return {};
}

// The payload is null: the event says that something changed, and a listener that wants the new
// pins has to ask for them. The workspace id is part of the event name.
void emit_pins_changed(AppHandle& app, const std::string& workspace_id) {
  app.emit("extension-pins-changed-" + workspace_id, Json(nullptr));
}

// Best effort: a statement that can't be prepared or bound gives an empty set, so a listing shows
// extensions as unpinned instead of failing. The caller holds the database lock.
std::set<std::string> pinned_extension_ids(store::Db& db, const std::string& workspace_id) {
  std::set<std::string> out;
  auto stmt = db.prepare_cached("SELECT extension_id FROM extension_pins WHERE workspace_id = ?1");
  if (!stmt || !stmt->bind(1, workspace_id)) return out;
  while (true) {
    auto row = stmt->step();
    // Covers both an error from step and the normal end of the rows; either way the ids read so
    // far are returned.
    if (!row || !*row) break;
    if (auto t = stmt->opt_text(0)) out.insert(*t);
  }
  return out;
}

// Fails softly like pinned_extension_ids. A row with a null in either column is skipped, and if an
// id came up twice the later url would win.
std::map<std::string, std::string> last_pages(store::Db& db, const std::string& workspace_id) {
  std::map<std::string, std::string> out;
  auto stmt = db.prepare_cached("SELECT extension_id, url FROM extension_pages WHERE workspace_id = ?1");
  if (!stmt || !stmt->bind(1, workspace_id)) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->opt_text(0);
    auto url = stmt->opt_text(1);
    if (id && url) out[*id] = *url;
  }
  return out;
}

// Takes the rows by value because it fills in the pin and last page before converting them. The
// lock covers the two reads and the merge; the JSON is built after it is released. The order of
// the rows is kept.
Result<Json> rows_json(store::DbState& db, const std::string& workspace_id, std::vector<ExtensionInfo> rows) {
  {
    auto l = ZV_TRY(db.lock("extensions: list"));
    const auto pins = pinned_extension_ids(*l, workspace_id);
    const auto pages = last_pages(*l, workspace_id);
    for (auto& r : rows) {
      r.pinned = pins.contains(r.id);
      if (auto it = pages.find(r.id); it != pages.end()) r.last_page_url = it->second;
    }
  }
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

// Picks one of two sources: the folders on disk when this engine doesn't run extensions, otherwise
// the profile itself. Both results go through rows_json, so the caller gets the same row format
// with pins and last pages.
Result<Json> list_extensions(AppHandle& app, store::DbState& db, const std::string& workspace_id) {
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  purge_marked_extension_dirs(dir);
  if (!ZV_TRY(engine_runs_extensions(app, workspace_id))) return rows_json(db, workspace_id, list_kept_extensions(dir));
  // The job runs on the main loop while this call waits for its reply, so each path through it has
  // to answer or hand reply on; a path that did neither would leave the command waiting.
  auto rows = ZV_TRY(wait_for_main<std::vector<ExtensionInfo>>(
      app, [&app, workspace_id, dir](Reply<std::vector<ExtensionInfo>> reply) {
        // The label's value isn't used here. Asking for it makes the command end with that error
        // when the workspace has no active tab view.
        if (auto label = active_tab_view_label(app, workspace_id); !label) return reply(std::unexpected(label.error()));
        list_profile_extensions(workspace_extension_profile(app, workspace_id), dir, std::move(reply));
      }));
  return rows_json(db, workspace_id, std::move(rows));
}

// The profile step of a removal or a switch, through the active tab.
Result<void> profile_remove(AppHandle& app, const std::string& workspace_id, const std::string& id) {
  return wait_for_main<void>(app, [&app, workspace_id, id](Reply<void> reply) {
    if (auto label = active_tab_view_label(app, workspace_id); !label) return reply(std::unexpected(label.error()));
    // The profile takes over reply, so what the caller gets back is the outcome of the removal
    // itself, not just the news that it was started.
    workspace_extension_profile(app, workspace_id)->remove(id, std::move(reply));
  });
}

// The switch is made in the profile alone; no file or row is changed. That is why an engine that
// doesn't run extensions is answered with a notice, where list_extensions would fall back to the
// disk.
Result<void> set_extension_enabled(AppHandle& app, const std::string& workspace_id, const std::string& id,
                                   bool enabled) {
  ZV_CHECK(check_extension_id(id));
  if (!ZV_TRY(engine_runs_extensions(app, workspace_id))) return fail(platform::kExtensionsNotRunNotice);
  return wait_for_main<void>(app, [&app, workspace_id, id, enabled](Reply<void> reply) {
    if (auto label = active_tab_view_label(app, workspace_id); !label) return reply(std::unexpected(label.error()));
    workspace_extension_profile(app, workspace_id)->set_enabled(id, enabled, std::move(reply));
  });
}

// Both deletes are tried even if the first fails, and their errors are dropped: the callers have
// already removed the files by then. The caller holds the database lock.
void delete_rows(store::Db& db, const std::string& workspace_id, const std::string& id) {
  (void)db.execute("DELETE FROM extension_pins WHERE workspace_id = ?1 AND extension_id = ?2", workspace_id, id);
  (void)db.execute("DELETE FROM extension_pages WHERE workspace_id = ?1 AND extension_id = ?2", workspace_id, id);
}

// The strict removal. The profile comes first, and if it refuses, the function returns with the
// files and rows untouched, so an extension that is still registered keeps its folder.
Result<void> remove_extension(AppHandle& app, store::DbState& db, const std::string& workspace_id,
                              const std::string& id) {
  ZV_CHECK(check_extension_id(id));
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  if (ZV_TRY(engine_runs_extensions(app, workspace_id))) ZV_CHECK(profile_remove(app, workspace_id, id));
  remove_extension_files(dir, id);
  {
    auto l = ZV_TRY(db.lock("extensions: remove"));
    delete_rows(*l, workspace_id, id);
  }
  emit_pins_changed(app, workspace_id);
  return {};
}

// The lenient removal: an error from the engine query or from the profile step doesn't stop it, so
// files and rows go even when the workspace has no active tab to work through.
Result<void> remove_extension_anywhere(AppHandle& app, store::DbState& db, const std::string& workspace_id,
                                       const std::string& id) {
  ZV_CHECK(check_extension_id(id));
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  // The workspace may be closed, or not open at all: the profile is asked only when it is.
  if (auto runs = engine_runs_extensions(app, workspace_id); runs && *runs) (void)profile_remove(app, workspace_id, id);
  remove_extension_files(dir, id);
  {
    auto l = ZV_TRY(db.lock("extensions: remove anywhere"));
    delete_rows(*l, workspace_id, id);
  }
  emit_pins_changed(app, workspace_id);
  logf("EXT removed {} from ws={} (global manager)", id, workspace_id);
  return {};
}

// A time that can't be read counts as the latest possible. In dedupe_extensions, which keeps the
// oldest folder, such a folder is therefore kept only when no other folder of that id has a
// readable time.
fs::file_time_type folder_time(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  return ec ? fs::file_time_type::max() : t;
}

// Groups the folders by id and deletes all but one of each group. Folders without an id are left
// alone. Pin rows are not touched, since they name the id and that id still has a folder.
Result<void> dedupe_extensions(AppHandle& app, const std::string& workspace_id) {
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  // Only extra folders of one id go; the oldest stays. Two extensions that share a name
  // are two extensions.
  std::map<std::string, std::vector<fs::path>> by_id;
  for (const auto& f : store_folders(dir))
    if (auto id = f.id()) by_id[*id].push_back(f.path);
  bool removed = false;
  for (auto& [id, folders] : by_id) {
    if (folders.size() < 2) continue;
    // For folder times 10, 30 and 20 the order becomes 10, 20, 30, and the last two go. The sort
    // is stable, so among equal times the folder that store_folders gave first is kept.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const fs::path& a, const fs::path& b) { return folder_time(a) < folder_time(b); });
    // Starts at 1 because index 0 holds the folder that stays.
    for (std::size_t i = 1; i < folders.size(); ++i) {
      logf("EXT dedupe ws={}: extra folder {} of {} removed", workspace_id, folders[i].filename().string(), id);
      remove_extension_folder(dir, folders[i]);
      removed = true;
    }
  }
  if (removed) emit_pins_changed(app, workspace_id);
  return {};
}

// Copies the source into a new folder of the workspace and installs that copy, so the source
// folder itself is not what gets registered. If copying or installing fails, the new folder is
// removed again and the error returned.
Result<std::string> dev_load_unpacked_extension(AppHandle& app, const std::string& workspace_id,
                                                const std::string& source_dir) {
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  std::error_code ec;
  // The directory may not exist yet. One that is already there is not an error for
  // create_directories, so ec is set just for a real failure.
  fs::create_directories(dir, ec);
  if (ec) return fail("{}", ec.message());
  purge_marked_extension_dirs(dir);
  // Only a folder that is an extension is copied: any other folder would be copied whole
  // into the profile before the engine refused it.
  if (fs::is_directory(source_dir, ec) && !fs::is_regular_file(fs::path(source_dir) / "manifest.json", ec))
    return fail("{}: no manifest.json in this folder", source_dir);
  // The copy gets a freshly made name, so the clean-up paths below can delete this folder whole. A
  // source path that isn't a directory gets past the check above, and its outcome is left to
  // copy_dir_all.
  const fs::path folder = dir / new_store_folder_name();
  if (auto copied = workspaces::copy_dir_all(source_dir, folder); !copied) {
    // A half-made copy must not stay, or later scans of the directory could take it for an
    // extension. The outcome of this deletion is ignored, and the error of the copy is the one
    // returned.
    fs::remove_all(folder, ec);
    return std::unexpected(copied.error());
  }
  auto id = wait_for_main<std::string>(app, [&app, workspace_id, folder, dir](Reply<std::string> reply) {
    auto profile = workspace_extension_profile(app, workspace_id);
    // An active tab is required just when the engine runs extensions. Otherwise the install goes
    // ahead without one.
    if (profile->runs_extensions())
      if (auto label = active_tab_view_label(app, workspace_id); !label) return reply(std::unexpected(label.error()));
    install_extension_into_workspace(profile, folder, dir, std::move(reply));
  });
  // Also reached when the job found no active tab: the copy was made before the profile was asked,
  // so it has to be undone here.
  if (!id) {
    fs::remove_all(folder, ec);
    return id;
  }
  logf("EXT2b dev_load_unpacked: registered {}", *id);
  // This event carries the new id, unlike the pins event that follows it.
  app.emit("extension-installed-" + workspace_id, Json(*id));
  emit_pins_changed(app, workspace_id);
  return id;
}

// The display name of an installed extension, for window titles and notice pages.
std::string installed_name(const fs::path& dir, const std::string& id) {
  for (const auto& f : store_folders(dir)) {
    if (!folder_has_id(f, id)) continue;
    auto m = read_manifest(f.path);
    // Stays in use when the manifest can't be read or its name is missing or not a string.
    std::string raw = "Extension";
    std::optional<std::string> locale;
    if (m) {
      if (auto n = m->find("name"); n != m->end() && n->is_string()) raw = n->get<std::string>();
      if (auto l = m->find("default_locale"); l != m->end() && l->is_string()) locale = l->get<std::string>();
    }
    // In the manifest format a name can be a placeholder such as __MSG_appName__, with its text
    // kept in the locale files; hence the folder and the default locale go along with the raw
    // name.
    return workspaces::load_extension_name(f.path, raw, locale);
  }
  return "Extension";
}

// Finds the popup's path, from the stored record or else the manifest, and queues the window on
// the main loop. Success means the job was queued, not that the window is open.
Result<void> open_extension_popup(AppHandle& app, const std::string& workspace_id, const std::string& id,
                                  const std::optional<std::string>& title, const std::optional<std::string>& active_url) {
  ZV_CHECK(check_extension_id(id));
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  auto meta = read_extension_meta(dir, id);
  // A record without a popup is treated like a missing record, so in both cases the manifest gets
  // a say.
  if (!meta || !meta->popup) meta = std::nullopt;
  if (!meta) {
    // A copy made elsewhere may have no record yet: its manifest says.
    for (const auto& f : store_folders(dir))
      if (folder_has_id(f, id)) {
        // The search ends at the first folder with this id, whether or not its manifest names a
        // popup.
        auto m = read_extension_manifest(f.path);
        if (m.popup) meta = m;
        break;
      }
  }
  if (!meta || !meta->popup) return fail(kNoPopup);
  const std::string url = extension_page_url(id, *meta->popup);
  std::string chosen = "Extension";
  // A title of nothing but white space counts as none and gives "Extension"; a title with any
  // other character is used as it is, untrimmed.
  if (title && std::any_of(title->begin(), title->end(), [](unsigned char c) { return !std::isspace(c); }))
    chosen = *title;
  // Everything but app is captured by copy, because this function can return before the job runs.
  if (!app.shell().post([&app, workspace_id, chosen, url, active_url] {
        const bool runs = workspace_extension_profile(app, workspace_id)->runs_extensions();
        build_extension_popup_window(app, workspace_id, chosen, url, active_url, runs);
      }))
    return fail("the main loop has ended");
  return {};
}

// Shared by the options page and by plain extension pages; the options flag tells the window
// builder which one it is. As with the popup, success means queued.
Result<void> post_page_window(AppHandle& app, const std::string& workspace_id, const std::string& url, bool options,
                              const std::string& name) {
  if (!app.shell().post([&app, workspace_id, url, options, name] {
        const bool runs = workspace_extension_profile(app, workspace_id)->runs_extensions();
        build_extension_page_window(app, workspace_id, url, options, name, runs);
      }))
    return fail("the main loop has ended");
  return {};
}

// The page's path comes from the stored record alone: no record, or one without an options entry,
// ends in kNoOptions.
Result<void> open_extension_options(AppHandle& app, const std::string& workspace_id, const std::string& id) {
  ZV_CHECK(check_extension_id(id));
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  auto meta = read_extension_meta(dir, id);
  if (!meta || !meta->options) return fail(kNoOptions);
  return post_page_window(app, workspace_id, extension_page_url(id, *meta->options), true, installed_name(dir, id));
}

// The id is taken from the url itself, so a url that isn't an extension page is refused before a
// window is queued. An id without a folder still gets its window, under the name "Extension".
Result<void> open_extension_page_window(AppHandle& app, const std::string& workspace_id, const std::string& url) {
  auto id = extension_id_of_page(url);
  if (!id) return fail(kNotExtensionPage);
  const fs::path dir = ZV_TRY(workspaces::workspace_extensions_dir(app, workspace_id));
  return post_page_window(app, workspace_id, url, false, installed_name(dir, *id));
}

// Success says that the main loop accepted the job. What happens when it runs is not reported
// back.
Result<void> post_main(AppHandle& app, std::function<void()> fn) {
  if (!app.shell().post(std::move(fn))) return fail("the main loop has ended");
  return {};
}

// Repeating a request is harmless: OR IGNORE lets a second pin pass where a uniqueness rule would
// reject it, and deleting a missing pin succeeds too. The event is sent in those cases as well. A
// database error is returned and no event follows.
Result<void> set_extension_pinned(AppHandle& app, store::DbState& db, const std::string& workspace_id,
                                  const std::string& id, bool pinned) {
  ZV_CHECK(check_extension_id(id));
  {
    auto l = ZV_TRY(db.lock("extensions: pin"));
    if (pinned) {
      ZV_CHECK(l->execute("INSERT OR IGNORE INTO extension_pins (workspace_id, extension_id) VALUES (?1, ?2)",
                          workspace_id, id));
    } else {
      ZV_CHECK(l->execute("DELETE FROM extension_pins WHERE workspace_id = ?1 AND extension_id = ?2", workspace_id, id));
    }
  }
  emit_pins_changed(app, workspace_id);
  return {};
}

// Letters lower-cased for ordering (ASCII; other bytes compare as they are).
std::string lower_unicode(const std::string& s) {
  std::string out(s);
  // The cast is needed because tolower is undefined for negative values, which bytes above 127 can
  // be when char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Builds its rows from the folders on disk, for all workspaces at once. A workspace whose
// directory can't be resolved is left out and doesn't fail the list.
Result<Json> list_all_extensions(AppHandle& app, store::DbState& db) {
  std::vector<std::pair<std::string, std::string>> spaces;
  {
    // The workspaces are copied out under the lock, which is released before the slower walk over
    // folders and manifests.
    auto l = ZV_TRY(db.lock("extensions: list all"));
    auto stmt = ZV_TRY(l->prepare_cached("SELECT id, name FROM workspaces ORDER BY name COLLATE NOCASE"));
    while (true) {
      auto row = stmt.step();
      if (!row || !*row) break;
      auto id = stmt.opt_text(0);
      auto name = stmt.opt_text(1);
      if (id && name) spaces.emplace_back(*id, *name);
    }
  }
  // Holds the lower-cased sort keys next to the row, so they are computed once and not at every
  // comparison.
  struct Entry {
    Json json;
    std::string key_name;
    std::string key_space;
  };
  std::vector<Entry> entries;
  for (const auto& [ws, ws_name] : spaces) {
    auto dir = workspaces::workspace_extensions_dir(app, ws);
    if (!dir) continue;
    for (const auto& f : store_folders(*dir)) {
      auto id = f.id();
      if (!id) continue;
      auto m = read_manifest(f.path);
      std::string raw = "Unknown extension";
      std::optional<std::string> locale, version;
      if (m) {
        if (auto n = m->find("name"); n != m->end() && n->is_string()) raw = n->get<std::string>();
        if (auto l = m->find("default_locale"); l != m->end() && l->is_string()) locale = l->get<std::string>();
        if (auto v = m->find("version"); v != m->end() && v->is_string()) version = v->get<std::string>();
      }
      const std::string name = workspaces::load_extension_name(f.path, raw, locale);
      // A folder can have an id while key_id is empty; it is still listed, with needsReinstall set
      // to true.
      Json j = {{"workspaceId", ws}, {"workspaceName", ws_name}, {"id", *id}, {"name", name},
                {"needsReinstall", !f.key_id.has_value()}};
      // Without a version string the key is left out of the row, not set to null.
      if (version) j["version"] = *version;
      entries.push_back({std::move(j), lower_unicode(name), lower_unicode(ws_name)});
    }
  }
  // Sorts by extension name, then by workspace name, ignoring ASCII case: "Notes" in "Work" and
  // "notes" in "Home" have equal first keys, so "home" puts the second one first.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.key_name != b.key_name) return a.key_name < b.key_name;
    return a.key_space < b.key_space;
  });
  // The engine's status rides in every row, as in the workspace lists.
  const bool running = !spaces.empty() && engine_runs_extensions(app, spaces.front().first).value_or(false);
  Json out = Json::array();
  for (auto& e : entries) {
    // The value is the same in each row: the engine is asked once, for the first workspace by
    // name, and an error counts as not running.
    e.json["running"] = running;
    out.push_back(std::move(e.json));
  }
  return out;
}

// Whether a workspace row exists; copies go only to workspaces that do.
bool workspace_exists(store::DbState& db, const std::string& id) {
  // Takes the database lock itself, so the callers ask before they take theirs. A failed lock or
  // query counts as "no", which means nothing is copied.
  auto l = db.lock("extensions: workspace exists");
  if (!l) return false;
  auto n = (*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM workspaces WHERE id = ?1", id);
  return n && n->value_or(0) > 0;
}

// Copies one extension into several workspaces and reports an outcome for each, so a failed target
// doesn't stop the others. All ids are checked before the first copy; one malformed id rejects the
// whole request with nothing done.
Result<Json> extension_add_to_workspaces(AppHandle& app, store::DbState& db, const std::string& source,
                                         const std::string& id, const std::vector<std::string>& targets) {
  ZV_CHECK(check_extension_id(id));
  for (const auto& t : targets) ZV_CHECK(check_id(t));
  const fs::path source_dir = ZV_TRY(workspaces::workspace_extensions_dir(app, source));
  std::optional<fs::path> folder;
  for (const auto& f : store_folders(source_dir))
    if (f.id() == id) {
      folder = f.path;
      break;
    }
  if (!folder) return fail(kFilesNotFound);
  Json out = Json::array();
  std::vector<std::pair<std::string, fs::path>> done;
  for (const auto& target : targets) {
    // The source is skipped without an entry, so the result can be shorter than the list of
    // targets.
    if (target == source) continue;
    // The branches below that set just the error text rely on a fresh result counting as Failed.
    workspaces::FolderCopyResult r;
    if (!workspace_exists(db, target)) {
      r.error = "no such workspace";
    } else if (auto target_dir = workspaces::workspace_extensions_dir(app, target)) {
      r = workspaces::copy_extension_folder(source_dir, *folder, *target_dir);
    } else {
      r.error = target_dir.error().message;
    }
    if (r.outcome == workspaces::CopyOutcome::Failed) logf("ext-share {} -> {} FAILED: {}", id, target, r.error);
    logf("ext-share {} -> {} = {}", id, target, workspaces::outcome_name(r.outcome));
    out.push_back({{"workspaceId", target}, {"outcome", workspaces::outcome_name(r.outcome)}});
    // Any outcome but Failed qualifies for the pin step, including one where no new copy was made.
    if (r.outcome != workspaces::CopyOutcome::Failed) done.emplace_back(target, r.folder);
  }
  // Pins are copied after all folders, under one lock, so that no file copying happens while the
  // database is held.
  if (!done.empty()) {
    {
      auto l = ZV_TRY(db.lock("extensions: share pins"));
      for (const auto& [target, to] : done) workspaces::copy_extension_pin(*l, source, *folder, target, to);
    }
    for (const auto& [target, to] : done) emit_pins_changed(app, target);
  }
  return out;
}

// Brings a workspace's extensions, their pins and the search engine over from a template. The
// result counts newly copied extensions; applying a workspace to itself, or naming one that
// doesn't exist, gives 0 and no error.
Result<int> apply_workspace_template(AppHandle& app, store::DbState& db, const std::string& template_id,
                                     const std::string& workspace_id) {
  if (template_id == workspace_id) return 0;
  if (!workspace_exists(db, template_id) || !workspace_exists(db, workspace_id)) return 0;
  int count = 0;
  std::vector<std::pair<fs::path, fs::path>> pairs;
  auto from = workspaces::workspace_extensions_dir(app, template_id);
  auto to = workspaces::workspace_extensions_dir(app, workspace_id);
  // If either directory can't be resolved, the extensions are skipped but the search engine below
  // is still copied.
  if (from && to) {
    for (const auto& f : store_folders(*from)) {
      auto r = workspaces::copy_extension_folder(*from, f.path, *to);
      if (r.outcome == workspaces::CopyOutcome::Failed) {
        logf("template ext copy failed: {}", r.error);
        continue;
      }
      // Of five folders with three Copied, one with another outcome and one Failed, count ends at
      // 3 while pairs holds 4: the pin is also carried over for an extension that needed no copy.
      if (r.outcome == workspaces::CopyOutcome::Copied) ++count;
      pairs.emplace_back(f.path, r.folder);
    }
  }
  auto l = ZV_TRY(db.lock("extensions: template"));
  for (const auto& [src, dst] : pairs) workspaces::copy_extension_pin(*l, template_id, src, workspace_id, dst);
  (void)l->execute(
      "UPDATE workspaces SET search_engine =\n  (SELECT search_engine FROM workspaces WHERE id = ?2)\n  WHERE id = ?1",
      workspace_id, template_id);
  logf("template {} -> {}: {} extensions", template_id, workspace_id, count);
  return count;
}

// --- Start-up seams ---------------------------------------------------------------------

void load_extensions_into_profile(AppHandle& app, const std::string& workspace_id, const fs::path& dir) {
  auto profile = workspace_extension_profile(app, workspace_id);
  std::vector<fs::path> folders;
  std::error_code ec;
  // A missing directory sets ec at once and the loop body doesn't run; an error while stepping
  // ends the loop with the folders found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // symlink_status doesn't follow links, so a link to a directory is not loaded.
    if (!fs::is_directory(it->symlink_status(e))) continue;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.front() == '_') continue;
    // A folder with the marker is waiting for deletion, so loading it would bring back an
    // extension that was removed.
    if (fs::exists(fs::symlink_status(it->path() / kDeleteMarker, e))) continue;
    folders.push_back(it->path());
  }
  // An engine without extensions gets a log line and no loading. The insert reports true just the
  // first time for a workspace, which keeps the line from repeating.
  if (!profile->runs_extensions()) {
    auto& state = extensions_runtime(app.states());
    auto noted = state.engine_noted.lock();
    if (noted && (*noted)->insert(workspace_id).second)
      logf("EXT engine: {} extension(s) kept for ws={}, not run by this browser engine", folders.size(), workspace_id);
    return;
  }
  // The results are dropped: a folder that the profile refuses doesn't hold up the others or the
  // caller.
  for (const auto& f : folders) profile->add(f.string(), [](Result<std::string>) {});
}

// Compares what the profile has loaded with the ids in installed, switches off enabled extensions
// that aren't among them, and logs the full list. Nothing is removed.
void audit_profile(AppHandle& app, const std::string& view_label, const std::string& workspace_id,
                   std::set<std::string> installed) {
  // The outer job merely posts the real work to the main loop, so it can be started by the timer
  // or called directly. The values are copied at each layer because each may run after the
  // previous one has returned.
  auto run = [&app, view_label, workspace_id, installed = std::move(installed)] {
    app.shell().post([&app, view_label, workspace_id, installed] {
      // The view may have been closed during the delay; then the audit is dropped.
      if (!app.shell().find_view(view_label)) return;
      auto profile = workspace_extension_profile(app, workspace_id);
      if (!profile->runs_extensions()) {
        logf("EXTENSIONS ws={} profile unavailable: {}", workspace_id, platform::kExtensionsNotRunNotice);
        return;
      }
      // The profile is captured because the answer can come later, and set_enabled is called on it
      // from there.
      profile->list([profile, workspace_id, installed](Result<std::vector<platform::ProfileExtension>> listed) {
        if (!listed) return;
        const std::vector<platform::ProfileExtension> extensions = std::move(listed).value();
        std::vector<std::string> labels;
        for (const auto& e : extensions) {
          // With an empty installed set, each extension in the profile counts as foreign.
          const bool foreign = installed.empty() || !installed.contains(e.id);
          if (foreign && e.enabled)
            profile->set_enabled(e.id, false, [name = e.name](Result<void> r) {
              logf("EXT foreign '{}' auto-disable {}", name, r ? "ok" : "FAILED");
            });
          // The label shows the state as it was listed: a foreign extension that was just switched
          // off reads "Notes <id> [foreign]", without "(disabled)".
          labels.push_back(e.name + " <" + e.id + ">" + (e.enabled ? "" : " (disabled)") + (foreign ? " [foreign]" : ""));
        }
        std::string joined;
        for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? " | " : "") + labels[i];
        logf("EXTENSIONS ws={} n={} [{}]", workspace_id, labels.size(), joined);
      });
    });
  };
  // If there is no timer state, or the timer doesn't accept the job, the audit runs at once
  // instead of being lost.
  if (auto* health = app.states().try_get<webviews::TabHealthState>())
    if (health->timers.schedule(2000, run)) return;
  run();
}

}  // namespace

// Creates the state on first use and returns the same object afterwards, so callers needn't care
// who comes first.
ExtensionsRuntime& extensions_runtime(commands::StateRegistry& states) {
  if (auto* s = states.try_get<ExtensionsRuntime>()) return *s;
  return states.emplace<ExtensionsRuntime>();
}

// Connects command names and their arguments to the functions above. Those that call wait_for_main
// are registered as Async: waiting for the main loop on the main loop itself would never end.
void register_extensions_module(commands::Dispatcher& d, AppHandle& app) {
  using commands::Application;
  using commands::Arg;
  using commands::command;
  using commands::CommandKind;
  using commands::IdArg;
  using commands::OptArg;
  using commands::params;
  using commands::State;
  extensions_settings(app.states());
  // Called for its effect: the shared state is in place before the first command is added.
  extensions_runtime(app.states());
  // Link jobs run on the dispatcher's thread pool. The dispatcher is captured by reference, so it
  // has to outlive the runner.
  set_extension_link_runner(app, [&d](std::function<void()> job) { asio::post(d.pool(), std::move(job)); });

  d.add(command("list_extensions", CommandKind::Async,
                params(Application{}, State<store::DbState>("db"), IdArg("workspaceId")), list_extensions));
  d.add(command("list_all_extensions", CommandKind::Sync, params(Application{}, State<store::DbState>("db")),
                list_all_extensions));
  // Whether this engine runs the workspace's extensions: the panel says so before any is
  // installed, when no listed row carries the engine's status.
  d.add(command("extensions_run_here", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) -> Result<Json> { return Json(ZV_TRY(engine_runs_extensions(a, ws))); }));
  d.add(command("set_extension_pinned", CommandKind::Sync,
                params(Application{}, State<store::DbState>("db"), IdArg("workspaceId"), Arg<std::string>("extensionId"),
                       Arg<bool>("pinned")),
                set_extension_pinned));
  d.add(command("set_extension_enabled", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("extensionId"), Arg<bool>("enabled")),
                set_extension_enabled));
  d.add(command("remove_extension", CommandKind::Async,
                params(Application{}, State<store::DbState>("db"), IdArg("workspaceId"), Arg<std::string>("extensionId")),
                remove_extension));
  d.add(command("remove_extension_anywhere", CommandKind::Async,
                params(Application{}, State<store::DbState>("db"), IdArg("workspaceId"), Arg<std::string>("extensionId")),
                remove_extension_anywhere));
  d.add(command("dedupe_extensions", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                dedupe_extensions));
  d.add(command("dev_load_unpacked_extension", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("sourceDir")),
                dev_load_unpacked_extension));
  d.add(command("open_extension_popup", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("extensionId"), OptArg<std::string>("title"),
                       OptArg<std::string>("activeUrl")),
                open_extension_popup));
  d.add(command("close_extension_popup", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) {
                  // The label is worked out from the workspace id alone, so closing needs no
                  // record of which extension's popup is open.
                  return post_main(a, [&a, label = popup_window_label(ws)] { close_window_by_label(a, label); });
                }));
  d.add(command("open_extension_options", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("extensionId")), open_extension_options));
  d.add(command("open_extension_page_window", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), Arg<std::string>("url")), open_extension_page_window));
  // "anchor": the button's place in the calling page; the panel opens beside it.
  d.add(command("open_extensions_panel", CommandKind::Async,
                params(Application{}, IdArg("workspaceId"), commands::CallingView{}, OptArg<Json>("anchor")),
                [](AppHandle& a, const std::string& ws, const std::shared_ptr<platform::View>& caller,
                   const std::optional<Json>& anchor) -> Result<void> {
                  // The anchor is read before anything is posted, so an anchor that can't be read
                  // comes back as the command's own error.
                  auto at = ZV_TRY(workspaces::read_panel_anchor(caller, anchor));
                  return post_main(a, [&a, ws, at] {
                    workspaces::open_panel_window(a, workspaces::PanelKind::Extensions, ws, at);
                  });
                }));
  d.add(command("close_extensions_panel", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) {
                  std::string label = "extmgr_" + ws;
                  // The label has to equal the one the panel was opened under: workspace "a1-b2"
                  // gives "extmgr_a1_b2".
                  std::replace(label.begin(), label.end(), '-', '_');
                  return post_main(a, [&a, label] { close_window_by_label(a, label); });
                }));
  d.add(command("extension_add_to_workspaces", CommandKind::Sync,
                params(Application{}, State<store::DbState>("db"), IdArg("sourceWorkspaceId"),
                       Arg<std::string>("extensionId"), Arg<std::vector<std::string>>("targetWorkspaceIds")),
                extension_add_to_workspaces));
  d.add(command("apply_workspace_template", CommandKind::Sync,
                params(Application{}, State<store::DbState>("db"), IdArg("templateId"), IdArg("workspaceId")),
                apply_workspace_template));
  register_store_install(d, app);

  // Start-up seams of the lower layers.
  auto& seams = workspaces::workspace_seams(app.states());
  seams.tidy_extension_installs = [](const fs::path& dir) {
    // Marked folders go first, so the sweep works on what is left.
    purge_marked_extension_dirs(dir);
    sweep_pre_key_extension_installs(dir);
  };
  auto& audit = workspaces::extension_audit_seam(app.states());
  audit.audit = audit_profile;
  audit.load_extensions_into_profile = load_extensions_into_profile;
  tabs::tab_view_hooks(app.states()).open_extension_page_window = [](AppHandle& a, const std::string& ws,
                                                                     const std::string& url) {
    // The hook returns nothing to its caller, so the log is where a failure shows.
    if (auto r = open_extension_page_window(a, ws, url); !r) logf("ext page window: {}", r.error().message);
  };
}

}  // namespace zv::extensions
