// What a synced record's fields may hold, at both ends of the wire. A pulled record is read
// field by field against the declared columns of its table before anything of it is
// written: one that does not fit is set aside alone (told once in the log) and hides no
// other record; a pushed record carries no empty text where an id belongs.
//
// The declared type of a column decides (SQLite's own affinity rules): INTEGER takes whole
// numbers and booleans, REAL and NUMERIC any number (NUMERIC booleans too), TEXT texts; a
// column without a type or of BLOB takes anything. Null fits unless the column is NOT NULL.
// Members that are no column of the table are passed over whatever they hold.
//
// Values are read for range too, by what the column holds: money ("…_minor", whole
// hundredths) only up to what the screens show exactly (2^53 - 1 either side of zero); a
// day kept as text ("date", "…_date") only as a real day ("2027-01-02", a time after it
// allowed; "" is none); a day kept as seconds ("…_unix", "issue_date", "due_date" of a
// whole-number column) only from year 1 to 9999.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/wire.h"

namespace zv::sync {

// Why the payload of a live record of `table` cannot be written ("`issue_date` is a text
// where a whole number belongs"); none when every field fits. An error is the database's.
Result<std::optional<std::string>> misfit_field(store::Db& db, std::string_view table, const Json& payload);

// Logs "{prefix}set aside {collection}:{id} - {why}" the first time this process meets that
// record failing so (at most a few thousand are remembered), so a backfill that fetches it
// again says nothing more. `seen_as`, when given, tells records apart instead of the id (entries of a
// list known only by their position).
void note_set_aside(std::string_view prefix, std::string_view collection, std::string_view id, std::string_view why,
                    std::string_view seen_as = {});

// A pulled record set aside is kept as the server sent it, with why and its stamp, until a
// version of it that fits (or its deletion) comes: a change of it made here meanwhile is
// held, not pushed, since it would write over a version this computer could not read.
Result<void> remember_set_aside(store::Db& db, const PullChange& change, std::string_view why);
// A version that fits came, or its deletion: the record is read here again.
Result<void> forget_set_aside(store::Db& db, std::string_view collection, std::string_view id);
// A condition on `sync_outbox` rows (under the alias given) that leaves out the changes of
// records set aside.
std::string not_set_aside_sql(std::string_view alias);

// Every pulled copy is written, or set aside and listed. `write` runs in a savepoint of its
// own: a copy it cannot write, whatever the reason (a type, a missing column, a constraint,
// a range), leaves nothing of it behind and is set aside as one that does not fit. A failure
// of the database itself (full, locked, unreadable, out of memory) is no fault of the copy
// and is returned, as is a failure to set it aside: the page then fails and its cursor
// stays, so no copy is passed over. True when written.
Result<bool> write_or_set_aside(store::Db& db, const PullChange& change, std::string_view prefix,
                                const std::function<Result<void>()>& write);
// Whether an error is the database's own trouble rather than the record's.
bool database_fault(const Error& error);

// A condition on `sync_set_aside` rows (under the alias given) that holds for a record with
// a change of this computer held behind it: one waiting in the outbox, or one the server
// answered stale, whose newer copy is the one set aside.
std::string held_behind_sql(std::string_view alias);
// The user's word on a held change. Send anyway: it goes out with the next push, later than
// the copy set aside, which it writes over (the record is read here again as this computer
// has it). Discard: it is dropped, and the record here goes back to the copy it was made
// from; the copy set aside stays listed. An error when no change of the record is held.
Result<void> send_held_anyway(store::Db& db, const std::string& collection, const std::string& id);
Result<void> discard_held(store::Db& db, const std::string& collection, const std::string& id);
// A change held so, not yet told: the record as this computer has it.
struct HeldChange {
  std::string collection, id;
  std::optional<std::string> workspace_id;
  std::optional<Json> record;  // the row here; none when it is gone here
};
// The held changes not yet told, marked told.
Result<std::vector<HeldChange>> held_untold(store::Db& db);

// The record as the wire carries it: a rate band for every workspace or every category
// keeps "" here (its cell is one key), and goes out with none (null) instead.
void to_wire_ids(std::string_view collection, Json& payload);
// Back again: a pulled band naming no workspace or category is kept as "" here.
void from_wire_ids(std::string_view collection, Json& payload);

// The id field of a change about to be pushed that is empty (its id, its workspace, or a
// payload member "id" or "workspace_id"); none when there is none. Such a change is not
// sent: the server refuses it, and a workspace "" would be claimed there as the pusher's.
std::optional<std::string> empty_id_field(const PushChange& change);

}  // namespace zv::sync
