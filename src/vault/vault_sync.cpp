/*
 * Pushes locally changed vault rows and pulls remote ones page by page, with updated_at deciding
 * which copy stands. A push collects dirty rows with their stamps, posts them with no database
 * lock held, then clears the mark only where the stamp is still the one sent. A pull reads four
 * stored cursors, fetches a page and applies identity, vaults, keys and entries in that order, in
 * one transaction that also saves the new cursors. Flags in the vault sync state carry work to
 * later steps. Where both locks are needed, DbState is taken before VaultState.
 */
#include "vault/vault_sync.h"

#include "sync/replaced.h"

#include "vault/sharing.h"

#include <map>

#include <sodium.h>

#include "core/encode.h"
#include "core/log.h"
#include "store/row.h"
#include "store/transaction.h"
#include "sync/api.h"
#include "sync/http.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {

constexpr std::size_t kMaxIdChars = 64;
// Of the 72 bytes, 32 are the key and 40 the nonce and tag together. The size checks on wraps
// below test for exactly this length, so another sealing format would need a change here too.
constexpr std::size_t kSealedKeyBytes = 72;  // nonce, 32-byte key, tag
constexpr std::size_t kPublicKeyBytes = 32;

// Length counts bytes, not characters: 64 bytes pass, 65 do not, and an empty id is refused.
bool usable_id(std::string_view id) { return !id.empty() && id.size() <= kMaxIdChars; }

// Turns any decoding failure, the size cap included, into an empty result, so callers skip the
// record instead of failing the page.
std::optional<std::string> bytes_of(std::string_view text) {
  auto r = decode_base64(text, kMaxVaultBody, "too large");
  if (!r) return std::nullopt;
  return std::move(*r);
}

// SQLite types each value, not the column, so a row can hold text where a blob is expected.
// Callers test this before they read the bytes.
bool is_blob(const store::Stmt& st, int col) { return store::stored_as(st, col) == store::Stored::Blob; }


// The six identity fields as raw bytes. The strings are byte containers and may hold zero bytes,
// so go by size() and never treat them as C strings.
struct Decoded {
  std::string kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key;
};

// All or nothing: one field that does not decode discards the whole identity, so a row is never
// written with a mix of old and new parts.
std::optional<Decoded> decode_identity(const WireIdentity& id) {
  Decoded d;
  // Pairs each Base64 source with its destination inside `d`. The pointers are valid only while
  // this function runs, and a field added to Decoded needs its pair here or it stays empty.
  const std::pair<const std::string*, std::string*> fields[] = {
      {&id.kdf_salt, &d.kdf_salt},           {&id.recovery_salt, &d.recovery_salt},
      {&id.enc_usk_master, &d.enc_usk_master}, {&id.enc_usk_recovery, &d.enc_usk_recovery},
      {&id.public_key, &d.public_key},       {&id.enc_private_key, &d.enc_private_key}};
  for (auto [from, to] : fields) {
    auto b = bytes_of(*from);
    if (!b) return std::nullopt;
    *to = std::move(*b);
  }
  return d;
}

// Whether a re-wrap from the server may replace the local identity's sealed copies: the
// format's sizes, and, while the vault is open, a private key that opens under the
// session's user secret key to the same public key. Why not, when it may not.
std::optional<std::string> rewrap_refusal(store::Db& db, const Decoded& d, const PullApplyContext& ctx) {
  // An empty result means the re-wrap may go in; the text of a refusal is used only for the log
  // line.
  if (d.kdf_salt.size() != store::kSaltBytes || d.recovery_salt.size() != store::kSaltBytes ||
      d.enc_usk_master.size() != kSealedKeyBytes || d.enc_usk_recovery.size() != kSealedKeyBytes ||
      d.enc_private_key.size() != kSealedKeyBytes)
    return "unexpected sizes";
  if (!ctx.vault) return std::nullopt;
  const auto timeout = vault_autolock_secs(db);
  auto vl = ctx.vault->lock();
  if (!vl) return std::nullopt;
  auto session = vault_session_peek(*ctx.vault, *vl, timeout, ctx.account_id);
  if (!session) return std::nullopt;
  // The length is checked before the scalar multiplication below, which reads a fixed number of
  // bytes from the opened key whatever its real size.
  auto opened = store::open_sealed((*session)->usk.view(), d.enc_private_key);
  if (!opened || opened->size() != crypto_scalarmult_SCALARBYTES) return "its private key does not open";
  unsigned char derived[crypto_scalarmult_BYTES];
  // The order of these tests matters: the public key's size is compared before sodium_memcmp reads
  // that many bytes from it.
  if (crypto_scalarmult_base(derived, opened->data()) != 0 || d.public_key.size() != sizeof derived ||
      sodium_memcmp(derived, d.public_key.data(), sizeof derived) != 0)
    return "its private key does not match the public key";
  return std::nullopt;
}

// Three cases: no local identity, so the pulled one is adopted; a different public key, so it is
// parked for a merge and the local row stays as it is; the same public key, so a newer stamp may
// replace the salts and sealed copies. Returns the number of rows changed, and 0 for input it
// skips.
Result<std::uint64_t> apply_identity(store::Db& db, const WireIdentity& id, const PullApplyContext& ctx,
                                     std::int64_t now) {
  auto pulled_public = bytes_of(id.public_key);
  if (!pulled_public) return 0;
  std::optional<std::pair<std::string, std::int64_t>> local;
  {
    // The inner block ends this read before the same table is written further down.
    auto st = ZV_TRY(db.prepare_cached("SELECT public_key, updated_at FROM vault_identity WHERE user_id = ?1"));
    ZV_CHECK(st.bind_all(kLocalUser));
    if (ZV_TRY(st.step())) {
      // A local row that does not read as written is left alone, and so is the pulled one.
      const auto local_at = store::column<std::int64_t>(st, 1);
      if (!is_blob(st, 0) || !local_at) return 0;
      local.emplace(st.blob(0), *local_at);
    }
  }
  if (!local) {
    auto d = decode_identity(id);
    if (!d) return 0;
    // created_at is this device's clock, but updated_at is the server's stamp, because later pulls
    // are compared with it. dirty starts at 0 so the adopted row is not pushed straight back.
    ZV_CHECK(db.execute(
        "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
        "enc_private_key, created_at, updated_at, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0)",
        kLocalUser, Blob{d->kdf_salt}, Blob{d->recovery_salt}, Blob{d->enc_usk_master}, Blob{d->enc_usk_recovery},
        Blob{d->public_key}, Blob{d->enc_private_key}, now, id.updated_at));
    ZV_CHECK(vault_sync_state_set(db, "merge_pending", "0"));
    logf("VAULTSYNC adopted account identity (fresh device)");
    return 1;
  }
  // Sizes are compared first because sodium_memcmp takes one length for both buffers.
  if (local->first.size() != pulled_public->size() ||
      sodium_memcmp(local->first.data(), pulled_public->data(), pulled_public->size()) != 0) {
    // The pending copy is overwritten by every differing identity that arrives, so a merge sees
    // the latest one. The flag and its log line come only on the first. While the flag is "1",
    // collect_vault_push holds the local identity back.
    ZV_CHECK(vault_sync_state_set(db, "pending_cloud_identity", write_wire_identity(id)));
    if (vault_sync_state_get(db, "merge_pending") != "1") {
      ZV_CHECK(vault_sync_state_set(db, "merge_pending", "1"));
      logf("VAULTSYNC split-brain: cloud identity differs - merge pending");
    }
    // Counts as no change, as the identity table was not touched; a page with nothing else in it
    // does not request maintenance.
    return 0;
  }
  // A tie keeps the local row: with a local stamp of 1000, a pulled 1000 stops here and 1001 goes
  // on.
  if (local->second >= id.updated_at) return 0;
  auto d = decode_identity(id);
  if (!d) return 0;
  if (auto why = rewrap_refusal(db, *d, ctx)) {
    logf("VAULTSYNC identity re-wrap skipped - {}", *why);
    return 0;
  }
  // public_key is left out because it was just found equal. Setting dirty to 0 also drops a local
  // re-wrap still waiting to be pushed, since the pulled one is newer.
  ZV_CHECK(db.execute(
      "UPDATE vault_identity SET kdf_salt = ?2, recovery_salt = ?3, enc_usk_master = ?4, enc_usk_recovery = ?5, "
      "enc_private_key = ?6, updated_at = ?7, dirty = 0 WHERE user_id = ?1",
      kLocalUser, Blob{d->kdf_salt}, Blob{d->recovery_salt}, Blob{d->enc_usk_master}, Blob{d->enc_usk_recovery},
      Blob{d->enc_private_key}, id.updated_at));
  logf("VAULTSYNC identity re-wrap applied (changed on another device)");
  return static_cast<std::uint64_t>(db.changes());
}

// The local key row of `vault_id` for this account: none, or whether it is deleted.
Result<std::optional<bool>> local_key_deleted(store::Db& db, const std::string& vault_id) {
  auto st = ZV_TRY(db.prepare_cached("SELECT deleted FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2"));
  ZV_CHECK(st.bind_all(vault_id, kLocalUser));
  if (!ZV_TRY(st.step())) return std::optional<bool>();
  return std::optional<bool>(st.int64(0) != 0);
}

// `sql` must select one text column and take the vault id as its only parameter. A missing row and
// a value that does not read as text both come back empty, so callers cannot tell them apart.
Result<std::optional<std::string>> vault_column(store::Db& db, const char* sql, const std::string& vault_id) {
  auto st = ZV_TRY(db.prepare_cached(sql));
  ZV_CHECK(st.bind_all(vault_id));
  if (!ZV_TRY(st.step())) return std::optional<std::string>();
  auto text = store::column<std::string>(st, 0);
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

// Stores one pulled key wrap, then compares the row's state before and after to see whether access
// was lost, gained or re-keyed. A wrap that is not newer changes nothing and sets off none of
// these follow-ups.
Result<std::uint64_t> apply_key(store::Db& db, const WireKey& k, const PullApplyContext& ctx, std::int64_t now) {
  // The page should hold only this account's wraps; another's is not ours to store.
  if (k.recipient_account_id && *k.recipient_account_id != ctx.account_id) return 0;
  auto wrapped = bytes_of(k.wrapped_vk);
  if (!wrapped) return 0;
  // Empty when the vault has no row yet. An empty optional never equals "mine", so the length rule
  // below then does not apply.
  const auto origin = ZV_TRY(vault_column(db, "SELECT origin FROM vaults WHERE vault_id = ?1", k.vault_id));
  // This account's own vaults are keyed only by wraps sealed under its user secret key;
  // anything else (a sealed box anyone holding the public key can make) would replace a
  // key that works with one that does not.
  if (origin == "mine" && wrapped->size() != kSealedKeyBytes) {
    logf("VAULTSYNC pulled key skipped - not sealed for this account's own vault");
    return 0;
  }
  // Has to be read before the upsert overwrites it. Three states matter: empty means no row, false
  // a live key, true a deleted one.
  const auto before = ZV_TRY(local_key_deleted(db, k.vault_id));
  std::optional<std::string> before_wrap;
  // The old wrap is fetched only when a live key of an own vault is about to be replaced by
  // another live one, the one case where a difference means a new key was drawn.
  if (origin == "mine" && before && !*before && !k.deleted) {
    auto st = ZV_TRY(db.prepare_cached("SELECT wrapped_vk FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2"));
    ZV_CHECK(st.bind_all(k.vault_id, kLocalUser));
    if (ZV_TRY(st.step())) before_wrap = st.blob(0);
    st.reset();
  }
  // The WHERE on the conflict branch makes the newer stamp win. With 2000 stored, a pulled 1500 or
  // 2000 leaves the row alone and changes() gives 0; 2001 replaces it and gives 1.
  ZV_CHECK(db.execute(
      "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) ON CONFLICT(vault_id, recipient_user_id) DO UPDATE SET "
      "wrapped_vk = excluded.wrapped_vk, updated_at = excluded.updated_at, deleted = excluded.deleted, dirty = 0 "
      "WHERE excluded.updated_at > vault_keys.updated_at",
      k.vault_id, kLocalUser, Blob{*wrapped}, now, k.updated_at, k.deleted));
  const auto changed = static_cast<std::uint64_t>(db.changes());
  if (changed == 0) return 0;
  // Only the step from live to deleted counts, so a repeated revocation does not run this again.
  if (k.deleted && before && !*before) {
    if (origin == "shared") {
      // The copy goes on this device only: nothing of it is pushed, not even an edit
      // that was waiting.
      ZV_CHECK(db.execute("UPDATE vault_entries SET deleted = 1, dirty = 0 WHERE vault_id = ?1", k.vault_id));
      ZV_CHECK(db.execute("UPDATE vaults SET deleted = 1, dirty = 0 WHERE vault_id = ?1", k.vault_id));
      logf("PWSHARE grant revoked - dropped the local copy of a team vault");
    }
  } else if (!k.deleted && (!before || *before)) {
    const auto kind = ZV_TRY(vault_column(db, "SELECT kind FROM vaults WHERE vault_id = ?1", k.vault_id));
    // Reached when a key is new or comes back from deleted. A vault whose row is not there yet has
    // no kind and is flagged as well, as it may turn out to be a team vault.
    if (!kind || *kind == "team") ZV_CHECK(vault_sync_state_set(db, "backfill_" + k.vault_id, "1"));
  } else if (before_wrap && *before_wrap != *wrapped) {
    // Another computer of this account drew a new key for its own team vault: a teammate
    // lost access there. This computer's next pass puts up the same card.
    const auto kind = ZV_TRY(vault_column(db, "SELECT kind FROM vaults WHERE vault_id = ?1", k.vault_id));
    if (kind == "team") ZV_CHECK(vault_sync_state_set(db, "rekeyed_" + k.vault_id, "1"));
  }
  return changed;
}

}  // namespace

// Must run inside the caller's transaction: an error can come after some records are already
// written. The count is of rows changed plus versions kept, so one entry can add two.
Result<std::uint64_t> apply_pulled_identity(store::Db& db, const VaultPullResp& page, const PullApplyContext& ctx) {
  std::uint64_t count = 0;
  std::size_t unusable = 0;
  const std::int64_t now = now_unix_ms(ctx.clock);
  if (page.identity) count += ZV_TRY(apply_identity(db, *page.identity, ctx, now));
  for (const auto& v : page.vaults) {
    if (!usable_id(v.vault_id)) {
      ++unusable;
      continue;
    }
    // origin and owner_user_id are set only on insert. The conflict branch leaves them alone, so
    // an origin given to a team vault later survives further pulls; a new team vault starts with
    // an empty origin, any other kind with 'mine'.
    ZV_CHECK(db.execute(
        "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, inherit_parent, created_at, updated_at, dirty, "
        "deleted, origin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, CASE WHEN ?3 = 'team' THEN '' ELSE 'mine' END) "
        "ON CONFLICT(vault_id) DO UPDATE SET kind = excluded.kind, workspace_id = excluded.workspace_id, "
        "inherit_parent = excluded.inherit_parent, updated_at = excluded.updated_at, deleted = excluded.deleted, "
        "dirty = 0 WHERE excluded.updated_at > vaults.updated_at",
        v.vault_id, kLocalUser, v.kind, v.workspace_id, v.inherit_parent, now, v.updated_at, v.deleted));
    count += static_cast<std::uint64_t>(db.changes());
  }
  // Keys come after the vaults because apply_key looks up origin and kind in the rows just
  // written.
  for (const auto& k : page.keys) {
    if (!usable_id(k.vault_id)) {
      ++unusable;
      continue;
    }
    count += ZV_TRY(apply_key(db, k, ctx, now));
  }
  // The open session, when there is one, seals what a pulled change replaces with its note.
  std::optional<VaultState::Lock> session_lock;
  const VaultSession* session = nullptr;
  // apply_identity may take the vault lock itself and has released it by now. With no entries on
  // the page there is nothing to seal, so the lock is not taken.
  if (ctx.vault && !page.entries.empty()) {
    if (auto l = ctx.vault->lock(); l && **l) {
      // The lock moves to the outer scope and is held for the whole entry loop; `session` points
      // at what it guards and must not outlive it.
      session_lock.emplace(std::move(*l));
      session = &***session_lock;
    }
  }
  for (const auto& e : page.entries) {
    if (!usable_id(e.entry_id) || !usable_id(e.vault_id)) {
      ++unusable;
      continue;
    }
    auto blob = bytes_of(e.enc_blob);
    if (!blob) continue;
    // Must come before the upsert, which overwrites the local blob this call may need to keep.
    if (auto kept = ZV_TRY(keep_losing_version(db, {e.entry_id, e.vault_id, *blob, e.updated_at, e.deleted}, session, now))) {
      ++count;
      // The notice names a sign-in by its site, so a version without one is kept and counted but
      // not reported.
      if (ctx.kept && !kept->site.empty()) ctx.kept->push_back(std::move(*kept));
    }
    ZV_CHECK(db.execute(
        "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0) ON CONFLICT(entry_id) DO UPDATE SET vault_id = excluded.vault_id, "
        "enc_blob = excluded.enc_blob, updated_at = excluded.updated_at, deleted = excluded.deleted, dirty = 0 "
        "WHERE excluded.updated_at > vault_entries.updated_at",
        e.entry_id, e.vault_id, Blob{*blob}, e.updated_at, e.deleted));
    count += static_cast<std::uint64_t>(db.changes());
  }
  if (unusable) logf("VAULTSYNC skipped {} pulled records with unusable ids", unusable);
  // Set in the caller's transaction, so the request for maintenance is rolled back along with the
  // changes that caused it.
  if (count > 0) ZV_CHECK(vault_sync_state_set(db, "maintenance_pending", "1"));
  return count;
}

// The four names must match those pull_vault_changes reads. Save them only in the transaction that
// applied the page: cursors stored without its rows would make the next pull start past records
// never written.
Result<void> save_vault_cursors(store::Db& db, const VaultCursors& c) {
  ZV_CHECK(vault_sync_state_set(db, "cur_identity", std::to_string(c.identity)));
  ZV_CHECK(vault_sync_state_set(db, "cur_vaults", std::to_string(c.vaults)));
  ZV_CHECK(vault_sync_state_set(db, "cur_keys", std::to_string(c.keys)));
  return vault_sync_state_set(db, "cur_entries", std::to_string(c.entries));
}

void load_new_vault_keys(store::Db& db, VaultState& vault) {
  auto vl = vault.lock();
  // Two separate conditions: the lock could not be taken, or it was taken and no session is open.
  // Either way there is nothing to load into.
  if (!vl || !**vl) return;
  auto& session = ***vl;
  // Every key as its wrap now reads, a key held already too: another computer of this
  // account may have drawn a new one for a team vault, and the entries come sealed with it.
  // Kept open with the old one, this computer could read none of them and would seal its own
  // changes where nobody else could read them.
  std::map<std::string, SecretBytes> now;
  (void)add_wrapped_keys(db, session.usk, session.private_key, now);
  // Replaces keys already held and adds new ones. A held key with no counterpart in the map stays
  // in the session.
  for (auto& [id, key] : now) session.vault_keys.insert_or_assign(id, std::move(key));
}

// ---- push -----------------------------------------------------------------------------

std::optional<VaultPush> collect_vault_push(store::Db& db) {
  // Each section below fills the body and its list of acks side by side. A row left out of the
  // body gets no ack and so stays dirty.
  VaultPush p;
  // During a pending merge the local identity is held back; vaults, keys and entries still go out.
  if (vault_sync_state_get(db, "merge_pending") != "1") {
    auto st = db.prepare_cached(
        "SELECT kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, enc_private_key, updated_at "
        "FROM vault_identity WHERE user_id = ?1 AND dirty = 1");
    if (st && st->bind_all(kLocalUser)) {
      auto row = st->step();
      bool blobs = row && *row;
      // Columns 0 to 5 are the sealed fields and must all be blobs; column 6 is the stamp. One bad
      // column leaves the identity out of the push but does not stop the rest.
      for (int c = 0; blobs && c < 6; ++c) blobs = is_blob(*st, c);
      const auto at = blobs ? store::column<std::int64_t>(*st, 6) : Result<std::int64_t>(std::unexpected(Error{}));
      if (at) {
        WireIdentity id{encode_base64(st->blob(0)), encode_base64(st->blob(1)), encode_base64(st->blob(2)),
                        encode_base64(st->blob(3)), encode_base64(st->blob(4)), encode_base64(st->blob(5)), *at};
        p.identity_stamp = id.updated_at;
        p.body.identity = std::move(id);
      }
      // The query was stepped only once, and SQLite keeps such a statement active until it is
      // reset.
      st->reset();
    }
  }
  // Only this account's own vaults go out, headers and keys alike: a team vault another
  // member shares is theirs to change.
  if (auto st = db.prepare_cached(
          "SELECT vault_id, kind, workspace_id, inherit_parent, updated_at, deleted FROM vaults "
          "WHERE owner_user_id = ?1 AND dirty = 1 AND origin = 'mine' LIMIT 500");
      st && st->bind_all(kLocalUser)) {
    for (;;) {
      auto row = st->step();
      // A read error ends the loop just as the last row does; what was gathered so far is still
      // sent.
      if (!row || !*row) break;
      auto id = store::column<std::string>(*st, 0);
      auto kind = store::column<std::string>(*st, 1);
      const auto at = store::column<std::int64_t>(*st, 4);
      if (!id || !kind || !at) continue;
      WireVault v{std::move(*id), std::move(*kind), st->opt_text(2), st->int64(3) != 0, *at, st->int64(5) != 0};
      // The ack copies the id and stamp first, as the next line moves `v` away. The key and entry
      // loops keep the same order.
      p.vault_acks.emplace_back(v.vault_id, v.updated_at);
      p.body.vaults.push_back(std::move(v));
    }
    st->reset();
  }
  if (auto st = db.prepare_cached(
          "SELECT k.vault_id, k.recipient_user_id, k.wrapped_vk, k.updated_at, k.deleted FROM vault_keys k "
          "JOIN vaults v ON v.vault_id = k.vault_id WHERE k.dirty = 1 AND v.origin = 'mine' LIMIT 500");
      st && st->bind_all()) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto read = store::columns<std::string, std::string>(*st);
      const auto at = store::column<std::int64_t>(*st, 3);
      if (!read || !is_blob(*st, 2) || !at) continue;
      auto& [vault_id, recipient] = *read;
      // This account's own wrap travels without a recipient, which apply_key on the receiving side
      // accepts as its own. `recipient` is copied, not moved, because the ack below needs the
      // local form of it.
      WireKey k{std::move(vault_id), recipient == kLocalUser ? std::nullopt : std::optional<std::string>(recipient),
                encode_base64(st->blob(2)), *at, st->int64(4) != 0};
      p.key_acks.push_back({k.vault_id, recipient, k.updated_at});
      p.body.keys.push_back(std::move(k));
    }
    st->reset();
  }
  // Unlike the vault and key queries there is no origin filter, so edits to entries in shared
  // vaults are sent too.
  if (auto st = db.prepare_cached(
          "SELECT entry_id, vault_id, enc_blob, updated_at, deleted FROM vault_entries WHERE dirty = 1 LIMIT 500");
      st && st->bind_all()) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto read = store::columns<std::string, std::string>(*st);
      const auto at = store::column<std::int64_t>(*st, 3);
      if (!read || !is_blob(*st, 2) || !at) continue;
      auto& [entry_id, vault_id] = *read;
      WireEntry e{std::move(entry_id), std::move(vault_id), encode_base64(st->blob(2)), *at, st->int64(4) != 0};
      // The limit counts Base64 characters: a 12288-byte blob encodes to 16384 and still goes, one
      // byte more does not. A skipped entry stays dirty and is looked at again on the next push.
      if (e.enc_blob.size() > kMaxPushedBlobChars) {
        logf("VAULTSYNC entry {} oversize ({}) - skipped", e.entry_id, e.enc_blob.size());
        continue;
      }
      p.entry_acks.emplace_back(e.entry_id, e.updated_at);
      p.body.entries.push_back(std::move(e));
    }
    st->reset();
  }
  // An empty result lets sync_vault_step return without making a request.
  if (!p.body.identity && p.body.vaults.empty() && p.body.keys.empty() && p.body.entries.empty()) return std::nullopt;
  return p;
}

// Matching on the stamp protects edits made during the request. If an entry was sent at 1000 and
// saved again at 1500, the update finds no row with 1000 and the entry stays dirty. Errors are
// ignored, since the worst outcome is that a row is sent again.
void clear_vault_dirty(store::Db& db, const VaultPush& p) {
  if (p.identity_stamp)
    (void)db.execute("UPDATE vault_identity SET dirty = 0 WHERE user_id = ?1 AND updated_at = ?2", kLocalUser,
                     *p.identity_stamp);
  for (const auto& [id, at] : p.vault_acks)
    (void)db.execute("UPDATE vaults SET dirty = 0 WHERE vault_id = ?1 AND updated_at = ?2", id, at);
  for (const auto& k : p.key_acks)
    (void)db.execute(
        "UPDATE vault_keys SET dirty = 0 WHERE vault_id = ?1 AND recipient_user_id = ?2 AND updated_at = ?3",
        k.vault_id, k.recipient, k.updated_at);
  // note_pushed_entry runs only if the version sent is still the stored one, so a newer local edit
  // is not recorded as pushed.
  for (const auto& [id, at] : p.entry_acks)
    if (db.execute("UPDATE vault_entries SET dirty = 0 WHERE entry_id = ?1 AND updated_at = ?2", id, at) &&
        db.changes() > 0)
      note_pushed_entry(db, id, at);
}

bool sync_vault_step(const RoundLock& lock, const std::string& token) {
  // Declared outside the block so that the rows outlive the lock, which is released before the
  // HTTP call.
  std::optional<VaultPush> batch;
  {
    auto l = lock("vault: collect push");
    if (!l) return false;
    batch = collect_vault_push(**l);
  }
  if (!batch) return false;
  sync::DirectRequest req;
  req.method = "POST";
  req.path = "/v1/vault/push";
  req.json_text = write_vault_push(batch->body);
  req.token = token;
  auto r = sync::direct(req);
  if (!r) {
    logf("VAULTSYNC push failed - {}", r.error().message);
    return false;
  }
  // A refusal leaves every row dirty, so the same changes are collected again next time.
  if (r->status < 200 || r->status > 299) {
    logf("VAULTSYNC push http {}", sync::status_line(r->status));
    return false;
  }
  // Without this lock the push still counts as accepted, but the rows stay dirty and go out once
  // more.
  if (auto l = lock("vault: acknowledge push")) clear_vault_dirty(**l, *batch);
  logf("VAULTSYNC pushed identity={} vaults={} keys={} entries={}", batch->identity_stamp ? "true" : "false",
       batch->body.vaults.size(), batch->body.keys.size(), batch->body.entries.size());
  return true;
}

// ---- pull -----------------------------------------------------------------------------

namespace {

// The replaced-change notice, naming each kept sign-in by its site alone.
void tell_kept_versions(sync::RoundContext& ctx, const std::vector<KeptVersion>& kept) {
  if (kept.empty() || !ctx.bound()) return;
  sync::ReplacedChanges changes;
  for (const auto& k : kept) {
    // The newer copy is in hand (the pull just brought it, sealed), so this is no mere claim;
    // the vault keeps this computer's version itself, as a second sign-in.
    sync::ReplacedChange change{"vault_entries", k.entry_id, k.site, k.workspace_id, "newer copy pulled"};
    change.theirs = Json::object();
    changes.add(std::move(change));
  }
  sync::announce_replaced(ctx.app, changes);
}

}  // namespace

// Each page is committed on its own. An error on the third page leaves the first two stored and
// their cursors saved, though the caller gets the error and not their count.
Result<std::uint64_t> pull_vault_changes(sync::RoundContext& ctx) {
  std::uint64_t total = 0;
  // May be null; pages are then applied without a session, and the steps that need one are
  // skipped.
  auto* vault = ctx.app.states().try_get<VaultState>();
  // After five pages the rest waits for a later round, which continues from the stored cursors.
  for (int page_no = 0; page_no < kMaxPullPages; ++page_no) {
    VaultCursors c;
    {
      // Cursors are read afresh for each page, which picks up what the last one saved, and the
      // lock ends with this block so that none is held during the request.
      auto l = ctx.lock("vault: read cursors");
      if (!l) return fail("ended");
      c.identity = read_vault_cursor(**l, "cur_identity");
      c.vaults = read_vault_cursor(**l, "cur_vaults");
      c.keys = read_vault_cursor(**l, "cur_keys");
      c.entries = read_vault_cursor(**l, "cur_entries");
    }
    sync::DirectRequest req;
    req.path = fmt::format("/v1/vault/pull?identitySince={}&vaultsSince={}&keysSince={}&entriesSince={}", c.identity,
                           c.vaults, c.keys, c.entries);
    req.token = ctx.token;
    req.max_body = kMaxVaultBody;
    auto r = sync::direct(req);
    if (!r) {
      logf("VAULTSYNC pull failed - {}", r.error().message);
      return fail("ended");
    }
    // Ends the pull without a log line, unlike other unsuccessful statuses.
    if (r->status == 404) return fail("ended");
    if (r->status < 200 || r->status > 299) {
      logf("VAULTSYNC pull http {}", sync::status_line(r->status));
      return fail("ended");
    }
    // A body over the limit is not read at all: refused whole, like any that does not read.
    auto page = r->body_read ? read_vault_pull(r->body) : Result<VaultPullResp>(fail(sync::kDecodeText));
    if (!page) {
      logf("VAULTSYNC pull decode failed - {}", page.error().message);
      return fail("ended");
    }
    std::uint64_t count = 0;
    // Filled while the transaction runs, but used only after it has succeeded; a rolled-back page
    // returns early and its notices are dropped with it.
    std::vector<KeptVersion> kept;
    {
      auto l = ctx.lock("vault: apply pull");
      if (!l) return fail("ended");
      const PullApplyContext apply{ctx.clock, ctx.account_id, vault, &kept};
      // The page, its cursors and the time of the pull together: a failing statement takes
      // all three back, and the same page comes again next round.
      auto applied = store::in_transaction(**l, [&]() -> Result<std::uint64_t> {
        const auto n = ZV_TRY(apply_pulled_identity(**l, *page, apply));
        ZV_CHECK(save_vault_cursors(**l, page->cursors));
        ZV_CHECK(vault_sync_state_set(**l, "last_sync_ms", std::to_string(now_unix_ms(ctx.clock))));
        return n;
      });
      if (!applied) {
        logf("VAULTSYNC pull apply failed - {}", applied.error().message);
        return fail("ended");
      }
      count = *applied;
      // Runs after the commit, so the session takes its keys from rows that will stay. It also
      // precedes the step below, which then works with the keys just pulled.
      if (count > 0 && vault) load_new_vault_keys(**l, *vault);
      if (vault) {
        if (auto vl = vault->lock(); vl && **vl) {
          auto noted = note_versions_kept_while_locked(**l, ***vl, now_unix_ms(ctx.clock));
          // These versions add to the count, so the changed event can go out even for a page that
          // changed no rows.
          count += noted.size();
          for (auto& k : noted) kept.push_back(std::move(k));
        }
      }
      // Offered on Home until the user opens the kept sign-in or dismisses it.
      note_kept_notices(**l, kept, now_unix_ms(ctx.clock));
    }
    // Called once the database lock is released, so announcing does not hold up other users of the
    // store.
    tell_kept_versions(ctx, kept);
    if (count > 0) {
      total += count;
      logf("VAULTSYNC pulled {} vault changes", count);
      // The event carries this page's count, not the running total, so several may be sent in one
      // pull.
      if (ctx.bound()) ctx.app.emit(kVaultChangedEvent, Json(count));
    }
    if (!page->more) break;
  }
  return total;
}

void register_vault_round_steps(commands::StateRegistry& states) {
  auto& steps = sync::round_steps(states);
  // The slot returns 0 whether or not the push succeeded; a failure shows only in the log and the
  // rows wait for the next round. The lock adapter captures `ctx` by reference, which holds
  // because it is used only during this call.
  steps.fill(sync::RoundSlot::vault_push, {[](sync::RoundContext& ctx) -> Result<std::uint64_t> {
                                             (void)sync_vault_step([&](const char* h) { return ctx.lock(h); },
                                                                   ctx.token);
                                             return 0;
                                           },
                                           {}});
  steps.fill(sync::RoundSlot::vault_records, {[](sync::RoundContext& ctx) -> Result<std::uint64_t> {
                                                auto pulled = pull_vault_changes(ctx);
                                                // The team phases run only after a complete pull, so
                                                // they do not act on one that broke off midway.
                                                // Their outcome does not alter the count returned.
                                                if (pulled) run_team_vault_phases(ctx);
                                                return pulled;
                                              },
                                              {}});
}

}  // namespace zv::vault
