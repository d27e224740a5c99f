// A sign-in changed on two computers loses nothing: when a pulled entry replaces a local
// one that holds a change made here the server never took (still waiting to be pushed, or
// pushed and not seen back because a later change from another computer won), the local
// version stays as a second sign-in for the same site, an ordinary entry of the same vault
// whose notes say why it is there. The later change still wins the entry itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "store/db.h"
#include "vault/state.h"

namespace zv::vault {

// "Kept from this computer: replaced on {date} by a change made on another computer", the
// date the replacing change was made, in this computer's zone.
std::string kept_version_note(std::int64_t replaced_at_ms);

// One pulled entry, as it is about to be written.
struct PulledEntryVersion {
  std::string entry_id;
  std::string vault_id;
  std::string sealed;
  std::int64_t updated_at = 0;
  bool deleted = false;
};

// What was kept: the new entry and the site it is for (the notice names nothing else).
struct KeptVersion {
  std::string entry_id;
  std::string site;
  std::optional<std::string> workspace_id;
};

// Called before the pulled entry is written, inside the page's transaction. With the
// vault's key in `session` the copy is sealed with the note added; without it (locked)
// the sealed copy is kept as it is and noted at the next call that has the key.
Result<std::optional<KeptVersion>> keep_losing_version(store::Db& db, const PulledEntryVersion& pulled,
                                                       const VaultSession* session, std::int64_t now);
// Adds the note to copies kept while the vault was locked; their sites for the notice.
std::vector<KeptVersion> note_versions_kept_while_locked(store::Db& db, const VaultSession& session, std::int64_t now);
// The kept versions the user was told of, until they open or dismiss them (or the kept
// sign-in goes, or 30 days pass): the site and when it was kept, by the kept entry's id.
// Local to this computer, as the notice was.
struct KeptNotice {
  std::string entry_id;
  std::string site;
  std::int64_t kept_at_ms = 0;
};
void note_kept_notices(store::Db& db, const std::vector<KeptVersion>& kept, std::int64_t now);
// Newest first; those past their time or whose sign-in is gone are forgotten here.
std::vector<KeptNotice> kept_notices(store::Db& db, std::int64_t now);
void dismiss_kept_notice(store::Db& db, std::string_view entry_id);
inline constexpr const char* kVaultKeptChangedEvent = "vault-kept-changed";
inline constexpr std::int64_t kKeptNoticeMs = 30LL * 24 * 60 * 60 * 1000;

// The push of an entry version was taken by the server (2xx): until the same version or a
// later one comes back in a pull, a newer pulled one means it lost.
void note_pushed_entry(store::Db& db, std::string_view entry_id, std::int64_t updated_at);

}  // namespace zv::vault
