/*
 * Keeps the signed-in session and the membership cache in memory, and moves the session to and
 * from the account database. The session readers copy what they need out of the slot under its
 * lock, so callers hold no reference into it. The stored session is plain key and value rows in
 * `sync_state`, read and written through sync_state_get and sync_state_set. The cache ties each
 * fill to a generation that clear() advances, so a caller reads generation() before its request
 * and passes it back with the answer.
 */
#include "sync/session.h"

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "store/row.h"
#include "sync/journal.h"

namespace zv::sync {

namespace fs = std::filesystem;

std::string trim_text(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  // For "  ab\n" the first kept character is at 2 and the last at 3, so the length is 3 - 2 + 1 =
  // 2. Text of white space alone has returned above.
  return std::string(text.substr(first, text.find_last_not_of(ws) - first + 1));
}

std::optional<std::string> current_session_token(SyncSession& s) {
  auto l = s.slot.lock();
  if (!l || !**l) return std::nullopt;
  // `*l` is the guard, `**l` the optional in the slot, and the arrow reaches the session in it.
  return (**l)->token;
}

Result<std::string> session_token_or_refusal(SyncSession& s) {
  auto t = current_session_token(s);
  if (!t) return fail(kNotSignedIn);
  return *t;
}

std::optional<std::string> current_account_id(SyncSession& s) {
  auto l = s.slot.lock();
  if (!l || !**l) return std::nullopt;
  return (**l)->account_id;
}

std::optional<ServerSession> current_server_session(SyncSession& s) {
  auto l = s.slot.lock();
  if (!l || !**l) return std::nullopt;
  return ***l;
}

Result<std::optional<SessionIdentity>> session_snapshot(SyncSession& s) {
  auto l = ZV_TRY(s.slot.lock());
  if (!*l) return std::optional<SessionIdentity>();
  return std::optional<SessionIdentity>(SessionIdentity{(*l)->account_id, (*l)->account_email});
}

Json signed_in_account(std::string_view account_id, std::string_view email) {
  return Json{{"accountId", account_id}, {"email", email}};
}

void register_sync_schema_steps() {
  store::register_schema_step(store::SchemaStep::ensure_sync_schema, &ensure_sync_schema);
}

std::optional<std::string> sync_state_get(store::Db& db, std::string_view key) {
  auto stmt = db.prepare_cached("SELECT value FROM sync_state WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  // The first test catches a failed step, the second a query that found no row.
  if (!row || !*row) return std::nullopt;
  auto value = store::column<std::string>(*stmt, 0);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<void> sync_state_set(store::Db& db, std::string_view key, std::string_view value) {
  return db.execute(
      "INSERT INTO sync_state(key, value) VALUES(?1, ?2)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

std::optional<ServerSession> restore_session(store::Db& db) {
  auto token = sync_state_get(db, "session_token");
  auto id = sync_state_get(db, "account_id");
  auto email = sync_state_get(db, "account_email");
  // A partly stored session counts as none, so a token is not returned without its account.
  if (!token || !id || !email) return std::nullopt;
  return ServerSession{std::move(*token), std::move(*id), std::move(*email)};
}

Result<void> store_session_rows(store::Db& db, const ServerSession& s) {
  ZV_CHECK(sync_state_set(db, "session_token", s.token));
  ZV_CHECK(sync_state_set(db, "account_id", s.account_id));
  return sync_state_set(db, "account_email", s.account_email);
}

void clear_saved_session(store::Db& db) {
  for (const char* key : {"session_token", "account_id", "account_email"})
    (void)db.execute("DELETE FROM sync_state WHERE key = ?1", key);
}

std::string read_last_account(const fs::path& data_dir) {
  std::ifstream in(data_dir / kLastAccountFile, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  // An empty file sets the fail bit on `text`, but its string is still empty and trims to an empty
  // id.
  text << in.rdbuf();
  return trim_text(text.str());
}

void write_last_account(const fs::path& data_dir, std::string_view account_id) {
  if (auto r = store::write_private_file(data_dir / kLastAccountFile, account_id); !r)
    logf("last account not remembered: {}", r.error().message);
}

void remove_last_account(const fs::path& data_dir) {
  std::error_code ec;
  // The error code overload does not throw on a file system error, and a file already gone is not
  // an error.
  fs::remove(data_dir / kLastAccountFile, ec);
}

std::optional<std::string> MembershipCache::role(std::string_view workspace_id) {
  auto a = access(workspace_id);
  if (!a) return std::nullopt;
  return std::move(a->role);
}

std::optional<WorkspaceAccess> MembershipCache::access(std::string_view workspace_id) {
  auto l = state_.lock();
  if (!l || !(*l)->map) return std::nullopt;
  auto it = (*l)->map->find(workspace_id);
  if (it == (*l)->map->end()) return std::nullopt;
  return it->second;
}

bool MembershipCache::ready() {
  auto l = state_.lock();
  return l && (*l)->map.has_value();
}

std::uint64_t MembershipCache::generation() {
  auto l = state_.lock();
  return l ? (*l)->generation : 0;
}

// The generation is compared under the same lock that writes the entries, so clear() cannot slip
// in between. A whole fill replaces the map, and workspaces missing from `entries` disappear. A
// partial fill merges into an existing map; with none yet, its entries become the map and ready()
// turns true.
bool MembershipCache::fill(std::uint64_t generation, std::map<std::string, WorkspaceAccess> entries, bool whole) {
  auto l = state_.lock();
  if (!l || (*l)->generation != generation) return false;
  if (!whole && (*l)->map) {
    for (auto& [ws, access] : entries) (*(*l)->map).insert_or_assign(ws, std::move(access));
    return true;
  }
  (*l)->map.emplace(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  return true;
}

// An empty `reply` differs from any text, so the first reply after clear() counts as a change even
// when it repeats the one before.
bool MembershipCache::note_reply(std::uint64_t generation, std::string reply) {
  auto l = state_.lock();
  if (!l || (*l)->generation != generation || (*l)->reply == reply) return false;
  (*l)->reply = std::move(reply);
  ++(*l)->reply_changes;
  return true;
}

std::uint64_t MembershipCache::reply_changes() {
  auto l = state_.lock();
  return l ? (*l)->reply_changes : 0;
}

// Takes no generation, so it is applied whatever clear() did before; `contacts` and `funnel` stay
// false in each entry.
void MembershipCache::replace(std::map<std::string, std::string> roles) {
  std::map<std::string, WorkspaceAccess> entries;
  for (auto& [ws, role] : roles) entries[ws].role = std::move(role);
  auto l = state_.lock();
  if (!l) return;
  (*l)->map.emplace(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void MembershipCache::drop(std::string_view workspace_id) {
  auto l = state_.lock();
  if (!l || !(*l)->map) return;
  // Finds first and erases by iterator, because erasing by a string_view key needs C++23.
  if (auto it = (*l)->map->find(workspace_id); it != (*l)->map->end()) (*l)->map->erase(it);
}

void MembershipCache::set_role(std::string_view workspace_id, std::string role) {
  auto l = state_.lock();
  if (!l || !(*l)->map) return;
  // Changes the role alone: the grants stay, and a workspace not in the map is not added.
  if (auto it = (*l)->map->find(workspace_id); it != (*l)->map->end()) it->second.role = std::move(role);
}

void MembershipCache::clear() {
  auto l = state_.lock();
  if (!l) return;
  (*l)->map.reset();
  (*l)->reply.reset();
  // Advanced under the same lock that empties the map, so a fill that read the old number is
  // refused. `reply_changes` is kept, so the count others compare with does not go back.
  ++(*l)->generation;
}

std::optional<std::string> cached_workspace_role(MembershipCache& cache, std::string_view workspace_id) {
  return cache.role(workspace_id);
}
std::optional<WorkspaceAccess> cached_workspace_access(MembershipCache& cache, std::string_view workspace_id) {
  return cache.access(workspace_id);
}
bool membership_cache_ready(MembershipCache& cache) { return cache.ready(); }

// Reads under the database lock alone and leaves the session slot untouched; putting the result
// there is up to the caller.
std::optional<ServerSession> restore_at_start(store::DbState& state) {
  auto l = state.lock("restore session");
  if (!l) return std::nullopt;
  if (l->account_id().empty()) return std::nullopt;
  auto s = restore_session(**l);
  return s;
}

}  // namespace zv::sync
