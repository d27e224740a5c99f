/*
 * Decides, when a pulled entry is about to overwrite a local one, whether the local version has to
 * survive as a new entry, and manages the note and notice that go with it. Small rows in
 * vault_sync_state carry the memory between calls: the stamp last pushed for an entry, the copies
 * still waiting for their note, and the notices still to show. A copy made without the vault's key
 * passes through the waiting rows until a call with a session can open it. Sites reach the notices
 * only from copies that were opened.
 */
#include "vault/kept_versions.h"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/uuid.h"
#include "core/zone.h"
#include "store/crypto.h"
#include "vault/credentials.h"
#include "vault/entry_blob.h"
#include "vault/schema.h"

namespace zv::vault {

namespace {

// An entry id follows each prefix. The queries below repeat the text and length of the last two,
// 13 and 12 characters, so a renamed prefix has to be changed there as well.
constexpr std::string_view kSent = "sent:";
constexpr std::string_view kUnnoted = "kept_unnoted:";
constexpr std::string_view kNotice = "kept_notice:";

// The whole text must be a number: "12x" gives nothing, as does a value too large for stoll, which
// throws.
std::optional<std::int64_t> stamp_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const auto v = std::stoll(*text, &used);
    return used == text->size() ? std::optional(v) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// A failed delete is ignored, so this bookkeeping cannot make the caller's work fail.
void forget(store::Db& db, std::string_view prefix, std::string_view id) {
  (void)db.execute("DELETE FROM vault_sync_state WHERE k = ?1", std::string(prefix) + std::string(id));
}

// Null means either no session or a session without this vault's key; callers treat both as
// locked. The pointer leads into the session's map and is good only while that element stays
// there.
const store::SecretBytes* key_in(const VaultSession* session, const std::string& vault_id) {
  if (!session) return nullptr;
  auto it = session->vault_keys.find(vault_id);
  return it == session->vault_keys.end() ? nullptr : &it->second;
}

std::optional<std::string> workspace_of(store::Db& db, const std::string& vault_id) {
  auto ws = db.query_value<std::string>("SELECT workspace_id FROM vaults WHERE vault_id = ?1", vault_id);
  return ws && *ws ? std::optional(**ws) : std::nullopt;
}

// The copy's text: the kept version with the note after what its notes said.
std::optional<std::string> noted_copy(const store::SecretBytes& key, std::string_view sealed, std::int64_t replaced_at,
                                      std::string* site) {
  // Nothing is returned, and the site stays unset, when the version does not open or does not read
  // as an entry.
  auto plain = store::open_sealed(key.view(), sealed);
  if (!plain) return std::nullopt;
  auto blob = read_entry_blob(plain->view());
  if (!blob) return std::nullopt;
  const auto note = kept_version_note(replaced_at);
  blob->notes = blob->notes.empty() ? note : blob->notes + "\n" + note;
  if (site) *site = shown_site(blob->origin);
  std::string json = write_entry_blob(*blob);
  // The parsed entry and its JSON are cleartext. Both are overwritten before the result of the
  // seal is looked at, so this also happens when sealing fails.
  blob->wipe();
  auto out = store::seal(key.view(), json);
  sodium_memzero(json.data(), json.size());
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::string kept_version_note(std::int64_t replaced_at_ms) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Milliseconds become seconds, and the month counts from 1. For example 1700000000000 gives
  // 1700000000, in UTC 14 November 2023: month 11, index 10, "Nov".
  const LocalDay day = local_day_parts(replaced_at_ms / 1000);
  return fmt::format("Kept from this computer: replaced on {} {} {} by a change made on another computer", day.day,
                     kMonths[day.month - 1], day.year);
}

// The stamp must be the updated_at of the version that was sent, since keep_losing_version tests
// it for equality with the local row.
void note_pushed_entry(store::Db& db, std::string_view entry_id, std::int64_t updated_at) {
  (void)vault_sync_state_set(db, std::string(kSent) + std::string(entry_id), std::to_string(updated_at));
}

// Example: a version stamped 100 was pushed from here. If 100 comes back, the mark goes and
// nothing is kept. If 150 comes back instead, the mark goes too, but the local row still carries
// 100, so it lost and is kept. A pull stamped 90 changes nothing and leaves the mark.
Result<std::optional<KeptVersion>> keep_losing_version(store::Db& db, const PulledEntryVersion& pulled,
                                                       const VaultSession* session, std::int64_t now) {
  const auto sent = stamp_of(vault_sync_state_get(db, std::string(kSent) + pulled.entry_id));
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT vault_id, enc_blob, updated_at, dirty, deleted FROM vault_entries WHERE entry_id = ?1"));
  ZV_CHECK(st.bind_all(pulled.entry_id));
  const bool found = ZV_TRY(st.step());
  if (!found) {
    st.reset();
    if (sent) forget(db, kSent, pulled.entry_id);
    return std::nullopt;
  }
  const std::string vault_id = st.text(0);
  const std::string local = st.blob(1);
  const std::int64_t local_at = st.int64(2);
  const bool dirty = st.int64(3) != 0;
  const bool local_deleted = st.int64(4) != 0;
  // The columns are copied into locals first; the reset then ends the read of the cached statement
  // before the writes below.
  st.reset();
  // The version pushed from here, or a later one, has come back: nothing more to watch.
  if (sent && pulled.updated_at >= *sent) forget(db, kSent, pulled.entry_id);
  // The mark's row may just have been deleted, but its value is still in hand. A stamp unlike the
  // local one means the row has since been replaced, so it is no longer the pushed version.
  const bool changed_here = dirty || (sent && *sent == local_at);
  // Nothing is lost when either side is a deletion, when the pulled version is not newer (equal
  // stamps included), or when both hold the same bytes. An entry filed under another vault is left
  // out too.
  if (!changed_here || local_deleted || pulled.deleted || pulled.updated_at <= local_at || pulled.sealed == local ||
      vault_id != pulled.vault_id)
    return std::nullopt;

  // A fresh id, so the pulled change can still take the old one. The site stays empty without a
  // key, and note_kept_notices passes over such a version.
  KeptVersion kept{uuid_v4(), "", workspace_of(db, vault_id)};
  std::string sealed = local;
  if (const auto* key = key_in(session, vault_id)) {
    auto copy = noted_copy(*key, local, pulled.updated_at, &kept.site);
    if (!copy) return std::nullopt;  // a version that does not open is no sign-in to keep
    sealed = std::move(*copy);
  } else {
    // Locked: kept as it is; the note follows once the key is at hand.
    ZV_CHECK(vault_sync_state_set(db, std::string(kUnnoted) + kept.entry_id, std::to_string(pulled.updated_at)));
  }
  ZV_CHECK(db.execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, deleted, dirty) "
                      "VALUES (?1, ?2, ?3, ?4, 0, 1)",
                      kept.entry_id, vault_id, store::Blob{sealed}, now));
  log_line("VAULTSYNC a sign-in changed here was replaced by a newer change - this version kept beside it");
  return kept;
}

// The waiting rows are collected first and worked on afterwards, because the loop below deletes
// from the table being read.
std::vector<KeptVersion> note_versions_kept_while_locked(store::Db& db, const VaultSession& session, std::int64_t now) {
  std::vector<std::pair<std::string, std::int64_t>> waiting;
  if (auto st = db.prepare("SELECT k, v FROM vault_sync_state WHERE substr(k, 1, 13) = 'kept_unnoted:'")) {
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      if (auto at = stamp_of(st->text(1))) waiting.emplace_back(st->text(0).substr(kUnnoted.size()), *at);
    }
  }
  std::vector<KeptVersion> out;
  for (const auto& [id, replaced_at] : waiting) {
    auto st = db.prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
    std::optional<std::pair<std::string, std::string>> row;
    if (st && st->bind_all(id)) {
      if (auto more = st->step(); more && *more) row = std::pair{st->text(0), st->blob(1)};
    }
    // The copy was deleted before its note could be added, so there is nothing left to wait for.
    if (!row) {
      forget(db, kUnnoted, id);
      continue;
    }
    const auto* key = key_in(&session, row->first);
    // The waiting row stays, so a later call that has the key can finish the work.
    if (!key) continue;  // that vault's key is not here yet
    KeptVersion kept{id, "", workspace_of(db, row->first)};
    auto copy = noted_copy(*key, row->second, replaced_at, &kept.site);
    // A new stamp and the dirty mark make the noted text count as a local change of its own, even
    // if the bare copy has been pushed already.
    if (copy && db.execute("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1", id,
                           store::Blob{*copy}, now))
      out.push_back(std::move(kept));
    // Once the key was at hand the waiting row is spent, whatever came of it. A copy that does not
    // open is not tried again, and a noted one does not get a second note.
    forget(db, kUnnoted, id);
  }
  return out;
}

void note_kept_notices(store::Db& db, const std::vector<KeptVersion>& kept, std::int64_t now) {
  for (const auto& k : kept) {
    if (k.site.empty()) continue;
    (void)vault_sync_state_set(db, std::string(kNotice) + k.entry_id, Json{{"at", now}, {"site", k.site}}.dump());
  }
}

std::vector<KeptNotice> kept_notices(store::Db& db, std::int64_t now) {
  std::vector<KeptNotice> out;
  std::vector<std::string> gone;
  // The left join keeps notices whose entry row is gone; their deleted column is then null, which
  // counts as not live.
  auto st = db.prepare(
      "SELECT s.k, s.v, e.deleted FROM vault_sync_state s LEFT JOIN vault_entries e ON e.entry_id = substr(s.k, 13) "
      "WHERE substr(s.k, 1, 12) = 'kept_notice:'");
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    const auto id = st->text(0).substr(kNotice.size());
    // With exceptions off, bad JSON gives a discarded value that is no object. The time then falls
    // back to 0 and the site to "", and the notice is dropped below.
    const auto v = Json::parse(st->text(1), nullptr, false);
    const bool live = !st->is_null(2) && st->int64(2) == 0;
    const auto at = v.is_object() && v.contains("at") && v["at"].is_number_integer() ? v["at"].get<std::int64_t>() : 0;
    const auto site = v.is_object() && v.contains("site") && v["site"].is_string() ? v["site"].get<std::string>() : "";
    // A notice exactly 30 days old still shows; one millisecond more and it goes.
    if (!live || site.empty() || at <= 0 || now - at > kKeptNoticeMs) {
      gone.push_back(id);
      continue;
    }
    out.push_back({id, site, at});
  }
  // Ends the read before rows are deleted from the same table.
  st->reset();
  for (const auto& id : gone) forget(db, kNotice, id);
  std::stable_sort(out.begin(), out.end(), [](const KeptNotice& a, const KeptNotice& b) { return a.kept_at_ms > b.kept_at_ms; });
  return out;
}

// Removes the notice only; the kept entry stays in its vault.
void dismiss_kept_notice(store::Db& db, std::string_view entry_id) { forget(db, kNotice, entry_id); }

}  // namespace zv::vault
