#include "workspaces/nesting.h"

#include <vector>

#include "commands/app_handle.h"
#include "core/json.h"
#include "core/log.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "workspaces/extension_copy.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// One extension folder of the parent and its copy in the nested workspace.
struct CopiedExtension {
  fs::path from;
  fs::path to;
};

// The account's default workspace is stored either as the plain id or as a JSON string;
// both forms are recognised, so that neither slips through.
bool is_default_workspace(store::Db& db, const std::string& workspace_id) {
  const auto stored = store::org_workspace_id(db);
  return stored && *stored == workspace_id;
}

Result<void> check_nesting(store::Db& db, const std::string& workspace_id, const std::string& parent_id) {
  if (is_default_workspace(db, workspace_id)) return fail(kDefaultStaysTopLevel);
  auto stmt = ZV_TRY(db.prepare_cached("SELECT parent_id FROM workspaces WHERE id = ?1"));
  ZV_CHECK(stmt.bind(1, parent_id));
  if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
  if (!stmt.is_null(0)) return fail(kParentIsSub);
  const auto live_subs = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL", workspace_id));
  if (live_subs.value_or(0) >= 1) return fail(kHasOwnSubs);
  return {};
}

// Copies the parent's store extensions that the workspace does not hold yet (by id), and
// lists every parent folder with the workspace's folder of the same extension.
std::vector<CopiedExtension> copy_parent_extensions(commands::AppHandle& app, const std::string& parent_id,
                                                    const std::string& workspace_id) {
  std::vector<CopiedExtension> pairs;
  const auto from_dir = workspace_extensions_dir(app, parent_id);
  const auto to_dir = workspace_extensions_dir(app, workspace_id);
  if (!from_dir || !to_dir) return pairs;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*from_dir, ec))) return pairs;
  std::vector<fs::path> sources;
  for (fs::directory_iterator it(*from_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A link is never taken for an extension folder: it could lead anywhere.
    if (!fs::is_directory(it->symlink_status(ec)) || !it->path().filename().string().starts_with("store_")) continue;
    sources.push_back(it->path());
  }
  for (const auto& folder : sources) {
    const auto result = copy_extension_folder(*from_dir, folder, *to_dir);
    if (result.outcome == CopyOutcome::Failed) {
      logf("nest: copying extension {} failed - {}", folder.filename().string(), result.error);
      continue;
    }
    pairs.push_back({folder, result.folder});
  }
  return pairs;
}

// The team's rules, from the role last read for each workspace.
Result<void> check_team_roles(commands::AppHandle& app, const std::string& workspace_id,
                              const std::optional<std::string>& parent_id) {
  const auto* seams = app.states().try_get<WorkspaceSeams>();
  auto role_of = [&](const std::string& id) -> std::optional<std::string> {
    if (!seams || !seams->team_role) return std::nullopt;
    return seams->team_role(app, id);
  };
  const auto role = role_of(workspace_id);
  if (!parent_id) {
    if (role && *role != "owner" && *role != "admin") return fail(kUnnestOwnerOrAdmin);
    return {};
  }
  if (role && *role != "owner") return fail(kOnlyOwnerFilesAway);
  if (const auto target = role_of(*parent_id); target && *target != "owner") return fail(kNestIntoOwnOnly);
  return {};
}

}  // namespace

Result<void> nest_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id,
                            const std::optional<std::string>& parent_id) {
  if (parent_id && *parent_id == workspace_id) return fail(kCannotContainItself);
  ZV_CHECK(check_team_roles(app, workspace_id, parent_id));
  {
    auto db = ZV_TRY(state.lock("workspaces: nest_workspace"));
    if (parent_id) {
      ZV_CHECK(check_nesting(*db, workspace_id, *parent_id));
    }
    ZV_CHECK(db->execute("UPDATE workspaces SET parent_id = ?2 WHERE id = ?1", workspace_id, parent_id));
    if (parent_id) {
      (void)db->execute(
          "UPDATE workspaces SET search_engine = (SELECT search_engine FROM workspaces WHERE id = ?2) WHERE id = ?1",
          workspace_id, *parent_id);
    }
  }
  if (parent_id) {
    // The folders are copied without the database lock: other commands go on meanwhile.
    const auto pairs = copy_parent_extensions(app, *parent_id, workspace_id);
    auto db = ZV_TRY(state.lock("workspaces: nest_workspace pins"));
    for (const auto& pair : pairs)
      if (copy_extension_pin(*db, *parent_id, pair.from, workspace_id, pair.to))
        logf("nest: pin inherited {} -> {} ({})", pair.from.filename().string(), pair.to.filename().string(),
             extension_id_of(pair.to).value_or("?"));
  }
  app.emit(kWorkspacesChangedEvent, Json(nullptr));
  return {};
}

}  // namespace zv::workspaces
