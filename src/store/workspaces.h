// Workspace records in the account database: the `workspaces` table and its companion
// tables, the record the front end sees, the commands' operations (create, read, list,
// edit, archive and restore families, permanent deletion), the sharing flags, the default
// category, the archived team roster and the repair marker of a workspace's profile.
//
// Operations that take a DbState take its lock themselves and fail with
// "poisoned lock: another task failed inside" when it is poisoned; those that take a Db
// run on a connection whose lock the caller already holds.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::store {

inline constexpr std::string_view kDefaultWorkspaceColour = "#534AB7";
inline constexpr std::string_view kUnnamedWorkspaceName = "Unnamed Workspace";
inline constexpr std::string_view kGoogleSearchHomepage = "https://www.google.com/";
inline constexpr std::string_view kFaviconServiceBase = "https://www.google.com";
inline constexpr const char* kNoRowsText = "Query returned no rows";
inline constexpr const char* kUnknownPasswordSharingMode = "Unknown password sharing mode.";
inline constexpr const char* kNameRequired = "Name is required";
// The event every list of workspaces (the home grid, pickers) reloads on.
inline constexpr const char* kWorkspacesChangedEvent = "workspaces-changed";
// The fixed column list read_workspace_row maps, in its order.
inline constexpr std::string_view kWorkspaceColumns =
    "id, name, colour, logo, homepage_url, company_url, search_engine, priority, archived_at, last_opened, "
    "time_today_seconds, parent_id, created_at";

// ---- Records ----------------------------------------------------------------------------

// The argument of create_workspace: a JSON object whose seven members are each absent,
// null or a string (or the same seven values as an array, in this order).
struct CreateWorkspaceInput {
  std::optional<std::string> name;
  std::optional<std::string> colour;
  std::optional<std::string> logo;
  std::optional<std::string> homepage_url;
  std::optional<std::string> company_url;
  std::optional<std::string> parent_id;
  std::optional<std::string> search_engine;
};
void from_json(const Json& j, CreateWorkspaceInput& input);

struct Workspace {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  std::string colour;
  std::optional<std::string> logo;
  std::string homepage_url;
  std::optional<std::string> company_url;
  std::string search_engine;
  bool priority = false;
  std::optional<std::string> archived_at;
  std::optional<std::string> last_opened;
  std::int64_t time_today_seconds = 0;
  std::optional<std::string> created_at;
};
void to_json(Json& j, const Workspace& w);

struct PendingWorkspace {
  std::string id;
  std::string name;
  std::optional<std::string> colour;
  std::optional<std::string> owner_name;
};
void to_json(Json& j, const PendingWorkspace& p);

// ---- Schema -----------------------------------------------------------------------------

// Creates `workspaces` (adding the later columns an older database lacks), its parent
// index, `app_settings`, `pending_workspaces` and `archived_team_roster`, and runs the
// one-time search-engine migration. Safe to repeat; only the creation of `workspaces`
// can fail it.
Result<void> create_workspace_tables(Db& db);
// Fills the workspace place of the account schema sequence.
void register_workspace_schema_steps();

// ---- Text rules -------------------------------------------------------------------------

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);
// `text` with "\", "%" and "_" escaped by a backslash, for a LIKE that declares ESCAPE '\'.
std::string escape_like(std::string_view text);
// Every byte other than ASCII letters, digits and "-._~" as %XX.
std::string percent_encode(std::string_view text);
// The favicon-service address for a company address, or none when it names no host.
std::optional<std::string> favicon_url_for(std::string_view address);
// The lower-cased extension of a file name (1 to 5 ASCII letters or digits, not only
// digits), or none.
std::optional<std::string> file_extension(std::string_view file_name);
// "bing", "duckduckgo", "google" and "ecosia" exactly as given; anything else "default".
std::string settle_search_engine(const std::optional<std::string>& engine);

// ---- Row reading ------------------------------------------------------------------------

// Maps a row of kWorkspaceColumns.
Result<Workspace> read_workspace_row(const Stmt& row);
// The workspace with that id; kNoRowsText when there is none.
Result<Workspace> read_workspace_row(Db& db, std::string_view id);
// The id back when that workspace exists and is not archived; none otherwise (no id, no
// row, a failing query).
std::optional<std::string> workspace_is_live(Db& db, const std::optional<std::string>& id);

// ---- Services of other subsystems -------------------------------------------------------

// What the workspace operations need of subsystems built elsewhere. Their modules fill
// the members during start-up, before the first command runs; an empty member means the
// subsystem is not there, and the step that needs it is skipped with a log line.
struct WorkspaceServices {
  // Time tracking: gives a new sub-workspace copies of its parent's live categories. Runs
  // under the DbState lock the caller holds.
  std::function<Result<void>(Db& db, const std::string& parent_id, const std::string& workspace_id)>
      copy_workspace_categories;
  // Teams: shares a sub-workspace with its parent's team. Blocking; called on a worker.
  std::function<Result<void>(commands::AppHandle& app, const std::string& parent_id, const std::string& sub_id)>
      team_share_sub;
  // Roaming secrets: forgets the workspace's roamed external-calendar link. Runs inside the
  // permanent deletion's transaction; a failure there undoes the whole deletion.
  std::function<Result<void>(Db& db, const std::string& workspace_id)> forget_roamed_link;
  // Workspaces: closes the workspace's windows, resets its profile's caches and reopens it.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id)> request_workspace_repair;
  // Workspaces: what shows a workspace's name outside its pages (its window's title) reads it
  // again, after a rename here or a pulled one. Any thread.
  std::function<void(commands::AppHandle& app)> names_changed;
};
// The registered WorkspaceServices, registering an empty one first when there is none
// (start-up only: registration is not meant to race).
WorkspaceServices& workspace_services(commands::StateRegistry& states);

// ---- Workspace records ------------------------------------------------------------------

struct CreatedWorkspace {
  Workspace workspace;
  // The parent's auto-share flag was on: the new sub-workspace is to be shared with the
  // parent's team.
  bool share_with_parent_team = false;
};
// Settles the fields, inserts the row, copies the parent's categories and reads the row
// back. A failed read-back leaves the inserted row in place.
Result<CreatedWorkspace> create_workspace(DbState& state, const CreateWorkspaceInput& input,
                                          const WorkspaceServices* services);
Result<Workspace> get_workspace(DbState& state, std::string_view id);
// Every row, archived ones included: priority first, then by name (ASCII case folded).
Result<std::vector<Workspace>> list_workspaces(DbState& state);

struct WorkspaceProps {
  std::string id;
  std::string name;
  std::string colour;
  std::optional<std::string> logo;
  std::string homepage_url;
  std::optional<std::string> company_url;
  std::optional<std::string> search_engine;
};
Result<void> update_workspace_props(DbState& state, const WorkspaceProps& props);
Result<void> rename_workspace(DbState& state, std::string_view id, std::string_view name);
// Archives the workspace and its live sub-workspaces with one stamp.
Result<void> archive_workspace(DbState& state, std::string_view id);
// Restores the workspace and the sub-workspaces archived within 5 seconds of it.
Result<void> unarchive_workspace(DbState& state, std::string_view id);
// Removes the workspace and its direct sub-workspaces from every table keyed by workspace
// id, with their settings, in one transaction: the whole family goes or nothing does.
Result<void> delete_workspace_data(DbState& state, std::string_view id, const WorkspaceServices* services);
Result<std::vector<PendingWorkspace>> list_pending_workspaces(DbState& state);

// ---- Sharing flags and default category -------------------------------------------------

// True only when the parent's row holds 1; every failure, a poisoned lock included, reads
// as false.
bool parent_auto_shares(DbState& state, std::string_view parent_id);
Result<bool> read_auto_share_subs(DbState& state, std::string_view id);
Result<void> write_auto_share_subs(DbState& state, std::string_view id, bool enabled);
// "all" only when the row holds exactly "all"; any other value, no row and a failed read
// give "approve", so that a doubtful mode never shares every password.
std::string password_sharing_mode(Db& db, std::string_view id);
Result<std::string> read_password_sharing(DbState& state, std::string_view id);
Result<void> set_workspace_password_sharing(DbState& state, std::string_view id, std::string_view mode);
// The workspace's default category: the account preference "default_task." + id when it
// exists (empty: none), else the local row. Never fails.
std::optional<std::string> get_account_pref(Db& db, std::string_view workspace_id);
Result<std::optional<std::string>> get_default_category(DbState& state, std::string_view workspace_id);
Result<void> set_default_category(DbState& state, std::string_view workspace_id,
                                  const std::optional<std::string>& category_id,
                                  const Clock& clock = RealClock::instance());
// Copies local default categories into account preferences that do not exist yet; the
// number created, 0 also on failure.
std::int64_t copy_default_categories_to_prefs(Db& db, const Clock& clock = RealClock::instance());

// The direct children of a workspace (archived ones too), in the order the table gives
// them; a read that cannot start gives none, rows that cannot be read are skipped. The
// caller holds the lock.
std::vector<std::string> direct_child_workspace_ids(Db& db, std::string_view parent_id);

// ---- Archived team roster ---------------------------------------------------------------

Result<std::optional<std::string>> get_archived_roster(DbState& state, std::string_view workspace_id);
Result<void> set_archived_roster(DbState& state, std::string_view workspace_id, std::string_view roster_json);
Result<void> clear_archived_roster(DbState& state, std::string_view workspace_id);

// ---- Repair requests --------------------------------------------------------------------

// Writes "1" to data_dir/workspaces/{id}/repair.pending when the id is a safe folder name
// and that profile folder exists; creates no folder. True when written (and logged).
bool write_repair_sentinel(const std::filesystem::path& data_dir, std::string_view workspace_id);
void write_repair_sentinel(commands::AppHandle& app, std::string_view workspace_id);
// The body of repair_workspace_now: never fails.
void repair_workspace_from_settings(commands::AppHandle& app, std::string_view workspace_id);

}  // namespace zv::store
