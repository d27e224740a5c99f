/*
 * Records what is worth knowing of a workspace while its rows still exist, and later hands the
 * lost ones to a hook and words the notice for the user. The order matters: read_lost_workspace
 * has to run before the rows are deleted, because the hook runs afterwards. The hook lives in the
 * app's shared states, and without it nothing is told.
 */
#include "sync/workspace_loss.h"

#include "core/log.h"
#include "sync/journal.h"
#include "sync/replaced.h"

namespace zv::sync {

std::optional<LostWorkspace> read_lost_workspace(store::Db& db, std::string_view id) {
  if (!main_table_exists(db, "workspaces")) return std::nullopt;
  auto name = db.query_value<std::string>("SELECT name FROM main.workspaces WHERE id = ?1", id);
  // A failed query and an absent row end the same way here: no workspace to report.
  if (!name || !*name) return std::nullopt;
  LostWorkspace out{std::string(id), std::move(**name), {}};
  auto st = db.prepare_cached("SELECT id FROM main.workspaces WHERE parent_id = ?1");
  // From here on a failure costs only sub-workspaces: the result keeps its name and the ids read
  // so far.
  if (!st || !st->bind(1, id)) return out;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!st->is_null(0)) out.subs.push_back(st->text(0));
  }
  return out;
}

WorkspaceLossHooks& workspace_loss_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<WorkspaceLossHooks>()) return *h;
  return states.emplace<WorkspaceLossHooks>();
}

void tell_workspaces_lost(commands::AppHandle& app, const std::vector<LostWorkspace>& lost) {
  if (lost.empty()) return;
  const auto* hooks = app.states().try_get<WorkspaceLossHooks>();
  if (!hooks || !hooks->lost) return;
  for (const auto& w : lost) logf("sync: workspace {} left this computer - closing what showed it", w.id);
  hooks->lost(app, lost);
}

std::string lost_access_text(const std::vector<LostWorkspace>& lost) {
  std::vector<std::string> names;
  for (const auto& w : lost) names.push_back(w.name);
  std::string text = "You no longer have access to " + joined_words(names) + ".";
  for (const auto& w : lost)
    if (w.kept_file)
      text += " This computer's changes to " + w.name +
              " that were not yet sent are kept in Settings \u203a Kept changes, which saves them to a file of your "
              "choice, and puts them back if the workspace returns.";
  return text;
}

}  // namespace zv::sync
