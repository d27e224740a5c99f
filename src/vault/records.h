// The vault's rows as the server carries them: strict readers of the pull page, the
// team-vault backfill page and a stored identity, and compact writers of the push body and
// of an identity. Byte values stay Base64 text here; whoever stores them decodes them
// (and skips the record whose text is not canonical Base64).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zv::vault {

struct WireIdentity {
  std::string kdf_salt;
  std::string recovery_salt;
  std::string enc_usk_master;
  std::string enc_usk_recovery;
  std::string public_key;
  std::string enc_private_key;
  std::int64_t updated_at = 0;
  bool operator==(const WireIdentity&) const = default;
};

struct WireVault {
  std::string vault_id;
  std::string kind;
  std::optional<std::string> workspace_id;
  bool inherit_parent = false;
  std::int64_t updated_at = 0;
  bool deleted = false;
  bool operator==(const WireVault&) const = default;
};

struct WireKey {
  std::string vault_id;
  // None for the account's own wrap; a team member's account id otherwise.
  std::optional<std::string> recipient_account_id;
  std::string wrapped_vk;
  std::int64_t updated_at = 0;
  bool deleted = false;
  bool operator==(const WireKey&) const = default;
};

struct WireEntry {
  std::string entry_id;
  std::string vault_id;
  std::string enc_blob;
  std::int64_t updated_at = 0;
  bool deleted = false;
  bool operator==(const WireEntry&) const = default;
};

struct VaultCursors {
  std::int64_t identity = 0;
  std::int64_t vaults = 0;
  std::int64_t keys = 0;
  std::int64_t entries = 0;
  bool operator==(const VaultCursors&) const = default;
};

struct VaultPullResp {
  std::optional<WireIdentity> identity;
  std::vector<WireVault> vaults;
  std::vector<WireKey> keys;
  std::vector<WireEntry> entries;
  VaultCursors cursors;
  bool more = false;
  bool operator==(const VaultPullResp&) const = default;
};

struct BackfillResp {
  WireVault vault;
  std::vector<WireEntry> entries;
  std::int64_t next_since = 0;
  bool more = false;
};

struct VaultPushBody {
  std::optional<WireIdentity> identity;
  std::vector<WireVault> vaults;
  std::vector<WireKey> keys;
  std::vector<WireEntry> entries;
  bool operator==(const VaultPushBody&) const = default;
};

// Whole bodies or texts: leading and trailing white space only, the first fault refusing
// all of it with the reader's text.
Result<VaultPullResp> read_vault_pull(std::string_view body);
Result<BackfillResp> read_backfill(std::string_view body);
Result<WireIdentity> read_wire_identity(std::string_view text);
// The push body as the server reads it; the stand-in and the tests use it.
Result<VaultPushBody> read_vault_push(std::string_view body);

// Compact JSON, keys in their fixed order.
std::string write_vault_push(const VaultPushBody& body);
std::string write_wire_identity(const WireIdentity& identity);
std::string write_vault_pull(const VaultPullResp& page);

}  // namespace zv::vault
