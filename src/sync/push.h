// Pushing the change journal: the outbox goes to "/v1/sync/push" in batches of 500, oldest
// first, each read with its records under the database lock, sent without it, and removed
// afterwards row by row unless the row changed since it was read. Rejections are logged
// and reported to the front end.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"
#include "sync/replaced.h"
#include "sync/session.h"

namespace zv::sync {

inline constexpr std::size_t kPushBatch = 500;
// Batches of this many changes or more are logged with their collections.
inline constexpr std::size_t kPushLogThreshold = 25;

inline constexpr const char* kPushAuthText = "auth401: push rejected (session expired)";
inline constexpr const char* kPushUpgradeText = "upgrade426: push rejected (version below server minimum)";
// Every lock span of a sync run checks that the database still is the run's account's.
inline constexpr const char* kAccountChangedText = "sync stopped: the signed-in account changed";

// The session's token and account, read together so they always belong to each other;
// none when signed out or on a poisoned lock.
std::optional<ServerSession> session_now(SyncSession& session);
// The database lock for a span of the account's run; kAccountChangedText when the database
// open now is another account's.
Result<store::DbState::Lock> lock_for_account(store::DbState& db, const char* holder, const std::string& account);

// The record as the push sends it: one member per column (calendar entries without their
// provider snapshot "prov_*"), none when no row has the key, or the database's error.
Result<std::optional<Json>> read_synced_record(store::Db& db, std::string_view table, std::string_view key_column,
                                               std::string_view id);

// "{collection} {count}" per entry, in the map's (byte) order.
std::vector<std::string> format_collection_counts(const std::map<std::string, std::uint64_t>& counts);

// Sends the outbox; the number of changes sent (accepted or rejected), 0 without a
// session. Errors: the push texts above, "push failed: HTTP {n}", the client's
// "error sending request…", the database's text, the poisoned-lock text, or
// kAccountChangedText. A failed batch removes nothing; earlier batches stay sent. Runs
// one at a time per account with the pull and the backfills. Changes the server calls
// stale (a newer one of the record is there) are kept as claims, told by the pull that
// brings the newer copy (replaced.h).
Result<std::uint64_t> push_outbox(commands::AppHandle& app, store::DbState& db, SyncSession& session);

// What other modules do after every push that went through (in a round, a command or their
// own send), once its run is over and no lock is held.
struct PushHooks {
  std::function<void(commands::AppHandle&, store::DbState&)> landed;
};
// The registered hooks, registering empty ones first when there are none (start-up only).
PushHooks& push_hooks(commands::StateRegistry& states);

struct SyncedNow {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};
// "Sync now": the push, then (when it went through) the pull, as one round of the
// memberships reads. A change of this computer that lost on the push is told once, after
// the pull, when the newer copy is here and the fields this computer's version had can be
// named; a failed step still tells what was found before it.
Result<SyncedNow> sync_now(commands::AppHandle& app, store::DbState& db, SyncSession& session);

// Registers the sync commands: sync_push, sync_pull, sync_now, dismiss_pending_workspace,
// sync_backfill, sync_first_round_done, and the kept unsent changes' commands.
void register_sync_commands(commands::Dispatcher& d);

}  // namespace zv::sync
