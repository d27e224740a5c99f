// The account's vault identity and the vaults with their keys.

#include "core/uuid.h"
#include "store/row.h"
#include "store/transaction.h"
#include "vault/vault.h"

namespace zv::vault {

using store::Blob;
using store::SecretBytes;

namespace {

constexpr std::size_t kMaxPasswordChars = 1024;
constexpr std::size_t kMaxRecoveryKeyChars = 256;
constexpr std::size_t kMinPasswordChars = 10;

// One Unicode scalar from UTF-8 at `i`; a byte that starts no valid sequence reads as one
// scalar of its own, so that counting never stops on bad input.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xfffd;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c >> 6) != 0x2) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// White space as Unicode defines it (the White_Space property).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) (void)next_scalar(s, i);
  return n;
}

// The characters between the first and the last that are not white space.
std::size_t trimmed_scalar_count(std::string_view s) {
  std::size_t total = 0, first = 0, last = 0;
  bool seen = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = next_scalar(s, i);
    ++total;
    if (!is_white_space(c)) {
      if (!seen) first = total;
      seen = true;
      last = total;
    }
  }
  return seen ? last - first + 1 : 0;
}

bool is_blob(const store::Stmt& st, int col) { return store::stored_as(st, col) == store::Stored::Blob; }

// A salt and the user secret key sealed under the key derived with it.
struct SealedCopy {
  std::string salt;
  std::string sealed;
};

// One of the identity's two sealed copies; "vault is not set up" when there is no row or
// it does not read as it was written (NULL, another type, a salt of another length).
Result<SealedCopy> read_copy(store::Db& db, bool recovery) {
  auto st = db.prepare_cached(recovery ? "SELECT recovery_salt, enc_usk_recovery FROM vault_identity WHERE user_id = ?1"
                                       : "SELECT kdf_salt, enc_usk_master FROM vault_identity WHERE user_id = ?1");
  if (!st || !st->bind_all(kLocalUser)) return fail("vault is not set up");
  auto row = st->step();
  if (!row || !*row || !is_blob(*st, 0) || !is_blob(*st, 1)) return fail("vault is not set up");
  SealedCopy c{st->blob(0), st->blob(1)};
  if (c.salt.size() != store::kSaltBytes) return fail("vault is not set up");
  return c;
}

// The user secret key from one sealed copy; `refused` is the text for a secret that does
// not open it.
Result<SecretBytes> open_copy(const SealedCopy& copy, const SecretBytes& secret, const char* refused) {
  auto key = ZV_TRY(store::derive_password_key(secret.view(), copy.salt));
  auto opened = store::open_sealed(key.view(), copy.sealed);
  if (!opened) return fail(refused);
  return key_from_bytes(std::move(*opened));
}

// A new salt and the user secret key sealed under the key derived from `secret` with it.
Result<SealedCopy> seal_copy(const SecretBytes& secret, const SecretBytes& usk) {
  SealedCopy c;
  c.salt = ZV_TRY(store::random_bytes(store::kSaltBytes));
  auto key = ZV_TRY(store::derive_password_key(secret.view(), c.salt));
  c.sealed = ZV_TRY(store::seal(key.view(), usk.view()));
  return c;
}

Result<void> write_master_copy(store::Db& db, const SealedCopy& c, std::int64_t now) {
  return db.execute(
      "UPDATE vault_identity SET kdf_salt = ?2, enc_usk_master = ?3, updated_at = ?4, dirty = 1 WHERE user_id = ?1",
      kLocalUser, Blob{c.salt}, Blob{c.sealed}, now);
}

Result<void> check_recovery_key_size(const SecretBytes& key) {
  if (key.size() > kMaxRecoveryKeyChars && scalar_count(key.view()) > kMaxRecoveryKeyChars)
    return fail("invalid recovery key");
  return {};
}

}  // namespace

SecretBytes keep_alnum_upper(std::string_view text) {
  SecretBytes out(text.size());
  std::size_t n = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') out.data()[n++] = static_cast<unsigned char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.data()[n++] = static_cast<unsigned char>(c);
  }
  // Bytes of non-ASCII characters are all 0x80 and above, so they drop out whole.
  return SecretBytes(out.view().substr(0, n));
}

Result<void> check_master_password_size(std::string_view password) {
  if (password.size() > kMaxPasswordChars && scalar_count(password) > kMaxPasswordChars)
    return fail("master password is too long");
  return {};
}

Result<void> check_new_master_password(std::string_view password) {
  ZV_CHECK(check_master_password_size(password));
  if (trimmed_scalar_count(password) < kMinPasswordChars)
    return fail("master password must be at least 10 characters");
  return {};
}

Result<std::string> create_vault_identity(store::DbState& db, VaultState& vault, const SecretBytes& password,
                                          UnlockRoaming* roaming) {
  auto dbl = ZV_TRY(db.lock("vault: set up"));
  // A query that fails counts as no identity: the insert below then reports what is wrong.
  if (auto count = dbl->query_value<std::int64_t>("SELECT COUNT(*) FROM vault_identity WHERE user_id = ?1", kLocalUser);
      count && *count && **count != 0)
    return fail("vault already set up");
  ZV_CHECK(check_new_master_password(password.view()));

  const std::string kdf_salt = ZV_TRY(store::random_bytes(store::kSaltBytes));
  const std::string recovery_salt = ZV_TRY(store::random_bytes(store::kSaltBytes));
  auto master_key = ZV_TRY(store::derive_password_key(password.view(), kdf_salt));
  auto usk = ZV_TRY(store::random_key());
  std::string code = ZV_TRY(store::make_recovery_code());
  auto recovery_key = ZV_TRY(store::derive_password_key(keep_alnum_upper(code).view(), recovery_salt));
  const std::string enc_master = ZV_TRY(store::seal(master_key.view(), usk.view()));
  const std::string enc_recovery = ZV_TRY(store::seal(recovery_key.view(), usk.view()));
  auto pair = ZV_TRY(store::generate_key_pair());
  const std::string enc_private = ZV_TRY(store::seal(usk.view(), pair.secret_key.view()));

  // Taken before the row is written: once the identity exists, its recovery key must
  // reach the user, and nothing after this point can fail.
  auto vl = ZV_TRY(vault.lock());
  const std::int64_t now = now_unix_ms(vault.clock());
  ZV_CHECK(dbl->execute(
      "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
      "enc_private_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
      kLocalUser, Blob{kdf_salt}, Blob{recovery_salt}, Blob{enc_master}, Blob{enc_recovery}, Blob{pair.public_key},
      Blob{enc_private}, now));
  remember_device_key(*dbl, vault.protector(), usk);
  install_session(vault, vl, std::move(usk), std::move(pair.secret_key), {}, dbl.account_id());
  auto restored = after_unlock(*dbl, vault.clock(), **vl, roaming ? roaming->seams : nullptr);
  if (roaming) roaming->restored = std::move(restored);
  return code;
}

Result<std::string> create_vault_with_keys(store::Db& db, const Clock& clock, VaultSession& session,
                                           std::string_view kind, const std::optional<std::string>& workspace_id,
                                           std::string_view except) {
  {
    auto found = workspace_id
                     ? db.query_value<std::string>(
                           "SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND workspace_id = ?3 "
                           "AND deleted = 0 AND vault_id != ?4",
                           kLocalUser, kind, *workspace_id, std::string(except))
                     : db.query_value<std::string>(
                           "SELECT vault_id FROM vaults WHERE owner_user_id = ?1 AND kind = ?2 AND deleted = 0 "
                           "AND vault_id != ?3",
                           kLocalUser, kind, std::string(except));
    if (found && *found) return **found;
  }
  const std::string id = uuid_v4();
  auto key = ZV_TRY(store::random_key());
  const std::string wrapped = ZV_TRY(store::seal(session.usk.view(), key.view()));
  // Both rows or neither: a vault row without its key would be found again by every later
  // call and could never be written or read.
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(db.execute(
        "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        id, kLocalUser, kind, workspace_id, now_unix_ms(clock)));
    return db.execute(
        "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?4)",
        id, kLocalUser, Blob{wrapped}, now_unix_ms(clock));
  }));
  session.vault_keys[id] = std::move(key);
  return id;
}

Result<void> vault_unlock_with_recovery(store::DbState& db, VaultState& vault, const SecretBytes& recovery_key,
                                        const SecretBytes& new_password, UnlockRoaming* roaming) {
  ZV_CHECK(check_new_master_password(new_password.view()));
  ZV_CHECK(check_recovery_key_size(recovery_key));
  auto dbl = ZV_TRY(db.lock("vault: recovery unlock"));
  const auto copy = ZV_TRY(read_copy(*dbl, true));
  auto usk = ZV_TRY(open_copy(copy, keep_alnum_upper(recovery_key.view()), "invalid recovery key"));
  const auto master = ZV_TRY(seal_copy(new_password, usk));
  ZV_CHECK(write_master_copy(*dbl, master, now_unix_ms(vault.clock())));
  auto loaded = ZV_TRY(load_vault_keys(*dbl, usk));
  remember_device_key(*dbl, vault.protector(), usk);
  auto vl = ZV_TRY(vault.lock());
  install_session(vault, vl, std::move(usk), std::move(loaded.private_key), std::move(loaded.vault_keys),
                  dbl.account_id());
  auto restored = after_unlock(*dbl, vault.clock(), **vl, roaming ? roaming->seams : nullptr);
  if (roaming) roaming->restored = std::move(restored);
  return {};
}

Result<void> vault_change_master(store::DbState& db, VaultState& vault, const SecretBytes& old_password,
                                 const SecretBytes& new_password) {
  ZV_CHECK(check_new_master_password(new_password.view()));
  ZV_CHECK(check_master_password_size(old_password.view()));
  auto dbl = ZV_TRY(db.lock("vault: change master password"));
  const auto copy = ZV_TRY(read_copy(*dbl, false));
  auto usk = ZV_TRY(open_copy(copy, old_password, "wrong password"));
  const auto master = ZV_TRY(seal_copy(new_password, usk));
  return write_master_copy(*dbl, master, now_unix_ms(vault.clock()));
}

Result<std::string> regenerate_recovery_key(store::DbState& db, VaultState& vault, const SecretBytes& password) {
  ZV_CHECK(check_master_password_size(password.view()));
  auto dbl = ZV_TRY(db.lock("vault: new recovery key"));
  const auto copy = ZV_TRY(read_copy(*dbl, false));
  auto usk = ZV_TRY(open_copy(copy, password, "wrong password"));
  std::string code = ZV_TRY(store::make_recovery_code());
  const auto recovery = ZV_TRY(seal_copy(keep_alnum_upper(code), usk));
  ZV_CHECK(dbl->execute(
      "UPDATE vault_identity SET recovery_salt = ?2, enc_usk_recovery = ?3, updated_at = ?4, dirty = 1 "
      "WHERE user_id = ?1",
      kLocalUser, Blob{recovery.salt}, Blob{recovery.sealed}, now_unix_ms(vault.clock())));
  return code;
}

}  // namespace zv::vault
