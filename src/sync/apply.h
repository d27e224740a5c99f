// Writing pulled records into the account database, and taking records away from this
// computer only (purges and removals). Every writer here runs inside `without_journal`:
// nothing it writes or deletes is journalled, and a failure undoes its whole step.
//
// Records taken away take their outbox rows with them: a pending local edit of a record
// that is purged must not go out later as a deletion (or as zeroed money) of team data.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/merge.h"
#include "sync/recovery.h"
#include "sync/replaced.h"
#include "sync/wire.h"

namespace zv::sync {

// The conflict test: true when the outbox holds a change of the record that the pulled
// one must not overwrite: its stamp (milliseconds; older rows: their second × 1000) is at
// least `stamp`, or the pulled change carries no stamp. A failed lookup answers false.
bool pending_change_stamp(store::Db& db, std::string_view collection, std::string_view id,
                          std::optional<std::int64_t> stamp);

// Upserts one pulled live record: only members that are columns of the table (exact
// names; calendar entries never take "prov_*"), values always bound. Imported calendar
// entries and those whose provider copy has guests are stored "synced". A billing-rate band
// meeting a local band of the same cell under another id: the newer stays (the pulled one
// on equal stamps), the twin's deletion and the upsert undone together on failure. A
// payload that is not an object writes nothing.
Result<void> apply_remote_row(store::Db& db, std::string_view table, std::string_view key_column,
                              const Json& payload);

// The calendar entry a merge of two copies of one provider event (while pulled records were
// applied) dropped `id` for, following merges after it; none when no merge of this process
// dropped it. Only the latest merges are remembered: a screen may still show a copy merged
// away moments ago, and what the user does to it belongs to the entry that stays.
std::optional<std::string> calendar_entry_merged_into(std::string_view id);

// Deletes the workspace's rows of the tables (those with a `workspace_id` column; calendar
// overrides and project statuses through their parents, first). Returns the rows deleted;
// a failure is logged and leaves everything as it was (0).
std::uint64_t purge_workspace_rows(store::Db& db, std::string_view workspace_id,
                                   const std::vector<std::string_view>& tables);
// The same, with the database's error (undone whole) for callers that must not go on past it.
Result<std::uint64_t> purge_workspace_rows_or_fail(store::Db& db, std::string_view workspace_id,
                                                   const std::vector<std::string_view>& tables);

// What a purge of the tables takes: per table present (children first), the condition on
// its rows, ?1 the workspace id.
struct RowSelection {
  std::string table;
  std::string where;
};
std::vector<RowSelection> workspace_row_selections(store::Db& db, const std::vector<std::string_view>& tables);

// Removes a workspace and its direct sub-workspaces from this computer: their rows of
// every synced table with a `workspace_id` column (children through their parents),
// their pending outbox rows, then the workspace rows. Invoices stay: they are the user's
// own. One transaction; returns the rows deleted.
Result<std::uint64_t> remove_workspace_locally(store::Db& db, std::string_view workspace_id);

// Deletes the table's rows that `where` selects (?1 the argument) and their outbox rows, without
// the journal and without reaching a linked provider calendar. Returns the rows deleted.
Result<std::uint64_t> remove_records_locally(store::Db& db, std::string_view table, const std::string& where,
                                             std::string_view arg);

// Collections met that this build has no table for, remembered (at most 64) so each is
// logged once per process, by the pull and the workspace backfill alike.
inline constexpr std::size_t kIgnoredCollectionsKept = 64;

struct LiveRecord {
  std::string id;
  std::optional<Json> payload;  // none for a deletion
};

// A draft edit of an invoice (its row, its lines) that was waiting here when a copy issued
// on another computer came: taken out of the invoice and the outbox, to be kept for the user.
struct IssuedOverDraft {
  std::string invoice_id;
  std::string number;  // as issued; empty when the copy has none
  std::string workspace_id;
  std::string workspace_name;
  std::vector<UnsentRecord> records;
  // The lines left here do not make up the issued subtotal: a line the draft edited (and
  // took out) was on the server, whose copy only a pull from the start brings back.
  bool lines_short = false;
};

// The notice of one: "{number} was issued on your other computer; the changes you made here
// are kept in Kept changes" (the invoice by its number; "An invoice" without one).
std::string issued_over_draft_text(std::string_view number, bool kept = true);

// What one applied page hands on once the database lock is let go.
struct PageOutcome {
  std::vector<LiveRecord> live;                          // "time_segments_live", page order
  std::vector<std::pair<std::string, bool>> roaming;     // "roaming_secrets": id, deleted
  std::uint64_t rate_rows = 0;                           // live "billing_rates" changes
  // Changes of this computer that a newer pulled copy replaced, whole or (merged with it)
  // in the fields both changed: to be kept for the user and told.
  std::vector<ReplacedChange> replaced;
  std::vector<IssuedOverDraft> issued;
  // What a kind's guard tells of copies it would not write.
  std::vector<GuardNotice> told;
};

struct PageApply {
  // The backfill's words in its log lines, and the one workspace it fetches: a change whose
  // payload names another workspace is skipped.
  bool backfill = false;
  std::optional<std::string> workspace_id;
  // The pull's cursor, stored with the page.
  std::optional<std::int64_t> cursor;
};

// Applies a page in one transaction without journal (a kind's own guard first, then the
// merge of a copy that meets a change of this computer (merge.h), else the conflict rule
// per change). Every copy is written or set aside (write_or_set_aside, record_fields.h); the
// cursor is stored with the page, so it moves only past what was. A failed begin or commit,
// or a failure of the database itself, leaves nothing of the page and fails.
Result<PageOutcome> apply_page(store::Db& db, const PullResp& page, const PageApply& how);

}  // namespace zv::sync
