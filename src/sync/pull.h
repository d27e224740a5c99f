// Pulling: the account's changes from one cursor, a page of at most 1000 at a time, each
// applied in one transaction after the membership check; the backfill of one workspace
// from the start; the outbox backfill of data older than the account on the server; and
// the round-state accessors the front end and other modules read.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "store/db.h"
#include "store/db_state.h"
#include "sync/apply.h"
#include "sync/session.h"

namespace zv::sync {

inline constexpr std::size_t kPullPage = 1000;
// Pull pages are read up to this size (the client's default stays for everything else).
inline constexpr std::size_t kPullBodyLimit = 64u << 20;

inline constexpr const char* kPullAuthText = "auth401: pull rejected (session expired)";
inline constexpr const char* kPullUpgradeText = "upgrade426: pull rejected (version below server minimum)";

// What other modules do with pulled records that are not plain rows, once the database
// lock is let go. Empty members drop the records.
struct PullHooks {
  // Roaming secrets of the page: id and deleted, whatever the apply made of them.
  std::function<void(commands::AppHandle&, const std::vector<std::pair<std::string, bool>>&)> roaming;
  // One live timer record, in page order; no payload for a deletion.
  std::function<void(commands::AppHandle&, const LiveRecord&)> live;
};
// The registered hooks, registering empty ones first when there are none (start-up only).
PullHooks& pull_hooks(commands::StateRegistry& states);

// The stored cursor; absent or unreadable reads 0.
std::int64_t stored_cursor(store::Db& db);

// The pull: the membership check (a failed request changes nothing), then pages from the
// cursor. Returns the check's count plus the changes of every applied page (live timer
// records not counted); 0 without a session. Errors: kPullAuthText, kPullUpgradeText,
// the client's texts, the reader's, the database's, kAccountChangedText. One run per
// account at a time with the push and the backfills. Each page is noted as a recent
// action ("sync apply {n} changes") for the watchdog's report. Changes waiting here that a
// newer pulled copy replaced go into `replaced`; without one, they are announced when the
// pull ends. `freed` (when given) is set once the pull has let go a change that waited
// for it, for the push that follows.
Result<std::uint64_t> pull_changes(commands::AppHandle& app, store::DbState& db, SyncSession& session,
                                   ReplacedChanges* replaced = nullptr, bool* freed = nullptr);

// Fetches one workspace whole from the start and applies it without keeping a cursor.
// Returns the records received; with any, "sync-applied" {records} and "calendar-changed"
// go to the front end.
Result<std::uint64_t> backfill_workspace(commands::AppHandle& app, const std::string& token,
                                         const std::string& workspace_id);

// Remembers, once, whether the first pull from cursor 0 brought anything; when it brought
// nothing, journals the rows made here before anything can be pulled (run_backfill).
void record_first_pull(store::Db& db, bool had_data);

// Journals every row of every synced table once, when the first pull found the account
// empty on the server (or an older build's backfill asks for a new one); otherwise marks
// it not needed. One transaction; the rows journalled.
Result<std::uint64_t> run_backfill(store::Db& db);

// ---- round state ----------------------------------------------------------------------------

// The account the background round has run a round for in this run of the program.
void set_first_round_account(std::string account_id);
// The round ran for this account: records it and answers true when it was not the one
// recorded (the account's first round in this run); false on a poisoned lock.
bool claim_first_round(const std::string& account_id);
// Whether the round has run for the signed-in account.
bool is_first_round_done(SyncSession& session);
// Signed in, and no round yet for that account.
bool first_round_pending(commands::AppHandle& app);
// The signed-in account's e-mail; none when signed out or on a poisoned lock.
std::optional<std::string> current_account_email(SyncSession& session);

// Asks the server to drop a pending workspace, then deletes the local placeholder.
Result<void> dismiss_pending_workspace(store::DbState& db, SyncSession& session, const std::string& id);

}  // namespace zv::sync
