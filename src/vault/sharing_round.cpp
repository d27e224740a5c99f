// The sharing phases of the round's vault records step: settling whose a pulled team vault
// is, and filling a team vault newly granted to the user from the server.
#include <array>


#include "core/encode.h"
#include "core/log.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/round.h"
#include "store/transaction.h"
#include "sync/strict.h"
#include "vault/records.h"
#include "vault/schema.h"
#include "vault/sharing.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using store::Blob;

namespace {

// Keys come sorted and only the first three are worked on. With tv1 to tv5 pending, tv1 to tv3 go
// this round, and tv4 and tv5 follow once those three are marked "0".
constexpr std::size_t kBackfillVaultsPerRound = 3;
// Counted per vault, not across the round, so one round may send up to 3 * 200 = 600 page
// requests.
constexpr int kBackfillPagesPerRound = 200;
// 64 MiB, used twice: as the limit on a whole page response and as the decoding limit of a single
// entry in it.
constexpr std::size_t kMaxBackfillBody = 64u << 20;

// One lock span of the round; none when the round is no longer bound or the lock poisoned.
template <typename F>
bool with_lock(sync::RoundContext& ctx, const char* holder, F&& f) {
  // The lock is held until this function returns, so f runs under it. Callers make their network
  // requests between spans, never inside f.
  auto l = ctx.lock(holder);
  if (!l) return false;
  f(**l);
  return true;
}

}  // namespace

// Gives pairs of vault id and workspace id. A failed prepare or step ends the list early without
// an error; a row left out keeps its unsettled origin and is found again by a later read.
std::vector<std::pair<std::string, std::string>> read_unresolved_team_vaults(store::Db& db) {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = db.prepare("SELECT vault_id, COALESCE(workspace_id, '') FROM vaults WHERE kind = 'team' AND origin = '' "
                       "AND deleted = 0");
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    out.emplace_back(st->text(0), st->text(1));
  }
  return out;
}

std::vector<std::string> pwshare_backfill_keys(store::Db& db) {
  std::vector<std::string> out;
  // An unescaped underscore in LIKE matches any character, hence the ESCAPE clause. The sort
  // decides which vaults fall under the per-round cap.
  auto st = db.prepare("SELECT k FROM vault_sync_state WHERE k LIKE 'backfill\\_%' ESCAPE '\\' AND v = '1' ORDER BY k");
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    // "backfill_" is 9 characters long, so "backfill_tv4" yields "tv4".
    out.push_back(st->text(0).substr(9));
  }
  return out;
}

void resolve_team_vault_origins(sync::RoundContext& ctx, const std::vector<std::pair<std::string, std::string>>& rows) {
  for (const auto& [vault_id, ws] : rows) {
    if (ws.empty() || !ctx.bound()) continue;
    auto keys = fetch_team_member_keys(ctx.token, ws);
    if (!keys) continue;  // tried again next round
    // The server's answer is the test of ownership: a refusal to list the workspace's member keys
    // means the vault belongs to somebody else. A failed request proves neither and was skipped
    // above.
    const std::string origin = keys->refused ? "shared" : "mine";
    with_lock(ctx, "pwshare: team vault origin", [&](store::Db& db) {
      // The rows were read in an earlier lock span, so the condition on origin is repeated here: a
      // vault settled in the meantime keeps its value, and the change count keeps the log line for
      // real updates.
      if (db.execute("UPDATE vaults SET origin = ?2 WHERE vault_id = ?1 AND origin = ''", vault_id, origin) &&
          db.changes() > 0) {
        logf("PWSHARE team vault resolved as {}", origin);
      }
    });
  }
}

// Fetches each vault page by page until its flag can be set to "0". That happens on a 404, after
// the last page, or when the vault turns out to be the user's own. Every other exit leaves the
// flag at "1", so a later round asks again.
void backfill_team_vaults(sync::RoundContext& ctx, const std::vector<std::string>& pending) {
  for (std::size_t i = 0; i < pending.size() && i < kBackfillVaultsPerRound; ++i) {
    const auto& vault_id = pending[i];
    auto segment = sync::path_segment(vault_id);
    if (!segment) continue;
    std::int64_t since = 0;
    for (int pages = 0;; ++pages) {
      if (pages == kBackfillPagesPerRound) {
        logf("PWSHARE backfill paused after {} pages; it goes on next round", pages);
        break;
      }
      // Leaves the function, not just this vault: once the round is unbound, no further vault may
      // be asked for either.
      if (!ctx.bound()) return;
      sync::DirectRequest req;
      req.path = fmt::format("/v1/vault/team-backfill/{}?since={}", *segment, since);
      req.token = ctx.token;
      req.max_body = kMaxBackfillBody;
      auto r = sync::direct(req);
      if (!r) break;
      // A 404 means the server has nothing to give for this vault, so it is marked done. Other
      // failures below leave the flag alone.
      if (r->status == 404) {
        if (!with_lock(ctx, "pwshare: backfill done", [&](store::Db& db) {
              (void)vault_sync_state_set(db, "backfill_" + vault_id, "0");
            }))
          return;
        break;
      }
      if (!r->success() || !r->body_read) break;
      auto page = read_backfill(r->body);
      if (!page) break;
      // A page of another vault than the one asked for is the server's mistake or worse:
      // nothing of it is written.
      bool foreign = page->vault.vault_id != vault_id;
      for (const auto& e : page->entries) foreign = foreign || e.vault_id != vault_id;
      if (foreign) {
        log_line("PWSHARE backfill page refused - it names another vault");
        break;
      }
      std::uint64_t changed = 0;
      bool mine = false;
      const bool locked = with_lock(ctx, "pwshare: backfill page", [&](store::Db& db) {
        // Read in the same lock span as the writes below, so the origin cannot change between the
        // check and the insert.
        auto origin = db.query_value<std::string>("SELECT origin FROM vaults WHERE vault_id = ?1", vault_id);
        mine = origin && *origin && **origin == "mine";
        if (mine) return;  // the user's own rows are never written from a team's page
        // One commit per page rather than one per entry: a page of hundreds of entries
        // would otherwise wait on the disk hundreds of times.
        (void)store::in_transaction(db, [&]() -> Result<void> {
          // The header wins only when strictly newer: a row at 1 takes a page at 2, while a second
          // page at 2 changes nothing. An update leaves origin, owner and creation time as they
          // were, and dirty = 0 marks the row as having nothing to push.
          const auto& h = page->vault;
          (void)db.execute(
              "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, inherit_parent, created_at, updated_at, "
              "deleted, dirty, origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9) ON CONFLICT(vault_id) DO UPDATE SET "
              "kind = ?3, workspace_id = ?4, inherit_parent = ?5, updated_at = ?7, deleted = ?8, dirty = 0 "
              "WHERE excluded.updated_at > vaults.updated_at",
              h.vault_id, std::string(kLocalUser), h.kind, h.workspace_id, std::int64_t(h.inherit_parent ? 1 : 0),
              now_unix_ms(ctx.clock), h.updated_at, std::int64_t(h.deleted ? 1 : 0),
              std::string(h.kind == "team" ? "" : "mine"));
          for (const auto& e : page->entries) {
            auto bytes = decode_base64(e.enc_blob, kMaxBackfillBody, "entry too large");
            if (!bytes) continue;
            // The last condition stops a page from pulling an entry id that already lives in
            // another vault into this one. A rejected update adds 0 to the count.
            if (db.execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, 0) ON CONFLICT(entry_id) DO UPDATE SET vault_id = ?2, "
                           "enc_blob = ?3, updated_at = ?4, deleted = ?5, dirty = 0 "
                           "WHERE excluded.updated_at > vault_entries.updated_at AND vault_entries.vault_id = ?2",
                           e.entry_id, e.vault_id, Blob{*bytes}, e.updated_at, std::int64_t(e.deleted ? 1 : 0)))
              changed += static_cast<std::uint64_t>(db.changes());
          }
          // Set in the same transaction as the last page's rows, so the vault is not marked done
          // without them.
          if (!page->more) (void)vault_sync_state_set(db, "backfill_" + vault_id, "0");
          return {};
        });
      });
      if (!locked) return;
      if (mine) {
        with_lock(ctx, "pwshare: backfill mine", [&](store::Db& db) {
          (void)vault_sync_state_set(db, "backfill_" + vault_id, "0");
        });
        break;
      }
      if (changed != 0 && ctx.bound()) ctx.app.emit(kVaultChangedEvent, Json(changed));
      if (!page->more) {
        logf("PWSHARE backfill complete ({} entries this page)", changed);
        break;
      }
      // The position must grow with every page. With since = 0, a reply of next_since = 0 would
      // fetch the same page again and again; the rows already written stay.
      if (page->next_since <= since) {
        log_line("PWSHARE backfill stopped - the server repeated its place; it goes on next round");
        break;
      }
      since = page->next_since;
    }
  }
}

void run_team_vault_phases(sync::RoundContext& ctx) {
  std::vector<std::pair<std::string, std::string>> unresolved;
  std::vector<std::string> pending;
  if (!with_lock(ctx, "pwshare: team vault lists", [&](store::Db& db) {
        unresolved = read_unresolved_team_vaults(db);
        pending = pwshare_backfill_keys(db);
      }))
    return;
  // Settling comes first so that a vault found to be "mine" in this very round is already
  // protected when the backfill checks its origin.
  resolve_team_vault_origins(ctx, unresolved);
  backfill_team_vaults(ctx, pending);
}

}  // namespace zv::vault
