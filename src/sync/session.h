// The signed-in server session: held in memory in `SyncSession`, kept for the next start
// in three `sync_state` rows of the account database when the user asked to stay signed
// in, and named by "last_account.txt" in the data folder. Also the process's one
// membership cache, which the sync round fills.
//
// Lock order, everywhere: `DbState`'s lock before `SyncSession`'s.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::store {
class DbState;
}

namespace zv::sync {

// What a command that needs the server answers without a session (it sends nothing).
inline constexpr const char* kNotSignedIn = "Not signed in.";

// The text without white space at either end.
std::string trim_text(std::string_view text);

struct ServerSession {
  std::string token;
  std::string account_id;
  std::string account_email;
};

struct SyncSession {
  Guarded<std::optional<ServerSession>> slot;
};

// Copies of the token and the account id; none without a session or on a poisoned lock.
std::optional<std::string> current_session_token(SyncSession& s);
// The token, or "Not signed in." for a command that must send nothing without one.
Result<std::string> session_token_or_refusal(SyncSession& s);
std::optional<std::string> current_account_id(SyncSession& s);

// The token, account id and e-mail of one session, read together under one lock so they
// always belong to each other; none without a session or on a poisoned lock.
std::optional<ServerSession> current_server_session(SyncSession& s);

struct SessionIdentity {
  std::string account_id;
  std::string email;
};
// The account's id and e-mail (never the token); none without a session; the poisoned
// text on a poisoned lock.
Result<std::optional<SessionIdentity>> session_snapshot(SyncSession& s);

// {"accountId": id, "email": email}
Json signed_in_account(std::string_view account_id, std::string_view email);

// ---- sync_state ----------------------------------------------------------------------------

// Fills the account schema's "ensure_sync_schema" place with the change journal's tables
// and triggers (sync/journal.h), `sync_state` among them.
void register_sync_schema_steps();
// The text value under the key; none for no row, a NULL or non-text value, or any failure.
std::optional<std::string> sync_state_get(store::Db& db, std::string_view key);
Result<void> sync_state_set(store::Db& db, std::string_view key, std::string_view value);

// ---- stored session ------------------------------------------------------------------------

// The three rows as a session; none when any is missing or unreadable.
std::optional<ServerSession> restore_session(store::Db& db);
// Writes "session_token", "account_id", "account_email" in that order, stopping at the
// first failure (its database text).
Result<void> store_session_rows(store::Db& db, const ServerSession& s);
// Deletes the three rows; a failed delete is skipped.
void clear_saved_session(store::Db& db);

inline constexpr const char* kLastAccountFile = "last_account.txt";
// The trimmed account id in "last_account.txt"; empty when missing, unreadable or blank.
std::string read_last_account(const std::filesystem::path& data_dir);
// Failures are ignored.
void write_last_account(const std::filesystem::path& data_dir, std::string_view account_id);
void remove_last_account(const std::filesystem::path& data_dir);

// ---- membership cache ----------------------------------------------------------------------

// What the user may do in one workspace, as the last memberships reply said.
struct WorkspaceAccess {
  std::string role;
  bool contacts = false;  // the contacts and funnel areas granted
  bool funnel = false;
};

// Workspace id → the user's role and grants; not filled until the first good memberships
// fetch. Fills are tied to the account: `generation()` is read before the request, and a
// fill naming an older generation (a sign-out or adoption ran meanwhile) is dropped.
class MembershipCache {
 public:
  std::optional<std::string> role(std::string_view workspace_id);
  std::optional<WorkspaceAccess> access(std::string_view workspace_id);
  bool ready();
  std::uint64_t generation();
  // The whole map at once; false (nothing written) when the generation moved on. Not
  // `whole`: the entries replace theirs and every other workspace keeps its own.
  bool fill(std::uint64_t generation, std::map<std::string, WorkspaceAccess> entries, bool whole = true);
  // The memberships reply as last read, compared whole (counts, names, parents and all):
  // true when this one differs from the last of the same generation, or is its first, so
  // that the screens showing the list ask again only then.
  bool note_reply(std::uint64_t generation, std::string reply);
  // How many replies note_reply found different so far: work that follows the memberships
  // (a teammate who joined, a grant that changed) compares it with the count it last saw.
  std::uint64_t reply_changes();
  // Roles only, no grants (tests and callers that know nothing more).
  void replace(std::map<std::string, std::string> roles);
  // One workspace gone (left) or its role changed (ownership handed over); nothing when
  // the cache was never filled.
  void drop(std::string_view workspace_id);
  void set_role(std::string_view workspace_id, std::string role);
  // Back to "not filled" (adoption and sign-out: the roles were another account's), and
  // every fill in flight is now stale.
  void clear();

 private:
  struct State {
    std::uint64_t generation = 0;
    std::optional<std::map<std::string, WorkspaceAccess, std::less<>>> map;
    std::optional<std::string> reply;
    std::uint64_t reply_changes = 0;
  };
  Guarded<State> state_;
};

// The readers other subsystems call: the cached role or access (none before the first
// fill, for a workspace not listed, or on a poisoned lock) and whether the cache was filled.
std::optional<std::string> cached_workspace_role(MembershipCache& cache, std::string_view workspace_id);
std::optional<WorkspaceAccess> cached_workspace_access(MembershipCache& cache, std::string_view workspace_id);
bool membership_cache_ready(MembershipCache& cache);

// ---- start-up ------------------------------------------------------------------------------

// The step "restore session": the session stored in the current account database, or none
// for the in-memory database of nobody. The restored token is not checked with the server.
std::optional<ServerSession> restore_at_start(store::DbState& db);

}  // namespace zv::sync
