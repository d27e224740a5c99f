// Changes made on this computer that lost to a newer change of the same record from
// another computer: the server answered "stale" to their push, or a pull brought a newer
// copy while they were still waiting in the outbox. The later edit still wins; the user is
// told, once per push, pull or round, in one alert (grouped when several) and one log line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::sync {

struct ReplacedChange {
  std::string collection;
  std::string id;
  // What the alert calls the record: its name or title, or a noun ("a contact") when it
  // has none, is a deletion, or its kind is never named (secrets, e-mails).
  std::string label;
  std::optional<std::string> workspace_id;
  // How it was found, for the log: "stale on push" or "newer copy pulled".
  std::string how;
  // This computer's version as it was sent or waiting; none for a deletion.
  std::optional<Json> mine;
  // The fields (columns, in the version's order) where this version differs from the one
  // that replaced it; filled when the version is kept.
  std::vector<std::string> fields;
};

// Collected over one push, one pull or one round; a record is kept once.
class ReplacedChanges {
 public:
  void add(ReplacedChange change);
  bool empty() const { return changes_.empty(); }
  const std::vector<ReplacedChange>& changes() const { return changes_; }
  std::vector<ReplacedChange> take();
  // Forgets the workspace's record and every change inside it: a workspace that left this
  // computer is told of once, as gone.
  void drop_workspace(std::string_view workspace_id);

 private:
  std::vector<ReplacedChange> changes_;
};

inline constexpr const char* kReplacedAlertTitle = "Sync";

// The record's label from its columns (a pushed payload or the local row); none gives
// the kind's noun.
std::string replaced_label(std::string_view collection, const Json* record);

// The alert's text: one record by its label; several by up to three labels and how many
// more. Records whose version was kept add which of its fields it had (names, never
// values) and that "Keep mine" sends it again.
std::string replaced_alert_text(const std::vector<ReplacedChange>& changes);

// One record's notice, for every kind of synced record: the record by its label and the
// fields this computer's version had (names, never values), then where that version is
// now: "Your version of {fields} is {kept}." (or "Your version is {kept}." without fields).
// Most records keep it for "Keep mine" (kKeptMineText); a kind with a rule of its own
// says its own place.
inline constexpr const char* kKeptMineText = "kept on this computer: \"Keep mine\" on Home sends it again";
std::string replaced_record_text(std::string_view label, const std::vector<std::string>& fields,
                                 std::string_view kept);

// ---- the losing versions, kept on this computer ----------------------------------------------
// Each lost version is kept in the account database (`sync_replaced`, never synced, sealed
// with the database) with the version that replaced it, and offered back for 30 days or
// until the record changes again, whichever comes first. "Keep mine" writes it again as a
// new change of this computer, which the next push sends and, being later, wins.
inline constexpr std::int64_t kKeptVersionMs = 30LL * 24 * 60 * 60 * 1000;

// The field names shown for columns ("phone", "due date"); bookkeeping columns have none.
std::optional<std::string> field_words(std::string_view column);
// The shown names of the fields where `mine` differs from `theirs`; with no `theirs`
// (null), every field of `mine` that holds something. In the order of `order` (the
// table's columns), any others after them by name.
std::vector<std::string> differing_fields(const Json& mine, const Json& theirs,
                                          const std::vector<std::string>& order = {});

// Keeps the versions of the changes that have one, each against the record as it stands
// now, and fills their `fields`. A version the record still equals (the newer copy has not
// arrived yet) is kept without fields until it does.
void keep_replaced_versions(store::Db& db, std::vector<ReplacedChange>& changes, std::int64_t now_ms);

struct KeptVersion {
  std::string collection;
  std::string id;
  std::string label;
  std::optional<std::string> workspace_id;
  std::vector<std::string> fields;  // shown names
  std::int64_t replaced_at_ms = 0;
};
// The versions still offered, newest first; the expired and those whose record changed
// again since are dropped here.
Result<std::vector<KeptVersion>> kept_versions(store::Db& db, std::int64_t now_ms);
// Writes the kept version again as a new local change and forgets it. Fails with
// kNoLongerKeptText when it is not offered any more.
inline constexpr const char* kNoLongerKeptText =
    "That version is no longer kept: the record changed again since, or 30 days went by.";
Result<void> keep_mine(store::Db& db, std::string_view collection, std::string_view id, std::int64_t now_ms);

// sync_replaced_list, sync_keep_mine {collection, id} and sync_replaced_dismiss {collection, id}.
void register_replaced_commands(commands::Dispatcher& d);

// Logs the collected changes in one line and raises one alert (held during focus
// silence), then empties the collector. `alert` false logs only (a round whose account
// is gone). Call without holding the database lock.
void announce_replaced(commands::AppHandle& app, ReplacedChanges& changes, bool alert = true);

}  // namespace zv::sync
