#include "workspaces/nesting.h"

#include <vector>

#include "commands/app_handle.h"
#include "core/json.h"
#include "core/log.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "workspaces/copy_dir.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// One extension folder of the parent and its copy in the nested workspace.
struct CopiedExtension {
  fs::path from;
  fs::path to;
  std::optional<std::string> from_id;
  std::optional<std::string> to_id;
};

// The account's default workspace is stored either as the plain id or as a JSON string;
// both forms are recognised, so that neither slips through.
bool is_default_workspace(store::Db& db, const std::string& workspace_id) {
  const auto stored = store::account_pref_value(db, "org_workspace_id");
  if (!stored || stored->empty()) return false;
  if (*stored == workspace_id) return true;
  const Json parsed = Json::parse(*stored, nullptr, false);
  return parsed.is_string() && parsed.get<std::string>() == workspace_id;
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

void copy_file_if_absent(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) return;
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, ec);
}

// Copies the parent's unpacked extensions that the workspace does not have yet, and
// lists every parent folder that has a folder of the same name in the workspace now.
std::vector<CopiedExtension> copy_parent_extensions(commands::AppHandle& app, const std::string& parent_id,
                                                    const std::string& workspace_id) {
  std::vector<CopiedExtension> pairs;
  const auto from_dir = workspace_extensions_dir(app, parent_id);
  const auto to_dir = workspace_extensions_dir(app, workspace_id);
  if (!from_dir || !to_dir) return pairs;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*from_dir, ec))) return pairs;
  fs::create_directories(*to_dir, ec);
  fs::directory_iterator it(*from_dir, ec);
  if (ec) return pairs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path folder = it->path();
    const std::string name = folder.filename().string();
    if (name.empty() || name.front() == '_') continue;  // bookkeeping folders ("_meta", "_staging", ...)
    // A link is never taken for an extension folder: it could lead anywhere.
    if (!fs::is_directory(it->symlink_status(ec))) continue;
    const fs::path target = *to_dir / name;
    const bool had_it = fs::exists(fs::symlink_status(target, ec));
    if (!had_it) {
      if (auto copied = copy_dir_all(folder, target); !copied)
        logf("nest: copying extension {} failed - {}", name, copied.error().message);
    }
    if (!fs::exists(fs::symlink_status(target, ec))) continue;
    CopiedExtension pair{folder, target, extension_id_of(folder), extension_id_of(target)};
    if (!had_it) {
      // Metadata files are named after the folder by older installs and after the
      // extension id by newer ones: both are carried over, neither overwrites.
      copy_file_if_absent(*from_dir / "_meta" / (name + ".json"), *to_dir / "_meta" / (name + ".json"));
      if (pair.from_id && pair.to_id)
        copy_file_if_absent(*from_dir / "_meta" / (*pair.from_id + ".json"), *to_dir / "_meta" / (*pair.to_id + ".json"));
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace

Result<void> nest_workspace(commands::AppHandle& app, store::DbState& state, const std::string& workspace_id,
                            const std::optional<std::string>& parent_id) {
  {
    auto db = ZV_TRY(state.lock("workspaces: nest_workspace"));
    if (parent_id) {
      if (*parent_id == workspace_id) return fail(kCannotContainItself);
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
    for (const auto& pair : pairs) {
      if (!pair.from_id || !pair.to_id) continue;
      auto pinned = db->query_value<std::int64_t>(
          "SELECT COUNT(*) FROM extension_pins WHERE workspace_id = ?1 AND extension_id = ?2", *parent_id,
          *pair.from_id);
      if (!pinned || pinned->value_or(0) <= 0) continue;
      (void)db->execute("INSERT OR IGNORE INTO extension_pins (workspace_id, extension_id) VALUES (?1, ?2)",
                        workspace_id, *pair.to_id);
      logf("nest: pin inherited {} -> {} ({})", *pair.from_id, *pair.to_id, pair.to.filename().string());
    }
  }
  app.emit(kWorkspacesChangedEvent, Json(nullptr));
  return {};
}

}  // namespace zv::workspaces
