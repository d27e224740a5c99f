// What this computer had not yet sent of a workspace that leaves it: the records of its
// pending journal rows, written to a sealed file in the data folder before the rows go,
// and offered back when the workspace returns. The file is sealed under the database key
// (so it opens only where the account database opens), 0600 in the 0700 data folder, and
// names its account: another account signed in here never sees it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "sync/replaced.h"

namespace zv::sync {

struct UnsentRecord {
  std::string collection;
  std::string id;
  bool deleted = false;
  std::optional<std::string> workspace_id;
  std::optional<Json> payload;  // the row as the push would send it; none for a deletion
  std::optional<std::string> refused;  // the server's reason, when it refused this change
  // When the change was made (ms), as the journal stamped it: put back, it goes out with
  // this stamp, so a version the server took since wins over it. A file kept before the
  // stamp was recorded reads its `kept_at_ms`.
  std::optional<std::int64_t> stamp;
  // The copy the change was made from (see merge.h); none for a new record or a file kept
  // before bases were.
  std::optional<Json> base;
  // A record made on this computer that the server never held: the change adds it.
  bool added = false;
};
// What the change does to its record, as the readable copy names it: "added", "edited" or
// "deleted".
std::string_view change_word(const UnsentRecord& r);

// The same change of a record: its kind, id, a deletion or the same fields.
bool same_change(const UnsentRecord& a, const UnsentRecord& b);

struct SyncedTable;

// One unsent change of a record as a narrowing seals it: the record's row as the push would
// send it (none for a deletion) and the server's reason, when it refused the change.
Result<UnsentRecord> unsent_record(store::Db& db, const SyncedTable& table, std::string id, bool deleted,
                                   std::optional<std::string> workspace_id);

// The pending journal rows of the workspace and of its direct sub-workspaces, each with
// its record as it stands.
Result<std::vector<UnsentRecord>> unsent_records(store::Db& db, std::string_view workspace_id);

// "unsent-{workspace id}-{ms}.sealed"
inline constexpr std::string_view kRecoveryPrefix = "unsent-";
inline constexpr std::string_view kRecoverySuffix = ".sealed";

struct RecoveryFile {
  std::filesystem::path path;
  std::string account_id;
  std::string workspace_id;
  std::string workspace_name;
  std::int64_t kept_at_ms = 0;
  std::vector<UnsentRecord> records;
  // What left this computer with them: the whole workspace, or one area of it ("contacts",
  // "calendar", "financials", ...) that the account lost access to.
  std::string area = "workspace";
  // For a draft edit of an invoice issued since: the number it was issued under.
  std::string invoice_number;
};
// The area of a draft edit that a copy of its invoice issued on another computer set aside:
// kept to be read and saved, never put back onto the issued invoice.
inline constexpr std::string_view kIssuedArea = "issued";

// Seals the records to a new file of the data folder (0600, written to a side file and
// renamed) and answers its path; with a path given, to that file in its place. Nothing is
// written for an empty list. A new file leaves out each change another of the account's
// files already holds (that file takes the latest refusal): one kept copy per change. When
// every change is held elsewhere, nothing new is written and the file that holds them
// answers.
Result<std::filesystem::path> write_recovery_file(const std::filesystem::path& data_dir, const store::DbKey& key,
                                                  const RecoveryFile& content);

// The account's recovery files in the folder, oldest first; a file that does not open
// under the key or does not read is passed over (and left where it is).
std::vector<RecoveryFile> read_recovery_files(const std::filesystem::path& data_dir, const store::DbKey& key,
                                              std::string_view account_id);

// One record put back, with the record as it stood here before (null: no row).
struct PutBackWrite {
  std::string collection;
  std::string id;
  Json before;
};

// Writes the records back as local changes (journalled, so the next push sends them, with
// the stamp of when each was made), each in its workspace only while that workspace is
// here, and never over a change of this computer made later that still waits. A record
// this computer holds a copy of meets it through the merge: the fields only the kept change
// changed are written (as a change made now), and where both changed a field the copy here
// stands and the kept version goes to `met` for the replaced-change offer. Returns the
// records put back; `written`, when given, gets each one with the row it replaced here.
Result<std::uint64_t> restore_unsent_records(store::Db& db, const std::vector<UnsentRecord>& records,
                                             std::vector<PutBackWrite>* written = nullptr,
                                             ReplacedChanges* met = nullptr);

// A file put back stays until the server took every change put back from it: marked
// "put_back:{file}" in the account database until then.
inline constexpr std::string_view kPutBackPrefix = "put_back:";
// Whether the file was put back and its changes are not settled yet.
bool put_back_pending(store::Db& db, std::string_view file_name);

// After a push: every kept copy of a change the server took (`taken`, and each change put
// back that left the outbox) goes from every file of the account; a file left with none is
// removed. A change put back that the server called stale waits, in its file, for the pull
// that brings the newer copy; one offered against a newer version stays in its file until
// the user chose between the two (Keep mine, Dismiss). A change refused again stays in its
// own file with the latest refusal, and so does what could not be written, to be put back
// again. Call without the database lock.
void settle_put_back(commands::AppHandle& app, store::DbState& db, const std::string& account_id,
                     const std::vector<UnsentRecord>& taken = {});

// The database key as the start-up loads it; none when it cannot be had.
std::optional<store::DbKey> recovery_key(commands::AppHandle& app);

// The signed-in account's kept files, oldest first; none signed out or without the key.
std::vector<RecoveryFile> account_recovery_files(commands::AppHandle& app);
// One of them by its file name (only names this module makes are looked for).
Result<RecoveryFile> named_file(commands::AppHandle& app, const std::string& name);

// Registers sync_unsent_list (the signed-in account's kept files that can be put back:
// their workspace is here again, and so is the access to their area), sync_unsent_restore
// {file}, sync_unsent_discard {file}, and the Settings commands of recovery_files.h.
void register_recovery_commands(commands::Dispatcher& d);

}  // namespace zv::sync
