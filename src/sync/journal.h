// The change journal of the account database: triggers on every synced table write one
// `sync_outbox` row per changed record, which the push sends and removes.
//
//   sync_state   key → value: cursors, markers and the stored session
//   sync_ctl     the one control row: the applying flag (writes of pulled data are not
//                journalled)
//   sync_outbox  per record: collection, id, the whole-second stamp `updated_at`, the
//                millisecond stamp `stamp_ms`, the record's change number `change_seq`,
//                deleted, and the record's workspace
//   sync_replaced  this computer's versions that lost to newer ones, and those the server
//                only called stale (see replaced.h); never synced
//   sync_refused  the outbox rows the server refused, with the change refused and the
//                reason (see refused.h); never synced
//   sync_base    per record changed here: the copy its change was made from (the row as
//                it stood at its first change; none for a record made here) and the stamp
//                of this computer's latest change of it (see merge.h); never synced
//   sync_set_aside  pulled records that did not fit their tables or could not be written
//                there, as the server sent them, with why and their stamp (see
//                record_fields.h); never synced
//   sync_refused_tried  refused changes sent out again, with what they were refused under,
//                so that the same refusal is told once (see refused.h); never synced
//
// Every journalled change takes a fresh change number for its record, so the push can tell
// "sent as read" from "changed again since", even within the same second. The journal creates no synced
// table: a table whose module is not built yet is passed over (and logged) until the
// opening after its module creates it. Statements name `main."table"`, so a TEMP table of
// the same name (the private tabs are one) can never stand in for a synced one.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/db.h"
#include "store/transaction.h"

namespace zv::sync {

struct SyncedTable {
  std::string_view table;
  std::string_view collection;  // the name in the journal and on the wire
  std::string_view key;         // the column whose value is the record's id
};

// The synced tables in the order triggers are made and tables are walked.
inline constexpr std::array<SyncedTable, 25> SYNCED_TABLES = {{
    {"workspaces", "workspaces", "id"},
    {"tabs", "tabs", "id"},
    {"stickies", "stickies", "id"},
    {"bookmarks", "bookmarks", "id"},
    {"bookmark_folders", "bookmark_folders", "id"},
    {"categories", "categories", "id"},
    {"billing_rates", "billing_rates", "id"},
    {"billing_settings", "billing_settings", "workspace_id"},
    {"expenses", "expenses", "id"},
    {"contacts", "contacts", "id"},
    {"workspace_profile", "workspace_profile", "workspace_id"},
    {"deals", "deals", "id"},
    {"contact_emails", "contact_emails", "id"},
    {"account_prefs", "account_prefs", "key"},
    {"invoices", "invoices", "id"},
    {"invoice_lines", "invoice_lines", "id"},
    {"calendar_entries", "calendar_entries", "id"},
    {"calendar_entry_log", "calendar_entry_log", "id"},
    {"calendar_overrides", "calendar_overrides", "id"},
    {"calendar_projects", "calendar_projects", "id"},
    {"calendar_statuses", "calendar_statuses", "id"},
    {"tags", "tags", "id"},
    {"member_roles", "member_roles", "id"},
    {"roaming_secrets", "roaming_secrets", "id"},
    {"calendar_invite_answers", "calendar_invite_answers", "entry_id"},
}};

// Pulled only: known to the lookup, never journalled.
inline constexpr SyncedTable kPendingWorkspaces = {"pending_workspaces", "pending_workspaces", "id"};

// The synced table of a collection name (exact bytes), `pending_workspaces` included.
std::optional<SyncedTable> synced_table_for_collection(std::string_view collection);

// The SQL expression giving the workspace of a row of `table`, its columns qualified by
// `prefix` ("NEW", "OLD" or a table name); parent tables are named with `schema` ("main."
// outside a trigger, where a TEMP table would otherwise come first).
std::string outbox_workspace_expr(std::string_view table, std::string_view prefix, std::string_view schema = "");

// Whether `main` holds a table of that name (TEMP tables never count).
bool main_table_exists(store::Db& db, std::string_view table);

// When the journal stamped the record's waiting change (ms); none when nothing waits.
std::optional<std::int64_t> outbox_stamp(store::Db& db, std::string_view collection, std::string_view id);

// The schema step: journal tables, the outbox's later columns, the applying flag back to 0
// (an interrupted writer of pulled data is logged), then the triggers of every synced
// table that exists, all rebuilt in one transaction: a failure keeps the previous set and
// is returned. A rebuild also gives the tab rows queued by older triggers, which named no
// workspace, the workspace of their tab while it is still here. Tables not created yet are
// logged and skipped.
Result<void> ensure_sync_schema(store::Db& db);
// (register_sync_schema_steps, in sync/session.h, puts it in the account schema.)

// Journals one change the way the triggers do (fresh change number, both stamps), for the
// writers that journal rows themselves: the derived-workspace repair and the backfill.
Result<void> journal_change(store::Db& db, std::string_view collection, std::string_view id, bool deleted,
                            const std::optional<std::string>& workspace_id);

// Journals again, as live records, the rows whose workspace comes through a parent row and
// whose parent names one. Returns how many rows it journalled; a failing table is logged
// and skipped.
std::uint64_t repair_derived_workspace_rows(store::Db& db);

// The applying flag as stored; none when the control row is missing or unreadable.
std::optional<std::int64_t> applying_flag(store::Db& db);

// Runs fn with the journal silenced: in one savepoint, the applying flag is set, fn runs,
// and the flag goes back to what it was found at, on every way out (fn's error, a failed
// statement, an exception undoes the savepoint too). Every writer of pulled or purged
// data goes through here, so no crash or early return can leave later local edits
// unjournalled.
template <typename F>
auto without_journal(store::Db& db, F&& fn) -> decltype(fn()) {
  struct Undo {
    store::Db& db;
    bool armed = true;
    ~Undo() {
      if (armed) (void)db.exec("ROLLBACK TO zv_change; RELEASE zv_change");
    }
  };
  return store::in_transaction(db, [&]() -> decltype(fn()) {
    auto found = db.query_value<std::int64_t>("SELECT applying FROM main.sync_ctl WHERE id = 1");
    if (!found) return std::unexpected(found.error());
    // A missing control row would let the triggers journal: it is put back, flag set.
    if (auto set = db.execute(
            "INSERT INTO main.sync_ctl(id, applying) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET applying = 1");
        !set)
      return std::unexpected(set.error());
    // An exception out of fn leaves by the savepoint's undo rather than past it.
    Undo undo{db};
    auto result = fn();
    undo.armed = false;
    if (!result) return result;
    if (auto back = db.execute("UPDATE main.sync_ctl SET applying = ?1 WHERE id = 1", found->value_or(0)); !back)
      return std::unexpected(back.error());
    return result;
  });
}

// As without_journal, in a database that has its journal; in one whose journal comes later in
// the set-up (nothing in it is journalled yet), fn runs as it is. For one-off fills of local
// columns that must not reach the server as edits.
template <typename F>
auto without_journal_where_kept(store::Db& db, F&& fn) -> decltype(fn()) {
  auto kept = db.query_value<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_ctl'");
  if (kept && *kept) return without_journal(db, std::forward<F>(fn));
  return fn();
}

}  // namespace zv::sync
