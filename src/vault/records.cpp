/*
 * Turns the server's JSON into the wire structs and back. A reader parses the text into a tree of
 * values, opens each record against its table of field names and copies the fields out by index;
 * the first failure leaves through ZV_TRY and no partial result is returned. Nested records are
 * fetched from the tree by `member`, lists through a function for one item. Writing goes the other
 * way through Writer, which puts out braces, commas and keys itself. Key names therefore stand
 * twice, in the tables and in Writer, and both must change together.
 */
#include "vault/records.h"

#include <array>

#include "core/encode.h"
#include "sync/strict.h"

namespace zv::vault {

using sync::strict::Record;
using sync::strict::Value;

namespace {

// In these tables the order is part of the format. The readers address fields by index, and a
// record sent as an array is read by the same positions, so inserting or moving a name means
// changing the numbers in the matching reader as well.
constexpr std::array<std::string_view, 7> kIdentityFields = {"kdfSalt",   "recoverySalt",  "encUskMaster", "encUskRecovery",
                                                             "publicKey", "encPrivateKey", "updatedAt"};
constexpr std::array<std::string_view, 6> kVaultFields = {"vaultId",   "kind",     "workspaceId",
                                                          "inheritParent", "updatedAt", "deleted"};
constexpr std::array<std::string_view, 5> kKeyFields = {"vaultId", "recipientAccountId", "wrappedVk", "updatedAt",
                                                        "deleted"};
constexpr std::array<std::string_view, 5> kEntryFields = {"entryId", "vaultId", "encBlob", "updatedAt", "deleted"};
constexpr std::array<std::string_view, 4> kCursorFields = {"identity", "vaults", "keys", "entries"};
constexpr std::array<std::string_view, 6> kPullFields = {"identity", "vaults", "keys", "entries", "cursors", "more"};
constexpr std::array<std::string_view, 4> kBackfillFields = {"vault", "entries", "nextSince", "more"};
// The same first four names, in the same order, as in the pull table, so both readers use indices
// 0 to 3 alike.
constexpr std::array<std::string_view, 4> kPushFields = {"identity", "vaults", "keys", "entries"};

// Serves the pull page, the push body and an identity stored on its own. Fields are read in table
// order, so with several faults the earliest in the table is the one reported.
Result<WireIdentity> identity_of(Value& v) {
  auto r = ZV_TRY(Record::open(v, "WireIdentity", kIdentityFields));
  WireIdentity out;
  out.kdf_salt = ZV_TRY(r.text(0));
  out.recovery_salt = ZV_TRY(r.text(1));
  out.enc_usk_master = ZV_TRY(r.text(2));
  out.enc_usk_recovery = ZV_TRY(r.text(3));
  out.public_key = ZV_TRY(r.text(4));
  out.enc_private_key = ZV_TRY(r.text(5));
  out.updated_at = ZV_TRY(r.int64(6));
  return out;
}

// WireVault and BackfillVault differ only in the name the messages carry.
Result<WireVault> vault_of(Value& v, std::string_view name) {
  auto r = ZV_TRY(Record::open(v, name, kVaultFields));
  WireVault out;
  out.vault_id = ZV_TRY(r.text(0));
  out.kind = ZV_TRY(r.text(1));
  // Optional, as a vault need not belong to a workspace; the writer puts out null for that case.
  out.workspace_id = ZV_TRY(r.opt_text(2));
  out.inherit_parent = ZV_TRY(r.boolean(3));
  out.updated_at = ZV_TRY(r.int64(4));
  out.deleted = ZV_TRY(r.boolean(5));
  return out;
}

Result<WireKey> key_of(Value& v) {
  auto r = ZV_TRY(Record::open(v, "WireKey", kKeyFields));
  WireKey out;
  out.vault_id = ZV_TRY(r.text(0));
  // An absent recipient means the account's own wrap, so it must stay absent and not become an
  // empty id.
  out.recipient_account_id = ZV_TRY(r.opt_text(1));
  out.wrapped_vk = ZV_TRY(r.text(2));
  out.updated_at = ZV_TRY(r.int64(3));
  out.deleted = ZV_TRY(r.boolean(4));
  return out;
}

// The name varies by message, "WireEntry" in pull and push and "BackfillEntry" in backfill; the
// fields are the same.
Result<WireEntry> entry_of(Value& v, std::string_view name) {
  auto r = ZV_TRY(Record::open(v, name, kEntryFields));
  WireEntry out;
  out.entry_id = ZV_TRY(r.text(0));
  out.vault_id = ZV_TRY(r.text(1));
  out.enc_blob = ZV_TRY(r.text(2));
  out.updated_at = ZV_TRY(r.int64(3));
  out.deleted = ZV_TRY(r.boolean(4));
  return out;
}

Result<VaultCursors> cursors_of(Value& v) {
  auto r = ZV_TRY(Record::open(v, "VaultCursors", kCursorFields));
  VaultCursors out;
  out.identity = ZV_TRY(r.int64(0));
  out.vaults = ZV_TRY(r.int64(1));
  out.keys = ZV_TRY(r.int64(2));
  out.entries = ZV_TRY(r.int64(3));
  return out;
}

// A nested record by name, or by position in the array form. Record hands out texts and
// numbers only; it has already refused a repeated key, so the first match is the only one.
Value* member(Value& root, std::span<const std::string_view> fields, std::size_t field) {
  // The result points into `root`, which has to outlive its use; the readers keep the tree in a
  // local until they return.
  if (root.kind == Value::Kind::object) {
    for (auto& [k, item] : root.members)
      if (k == fields[field]) return &item;
    return nullptr;
  }
  // An array shorter than the table simply lacks its last fields, so this gives null just as a
  // missing name does, and the caller words the error.
  return field < root.items.size() ? &root.items[field] : nullptr;
}

// Appends compact JSON to the string it is given. It does not track nesting: whoever opens an
// object must pass `first` for its first key, since every other key starts with a comma.
class Writer {
 public:
  explicit Writer(std::string& out) : w_(out) {}
  void key(std::string_view k, bool first = false) {
    if (!first) w_.raw(",");
    w_.string(k);
    w_.raw(":");
  }
  void identity(const WireIdentity& i) {
    w_.raw("{");
    key("kdfSalt", true);
    w_.string(i.kdf_salt);
    key("recoverySalt");
    w_.string(i.recovery_salt);
    key("encUskMaster");
    w_.string(i.enc_usk_master);
    key("encUskRecovery");
    w_.string(i.enc_usk_recovery);
    key("publicKey");
    w_.string(i.public_key);
    key("encPrivateKey");
    w_.string(i.enc_private_key);
    key("updatedAt");
    w_.integer(i.updated_at);
    w_.raw("}");
  }
  void vault(const WireVault& v) {
    w_.raw("{");
    key("vaultId", true);
    w_.string(v.vault_id);
    key("kind");
    w_.string(v.kind);
    key("workspaceId");
    // The key is written even without a value, as null. key_record differs: it leaves out a
    // missing recipient altogether.
    if (v.workspace_id) w_.string(*v.workspace_id);
    else w_.null();
    key("inheritParent");
    w_.boolean(v.inherit_parent);
    key("updatedAt");
    w_.integer(v.updated_at);
    key("deleted");
    w_.boolean(v.deleted);
    w_.raw("}");
  }
  void key_record(const WireKey& k) {
    w_.raw("{");
    key("vaultId", true);
    w_.string(k.vault_id);
    // This comes between two fixed keys, so leaving it out upsets no comma: vaultId is always
    // first and wrappedVk brings its own.
    if (k.recipient_account_id) {
      key("recipientAccountId");
      w_.string(*k.recipient_account_id);
    }
    key("wrappedVk");
    w_.string(k.wrapped_vk);
    key("updatedAt");
    w_.integer(k.updated_at);
    key("deleted");
    w_.boolean(k.deleted);
    w_.raw("}");
  }
  void entry(const WireEntry& e) {
    w_.raw("{");
    key("entryId", true);
    w_.string(e.entry_id);
    key("vaultId");
    w_.string(e.vault_id);
    key("encBlob");
    w_.string(e.enc_blob);
    key("updatedAt");
    w_.integer(e.updated_at);
    key("deleted");
    w_.boolean(e.deleted);
    w_.raw("}");
  }
  template <typename T, typename F>
  void list(const std::vector<T>& items, F&& one) {
    w_.raw("[");
    // The comma goes in front of each item but the first, so an empty list becomes [].
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) w_.raw(",");
      one(items[i]);
    }
    w_.raw("]");
  }
  // Writes the three lists shared by push and pull inside an object the caller has already opened.
  // All three appear even when empty, so keys after them can rely on a comma being due.
  void lists(const std::vector<WireVault>& vaults, const std::vector<WireKey>& keys,
             const std::vector<WireEntry>& entries) {
    key("vaults", first_);
    list(vaults, [&](const WireVault& v) { vault(v); });
    key("keys");
    list(keys, [&](const WireKey& k) { key_record(k); });
    key("entries");
    list(entries, [&](const WireEntry& e) { entry(e); });
  }
  JsonTextWriter& raw() { return w_; }
  // Whether "vaults" is the first key of the outer object. It starts true and the caller clears it
  // after writing an identity: without one the text begins {"vaults":[ and with one the list
  // follows as ,"vaults":[.
  bool first_ = true;

 private:
  JsonTextWriter w_;
};

}  // namespace

Result<VaultPullResp> read_vault_pull(std::string_view body) {
  auto root = ZV_TRY(sync::strict::parse(body));
  auto r = ZV_TRY(Record::open(root, "VaultPullResp", kPullFields));
  VaultPullResp out;
  // The identity is optional: a missing field and a null both leave it empty, while anything else
  // must read as a full identity.
  if (Value* v = member(root, kPullFields, 0); v && v->kind != Value::Kind::null) out.identity = ZV_TRY(identity_of(*v));
  out.vaults = ZV_TRY(r.list<WireVault>(1, [](Value& v) { return vault_of(v, "WireVault"); }));
  out.keys = ZV_TRY(r.list<WireKey>(2, [](Value& v) { return key_of(v); }));
  out.entries = ZV_TRY(r.list<WireEntry>(3, [](Value& v) { return entry_of(v, "WireEntry"); }));
  {
    // Unlike the identity, the cursors are required. An array of four items has no position 4 and
    // is refused with "invalid length 4, expected struct VaultPullResp with 6 elements"; an object
    // without the key is refused by its name.
    Value* c = member(root, kPullFields, 4);
    if (!c) {
      if (root.kind == Value::Kind::array)
        return fail("invalid length {}, expected struct VaultPullResp with 6 elements", root.items.size());
      return fail("missing field `cursors`");
    }
    out.cursors = ZV_TRY(cursors_of(*c));
  }
  // The pull page gives a fallback of false here, whereas the backfill page reads its flag with no
  // fallback.
  out.more = ZV_TRY(r.boolean_or(5, false));
  return out;
}

Result<BackfillResp> read_backfill(std::string_view body) {
  auto root = ZV_TRY(sync::strict::parse(body));
  auto r = ZV_TRY(Record::open(root, "BackfillResp", kBackfillFields));
  BackfillResp out;
  {
    // The one vault this page is about, required in the same way as the cursors of a pull page.
    Value* v = member(root, kBackfillFields, 0);
    if (!v) {
      if (root.kind == Value::Kind::array)
        return fail("invalid length {}, expected struct BackfillResp with 4 elements", root.items.size());
      return fail("missing field `vault`");
    }
    out.vault = ZV_TRY(vault_of(*v, "BackfillVault"));
  }
  out.entries = ZV_TRY(r.list<WireEntry>(1, [](Value& v) { return entry_of(v, "BackfillEntry"); }));
  out.next_since = ZV_TRY(r.int64(2));
  out.more = ZV_TRY(r.boolean(3));
  return out;
}

Result<WireIdentity> read_wire_identity(std::string_view text) {
  auto root = ZV_TRY(sync::strict::parse(text));
  // The whole text is one identity, with no object around it, as write_wire_identity produces it.
  return identity_of(root);
}

// The counterpart of write_vault_push. It reads like a pull page but has neither cursors nor a
// flag for further pages.
Result<VaultPushBody> read_vault_push(std::string_view body) {
  auto root = ZV_TRY(sync::strict::parse(body));
  auto r = ZV_TRY(Record::open(root, "VaultPushBody", kPushFields));
  VaultPushBody out;
  if (Value* v = member(root, kPushFields, 0); v && v->kind != Value::Kind::null) out.identity = ZV_TRY(identity_of(*v));
  out.vaults = ZV_TRY(r.list<WireVault>(1, [](Value& v) { return vault_of(v, "WireVault"); }));
  out.keys = ZV_TRY(r.list<WireKey>(2, [](Value& v) { return key_of(v); }));
  out.entries = ZV_TRY(r.list<WireEntry>(3, [](Value& v) { return entry_of(v, "WireEntry"); }));
  return out;
}

std::string write_vault_push(const VaultPushBody& body) {
  std::string out;
  {
    // Writer refers to `out`, so its block ends before the string is returned.
    Writer w(out);
    w.raw().raw("{");
    if (body.identity) {
      w.key("identity", true);
      w.identity(*body.identity);
      // Without this "vaults" would follow the identity with no comma between them.
      w.first_ = false;
    }
    w.lists(body.vaults, body.keys, body.entries);
    w.raw().raw("}");
  }
  return out;
}

std::string write_wire_identity(const WireIdentity& identity) {
  std::string out;
  {
    Writer w(out);
    w.identity(identity);
  }
  return out;
}

// Starts exactly like the push body, then adds the cursors and the flag. Both are always written,
// so read_vault_pull finds the cursors it requires.
std::string write_vault_pull(const VaultPullResp& page) {
  std::string out;
  {
    Writer w(out);
    w.raw().raw("{");
    if (page.identity) {
      w.key("identity", true);
      w.identity(*page.identity);
      w.first_ = false;
    }
    w.lists(page.vaults, page.keys, page.entries);
    w.key("cursors");
    w.raw().raw("{");
    // A new object begins here, so its first key is marked as such again; first_ speaks for the
    // outer object alone.
    w.key("identity", true);
    w.raw().integer(page.cursors.identity);
    w.key("vaults");
    w.raw().integer(page.cursors.vaults);
    w.key("keys");
    w.raw().integer(page.cursors.keys);
    w.key("entries");
    w.raw().integer(page.cursors.entries);
    w.raw().raw("}");
    w.key("more");
    w.raw().boolean(page.more);
    w.raw().raw("}");
  }
  return out;
}

}  // namespace zv::vault
