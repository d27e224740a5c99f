/*
 * Gives team members access to a shared vault by wrapping its key for their public keys, and takes
 * access away by re-keying the vault. The fetched member keys and the roster meet in
 * sharing_members; plan_team_vault compares the result with the stored wraps and the pinned keys,
 * and rotate_team_vault carries out the plans. Its outcome holds cards listing what a revoked
 * member's vault contained, which store_revoke_cards saves. Migration is a separate path that
 * moves entries from a workspace's own vault into its team vault. The database is locked before
 * the vault in both, and a new key reaches the session after the database has accepted it.
 */
#include "vault/sharing.h"

#include <sodium.h>

#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/crypto.h"
#include "store/row.h"
#include "store/transaction.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/strict.h"
#include "vault/credentials.h"
#include "vault/entry_blob.h"
#include "vault/vault.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {

// The position of a name in these arrays is the index the readers pass to the record, so the order
// here and the numbers there must change together.
constexpr std::array<std::string_view, 1> kMembersKey = {"members"};
constexpr std::array<std::string_view, 2> kMemberKeyFields = {"accountId", "publicKey"};
constexpr std::array<std::string_view, 2> kCardItemFields = {"site", "username"};

Result<TeamMemberKey> read_member_key(sync::strict::Value& v) {
  auto r = ZV_TRY(sync::strict::Record::open(v, "TeamMemberKey", kMemberKeyFields));
  TeamMemberKey k;
  k.account_id = ZV_TRY(r.text(0));
  // A member without a key still parses; plan_team_vault later counts such a member as waiting.
  k.public_key = ZV_TRY(r.opt_text(1));
  return k;
}

Result<CardItem> read_card_item(sync::strict::Value& v) {
  auto r = ZV_TRY(sync::strict::Record::open(v, "CardItem", kCardItemFields));
  CardItem c;
  c.site = ZV_TRY(r.text(0));
  c.username = ZV_TRY(r.text(1));
  return c;
}

// The pointer aims into the session's map, so replacing the key of that vault changes what it
// points to. Null means the session has no key for the vault.
const SecretBytes* key_in(const VaultSession& s, const std::string& vault_id) {
  auto it = s.vault_keys.find(vault_id);
  return it == s.vault_keys.end() ? nullptr : &it->second;
}

// A blob that does not unseal and one that does not parse both give an empty result. The caller
// wipes the blob it receives.
std::optional<EntryBlob> open_blob(const SecretBytes& key, std::string_view sealed) {
  auto plain = store::open_sealed(key.view(), sealed);
  if (!plain) return std::nullopt;
  auto blob = read_entry_blob(plain->view());
  if (!blob) return std::nullopt;
  return std::move(*blob);
}

// The upsert of a member's wrap: a revoked row comes back to life under the new wrap.
Result<void> write_member_wrap(store::Db& db, const std::string& vault_id, const std::string& account_id,
                               const std::string& wrap, std::int64_t now) {
  // created_at is missing from the update part, so a row brought back keeps its first creation
  // time. dirty = 1 is set on both paths.
  return db.execute(
      "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, deleted, dirty, "
      "wrap_kind) VALUES (?1, ?2, ?3, ?4, ?4, 0, 1, 'x25519') ON CONFLICT(vault_id, recipient_user_id) DO UPDATE "
      "SET wrapped_vk = excluded.wrapped_vk, updated_at = excluded.updated_at, deleted = 0, dirty = 1, "
      "wrap_kind = 'x25519'",
      vault_id, account_id, Blob{wrap}, now);
}

// The re-keying of one vault, written in one transaction; `new_key` goes to the session
// only when this succeeded.
Result<std::uint32_t> rekey_vault(store::Db& db, const VaultSession& session, const TeamVaultPlan& plan,
                                  const SecretBytes& old_key, const SecretBytes& new_key, std::int64_t now,
                                  std::vector<CardItem>& items) {
  // Everything is unsealed and sealed again in memory first, so a failure up to the transaction
  // leaves the stored vault as it was.
  std::vector<std::pair<std::string, std::string>> resealed;
  {
    auto st = ZV_TRY(db.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
    ZV_CHECK(st.bind_all(plan.vault_id));
    while (true) {
      auto more = st.step();
      // A failed read aborts the re-keying. Taken as the end of the rows, it would leave the
      // remaining entries under the old key.
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const auto entry_id = st.text(0);
      auto plain = store::open_sealed(old_key.view(), st.blob(1));
      if (!plain) continue;  // damaged: left as it is, and it names no site
      // An entry that unseals but does not parse adds no card item, yet it is still sealed under
      // the new key below.
      if (auto blob = read_entry_blob(plain->view())) {
        items.push_back({blob->origin, blob->username});
        blob->wipe();
      }
      // The plain bytes are sealed as they were read, not written out again from the parsed blob,
      // so the content of an entry cannot change here.
      auto sealed = store::seal(new_key.view(), plain->view());
      if (!sealed) return std::unexpected(sealed.error());
      resealed.emplace_back(entry_id, std::move(*sealed));
    }
  }
  // The owner's wrap is sealed with the session's `usk`, while the members' wraps are sealed to
  // their public keys; the wrap_kind column tells the two apart.
  const auto owner_wrap = ZV_TRY(store::seal(session.usk.view(), new_key.view()));
  std::vector<std::pair<std::string, std::string>> member_wraps;
  for (const auto& m : plan.members) {
    auto wrap = store::seal_to_public_key(m.public_key, new_key.view());
    if (wrap) member_wraps.emplace_back(m.account_id, std::move(*wrap));
  }
  // Entries, wraps and revocations go in together. Entries under the new key without the owner's
  // new wrap could not be opened from what is stored.
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    for (const auto& [id, blob] : resealed) {
      ZV_CHECK(db.execute("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1", id,
                          Blob{blob}, now));
    }
    ZV_CHECK(db.execute("UPDATE vault_keys SET wrapped_vk = ?3, wrap_kind = 'usk', updated_at = ?4, deleted = 0, "
                        "dirty = 1 WHERE vault_id = ?1 AND recipient_user_id = ?2",
                        plan.vault_id, std::string(kLocalUser), Blob{owner_wrap}, now));
    // An UPDATE that matches no row is no error in SQL, so the count is checked. It has to be read
    // before the next statement changes it. The failure ends the transaction, and the vault keeps
    // its old key.
    if (db.changes() != 1) return fail("the owner's key row of the vault is missing");
    for (const auto& [account, wrap] : member_wraps) ZV_CHECK(write_member_wrap(db, plan.vault_id, account, wrap, now));
    // The row is marked deleted and not removed: plan_team_vault reads the flag, and
    // write_member_wrap can revive the row later.
    for (const auto& account : plan.revoke) {
      ZV_CHECK(db.execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?3 WHERE vault_id = ?1 AND "
                          "recipient_user_id = ?2",
                          plan.vault_id, account, now));
    }
    return {};
  }));
  return static_cast<std::uint32_t>(resealed.size());
}

}  // namespace

// ---- server calls ---------------------------------------------------------------------------

Result<std::vector<TeamMemberKey>> parse_team_members_keys_reply(std::string_view body) {
  auto tree = ZV_TRY(sync::strict::parse(body));
  auto r = ZV_TRY(sync::strict::Record::open(tree, "TeamMembersResp", kMembersKey));
  return r.list<TeamMemberKey>(0, read_member_key);
}

Result<MemberKeysReply> fetch_team_member_keys(const std::string& token, std::string_view workspace_id) {
  auto path = "/v1/vault/team-members/" + ZV_TRY(sync::path_segment(workspace_id));
  auto r = ZV_TRY(sync::direct({"GET", std::move(path), std::nullopt, token, {}}));
  // A refusal is returned as a value with its flag set and no keys, so a caller can tell it from a
  // request that failed.
  if (r.status == 403) return MemberKeysReply{true, {}};
  if (!r.success()) return fail("team-members http {}", sync::status_line(r.status));
  // An unread body and a body that does not parse give the same error text; the parser's own
  // detail is dropped.
  if (!r.body_read) return fail(sync::kDecodeText);
  auto list = parse_team_members_keys_reply(r.body);
  if (!list) return fail(sync::kDecodeText);
  return MemberKeysReply{false, std::move(*list)};
}

Result<sync::Roster> fetch_team_roster(const std::string& token, std::string_view workspace_id) {
  auto path = "/v1/teams/" + ZV_TRY(sync::path_segment(workspace_id)) + "/roster";
  auto r = ZV_TRY(sync::direct({"GET", std::move(path), std::nullopt, token, {}}));
  if (!r.success()) return fail("roster http {}", sync::status_line(r.status));
  if (!r.body_read) return fail(sync::kDecodeText);
  auto roster = sync::parse_roster_reply(r.body);
  if (!roster) return fail(sync::kDecodeText);
  return std::move(*roster);
}

// ---- who may share --------------------------------------------------------------------------

bool can_share_creds(std::string_view role, const std::optional<Json>& permissions) {
  // The owner needs no permissions object; for any other role a missing one means no.
  if (role == "owner") return true;
  if (!permissions || !permissions->is_object()) return false;
  auto it = permissions->find("shareCreds");
  // Just a JSON true counts: the string "true" or the number 1 grants nothing.
  return it != permissions->end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> valid_member_key(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto bytes = decode_base64(*text, store::kPublicKeyBytes, "too long");
  if (!bytes || bytes->size() != store::kPublicKeyBytes) return std::nullopt;
  // The padded form of 32 bytes is 44 characters; decode_base64 already refuses stray bits.
  if (encode_base64(*bytes) != *text) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  // A clamped scalar is a multiple of the cofactor, so a low-order point gives all zeros,
  // which libsodium refuses.
  std::array<unsigned char, 32> scalar{};
  // The scalar need not be random or secret, because the product is not kept; what counts is
  // whether libsodium refuses it.
  scalar.fill(0x5a);
  std::array<unsigned char, 32> out{};
  const bool ok =
      crypto_scalarmult(out.data(), scalar.data(), reinterpret_cast<const unsigned char*>(bytes->data())) == 0;
  sodium_memzero(out.data(), out.size());
  if (!ok) return std::nullopt;
  return std::move(*bytes);
}

// Returns those who appear both in the key list and among the active roster members and who may
// share. Both lists must be complete: a member left out of the result who holds a live wrap is
// revoked by plan_team_vault.
std::vector<SharingMember> sharing_members(const std::vector<TeamMemberKey>& keys, const sync::Roster& roster,
                                           std::string_view own_account) {
  std::vector<SharingMember> out;
  for (const auto& k : keys) {
    // The own account needs no member wrap, as the owner's key row is kept under kLocalUser.
    if (k.account_id == own_account) continue;
    const sync::RosterMember* m = nullptr;
    for (const auto& r : roster.active_members) {
      if (r.account_id == k.account_id) {
        m = &r;
        break;
      }
    }
    if (!m || !can_share_creds(m->role, m->permissions)) continue;
    // A member whose key is missing or invalid stays in the list with an empty key. Dropped here,
    // they would be revoked instead of waiting. An empty name falls back to the email address.
    out.push_back({k.account_id, m->name && !m->name->empty() ? *m->name : m->email, valid_member_key(k.public_key)});
  }
  return out;
}

// ---- pins -----------------------------------------------------------------------------------

PinResult pin_member_key(store::Db& db, std::string_view account_id, std::string_view key, std::string_view label,
                         std::int64_t now) {
  const std::string account(account_id);
  auto st = db.prepare_cached("SELECT public_key FROM vault_member_pins WHERE account_id = ?1");
  if (!st || !st->bind_all(account)) return PinResult::unreadable;
  auto found = st->step();
  if (!found) return PinResult::unreadable;
  if (!*found) {
    // The cached statement is reset before the write, so its read is finished by then.
    st->reset();
    (void)db.execute("INSERT INTO vault_member_pins (account_id, public_key, label, pinned_at) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(account_id) DO NOTHING",
                     account, Blob{std::string(key)}, std::string(label), now);
    return PinResult::first_sight;
  }
  // A pin of another storage type is reported as unreadable, not as a first sight, so it is
  // neither replaced nor compared.
  if (store::stored_as(*st, 0) != store::Stored::Blob) {
    st->reset();
    return PinResult::unreadable;
  }
  const auto pinned = st->blob(0);
  st->reset();
  // The sizes are compared first because sodium_memcmp reads key.size() bytes from both sides.
  if (pinned.size() == key.size() && pinned.size() == store::kPublicKeyBytes &&
      sodium_memcmp(pinned.data(), key.data(), key.size()) == 0) {
    (void)db.execute("UPDATE vault_member_pins SET pending_key = NULL, label = ?2 WHERE account_id = ?1", account,
                     std::string(label));
    // The offered key matches the pin again, so a key that was pending from an earlier mismatch
    // has been cleared.
    return PinResult::equal;
  }
  (void)db.execute("UPDATE vault_member_pins SET pending_key = ?2, label = ?3 WHERE account_id = ?1", account,
                   Blob{std::string(key)}, std::string(label));
  // The new key is noted as pending and the pinned one is left in place. Offering the same new key
  // again is held back too, for as long as the pin stands.
  return PinResult::held_back;
}

// ---- plans ----------------------------------------------------------------------------------

VaultPlanning plan_team_vault(store::Db& db, std::string_view vault_id, const std::vector<SharingMember>& members,
                              std::int64_t now) {
  VaultPlanning out;
  const std::string vault(vault_id);
  // Account to `deleted` flag for every recipient but the owner: no entry means no wrap was
  // stored, and a value other than 0 a revoked one.
  std::map<std::string, std::int64_t> wraps;
  if (auto st = db.prepare("SELECT recipient_user_id, deleted FROM vault_keys WHERE vault_id = ?1 AND "
                           "recipient_user_id != ?2");
      st && st->bind_all(vault, std::string(kLocalUser))) {
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      wraps[st->text(0)] = st->int64(1);
    }
  }
  TeamVaultPlan plan;
  plan.vault_id = vault;
  std::set<std::string> sharing;
  // Members with no usable key or a held-back one are in this set as well, so a key problem alone
  // does not revoke anyone.
  for (const auto& m : members) sharing.insert(m.account_id);
  for (const auto& [account, deleted] : wraps) {
    if (deleted == 0 && !sharing.contains(account)) plan.revoke.push_back(account);
  }
  for (const auto& m : members) {
    if (!m.public_key) {
      ++out.waiting;
      continue;
    }
    switch (pin_member_key(db, m.account_id, *m.public_key, m.label, now)) {
      // `continue` goes on to the next member, while `break` leaves just the switch and lets the
      // member into the plan. Planning is not free of writes: each call here can change the pins.
      case PinResult::held_back: ++out.blocked; continue;
      case PinResult::unreadable: continue;
      case PinResult::first_sight:
      case PinResult::equal: break;
    }
    MemberKey k{m.account_id, *m.public_key};
    auto it = wraps.find(m.account_id);
    if (it == wraps.end() || it->second != 0) plan.add.push_back(k);
    // `members` takes everyone whose key was accepted, because a new vault key must be wrapped for
    // all of them; `add` has those without a live wrap.
    plan.members.push_back(std::move(k));
  }
  // A newcomer can be given the present key, but a revoked member already had it, so a revocation
  // needs a new one. With live wraps for A and B, and A and C sharing with accepted keys, revoke
  // is {B}, add is {C}, members is {A, C} and rotate is true.
  plan.rotate = !plan.revoke.empty();
  // When nothing changes, no plan is returned, but the waiting and blocked counts still are.
  if (!plan.add.empty() || !plan.revoke.empty()) out.plan = std::move(plan);
  return out;
}

// ---- rotation -------------------------------------------------------------------------------

Result<RotationOutcome> rotate_team_vault(store::DbState& db, VaultState& vault, const std::vector<TeamVaultPlan>& plans) {
  // The autolock time is read from the database and handed to vault_session, so the database lock
  // comes first. Both locks are held until all plans are done.
  auto dbl = ZV_TRY(db.lock("pwshare: rotate"));
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  store::Db& d = *dbl;
  RotationOutcome out;
  for (const auto& plan : plans) {
    // One stamp per plan: the key rows get it as updated_at, and the rekey mark on the cards
    // carries the same number.
    const auto now = now_unix_ms(vault.clock());
    if (!plan.rotate) {
      const auto* key = key_in(*session, plan.vault_id);
      if (!key) {
        log_line("PWSHARE wrap skipped - no session key for vault");
        continue;
      }
      // One commit for the vault's new wraps, not one per member.
      std::uint32_t wrapped = 0;
      auto written = store::in_transaction(d, [&]() -> Result<void> {
        for (const auto& m : plan.add) {
          auto wrap = store::seal_to_public_key(m.public_key, key->view());
          // A member whose key cannot be sealed to is passed over, and the others still get their
          // wraps.
          if (!wrap) continue;
          if (write_member_wrap(d, plan.vault_id, m.account_id, *wrap, now)) ++wrapped;
        }
        return {};
      });
      // Added once the transaction has gone through, so wraps from a failed one are not counted. A
      // failure here does not stop the next plan.
      if (written) out.wrapped += wrapped;
      continue;
    }
    const auto* current = key_in(*session, plan.vault_id);
    if (!current) {
      log_line("PWSHARE rotate skipped - no session key for vault");
      continue;
    }
    // A copy, because `current` points at the map entry that is replaced further down.
    const SecretBytes old_key = *current;
    std::string workspace;
    // A missing vault row and a NULL workspace both leave `workspace` empty, and the rotation goes
    // on.
    if (auto ws = d.query_value<std::string>("SELECT COALESCE(workspace_id, '') FROM vaults WHERE vault_id = ?1",
                                             plan.vault_id);
        ws && *ws) {
      workspace = **ws;
    }
    auto new_key = ZV_TRY(store::random_key());
    std::vector<CardItem> items;
    const auto resealed = ZV_TRY(rekey_vault(d, *session, plan, old_key, new_key, now, items));
    // Must stay after rekey_vault: had that failed, the session would hold a key that opens none
    // of the stored entries.
    session->vault_keys[plan.vault_id] = std::move(new_key);
    // One card per revoked member, each with the whole list: 3 readable entries and 2 revoked
    // members make 2 cards of 3 items.
    for (const auto& account : plan.revoke)
      out.cards.push_back({workspace, account, items, rekey_mark(plan.vault_id, now)});
    log_line(fmt::format("PWSHARE rotated a team vault ({} entries re-encrypted, {} revoked)", resealed,
                         plan.revoke.size()));
    ++out.rotated;
  }
  return out;
}

// ---- migration ------------------------------------------------------------------------------

Result<MigrationOutcome> migrate_workspace_vault_to_team(store::DbState& db, VaultState& vault,
                                                          const std::vector<MigrationItem>& items) {
  auto dbl = ZV_TRY(db.lock("pwshare: migrate"));
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  store::Db& d = *dbl;
  MigrationOutcome out;
  for (const auto& item : items) {
    const auto own = lookup_vault_id(d, "workspace", item.workspace_id);
    if (!own) continue;
    // The rows are collected first and the statement is closed with its block, so the moves below
    // do not change the table under an open read.
    std::vector<std::pair<std::string, std::string>> entries;
    {
      auto st = ZV_TRY(d.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
      ZV_CHECK(st.bind_all(*own));
      while (true) {
        auto more = st.step();
        if (!more || !*more) break;
        entries.emplace_back(st.text(0), st.blob(1));
      }
    }
    // Checked before the team vault is created, so a workspace with nothing to move does not get
    // an empty one.
    if (entries.empty()) continue;
    std::string team;
    if (item.create_team_vault) {
      team = ZV_TRY(create_vault_with_keys(d, vault.clock(), *session, "team", item.workspace_id));
    } else if (auto t = lookup_vault_id(d, "team", item.workspace_id)) {
      team = *t;
    } else {
      ++out.skipped;
      continue;
    }
    const auto* team_key = key_in(*session, team);
    // Without the team key its entries cannot be compared, so nothing is moved and the workspace
    // counts as skipped.
    if (!team_key) {
      ++out.skipped;
      continue;
    }
    const auto* own_key = key_in(*session, *own);
    if (!own_key) continue;
    // The site and username pairs already in the team vault. The password is not part of the
    // comparison.
    std::set<std::pair<std::string, std::string>> there;
    {
      auto st = ZV_TRY(d.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
      ZV_CHECK(st.bind_all(team));
      while (true) {
        auto more = st.step();
        if (!more || !*more) break;
        if (auto b = open_blob(*team_key, st.blob(0))) {
          there.emplace(b->origin, b->username);
          b->wipe();
        }
      }
    }
    std::uint32_t moved = 0;
    for (const auto& [entry_id, sealed] : entries) {
      auto b = open_blob(*own_key, sealed);
      // An entry that cannot be opened stays in its vault and is not counted.
      if (!b) continue;
      std::pair<std::string, std::string> pair{b->origin, b->username};
      b->wipe();
      // The entry already in the team vault wins; this one stays where it was.
      if (there.contains(pair)) {
        ++out.already_there;
        continue;
      }
      if (ZV_TRY(move_entry_to_vault(d, vault.clock(), *session, entry_id, team))) {
        // Recorded at once, so of two entries with the same site and username in the own vault the
        // first is moved and the second counts as already there.
        there.insert(std::move(pair));
        ++moved;
      }
    }
    out.migrated += moved;
    if (moved != 0) {
      log_line(fmt::format("PWSHARE-2 migrated {} entries into a team vault ({} already there)", moved,
                           out.already_there));
    }
  }
  return out;
}

// ---- cards ----------------------------------------------------------------------------------

std::string write_card_items(const std::vector<CardItem>& items) {
  Json a = Json::array();
  // The names must match kCardItemFields, through which read_card_items reads this text back.
  for (const auto& i : items) a.push_back(Json{{"site", i.site}, {"username", i.username}});
  return a.dump();
}

Result<std::vector<CardItem>> read_card_items(std::string_view text) {
  auto tree = ZV_TRY(sync::strict::parse(text));
  if (tree.kind != sync::strict::Value::Kind::array) return fail("invalid type: {}, expected a sequence",
                                                                 sync::strict::describe(tree));
  std::vector<CardItem> out;
  // One item that does not fit fails the whole list; no partial list is returned.
  for (auto& v : tree.items) out.push_back(ZV_TRY(read_card_item(v)));
  return out;
}

std::string rekey_mark(std::string_view vault_id, std::int64_t wrap_stamp) {
  // The vault "v1" re-keyed at stamp 1000 gives "v1.1000", so two re-keyings of a vault differ by
  // their stamps.
  return fmt::format("{}.{}", vault_id, wrap_stamp);
}

void store_revoke_cards(store::Db& db, const std::vector<RevokeCard>& cards, std::int64_t now) {
  for (const auto& c : cards) {
    // The name comes from the label that pin_member_key stored. With no pin, or an empty label,
    // the card shows kRemovedMember.
    std::string label = kRemovedMember;
    if (auto l = db.query_value<std::string>("SELECT label FROM vault_member_pins WHERE account_id = ?1", c.account_id);
        l && *l && !(*l)->empty()) {
      label = **l;
    }
    (void)db.execute("INSERT INTO pwshare_cards (id, workspace_id, member_label, items_json, created_at, rekey, "
                     "member_account) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     uuid_v4(), c.workspace_id, label, write_card_items(c.items), now, c.rekey, c.account_id);
  }
}

std::string card_csv(const std::vector<CardItem>& items) {
  // Lines end in CRLF, the last one too, and an empty list gives the heading alone.
  std::string out = "Site,Username\r\n";
  for (const auto& i : items) out += csv_field(i.site) + "," + csv_field(i.username) + "\r\n";
  return out;
}

}  // namespace zv::vault
