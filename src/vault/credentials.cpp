// The credential store and the commands over it.
#include "vault/credentials.h"

#include <sodium.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/crypto.h"
#include "store/row.h"
#include "store/workspaces.h"
#include "store/transaction.h"
#include "sync/session.h"
#include "vault/sharing.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {


// sodium_memzero is used because a compiler may drop a plain memset on a buffer that is about to
// die. It covers size() bytes and must run before clear(), which sets that size to zero.
void wipe_string(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// Holds the plaintext of an opened entry and wipes it when dropped.
struct OpenedEntry {
  EntryBlob blob;
  ~OpenedEntry() { blob.wipe(); }
};

// Opens and parses one sealed entry; the plaintext buffer wipes itself either way.
std::optional<EntryBlob> open_entry(const SecretBytes& key, std::string_view sealed) {
  // A seal that does not open and a text that does not parse both give nullopt, so the callers
  // that walk a vault skip the entry and go on with the rest.
  auto plain = store::open_sealed(key.view(), sealed);
  if (!plain) return std::nullopt;
  auto blob = read_entry_blob(plain->view());
  if (!blob) return std::nullopt;
  return std::move(*blob);
}

// The pointer is borrowed from the session's key map. Null means this session holds no key for the
// vault; callers that walk several vaults skip it, and those after one entry or one target report
// it.
const SecretBytes* key_of(const VaultSession& s, const std::string& vault_id) {
  auto it = s.vault_keys.find(vault_id);
  return it == s.vault_keys.end() ? nullptr : &it->second;
}

// Seals an EntryBlob under a key, refusing one too long to sync; the JSON text is wiped.
Result<std::string> seal_blob(const SecretBytes& key, const EntryBlob& blob) {
  std::string json = write_entry_blob(blob);
  // The length check works on the JSON size alone, so an entry that is too long is refused before
  // anything is encrypted.
  auto fits = check_sealed_fits(json.size());
  if (!fits) {
    wipe_string(json);
    return std::unexpected(fits.error());
  }
  // The result is kept in a local so that the JSON can be wiped before returning, whether or not
  // sealing worked.
  auto sealed = store::seal(key.view(), json);
  wipe_string(json);
  return sealed;
}

// The prologue: DbState then VaultState, the session through the renewing gate. Members
// are released in reverse order: VaultState first.
struct Held {
  store::DbState::Lock db;
  VaultState::Lock vault;
  // Borrowed, not owned: it is to be used only while this Held, and with it both locks, is alive.
  VaultSession* session;
};
// As a default argument, `where` is evaluated at the call, so the lock is told the place of the
// command that asked for it and not this function.
Result<Held> prologue(store::DbState& db, VaultState& vault, const char* holder,
                      std::source_location where = std::source_location::current()) {
  auto dbl = ZV_TRY(db.lock(holder, where));
  // The timeout is read through the database lock, and vault_session needs it, so it is fetched
  // before the vault is locked.
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  return Held{std::move(dbl), std::move(vl), session};
}

// A failed query gives nullopt, just like a workspace without a parent.
std::optional<std::string> parent_of(store::Db& db, const std::string& workspace_id) {
  auto v = db.query_value<std::string>("SELECT parent_id FROM workspaces WHERE id = ?1", workspace_id);
  return v ? *v : std::nullopt;
}

// A keyed digest of several texts, each length-prefixed so that no two tuples collide.
std::string digest_of(const SecretBytes& key, std::initializer_list<std::string_view> parts) {
  // With lengths in front, ("ab", "c") joins as 2,ab,1,c and ("a", "bc") as 1,a,2,bc; without them
  // both would be "abc" and get the same digest. The lengths are in the machine's own byte order,
  // which is enough while digests are compared only within one call.
  std::string joined;
  for (auto p : parts) {
    const auto n = static_cast<std::uint64_t>(p.size());
    joined.append(reinterpret_cast<const char*>(&n), sizeof n);
    joined.append(p);
  }
  auto d = store::hmac_sha256(key.view(), joined);
  wipe_string(joined);
  return d;
}
// The leading bytes of an HMAC are already evenly spread, so they serve as the hash as they are.
// memcpy avoids an unaligned read, and the min keeps it inside a digest shorter than size_t.
struct DigestHash {
  std::size_t operator()(const std::string& d) const {
    std::size_t h = 0;
    std::memcpy(&h, d.data(), std::min(sizeof h, d.size()));
    return h;
  }
};
// sodium_memcmp takes the same time wherever the digests differ, but it needs two buffers of one
// length, so the sizes are compared first.
struct DigestEq {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
  }
};
using DigestSet = std::unordered_set<std::string, DigestHash, DigestEq>;

using OrderedJson = nlohmann::ordered_json;
// Compact output with non-ASCII text left as it is. The replace handler turns invalid UTF-8 into
// U+FFFD; the default handler would throw on a stored entry with such bytes.
commands::RawJson raw(const OrderedJson& j) {
  return {j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
}

// Duplicates are judged per site, so two addresses of one site count as the same. An origin with
// no site is compared by its whole text.
std::string duplicate_site(std::string_view origin) {
  auto s = site_of_url(origin);
  return s ? *s : std::string(origin);
}

}  // namespace

Error unknown_scope(std::string_view scope) { return Error{fmt::format("Unknown credential scope '{}'.", scope)}; }

std::optional<VaultRow> read_vault_row(const store::Stmt& st) {
  auto row = store::columns<std::string, std::string, std::optional<std::string>>(st);
  if (!row) return std::nullopt;
  auto& [vault_id, kind, workspace_id] = *row;
  return VaultRow{std::move(vault_id), std::move(kind), std::move(workspace_id)};
}

// Turns a scope name into a vault kind and, where the kind needs one, a workspace. With allow_team
// false, "team" falls through to the unknown scope error; only save_credential passes true.
Result<Destination> destination_of(std::string_view scope, const std::optional<std::string>& workspace_id,
                                   bool allow_team, const char* needs_workspace) {
  // The workspace id is dropped for personal kinds, so two import rows marked personal but naming
  // different workspaces still fall into one group.
  if (scope == "personal" || scope == "personal_xteam") return Destination{std::string(scope), std::nullopt};
  if (scope == "workspace" || scope == "tree" || (allow_team && scope == "team")) {
    if (!workspace_id) return fail(needs_workspace);
    return Destination{std::string(scope), workspace_id};
  }
  return std::unexpected(unknown_scope(scope));
}

// The limit counts characters, not bytes. An empty origin passes, so import_into_vault tests for
// that itself.
Result<void> check_origin(std::string_view origin) {
  if (utf8_length(origin) > kMaxOriginChars) return fail(kBadOrigin);
  // The loop variable must be unsigned: with a signed char the bytes of non-ASCII text would be
  // negative and fail the `< 0x20` test. As written, UTF-8 passes and only ASCII control
  // characters are refused.
  for (unsigned char c : origin)
    if (c < 0x20 || c == 0x7f) return fail(kBadOrigin);
  return {};
}

// ---- the store ----------------------------------------------------------------------------

std::optional<std::string> lookup_vault_id(store::Db& db, std::string_view kind,
                                           const std::optional<std::string>& workspace_id) {
  // Two statements are needed because `workspace_id = NULL` matches no row in SQL; the personal
  // kinds are therefore looked up without that condition.
  auto v = workspace_id
               ? db.query_value<std::string>(
                     "SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND workspace_id = ?3 AND deleted = 0",
                     kLocalUser, kind, *workspace_id)
               : db.query_value<std::string>(
                     "SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND deleted = 0", kLocalUser,
                     kind);
  return v ? *v : std::nullopt;
}

// A count of 1 is the user alone and gives false. A missing count or a failed query gives false
// too.
bool workspace_has_team(store::Db& db, std::string_view workspace_id) {
  auto v = db.query_value<std::int64_t>("SELECT member_count FROM ws_member_counts WHERE workspace_id = ?1", workspace_id);
  return v && *v && **v >= 2;
}

// The order is a ranking, from the workspace's own vault out to the personal one, and
// find_entry_for_origin lets an earlier vault win between equally good matches. Kinds without a
// live vault are left out.
std::vector<std::string> visible_vault_ids(store::Db& db, const std::string& workspace_id) {
  std::vector<std::string> out;
  auto add = [&](std::string_view kind, const std::optional<std::string>& ws) {
    if (auto id = lookup_vault_id(db, kind, ws)) out.push_back(std::move(*id));
  };
  add("workspace", workspace_id);
  add("team", workspace_id);
  add("tree", workspace_id);
  // A workspace sees its own tree vault and that of its direct parent; the walk goes one level up
  // and no further.
  if (auto parent = parent_of(db, workspace_id)) add("tree", parent);
  // personal_xteam entries are offered only where the workspace has no team; personal_fill_count
  // applies the same rule and must change with this one.
  if (!workspace_has_team(db, workspace_id)) add("personal_xteam", std::nullopt);
  add("personal", std::nullopt);
  return out;
}

Result<void> check_sealed_fits(std::size_t plaintext_bytes) {
  // Sealing adds a nonce of 24 bytes and a tag of 16, and the limit is on the padded base64 text.
  // For 100 bytes of JSON: 140 sealed, (140 + 2) / 3 = 47 groups, 188 characters.
  const std::size_t sealed = plaintext_bytes + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES +
                             crypto_aead_xchacha20poly1305_ietf_ABYTES;
  if ((sealed + 2) / 3 * 4 > kMaxPushedBlobChars) return fail(kEntryTooLong);
  return {};
}

Result<std::string> insert_entry(store::Db& db, const Clock& clock, VaultSession& session, std::string_view kind,
                                 const std::optional<std::string>& workspace_id, const EntryBlob& blob) {
  const auto vault_id = ZV_TRY(create_vault_with_keys(db, clock, session, kind, workspace_id));
  const auto* key = key_of(session, vault_id);
  if (!key) return fail(kMissingVaultKey);
  // A new entry starts with an empty totp field, whatever the caller's blob holds. This copy is
  // wiped before the seal's result is looked at, so the error path clears it as well.
  EntryBlob stored{blob.origin, blob.username, blob.password, blob.notes, ""};
  auto sealed = seal_blob(*key, stored);
  stored.wipe();
  if (!sealed) return std::unexpected(sealed.error());
  auto id = uuid_v4();
  ZV_CHECK(db.execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4)", id,
                      vault_id, Blob{*sealed}, now_unix_ms(clock)));
  // As for a move: a workspace sharing all its passwords takes this one into the team's vault
  // at the next round's pass.
  if (kind == "workspace") want_sharing_pass(db);
  return id;
}

// Looks for the exact origin first and the same site second, across all visible vaults. A site
// match from an early vault is only held as candidate: if the workspace vault has a same-site
// entry and the personal vault has the exact origin, the personal one is returned.
std::optional<EntryBlob> find_entry_for_origin(store::Db& db, VaultSession& session, const std::string& workspace_id,
                                               std::string_view origin) {
  const auto site = site_of_url(origin);
  std::optional<EntryBlob> candidate;
  for (const auto& vault_id : visible_vault_ids(db, workspace_id)) {
    const auto* key = key_of(session, vault_id);
    if (!key) continue;
    auto st = db.prepare_cached("SELECT enc_blob, updated_at FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
    if (!st || !st->bind_all(vault_id)) continue;
    // Within a vault the newest edit of a sign-in wins, so a changed password is the one
    // filled rather than the row it replaced.
    std::optional<EntryBlob> exact, by_site;
    std::int64_t exact_at = 0, site_at = 0;
    // Moves the blob into the slot only when it is newer, and wipes the one it replaces. With
    // edits at 5, 9 and 7 the slot ends with 9; on a tie the row read first stays. When it returns
    // false the blob is untouched and the caller must wipe it.
    auto keep = [](std::optional<EntryBlob>& slot, std::int64_t& slot_at, EntryBlob& b, std::int64_t at) {
      if (slot && at <= slot_at) return false;
      if (slot) slot->wipe();
      slot = std::move(b);
      slot_at = at;
      return true;
    };
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto blob = open_entry(*key, st->blob(0));
      if (!blob) continue;
      const auto at = st->int64(1);
      bool kept = false;
      // The site branch tests `site` before comparing because two empty optionals are equal:
      // without it, an origin with no site would match every stored entry that has none either.
      // Once an earlier vault has given a candidate, site matches are no longer collected.
      if (blob->origin == origin)
        kept = keep(exact, exact_at, *blob, at);
      else if (!candidate && site && site_of_url(blob->origin) == site)
        kept = keep(by_site, site_at, *blob, at);
      if (!kept) blob->wipe();
    }
    st->reset();
    // An exact match ends the search, so the weaker matches held so far are wiped here rather than
    // dropped with their passwords in memory.
    if (exact) {
      if (candidate) candidate->wipe();
      if (by_site) by_site->wipe();
      return exact;
    }
    if (by_site && !candidate) candidate = std::move(by_site);
  }
  return candidate;
}

// Decides whether a vault's passwords may be shown rather than just filled. Every kind but team
// may be; a team vault only if its origin column says "mine" or the user's role in its workspace
// is owner or admin. Whatever cannot be read or looked up counts as no.
bool vault_allows_reveal(store::Db& db, std::string_view vault_id, const RoleLookup& role) {
  auto st = db.prepare_cached("SELECT kind, workspace_id, origin FROM vaults WHERE vault_id = ?1");
  if (!st || !st->bind_all(vault_id)) return false;
  auto row = st->step();
  if (!row || !*row) {
    st->reset();
    return false;
  }
  const auto kind = store::column<std::string>(*st, 0);
  const auto origin = store::column<std::string>(*st, 2);
  if (!kind || !origin) {
    st->reset();
    return false;
  }
  // All columns are read out before the reset, and the statement is reset before the caller's role
  // function runs.
  const auto ws = st->opt_text(1);
  st->reset();
  if (*kind != "team") return true;
  if (*origin == "mine") return true;
  if (!ws) return false;
  // An empty lookup function is treated like an unknown role and refuses.
  const auto r = role ? role(*ws) : std::nullopt;
  return r && (*r == "owner" || *r == "admin");
}

// Counts every byte that is not a continuation byte (10xxxxxx), so "é", stored as C3 A9, counts as
// 1.
std::uint32_t utf8_length(std::string_view text) {
  std::uint32_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

// UTF-8 decoding into scalar values; a malformed byte stands for itself.
template <typename F>
void for_each_scalar(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four. A stray
    // continuation byte counts as one.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the inner loop
    // from reading past the end.
    if (i + len > s.size()) len = 1;
    // The mask strips the length bits, then each further byte adds six. E2 82 AC gives 2, then 2 *
    // 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    f(v);
    i += len;
  }
}

// The C library's full Unicode classes (C.UTF-8), which count the digits of every script
// as alphanumeric; ASCII only when that locale is missing.
locale_t unicode_ctype() {
  // Created once, on first use, and kept for the life of the process. newlocale leaves the
  // program's current locale alone and returns a null handle on failure, hence the `loc &&` tests
  // in password_strength.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

// Returns 0 for fewer than 10 characters, otherwise 1 plus a point each for mixed case, a digit
// and a symbol, so at most 4. "Password12" has 10 characters, mixed case and digits: 3.
std::uint8_t password_strength(std::string_view password) {
  if (utf8_length(password) < 10) return 0;
  const locale_t loc = unicode_ctype();
  bool lower = false, upper = false, digit = false, symbol = false;
  for_each_scalar(password, [&](char32_t c) {
    if (c < 0x80) {
      lower |= c >= 'a' && c <= 'z';
      upper |= c >= 'A' && c <= 'Z';
      digit |= c >= '0' && c <= '9';
      symbol |= !std::isalnum(static_cast<int>(c));
      return;
    }
    // Beyond ASCII, `digit` is never set, and a digit of another script is alphanumeric, so it is
    // no symbol either. Without the locale every non-ASCII character counts as a symbol.
    const auto w = static_cast<wint_t>(c);
    lower |= loc && iswlower_l(w, loc);
    upper |= loc && iswupper_l(w, loc);
    symbol |= !(loc && iswalnum_l(w, loc));
  });
  // Lower and upper case earn one point together; either alone earns none.
  return static_cast<std::uint8_t>(1 + (lower && upper) + digit + symbol);
}

// Returns false when a key is missing or the old seal does not open, which move_credentials counts
// as skipped. An entry that is not live, or a database failure, is an error and stops the whole
// run.
Result<bool> move_entry_to_vault(store::Db& db, const Clock& clock, VaultSession& session, const std::string& entry_id,
                                 const std::string& target_vault_id) {
  auto st = ZV_TRY(db.prepare_cached("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0"));
  ZV_CHECK(st.bind_all(entry_id));
  if (!ZV_TRY(st.step())) return fail(store::kNoRowsText);
  const auto from_vault = st.text(0);
  const auto sealed_old = st.blob(1);
  st.reset();
  const auto* from = key_of(session, from_vault);
  const auto* to = key_of(session, target_vault_id);
  if (!from || !to) return false;
  std::string sealed;
  {
    // The plaintext is sealed again as it is, never parsed; SecretBytes wipes it.
    auto plain = store::open_sealed(from->view(), sealed_old);
    if (!plain) return false;
    sealed = ZV_TRY(store::seal(to->view(), plain->view()));
  }
  // A move is a new row under a new id plus a deletion mark on the old row, both dirty and with
  // one timestamp. The transaction keeps the entry from being lost or live in both vaults if one
  // statement fails. Afterwards the caller's old id no longer finds a live entry.
  const auto now = now_unix_ms(clock);
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(db.execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty, deleted) "
                        "VALUES (?1, ?2, ?3, ?4, 1, 0)",
                        uuid_v4(), target_vault_id, Blob{sealed}, now));
    ZV_CHECK(db.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", entry_id,
                        now));
    return {};
  }));
  return true;
}

// ---- imports ------------------------------------------------------------------------------

void ImportItem::wipe() {
  // The scope and workspace id are left as they are; only the sign-in's own texts are cleared.
  wipe_string(origin);
  wipe_string(username);
  wipe_string(password);
  wipe_string(notes);
}

// Accepts an object, or an array in the order origin, username, password, notes, scope,
// workspaceId, of which the last three may be left off. Anything else throws, as the JSON library
// expects of a conversion.
void from_json(const Json& j, ImportItem& item) {
  auto text = [](const Json& v, const char* what) {
    if (!v.is_string()) throw Json::type_error::create(302, fmt::format("invalid type for {}, expected struct ImportItem", what), &v);
    return v.get<std::string>();
  };
  // For scope and workspaceId null means the same as absent. Notes go through `text` instead, so
  // notes may be left out but a null there is a type error.
  auto opt_text = [&](const Json& v, const char* what) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    return text(v, what);
  };
  if (j.is_array()) {
    if (j.size() < 3 || j.size() > 6)
      throw Json::type_error::create(302, "invalid length, expected struct ImportItem with 3 to 6 elements", &j);
    item.origin = text(j[0], "origin");
    item.username = text(j[1], "username");
    item.password = text(j[2], "password");
    item.notes = j.size() > 3 ? text(j[3], "notes") : "";
    item.scope = j.size() > 4 ? opt_text(j[4], "scope") : std::nullopt;
    item.workspace_id = j.size() > 5 ? opt_text(j[5], "workspaceId") : std::nullopt;
    return;
  }
  if (!j.is_object()) throw Json::type_error::create(302, "invalid type, expected struct ImportItem", &j);
  // Required keys are checked first because operator[] on a const JSON object has undefined
  // behaviour for a key that is not there.
  for (const char* k : {"origin", "username", "password"})
    if (!j.contains(k)) throw Json::out_of_range::create(403, fmt::format("missing field `{}`", k), &j);
  item.origin = text(j["origin"], "origin");
  item.username = text(j["username"], "username");
  item.password = text(j["password"], "password");
  item.notes = j.contains("notes") ? text(j["notes"], "notes") : "";
  item.scope = j.contains("scope") ? opt_text(j["scope"], "scope") : std::nullopt;
  item.workspace_id = j.contains("workspaceId") ? opt_text(j["workspaceId"], "workspaceId") : std::nullopt;
}

// Writes the rows that are not yet in the vault and counts the others as skipped. A duplicate has
// the same site, username and password: a row that differs only in its notes is skipped, while one
// with a changed password is imported beside the old entry.
Result<ImportCounts> import_into_vault(store::Db& db, const Clock& clock, VaultSession& session, const Destination& to,
                                       const std::vector<ImportItem>& rows) {
  const auto vault_id = ZV_TRY(create_vault_with_keys(db, clock, session, to.kind, to.workspace_id));
  const auto* key = key_of(session, vault_id);
  if (!key) return fail(kMissingVaultKey);
  // The sign-ins already there, as keyed digests under a key of this call only.
  const auto digest_key = ZV_TRY(store::random_key());
  // Filled first from the vault and then with each row written, so a sign-in that appears twice in
  // the import is also written once.
  DigestSet seen;
  if (auto st = db.prepare_cached("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
      st && st->bind_all(vault_id)) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      if (store::stored_as(*st, 0) != store::Stored::Blob) continue;
      auto blob = open_entry(*key, st->blob(0));
      if (!blob) continue;
      seen.insert(digest_of(digest_key, {duplicate_site(blob->origin), blob->username, blob->password}));
      blob->wipe();
    }
    st->reset();
  }
  ImportCounts counts;
  for (const auto& r : rows) {
    if (r.password.empty() || r.origin.empty() || !check_origin(r.origin)) {
      ++counts.skipped;
      continue;
    }
    auto d = digest_of(digest_key, {duplicate_site(r.origin), r.username, r.password});
    if (seen.contains(d)) {
      ++counts.skipped;
      continue;
    }
    auto written = insert_entry(db, clock, session, to.kind, to.workspace_id,
                                EntryBlob{r.origin, r.username, r.password, r.notes, ""});
    if (!written) {
      // A row too long to sync costs only itself; any other failure ends the import.
      if (written.error().message == kEntryTooLong) {
        ++counts.skipped;
        continue;
      }
      return std::unexpected(written.error());
    }
    // Recorded only after the write, so the set stands for what the vault holds and not for rows
    // that were refused.
    seen.insert(std::move(d));
    ++counts.imported;
  }
  return counts;
}

// ---- commands -----------------------------------------------------------------------------

Result<void> save_credential(store::DbState& db, VaultState& vault, const std::string& scope,
                             const std::optional<std::string>& workspace_id, EntryBlob blob) {
  // Set up before the first check, so that the password is wiped on each early return as well as
  // on success.
  struct Wipe {
    EntryBlob& b;
    ~Wipe() { b.wipe(); }
  } wipe{blob};
  // Scope and origin are checked before any lock is taken, so bad input is refused even while the
  // vault is locked.
  const auto to = ZV_TRY(destination_of(scope, workspace_id, true));
  ZV_CHECK(check_origin(blob.origin));
  auto held = ZV_TRY(prologue(db, vault, "vault: save credential"));
  ZV_CHECK(insert_entry(*held.db, vault.clock(), *held.session, to.kind, to.workspace_id, blob));
  return {};
}

// Lists what a workspace can use, without passwords or notes: just id, origin, username and the
// vault's kind as scope. Vaults without a key and entries that do not open are left out, not
// reported.
Result<commands::RawJson> list_credentials(store::DbState& db, VaultState& vault, const std::string& workspace_id) {
  auto held = ZV_TRY(prologue(db, vault, "vault: list credentials"));
  auto& d = *held.db;
  OrderedJson out = OrderedJson::array();
  for (const auto& vault_id : visible_vault_ids(d, workspace_id)) {
    const auto* key = key_of(*held.session, vault_id);
    if (!key) continue;
    auto kind_v = d.query_value<std::string>("SELECT kind FROM vaults WHERE vault_id = ?1", vault_id);
    const std::string kind = kind_v && *kind_v ? **kind_v : "workspace";
    // The prefix covers both personal and personal_xteam. They are listed only when workspace_id
    // is empty.
    if (!workspace_id.empty() && kind.starts_with("personal")) continue;
    auto st = ZV_TRY(d.prepare_cached("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
    ZV_CHECK(st.bind_all(vault_id));
    while (ZV_TRY(st.step())) {
      auto blob = open_entry(*key, st.blob(1));
      if (!blob) continue;
      out.push_back({{"id", st.text(0)}, {"origin", blob->origin}, {"username", blob->username}, {"scope", kind}});
      blob->wipe();
    }
  }
  return raw(out);
}

Result<void> delete_credential(store::DbState& db, VaultState& vault, const std::string& id, const RoleLookup& role) {
  (void)vault;
  // Deleting opens no entry, so only the database is locked and no vault session is asked for; the
  // vault is used just for its clock.
  auto dbl = ZV_TRY(db.lock("vault: delete credential"));
  auto& d = *dbl;
  // A team vault another member shared is theirs to prune: the same rule as showing it.
  auto vault_id = ZV_TRY(d.query_value<std::string>("SELECT vault_id FROM vault_entries WHERE entry_id = ?1 AND deleted = 0", id));
  // An unknown or already deleted id counts as done, so a repeated delete succeeds.
  if (!vault_id) return {};
  if (!vault_allows_reveal(d, *vault_id, role)) return fail(kSharedNotShown);
  // The row stays as a deletion mark, flagged dirty, instead of being removed.
  ZV_CHECK(d.execute("UPDATE vault_entries SET deleted = 1, dirty = 1, updated_at = ?2 WHERE entry_id = ?1", id,
                     now_unix_ms(vault.clock())));
  return {};
}

namespace {

// The vault id and the still sealed text of an entry, copied out so that the statement can be
// reset before they are used.
struct EntryRow {
  std::string vault_id;
  std::string sealed;
};
// A failed query is reported as not found, like an id that is missing or deleted.
Result<EntryRow> live_entry(store::Db& d, const std::string& id) {
  auto st = d.prepare_cached("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
  if (!st || !st->bind_all(id)) return fail(kNotFound);
  auto row = st->step();
  if (!row || !*row) {
    st->reset();
    return fail(kNotFound);
  }
  EntryRow r{st->text(0), st->blob(1)};
  st->reset();
  return r;
}

}  // namespace

namespace {

// The opened entry of a live sign-in the user may see, under the reveal rule.
Result<EntryBlob> open_shown_entry(store::DbState& db, VaultState& vault, const std::string& id, const RoleLookup& role,
                                   const char* holder) {
  auto held = ZV_TRY(prologue(db, vault, holder));
  const auto row = ZV_TRY(live_entry(*held.db, id));
  // Asked before the key is fetched and the entry opened, so a password the user may only fill is
  // not decrypted here.
  if (!vault_allows_reveal(*held.db, row.vault_id, role)) return fail(kSharedNotShown);
  const auto* key = key_of(*held.session, row.vault_id);
  if (!key) return fail(kNoKeyForEntry);
  auto plain = ZV_TRY(store::open_sealed(key->view(), row.sealed));
  return read_entry_blob(plain.view());
}

}  // namespace

// The password is moved out and the remaining fields are wiped; from then on the returned string
// is the caller's to clear. Both locks are already released when open_shown_entry returns.
Result<std::string> reveal_credential(store::DbState& db, VaultState& vault, const std::string& id,
                                      const RoleLookup& role) {
  auto blob = ZV_TRY(open_shown_entry(db, vault, id, role, "vault: reveal credential"));
  std::string password = std::move(blob.password);
  blob.wipe();
  return password;
}

Result<std::string> reveal_credential_notes(store::DbState& db, VaultState& vault, const std::string& id,
                                            const RoleLookup& role) {
  auto blob = ZV_TRY(open_shown_entry(db, vault, id, role, "vault: reveal credential notes"));
  std::string notes = std::move(blob.notes);
  blob.wipe();
  return notes;
}

Result<void> update_credential(store::DbState& db, VaultState& vault, const std::string& id, std::string username,
                               std::string password, std::optional<std::string> notes, const RoleLookup& role) {
  // Holds references to the by-value parameters, so they are wiped on every way out, including a
  // vault that is locked or an entry that is not found.
  struct Wipe {
    std::string& u;
    std::string& p;
    std::optional<std::string>& n;
    ~Wipe() {
      wipe_string(u);
      wipe_string(p);
      if (n) wipe_string(*n);
    }
  } wipe{username, password, notes};
  auto held = ZV_TRY(prologue(db, vault, "vault: update credential"));
  auto& d = *held.db;
  const auto row = ZV_TRY(live_entry(d, id));
  const auto* key = key_of(*held.session, row.vault_id);
  if (!key) return fail(kNoKeyForEntry);
  auto plain = ZV_TRY(store::open_sealed(key->view(), row.sealed));
  if (!vault_allows_reveal(d, row.vault_id, role)) return fail(kSharedNotShown);
  // Origin and totp are carried over from the stored entry: the caller cannot pass them, and a
  // blob built without them would erase them. OpenedEntry wipes the old plaintext on every return
  // below.
  OpenedEntry stored{ZV_TRY(read_entry_blob(plain.view()))};
  // Notes left out keep the stored ones: an edit from a caller that never read them must
  // not erase them.
  EntryBlob next{stored.blob.origin, username, password, notes ? *notes : stored.blob.notes, stored.blob.totp};
  // Sealing comes before the UPDATE, so an edit that is too long is refused with the stored entry
  // unchanged.
  auto sealed = seal_blob(*key, next);
  next.wipe();
  if (!sealed) return std::unexpected(sealed.error());
  ZV_CHECK(d.execute("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1", id,
                     Blob{*sealed}, now_unix_ms(vault.clock())));
  return {};
}

Result<MoveResult> move_credentials(store::DbState& db, VaultState& vault, const std::vector<std::string>& ids,
                                    const std::string& scope, const std::optional<std::string>& workspace_id) {
  // Tested ahead of destination_of, which would otherwise answer "team" with the unknown scope
  // error.
  if (scope == "team") return fail(kUseShare);
  const auto to = ZV_TRY(destination_of(scope, workspace_id, false));
  if (ids.size() > kMaxMoveIds) return fail(kTooManyIds);
  auto dbl = ZV_TRY(db.lock("vault: move credentials"));
  // A tree vault belongs to a workspace without a parent. This needs the database but no session,
  // which is why the steps of `prologue` are written out here: the check sits between the two
  // locks.
  if (to.kind == "tree" && parent_of(*dbl, *to.workspace_id)) return fail(kTreeNeedsTopLevel);
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  auto& d = *dbl;
  const auto target = ZV_TRY(create_vault_with_keys(d, vault.clock(), *session, to.kind, to.workspace_id));
  MoveResult r;
  // Each entry moves in a transaction of its own; they sit inside one outer savepoint that
  // is always released, so an entry that fails undoes only itself, those before it stay
  // moved, and the whole move reaches the disk at once rather than once per entry.
  ZV_CHECK(d.exec("SAVEPOINT zv_move"));
  // A lambda, so that an error inside the loop leaves only the loop and the savepoint below is
  // still released.
  auto each = [&]() -> Result<void> {
    for (const auto& id : ids) {
      // Looked up again for each id. If the list names an entry twice, the first pass marks it
      // deleted, the second finds no live row and counts it as skipped.
      auto st = d.prepare_cached(
          "SELECT e.vault_id, v.kind FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id "
          "WHERE e.entry_id = ?1 AND e.deleted = 0");
      std::optional<std::pair<std::string, std::string>> found;
      if (st && st->bind_all(id)) {
        if (auto row = st->step(); row && *row) found = std::pair{st->text(0), st->text(1)};
        st->reset();
      }
      // Entries already in the target are left alone, since moving them would only replace the row
      // with a copy under a new id. Entries in a team vault are not moved from here.
      if (!found || found->first == target || found->second == "team") {
        ++r.skipped;
        continue;
      }
      if (ZV_TRY(move_entry_to_vault(d, vault.clock(), *session, id, target)))
        ++r.moved;
      else
        ++r.skipped;
    }
    return {};
  };
  // The loop's error is held until after the release: returning it at once would leave the
  // savepoint open and the finished moves uncommitted.
  auto done = each();
  if (auto released = d.exec("RELEASE zv_move"); !released) {
    (void)d.exec("ROLLBACK TO zv_move; RELEASE zv_move");
    return std::unexpected(released.error());
  }
  ZV_CHECK(done);
  if (r.moved > 0) logf("PW-ORG moved {} entries to {} ({} skipped)", r.moved, scope, r.skipped);
  // A workspace sharing all its passwords takes what lands in its own vault into the team's:
  // the next round's pass does that (and gives the teammates the key) rather than the one
  // ten minutes on.
  if (r.moved > 0 && to.kind == "workspace") want_sharing_pass(d);
  return r;
}

// Works in two passes. The first opens every entry and counts password digests; the second writes
// the JSON. Whether a password is reused is known only after the last vault, so no row can be
// written during the first.
Result<commands::RawJson> list_all_credentials(store::DbState& db, VaultState& vault, const RoleLookup& role) {
  auto held = ZV_TRY(prologue(db, vault, "vault: list all credentials"));
  auto& d = *held.db;
  std::vector<VaultRow> vaults;
  {
    auto st = ZV_TRY(d.prepare_cached("SELECT vault_id, kind, workspace_id FROM vaults WHERE owner_user_id = ?1 AND deleted = 0"));
    ZV_CHECK(st.bind_all(kLocalUser));
    for (;;) {
      auto row = st.step();
      if (!row || !*row) break;
      if (auto v = read_vault_row(st)) vaults.push_back(std::move(*v));
    }
  }
  // Reuse is found on keyed digests under a key of this call only; the HMAC state keyed
  // once is copied for each password.
  const auto digest_key = ZV_TRY(store::random_key());
  crypto_auth_hmacsha256_state keyed;
  crypto_auth_hmacsha256_init(&keyed, digest_key.data(), digest_key.size());
  struct Row {
    std::string id, origin, username;
    // Points into `vaults`, which must not change once rows are being collected.
    const VaultRow* vault;
    std::string name, colour;
    // has_name and has_colour tell a NULL column, written as null, from an empty text, written as
    // "".
    bool has_name, has_colour, can_reveal;
    std::uint8_t strength;
    std::uint32_t length;
    std::int64_t updated_at;
    std::string digest;
  };
  std::vector<Row> rows;
  // Digest to the number of entries with that password, across all vaults the user may reveal.
  std::unordered_map<std::string, int, DigestHash, DigestEq> uses;
  for (const auto& v : vaults) {
    const auto* key = key_of(*held.session, v.vault_id);
    if (!key) continue;
    // The rule depends on the vault alone, so it is asked once and applied to all of its entries.
    const bool can_reveal = vault_allows_reveal(d, v.vault_id, role);
    std::string name, colour;
    bool has_name = false, has_colour = false;
    if (v.workspace_id) {
      auto st = d.prepare_cached("SELECT name, colour FROM workspaces WHERE id = ?1");
      if (st && st->bind_all(*v.workspace_id)) {
        if (auto row = st->step(); row && *row) {
          has_name = !st->is_null(0);
          name = st->text(0);
          has_colour = !st->is_null(1);
          colour = st->text(1);
        }
        st->reset();
      }
    }
    auto st = ZV_TRY(d.prepare_cached("SELECT entry_id, enc_blob, updated_at FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
    ZV_CHECK(st.bind_all(v.vault_id));
    for (;;) {
      auto row = st.step();
      if (!row || !*row) break;
      auto entry_id = store::column<std::string>(st, 0);
      if (!entry_id || store::stored_as(st, 1) != store::Stored::Blob) continue;
      auto blob = open_entry(*key, st.blob(1));
      if (!blob) continue;
      // A password the user may only fill leaves no trace here: no length, no strength, and
      // no part in finding reuse (the user's own row would tell that it matches).
      std::string digest;
      if (can_reveal) {
        digest.assign(crypto_auth_hmacsha256_BYTES, '\0');
        // The copy spares hashing the key again for each password. It has absorbed password data,
        // so it is wiped after use, as `keyed` is after the loop.
        crypto_auth_hmacsha256_state one = keyed;
        crypto_auth_hmacsha256_update(&one, reinterpret_cast<const unsigned char*>(blob->password.data()),
                                      blob->password.size());
        crypto_auth_hmacsha256_final(&one, reinterpret_cast<unsigned char*>(digest.data()));
        sodium_memzero(&one, sizeof one);
        ++uses[digest];
      }
      // Initialisers in braces run from left to right, and the password is only read here, never
      // moved into the row. Strength and length are filled in for every row; the writer below puts
      // null for those that may not be revealed.
      rows.push_back(Row{std::move(*entry_id), std::move(blob->origin), std::move(blob->username), &v, name, colour,
                         has_name, has_colour, can_reveal, password_strength(blob->password), utf8_length(blob->password),
                         st.int64(2), std::move(digest)});
      blob->wipe();
    }
  }
  sodium_memzero(&keyed, sizeof keyed);
  std::string out;
  // A rough guess of 256 bytes a row, plus the two brackets, to save regrowing; a longer text
  // still fits.
  out.reserve(rows.size() * 256 + 2);
  {
    JsonTextWriter w(out);
    w.raw("[");
    bool first = true;
    for (const auto& r : rows) {
      w.raw(first ? "{\"id\":" : ",{\"id\":");
      first = false;
      w.string(r.id);
      w.raw(",\"origin\":");
      w.string(r.origin);
      w.raw(",\"username\":");
      w.string(r.username);
      w.raw(",\"scope\":");
      w.string(r.vault->kind);
      w.raw(",\"workspaceId\":");
      r.vault->workspace_id ? w.string(*r.vault->workspace_id) : w.null();
      w.raw(",\"workspaceName\":");
      r.has_name ? w.string(r.name) : w.null();
      w.raw(",\"workspaceColour\":");
      r.has_colour ? w.string(r.colour) : w.null();
      w.raw(",\"strength\":");
      r.can_reveal ? w.integer(r.strength) : w.null();
      w.raw(",\"length\":");
      r.can_reveal ? w.integer(r.length) : w.null();
      w.raw(",\"reused\":");
      // can_reveal must come first: hidden rows have an empty digest, and operator[] would add it
      // to the map. The count includes the row itself, so 2 means one other entry has the
      // password; with a count of 3, all three are marked.
      w.boolean(r.can_reveal && uses[r.digest] >= 2);
      w.raw(",\"updatedAt\":");
      w.integer(r.updated_at);
      w.raw(",\"canReveal\":");
      w.boolean(r.can_reveal);
      w.raw("}");
    }
    w.raw("]");
  }
  return commands::RawJson{std::move(out)};
}

// Counts rows without opening them, so it needs only the database and works while the vault is
// locked. A query that fails adds nothing to the total.
Result<std::uint32_t> personal_fill_count(store::DbState& db, const std::string& workspace_id) {
  auto dbl = ZV_TRY(db.lock("vault: personal fill count"));
  std::vector<const char*> kinds{"personal"};
  if (!workspace_has_team(*dbl, workspace_id)) kinds.push_back("personal_xteam");
  std::uint32_t total = 0;
  for (const char* kind : kinds) {
    auto n = dbl->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id "
        "WHERE v.owner_user_id = ?1 AND v.kind = ?2 AND v.deleted = 0 AND e.deleted = 0",
        kLocalUser, kind);
    if (n && *n) total += static_cast<std::uint32_t>(**n);
  }
  return total;
}

Result<ImportCounts> import_credentials(store::DbState& db, VaultState& vault, const std::string& scope,
                                        const std::optional<std::string>& workspace_id, std::vector<ImportItem> items) {
  struct Wipe {
    std::vector<ImportItem>& v;
    ~Wipe() {
      for (auto& i : v) i.wipe();
    }
  } wipe{items};
  // The target for items without a scope of their own. It is checked even if every item names one,
  // so the call's scope must be valid.
  const auto call_to = ZV_TRY(destination_of(scope, workspace_id, false));
  if (items.size() > kMaxImportRows) return fail(kTooManyRows);
  // Two parallel lists: groups[i] holds the items for order[i], in the order the destinations
  // first appear. Grouping means each vault's existing entries are read once, not once per item.
  std::vector<Destination> order;
  std::vector<std::vector<ImportItem>> groups;
  for (auto& item : items) {
    Destination to = call_to;
    // An item with its own scope uses its own workspace id too, not the call's. One bad scope
    // fails the whole import before anything is written.
    if (item.scope) to = ZV_TRY(destination_of(*item.scope, item.workspace_id, false, kFolderNeedsWorkspace));
    auto at = std::find(order.begin(), order.end(), to);
    if (at == order.end()) {
      order.push_back(to);
      groups.emplace_back();
      // push_back may have moved the elements, so the old iterator is invalid and is taken anew.
      at = order.end() - 1;
    }
    groups[static_cast<std::size_t>(at - order.begin())].push_back(std::move(item));
  }
  struct WipeGroups {
    std::vector<std::vector<ImportItem>>& g;
    ~WipeGroups() {
      for (auto& v : g)
        for (auto& i : v) i.wipe();
    }
  } wipe_groups{groups};
  // Locks are taken only once every row has been checked for its destination and sorted.
  auto held = ZV_TRY(prologue(db, vault, "vault: import credentials"));
  ImportCounts total;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto c = ZV_TRY(import_into_vault(*held.db, vault.clock(), *held.session, order[i], groups[i]));
    total.imported += c.imported;
    total.skipped += c.skipped;
  }
  logf("MIGPW csv import: {} in, {} skipped across {} destination(s)", total.imported, total.skipped, order.size());
  return total;
}

// The lookup keeps a reference to the registry, which must outlive it. The cache is fetched on
// each call, so one registered later is still found. Without a cache the role is unknown, and
// vault_allows_reveal then refuses team vaults that others shared.
RoleLookup cached_role_lookup(commands::StateRegistry& states) {
  return [&states](std::string_view ws) -> std::optional<std::string> {
    auto* cache = states.try_get<sync::MembershipCache>();
    return cache ? sync::cached_workspace_role(*cache, ws) : std::nullopt;
  };
}

}  // namespace zv::vault
