// Helpers of the vault sync tests: identities made as another device makes them, vaults
// with keys, sealed entries, and reading the tables back.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/encode.h"
#include "store/crypto.h"
#include "vault/entry_blob.h"
#include "vault/records.h"
#include "vault/vault.h"

namespace zv::vault::testing {

// A vault identity made elsewhere, with the keys that open it.
struct MadeIdentity {
  // Its byte fields hold base64 text, while the members below keep the raw values for a test to
  // compare or seal with.
  WireIdentity wire;
  store::SecretBytes usk;
  store::SecretBytes private_key;
  std::string public_key;
};

inline std::string b64(std::string_view bytes) { return encode_base64(bytes); }

// One random user secret key is sealed twice, under the key derived from the password and under
// the one derived from the recovery text, so either opens the same identity; the private key is
// sealed under the user secret key itself. The recovery text is derived exactly as given, so pass
// it already in upper-case letters and digits, as the default is.
inline MadeIdentity make_identity(const std::string& password, std::int64_t updated_at,
                                  const std::string& recovery = "RECOVERYKEY1") {
  MadeIdentity m;
  const auto salt = store::random_bytes(store::kSaltBytes).value();
  const auto rsalt = store::random_bytes(store::kSaltBytes).value();
  m.usk = store::random_key().value();
  auto pair = store::generate_key_pair().value();
  m.private_key = pair.secret_key;
  m.public_key = pair.public_key;
  const auto mk = store::derive_password_key(password, salt).value();
  const auto rk = store::derive_password_key(recovery, rsalt).value();
  // The values are positional and must follow the field order of WireIdentity.
  m.wire = WireIdentity{b64(salt),
                        b64(rsalt),
                        b64(store::seal(mk.view(), m.usk.view()).value()),
                        b64(store::seal(rk.view(), m.usk.view()).value()),
                        b64(m.public_key),
                        b64(store::seal(m.usk.view(), m.private_key.view()).value()),
                        updated_at};
  return m;
}

// The same identity under a new master password, stamped `updated_at`.
inline WireIdentity rewrapped(const MadeIdentity& m, const std::string& password, std::int64_t updated_at) {
  // Only the salt and the master wrap are replaced. The recovery wrap and the key pair stay, so
  // whatever was sealed under the user secret key still opens.
  const auto salt = store::random_bytes(store::kSaltBytes).value();
  const auto mk = store::derive_password_key(password, salt).value();
  WireIdentity w = m.wire;
  w.kdf_salt = b64(salt);
  w.enc_usk_master = b64(store::seal(mk.view(), m.usk.view()).value());
  w.updated_at = updated_at;
  return w;
}

inline std::string sealed_entry(const store::SecretBytes& key, const EntryBlob& blob) {
  return store::seal(key.view(), write_entry_blob(blob)).value();
}

// Gives nullopt both when the key does not open the blob and when the opened text does not parse,
// so a test cannot tell the two apart.
inline std::optional<EntryBlob> open_entry(const store::SecretBytes& key, const std::string& sealed) {
  auto plain = store::open_sealed(key.view(), sealed);
  if (!plain) return std::nullopt;
  auto b = read_entry_blob(plain->view());
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace zv::vault::testing
