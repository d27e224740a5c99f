// Changes the server refused. A refusal is the server's word about the server: the change
// is still the user's. Its outbox row stays, marked in `sync_refused` with the change it
// refused (its change number and stamp) and the reason, so that:
//
// - the push does not send that change again (no loop of refusals): a new edit of the
//   record, a Put back, or the access to its workspace changing sends it once more;
// - every narrowing reads it as unsent and seals it into the recovery file with its reason;
// - the user is told once, naming the record and the reason.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "store/db.h"
#include "sync/narrowing.h"
#include "sync/record_fields.h"
#include "sync/wire.h"

namespace zv::sync {

struct RoundMembership;

// One change the push sent and the server refused.
struct Refusal {
  std::string collection;
  std::string id;
  std::string updated_at;  // the outbox row as the push read it
  std::optional<std::int64_t> change_seq;
  std::string reason;                       // the server's code ("no_access", ...)
  std::string label;                        // the record as the screens name it
  std::optional<std::string> workspace_id;  // for the held-alerts sheet
};

// A condition on `sync_outbox` rows (under the alias given) that leaves out changes the
// server refused as they stand.
std::string not_refused_sql(std::string_view alias);

// Marks the refused changes whose outbox row is still the one sent (a row edited again since
// the push read it is a new change and stays unmarked); answers those to tell: a change
// that went out again and came back refused for the same reason is marked, not told again.
Result<std::vector<Refusal>> mark_refused(store::Db& db, const std::vector<Refusal>& refused, std::int64_t now_ms);

// Forgets marks whose change is no longer in the outbox as it was refused, and refused
// edits of records no longer here (nothing of them is left to keep).
Result<void> forget_stale_refusals(store::Db& db);

// The reason the server refused the record's change as it stands in the outbox; none when
// it was not refused.
std::optional<std::string> refused_reason(store::Db& db, std::string_view collection, std::string_view id);

// The reason as the user reads it: "you no longer have access", ...
std::string refusal_words(std::string_view reason);

// "Your change to Design review was refused by the server: you no longer have access." One
// sentence per reason; empty for none.
std::string refused_text(const std::vector<Refusal>& refused);

// Tells the refusals once: an alert (held during focus silence), and kChangesRefusedEvent
// with [{collection, id, workspaceId, label, reason, words}] for the screens. Call without
// the database lock.
inline constexpr const char* kChangesRefusedEvent = "sync-changes-refused";
void tell_refused(commands::AppHandle& app, const std::vector<Refusal>& refused);

// A memberships read: a refused change is sent again once the access to the area of its
// workspace that holds it (its role there, absent included, and that area's grant or
// level) differs from what the first read after the refusal showed: once per return, so
// that refused again under that access it waits until the area has been back to the access
// that refused it and changed again. A workspace the read leaves as it stands (`gaps`) is
// not looked at. Returns how many go out again.
Result<std::uint64_t> retry_refused_on_access_change(store::Db& db, const std::vector<RoundMembership>& memberships,
                                                     const ReadGaps& gaps = {});

// A sign-in: the refused changes of records outside any workspace (invoices, tags, the
// account's settings), which no memberships read names, are sent again. Returns how many.
Result<std::uint64_t> retry_refused_without_workspace(store::Db& db);

// "Your change to Ann Lee is held on this computer: the server has a copy this computer could
// not read, and sending yours would write over it. See Settings › Kept changes." Empty for none.
std::string held_text(const std::vector<HeldChange>& held);
// Tells the changes held for a set-aside copy once (an alert, held during focus silence),
// and "sync-unsent-changed" for Settings. Call without the database lock.
void tell_held(commands::AppHandle& app, const std::vector<HeldChange>& held);
// The pulled records set aside, oldest first, as Settings lists them ("could not be read
// here"): [{collection, id, kind, label, workspaceId, workspaceName, held}], `held` when a
// change of it made here waits for a copy this computer can read.
Result<Json> set_aside_json(store::Db& db);

// The user's Send again: the refused change goes out with the next push (refused again for
// the same reason, it is not told again). An error when no refused change of the record waits.
Result<void> send_refused_again(store::Db& db, const std::string& collection, const std::string& id);

// The refused changes that wait here, oldest refusal first, as Settings lists them: [{collection,
// id, kind, label, workspaceId, workspaceName, deleted, reason, words, refusedAt, holds}]; `holds`
// names what a workspace holds here, which goes with it should the server not have it
// ("3 tabs and 2 contacts"; "" for none and for any other record).
//
// What a workspace holds on this computer besides its own row, as the notices name it.
std::string held_only_by(store::Db& db, std::string_view workspace_id);

// Discard of a workspace or a calendar row leaves the record until the pull that starts over
// has shown whether the server holds it: a pulled record of the page forgets its wait
// (`note_pulled_for_discard`); once that pull reached the end, every record still waiting is
// one the server does not have, and goes from this computer (`settle_discarded`, without the
// journal and without reaching a linked provider calendar; a workspace with everything in it).
Result<void> note_pulled_for_discard(store::Db& db, const std::vector<PullChange>& changes);
Result<std::uint64_t> settle_discarded(store::Db& db);
// The discarded records that wait so, as Settings lists them: [{collection, id, kind, label,
// workspaceId, workspaceName}]. While any waits, every pull reads from the start.
Result<Json> discards_waiting_json(store::Db& db);
// Whether a discarded record waits for the pull that reads from the start.
Result<bool> discards_wait(store::Db& db);
Result<Json> refused_changes_json(store::Db& db);

// sync_set_aside_list (set_aside_json); sync_refused_list (the list above); sync_refused_send {collection, id}: the change goes out
// again with the next push; sync_discards_waiting (discards_waiting_json); sync_set_aside_send
// and sync_set_aside_discard {collection, id}: a change held behind a copy set aside goes out
// anyway, or is dropped (send_held_anyway, discard_held); sync_refused_discard {collection, id}: the change is dropped and
// the record here goes back to what the server holds (its copy comes with the next pull,
// which starts over; a record the server never had goes, a workspace's own row and calendar
// rows once that pull has shown it, see settle_discarded). Both emit "sync-unsent-changed".
void register_refused_commands(commands::Dispatcher& d);

}  // namespace zv::sync
