// Changes made on this computer that lost to a newer change of the same record from
// another computer: a pull brought a newer copy while they were still waiting in the
// outbox, or after the server answered "stale" to their push. A "stale" answer alone is a
// claim, not a fact: it is kept without a word until a pull brings the newer copy, and
// dropped when the record changes here first. The later edit still wins; the user is told,
// once per pull or round, in one alert (grouped when several) and one log line.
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
  // The fields (shown names, in the form's order) where this version differs from the one
  // that replaced it; filled when the version is kept.
  std::vector<std::string> fields;
  // The record as the pull left it (null when the newer change deleted it); none while the
  // newer copy has not come.
  std::optional<Json> theirs;
  // For a claim, when this computer's version was made (milliseconds); for a version kept,
  // the stamp of the latest copy it lost to, which "Keep mine" must outdo.
  std::optional<std::int64_t> stamp;
  // The version that stands is this computer's own newer one (a change put back from kept
  // changes met it), not another computer's.
  bool newer_here = false;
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

// "a", "a and b", "a, b and c": words of a notice joined as a sentence lists them.
std::string joined_words(const std::vector<std::string>& words);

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
// The same for a change put back from kept changes that met a newer change of the record
// made on this computer.
std::string put_back_met_here_text(std::string_view label, const std::vector<std::string>& fields,
                                   std::string_view kept);

// ---- the losing versions, kept on this computer ----------------------------------------------
// Each lost version is kept in the account database (`sync_replaced`, never synced, sealed
// with the database) with the copy it is offered against, and offered back for 30 days
// until the user chooses; a later change of the record moves what it is offered against.
// "Keep mine" writes the fields it lost again, over the record as it is then, as a new
// change of this computer, which the next push sends and, being later, wins.
inline constexpr std::int64_t kKeptVersionMs = 30LL * 24 * 60 * 60 * 1000;

// Fields that belong to one computer (where its window sat, when it was last opened there,
// which of its tabs had the focus): their differences are never a clash worth telling.
bool per_computer_field(std::string_view collection, std::string_view column);
// A record the program keeps for itself and no person types (the counter of the next invoice
// number): its differences are never a clash worth telling, whichever value stands.
bool kept_by_the_program(std::string_view collection, const Json& record);
// The words the screens use for a record's field ("phone", "accent colour", "next step");
// none for bookkeeping columns and for the fields of one computer.
std::optional<std::string> field_words(std::string_view collection, std::string_view column);
// The shown names of the fields where `mine` differs from `theirs`; with no `theirs`
// (null), every field of `mine` that holds something. In the order of `order` (the
// table's columns), any others after them by name.
std::vector<std::string> differing_fields(std::string_view collection, const Json& mine, const Json& theirs,
                                          const std::vector<std::string>& order = {});

// Keeps the versions of the changes whose newer copy is here, each against that copy, and
// fills their `fields`; a change that differs from it only in fields of one computer is
// dropped from the list, and so is a change whose newer copy has not come (nothing is told
// on a claim).
void keep_replaced_versions(store::Db& db, std::vector<ReplacedChange>& changes, std::int64_t now_ms);

// The push's "stale" for records it sent, kept as claims (never offered, never told) until
// a pull brings the newer copy or the record changes here.
void note_stale_claims(store::Db& db, const std::vector<ReplacedChange>& claims, std::int64_t now_ms);
struct StaleClaim {
  std::string label;
  std::optional<std::string> workspace_id;
  Json mine;  // the version sent; null for a deletion
  std::optional<std::int64_t> stamp;
};
// The claim on the record, when there is one.
std::optional<StaleClaim> stale_claim(store::Db& db, std::string_view collection, std::string_view id);
void forget_replaced(store::Db& db, std::string_view collection, std::string_view id);

struct KeptVersion {
  std::string collection;
  std::string id;
  std::string label;
  std::optional<std::string> workspace_id;
  std::vector<std::string> fields;  // shown names
  std::int64_t replaced_at_ms = 0;
  bool newer_here = false;  // what stands is this computer's own newer change
  // Records offered with this one as one offer (a draft's lines with their invoice): kept
  // with it (its merge guard keeps them) and dismissed with it.
  std::vector<std::pair<std::string, std::string>> with;
};
// The versions still offered, newest first; the expired are dropped here. A record changed
// since (pulled or made here) moves what its version is offered against; one that now holds
// the version's values ends the offer.
Result<std::vector<KeptVersion>> kept_versions(store::Db& db, std::int64_t now_ms);
// The same as the user is offered them: a record's parts offered too are folded into its
// offer (`with`), their lost fields named among its own.
Result<std::vector<KeptVersion>> kept_offers(store::Db& db, std::int64_t now_ms);
// Writes the kept version again as a new local change and forgets it. Fails with
// kNoLongerKeptText when it is not offered any more.
inline constexpr const char* kNoLongerKeptText =
    "That version is no longer kept: the record changed again since, or 30 days went by.";
// `app`, when known, lets a kind kept outside this database (the time journal) write it there.
Result<void> keep_mine(store::Db& db, std::string_view collection, std::string_view id, std::int64_t now_ms,
                       commands::AppHandle* app = nullptr);

// sync_replaced_list, sync_keep_mine {collection, id} and sync_replaced_dismiss {collection, id}.
void register_replaced_commands(commands::Dispatcher& d);

// Logs the collected changes in one line and raises one alert (held during focus
// silence), then empties the collector. `alert` false logs only (a round whose account
// is gone). Call without holding the database lock.
void announce_replaced(commands::AppHandle& app, ReplacedChanges& changes, bool alert = true);

}  // namespace zv::sync
