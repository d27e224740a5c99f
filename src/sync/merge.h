// Two versions of one synced record made apart meet here: this computer's (mine) and one
// from elsewhere (theirs), each against the copy this computer's change was made from (its
// base). The base is kept in the account database (`sync_base`, written by the journal at a
// record's first change, never sent): the wire carries only the record.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::sync {

// What the merge of three versions decided.
struct Merged {
  Json record;  // mine's members where only mine changed them, theirs' elsewhere
  // Shown fields (columns) both changed to different values: the later value stands, and
  // the other side's is lost unless kept for its user.
  std::vector<std::string> mine_lost;
  std::vector<std::string> theirs_lost;
};

// Field by field: equal in mine and theirs, that value; changed only in theirs (mine equals
// the base), theirs; changed only in mine, mine; changed in both, the later's value
// (`mine_later`), the other named in mine_lost or theirs_lost unless the field is one of a
// computer's own or bookkeeping, or the record one the program keeps for itself (the next
// invoice number's counter), which never clash. With no base every difference counts as
// changed on both sides. A member theirs lacks (a build that has no such column) stays mine.
// `taken`, each member's values the server took from this computer since the base: a value
// of theirs among them is no change of theirs (that copy was made from one of this
// computer's), so a later change here stands.
Merged merge(std::string_view collection, const std::optional<Json>& base, const Json& mine, const Json& theirs,
             bool mine_later, const std::optional<Json>& taken = std::nullopt);

// Whether two versions differ in any member theirs carries.
bool differs_from(const Json& merged, const Json& theirs);
// Whether theirs is `base`, the copy a change here was made from, sent again: equal to it in
// every member theirs carries, the save stamp (`updated_at`) too unless theirs was saved
// over mine and so carries mine's (a version kept with "Keep mine" is saved with the stamp
// of the copy it was kept over). A linked calendar's own members (ids, etag, sync state)
// always count. One saved again over the old copy with a stamp of its own is no such copy.
bool sent_again(const Json& base, const Json& mine, const Json& theirs);

// The base kept for a record: `kept` false when there is none; `base` none for a record
// made here; `stamp` when this computer last changed it (ms).
struct RecordBase {
  bool kept = false;
  std::optional<Json> base;
  std::optional<std::int64_t> stamp;
  // The values the server took of this computer's changes made on that base, by member.
  std::optional<Json> taken;
};
RecordBase record_base(store::Db& db, std::string_view collection, std::string_view id);
// A newer copy was merged: it is the base of what this computer now sends (and nothing of
// this computer's has been taken on it yet).
Result<void> set_record_base(store::Db& db, std::string_view collection, std::string_view id, const Json& base,
                             std::optional<std::int64_t> stamp);
// The server took this version of a record changed here (null: its deletion), stamped `stamp` (ms): a copy made
// elsewhere may start from it rather than from the base. The base's stamp then is the one the
// server holds for this computer's latest change: a copy stamped just after it was kept over it.
Result<void> note_taken_version(store::Db& db, std::string_view collection, std::string_view id, const Json& taken,
                                std::optional<std::int64_t> stamp = std::nullopt);
// Columns of the record filled here without the journal (a reading of this computer's, such
// as an all-day entry's days read from its instants, never a change of the user's): the base
// takes them where it held nothing, so that they do not read as changed here.
Result<void> note_filled_here(store::Db& db, std::string_view collection, std::string_view id, const Json& filled);
// Whether a pulled copy stamped `copy_stamp` is a version kept with "Keep mine" over this
// computer's latest change the server took (stamped `taken_stamp`): such a version goes out
// stamped one millisecond after the copy it was kept over, its user having seen ours.
bool kept_over_ours(std::optional<std::int64_t> taken_stamp, std::optional<std::int64_t> copy_stamp);
Result<void> forget_record_base(store::Db& db, std::string_view collection, std::string_view id);

// ---- a kind's own guard --------------------------------------------------------------------------

struct PullChange;
struct IssuedOverDraft;

// What a guard tells the user of a meeting it settled (a pulled copy it would not write):
// told once, after the pull, in the record's workspace.
struct GuardNotice {
  std::string workspace_name;  // empty: none
  std::string text;
};

// One meeting of this computer's version with another, before any merge.
struct Meeting {
  // "pull", "push" (this computer's change about to go), "keep mine", "put back", "offer"
  // (whether a version this computer kept may still be offered with Keep mine)
  std::string_view road;
  std::string_view collection;
  std::string_view id;
  const Json* mine = nullptr;    // none: no row here, or a deletion
  const Json* theirs = nullptr;  // none: a deletion
  // The program the road runs in, when it knows it: a kind kept outside the account database
  // (the time journal) reaches its own store through it.
  commands::AppHandle* app = nullptr;
  // "keep mine": the copy the kept version was offered against (its lost fields are those
  // where the two differ).
  const Json* offered_against = nullptr;
  // The pull: the change as it came (its stamp too), and where what the guard keeps apart
  // for the user (a draft edit) and what it tells goes. None on the other roads.
  const PullChange* pulled = nullptr;
  std::vector<IssuedOverDraft>* kept = nullptr;
  std::vector<GuardNotice>* told = nullptr;
  // Keep mine, Put back and the offer: the words of a refusal, for the road to give.
  std::string* refusal = nullptr;
};
// Asked first on every road for records of its collection, with the database the road holds
// (the account database; on the time entries' pull, the time journal's own). Answers true
// when it settled the meeting itself (what it refuses it keeps for the user): the road then
// neither merges nor writes the record. On the push, true holds the change in the outbox for
// now; on the offer, true means the version is no longer offered.
using MergeGuard = std::function<bool(store::Db&, const Meeting&)>;
// What a kind's guard keeps of each pull of the account, inside its locks: as the pull
// begins (before its first page is asked for), and once it has read every page.
// `pull_done` answers whether a change it held on the push may go now. `written`: after a
// road (a pulled page, Keep mine, Put back) wrote or deleted a record of the kind, inside
// the road's transaction, for what must hold across the kind's records.
struct GuardHooks {
  std::function<void(store::Db&)> pull_begins;
  std::function<bool(store::Db&)> pull_done;
  std::function<void(store::Db&, std::string_view collection, std::string_view id)> written;
};
// One guard per collection; a later registration replaces the earlier, an empty one removes it.
void register_merge_guard(std::string_view collection, MergeGuard guard, GuardHooks hooks = {});
bool has_merge_guard(std::string_view collection);
// The collection's guard's answer; false when it has none.
bool guard_settles(store::Db& db, const Meeting& meeting);
// Every kind's `pull_begins`; every kind's `pull_done`, true when any of them let a held change go.
void guards_pull_begins(store::Db& db);
bool guards_pull_done(store::Db& db);
// The collection's `written`, when its guard has one.
void guard_written(store::Db& db, std::string_view collection, std::string_view id);

}  // namespace zv::sync
