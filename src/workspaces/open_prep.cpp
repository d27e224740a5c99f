/*
 * Gets a workspace ready to open: folders first, then, under one database lock, stored addresses,
 * tabs and window geometry. A folder that can't be created, a lock that can't be taken or a
 * failing tabs seam fails the whole call. Cleaning and geometry skip their errors or fall back to
 * defaults, so damaged stored data doesn't keep a workspace from opening. Both database functions
 * take a Db the caller has already locked, which lets them share that lock.
 */
#include "workspaces/open_prep.h"

#include <limits>
#include <vector>

#include "commands/app_handle.h"
#include "core/log.h"
#include "store/private_files.h"
#include "store/row.h"
#include "workspaces/signin_params.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// A failed query and a missing row both count as "no table".
bool tabs_table_exists(store::Db& db) {
  auto n = db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'tabs'");
  return n && *n && **n > 0;
}

// The rows of `table` whose address may carry a sign-in parameter; none when the query
// fails.
std::vector<std::pair<std::string, std::string>> candidate_rows(store::Db& db, std::string_view table,
                                                                std::string_view workspace_id) {
  // Rows are collected before the caller updates any, so no SELECT is being stepped through while
  // its table changes.
  std::vector<std::pair<std::string, std::string>> rows;
  // A coarse filter: in LIKE "_" stands for any one character, so "loginXhint=" matches too, and
  // strip_signin_params decides. The table name can't be bound as a parameter and is put into the
  // text.
  const std::string sql = fmt::format(
      "SELECT id, url FROM {} WHERE workspace_id = ?1 AND (url LIKE '%login_hint=%' OR url LIKE '%sso_reload=%' "
      "OR url LIKE '%session_state=%' OR url LIKE '%sso_nonce=%' OR url LIKE '%id_token_hint=%')",
      table);
  auto stmt = db.prepare_cached(sql);
  if (!stmt || !stmt->bind(1, workspace_id)) return rows;
  for (;;) {
    auto row = stmt->step();
    // An error midway drops the rows already read, while the normal end returns them.
    if (!row) return {};
    if (!*row) return rows;
    rows.emplace_back(stmt->text(0), stmt->text(1));
  }
}

// `bad` is set but never cleared, so one flag serves several calls. NULL is a valid "not stored"
// and leaves it alone; 4294967296 sets it instead of being cut down to 0.
std::optional<std::int32_t> int32_column(const store::Stmt& row, int col, bool& bad) {
  const auto v = store::column<std::optional<std::int64_t>>(row, col);
  if (!v || (*v && (**v < std::numeric_limits<std::int32_t>::min() || **v > std::numeric_limits<std::int32_t>::max()))) {
    bad = true;
    return std::nullopt;
  }
  if (!*v) return std::nullopt;
  return static_cast<std::int32_t>(**v);
}

}  // namespace

StoredWindowGeometry read_workspace_window_geometry(store::Db& db, std::string_view workspace_id) {
  auto stmt = db.prepare_cached("SELECT win_x, win_y, win_w, win_h, win_maximized FROM workspaces WHERE id = ?1");
  if (!stmt || !stmt->bind(1, workspace_id)) return {};
  auto row = stmt->step();
  if (!row || !*row) return {};
  bool bad = false;
  StoredWindowGeometry g;
  g.x = int32_column(*stmt, 0, bad);
  g.y = int32_column(*stmt, 1, bad);
  g.w = int32_column(*stmt, 2, bad);
  g.h = int32_column(*stmt, 3, bad);
  const auto maximized = store::column<bool>(*stmt, 4);
  if (!maximized) bad = true;
  // One unusable column discards the good ones too, so a window never gets a mix of stored and
  // missing values from a damaged row.
  if (bad) return {};
  g.maximized = *maximized;
  return g;
}

int clean_stored_pages(store::Db& db, std::string_view workspace_id) {
  // The tabs table belongs to the tabs subsystem: without it there are no stored tabs.
  const bool has_tabs = tabs_table_exists(db);
  if (has_tabs) {
    (void)db.execute(
        "DELETE FROM tabs WHERE workspace_id = ?1 AND (url LIKE 'chrome-search://%' OR url LIKE 'chrome://%' "
        "OR url LIKE 'edge://%')",
        workspace_id);
  }
  int rewritten = 0;
  for (const std::string_view table : {std::string_view("tabs"), std::string_view("stickies")}) {
    if (table == "tabs" && !has_tabs) continue;
    for (const auto& [id, url] : candidate_rows(db, table, workspace_id)) {
      const std::string cleaned = strip_signin_params(url);
      // Rows that merely resembled a match are neither written, logged nor counted.
      if (cleaned == url) continue;
      (void)db.execute(fmt::format("UPDATE {} SET url = ?1 WHERE id = ?2", table), cleaned, id);
      logf("open {}: stripped volatile auth params from {} row {}", workspace_id, table, id);
      ++rewritten;
    }
  }
  return rewritten;
}

Result<PreparedWorkspace> prepare_workspace_profile(commands::AppHandle& app, store::DbState& state,
                                                    const std::string& workspace_id,
                                                    const std::string& homepage_url) {
  PreparedWorkspace prepared;
  // An id that gives no valid profile path, such as "../escape", ends here before any folder is
  // made.
  prepared.paths = ZV_TRY(workspace_profile_dir(app, workspace_id));
  for (const auto& dir : {prepared.paths.profile_dir, prepared.paths.extensions_dir, prepared.paths.engine_data_dir,
                          prepared.paths.engine_cache_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("{}: {}", dir.string(), ec.message());
  }
  // The profile is the user's alone: the engine writes its files and its cache (which keeps
  // whole addresses) as others could read them.
  std::error_code ec;
  fs::permissions(prepared.paths.profile_dir.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  fs::permissions(prepared.paths.profile_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  store::make_private_tree(prepared.paths.profile_dir);
  // The seams and each function in them may be unset; the step is then left out.
  const auto* seams = app.states().try_get<WorkspaceSeams>();
  if (seams && seams->tidy_extension_installs) seams->tidy_extension_installs(prepared.paths.extensions_dir);

  auto db = ZV_TRY(state.lock("workspaces: prepare profile"));
  // Goes before the tabs step, which then sees the stored tabs without the deleted pages.
  clean_stored_pages(*db, workspace_id);
  if (seams && seams->ensure_workspace_tabs) {
    prepared.active_tab = ZV_TRY(seams->ensure_workspace_tabs(*db, workspace_id, homepage_url));
  }
  prepared.geometry = read_workspace_window_geometry(*db, workspace_id);
  return prepared;
}

}  // namespace zv::workspaces
