/*
 * Clears billed marks that invoices left on time segments of other workspaces, as a pass that a
 * stored setting keeps from repeating. It reads the invoices and their workspace families under
 * the database lock, releases it, has the time journal lift the marks, then locks again to record
 * completion.
 */
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "invoicing/finalise.h"
#include "invoicing/overdue.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"

namespace zv::invoicing {

void lift_foreign_invoice_stamps(commands::AppHandle& app) {
  auto* state = app.states().try_get<store::DbState>();
  // Leaving here does not write the setting, so a later call can still do the repair.
  if (!state || !app.states().try_get<timetrack::TimerState>()) return;
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
  {
    auto db = state->lock("invoicing: foreign stamp repair");
    if (!db) return;
    if (store::get_app_setting(**db, "inv_stamp_heal_v1")) return;
    auto stmt = (*db)->prepare_cached("SELECT id, ws_id FROM invoices");
    if (!stmt) return;
    std::vector<std::pair<std::string, std::string>> rows;
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      auto pair = store::columns<std::string, std::string>(*stmt);
      // An unreadable row is skipped without ending the pass.
      if (!pair) continue;
      rows.emplace_back(std::move(std::get<0>(*pair)), std::move(std::get<1>(*pair)));
    }
    // The read is finished before child_workspace_ids uses the same connection.
    stmt->reset();
    for (auto& [id, ws] : rows) pairs.emplace_back(std::move(id), child_workspace_ids(**db, ws));
  }
  // With no invoices the setting stays unwritten, and the next call looks again.
  if (pairs.empty()) return;
  std::int64_t total = 0;
  for (const auto& [id, family] : pairs)
    if (auto lifted = timetrack::timer_lift_foreign_stamps(app, id, family)) total += *lifted;
  if (auto db = state->lock("invoicing: foreign stamp repair"); db)
    (void)(*db)->execute(
        "INSERT INTO app_settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        "inv_stamp_heal_v1");
  if (total > 0)
    logf("INV-STAMP: {} time segment(s) had been marked as billed by an invoice of another Workspace - lifted, that "
         "time is invoiceable again",
         total);
}

}  // namespace zv::invoicing
