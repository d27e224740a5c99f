// Folding vaults that two identities left behind: re-homing an older identity's vaults,
// consolidating vaults of one scope and dropping repeated sign-ins. Only this account's own
// vaults ('mine') are touched: a team vault another member shares is theirs.
#include <sodium.h>

#include <set>

#include "core/log.h"
#include "store/row.h"
#include "vault/entry_blob.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {

// One row held in memory: its id and its still encrypted content.
struct SealedEntry {
  std::string id;
  std::string blob;
};

// The live entries of a vault; rows that do not read as written are left out, a failing
// step ends the list.
std::vector<SealedEntry> live_entries(store::Db& db, const std::string& vault_id, bool ordered) {
  // Rows are gathered into a vector before returning because the callers go on to update the same
  // table, which should not happen under a SELECT still stepping through it. With `ordered` the
  // entries come by id, which decides the one that dedup keeps.
  std::vector<SealedEntry> out;
  auto st = db.prepare_cached(ordered ? "SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND "
                                        "deleted = 0 ORDER BY entry_id"
                                      : "SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
  if (!st || !st->bind_all(vault_id)) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    auto entry_id = store::column<std::string>(*st, 0);
    if (!entry_id || store::stored_as(*st, 1) != store::Stored::Blob) continue;
    out.push_back({std::move(*entry_id), st->blob(1)});
  }
  st->reset();
  return out;
}

// Re-seals each entry from one key to another and points it at `to_vault`; the number
// moved (an entry that does not open, seal or update stays where it was).
std::uint32_t move_entries(store::Db& db, const Clock& clock, const std::vector<SealedEntry>& entries,
                           const SecretBytes& from, const SecretBytes& to, const std::string& to_vault) {
  std::uint32_t moved = 0;
  for (const auto& e : entries) {
    auto plain = store::open_sealed(from.view(), e.blob);
    if (!plain) continue;
    // Sealed anew because each vault has its own key. The UPDATE sets vault_id and enc_blob in one
    // statement, so a row never names one vault while holding a blob sealed for the other.
    auto sealed = store::seal(to.view(), plain->view());
    if (!sealed) continue;
    if (db.execute("UPDATE vault_entries SET vault_id = ?2, enc_blob = ?3, updated_at = ?4, dirty = 1 WHERE entry_id = ?1",
                   e.id, to_vault, Blob{*sealed}, now_unix_ms(clock)) &&
        db.changes() == 1)
      ++moved;
  }
  return moved;
}

// Marks the rows as deleted instead of removing them. Of the wrapped keys only the local user's is
// marked; those for other recipients are left as they are.
void tombstone_vault(store::Db& db, const Clock& clock, const std::string& vault_id) {
  (void)db.execute("UPDATE vaults SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1", vault_id,
                   now_unix_ms(clock));
  (void)db.execute(
      "UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE vault_id = ?1 AND recipient_user_id = ?3",
      vault_id, now_unix_ms(clock), kLocalUser);
}

struct Scope {
  std::string kind;
  std::optional<std::string> workspace_id;
};

// No value covers a failed query, an unknown or deleted vault and one that is not 'mine' alike;
// the caller skips the vault in each case.
std::optional<Scope> own_live_scope(store::Db& db, const std::string& vault_id) {
  auto st = db.prepare_cached("SELECT kind, workspace_id FROM vaults WHERE vault_id = ?1 AND deleted = 0 AND origin = 'mine'");
  if (!st || !st->bind_all(vault_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto kind = store::column<std::string>(*st, 0);
  if (!kind) return std::nullopt;
  Scope s{std::move(*kind), st->opt_text(1)};
  st->reset();
  return s;
}

// A failed query or a missing row counts as not own, so doubt leads to leaving the vault alone.
// Unlike own_live_scope this does not look at the deleted flag.
bool is_own_vault(store::Db& db, const std::string& vault_id) {
  auto origin = db.query_value<std::string>("SELECT origin FROM vaults WHERE vault_id = ?1", vault_id);
  return origin && *origin && **origin == "mine";
}

// A digest of the sign-in's site, username and password, so the set of those seen keeps
// no plaintext.
std::string same_secret_key(const EntryBlob& b) {
  // Sign-ins on different pages of one site should compare equal, so the site is used where the
  // origin yields one and the whole origin otherwise.
  const auto site = site_of_url(b.origin);
  const std::string& s = site ? *site : b.origin;
  crypto_generichash_state h;
  crypto_generichash_init(&h, nullptr, 0, 32);
  for (const std::string* part : {&s, &b.username, &b.password}) {
    // Each part is preceded by its length. Otherwise user "ab" with password "c" and user "a" with
    // password "bc" would feed the same bytes and count as one sign-in.
    const std::uint64_t n = part->size();
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(&n), sizeof n);
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(part->data()), part->size());
  }
  std::string out(32, '\0');
  // The length must be the 32 given to crypto_generichash_init.
  crypto_generichash_final(&h, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

}  // namespace

// Goes through the vaults that the older key opens, finds or makes a vault of the same scope for
// this session, and moves the entries over. Returns the entries moved, including those from vaults
// that were only partly emptied.
std::uint32_t rehome_vaults(store::Db& db, const Clock& clock, VaultSession& session, const SecretBytes& older_usk) {
  std::uint32_t moved = 0;
  for (const auto& [vault_id, old_key] : load_usk_vault_keys(db, older_usk)) {
    // Already open under the current identity, so there is nothing to re-home.
    if (session.vault_keys.contains(vault_id)) continue;
    const auto scope = own_live_scope(db, vault_id);
    if (!scope) continue;
    const auto entries = live_entries(db, vault_id, false);
    auto target = create_vault_with_keys(db, clock, session, scope->kind, scope->workspace_id, vault_id);
    if (!target) continue;
    // Looked up after create_vault_with_keys, since the target's key may not have been in the
    // session before. The ownership test keeps private entries out of a vault that is not 'mine'.
    auto key = session.vault_keys.find(*target);
    if (key == session.vault_keys.end() || !is_own_vault(db, *target)) {
      // Its scope's vault opens only with a key this session lacks: the old vault stays.
      logf("VAULTSYNC re-home kept an old vault - its scope's vault is not open here");
      continue;
    }
    const auto n = move_entries(db, clock, entries, old_key, key->second, *target);
    moved += n;
    // Tombstoned only once empty: entries left in it still open with the old key.
    if (n == entries.size()) tombstone_vault(db, clock, vault_id);
    else logf("VAULTSYNC re-home kept an old vault ({} of {} entries moved)", n, entries.size());
  }
  return moved;
}

// Runs when the stored flag is "1": first merges vaults of one scope, then drops repeats inside
// each own vault. The order matters, because copies of a sign-in from two vaults only meet in one
// `seen` set after the merge.
Result<void> run_vault_maintenance(store::Db& db, const Clock& clock, VaultSession& session) {
  if (vault_sync_state_get(db, "maintenance_pending") != "1") return {};

  struct Row {
    std::string id, kind, workspace;
  };
  std::vector<Row> rows;
  // The sorting does two jobs: vaults of one scope become neighbours, which the grouping below
  // relies on, and the lowest vault_id comes first and is the one kept. A NULL workspace is
  // treated as an empty one.
  if (auto st = db.prepare_cached(
          "SELECT vault_id, kind, COALESCE(workspace_id, '') FROM vaults WHERE owner_user_id = ?1 AND deleted = 0 "
          "AND origin = 'mine' ORDER BY kind, COALESCE(workspace_id, ''), vault_id");
      st && st->bind_all(kLocalUser)) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto read = store::columns<std::string, std::string>(*st);
      if (!read) continue;
      auto& [id, kind] = *read;
      rows.push_back({std::move(id), std::move(kind), st->text(2)});
    }
    st->reset();
  }
  // Takes one run of equal kind and workspace at a time. For scopes P, P, W the first pass has i =
  // 0 and j = 2 and folds row 1 into row 0; the second has i = 2 and j = 3 and nothing to fold.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i + 1;
    while (j < rows.size() && rows[j].kind == rows[i].kind && rows[j].workspace == rows[i].workspace) ++j;
    // If the first vault's key is not in the session, nothing can be sealed for it and the whole
    // group is left alone.
    const auto keeper = session.vault_keys.find(rows[i].id);
    for (std::size_t d = i + 1; d < j && keeper != session.vault_keys.end(); ++d) {
      const auto dup = session.vault_keys.find(rows[d].id);
      if (dup == session.vault_keys.end()) continue;
      const auto entries = live_entries(db, rows[d].id, false);
      const auto n = move_entries(db, clock, entries, dup->second, keeper->second, rows[i].id);
      if (n == entries.size()) {
        tombstone_vault(db, clock, rows[d].id);
        // Erased only after move_entries has finished with dup->second. It also keeps the emptied
        // vault out of the dedup pass below.
        session.vault_keys.erase(dup);
      }
      logf("VAULTSYNC consolidated duplicate-scope vault ({} entries moved)", n);
    }
    i = j;
  }

  for (const auto& [vault_id, key] : session.vault_keys) {
    if (!is_own_vault(db, vault_id)) continue;
    // One set per vault: the same sign-in in two different vaults is not a repeat.
    std::set<std::string> seen;
    for (const auto& e : live_entries(db, vault_id, true)) {
      auto plain = store::open_sealed(key.view(), e.blob);
      if (!plain) continue;
      auto blob = read_entry_blob(plain->view());
      if (!blob) continue;
      const bool fresh = seen.insert(same_secret_key(*blob)).second;
      // The plaintext is no longer needed once the digest exists, so it is wiped before either way
      // out. Going by entry id, the first of equal sign-ins stays and later ones are marked
      // deleted.
      blob->wipe();
      if (fresh) continue;
      (void)db.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", e.id,
                       now_unix_ms(clock));
      logf("VAULTSYNC deduped same-secret entry");
    }
  }
  // Cleared at the very end, so a run cut short before this point is taken up again next time.
  return vault_sync_state_set(db, "maintenance_pending", "0");
}

}  // namespace zv::vault
