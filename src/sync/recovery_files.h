// Settings' view of the files of kept changes: every file of the signed-in account, also
// while its workspace is gone, with a readable copy of its records saved where the user
// chooses (JSON for the whole file, CSV for one kind of record), or the file discarded.
#pragma once
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/recovery.h"

namespace zv::sync {

// What the screens call a kind of record (a collection): "tabs", or with `many` false "tab".
std::string kind_words(std::string_view collection, bool many = true);

// The file as the screens list it: its name, workspace, area, when it was kept, its changes
// by kind, whether its workspace is here, whether it was put back and waits for the
// server ("sending"), how many of its changes the server had refused (once put back: refused
// again), how many of them met a newer change when put back and are offered with "Keep mine"
// ("offered": they wait for the user, not the server), how many the records
// here hold as they stand ("heldHere": discarding leaves those), and whether its
// changes can go back now: not being sent, their workspace is here and, for an area, so is
// the access to it (a grant, a level other than "none", a role other than "member").
Json kept_file_json(commands::AppHandle& app, store::Db& db, const RecoveryFile& file);

// The file as one readable JSON document: its workspace (and invoice), what went with it, when, and per
// change the kind, the id, "added", "edited" or "deleted" and the record's fields.
std::string recovery_json(const RecoveryFile& file, std::string_view invoice_number = {});
// The number of the invoice a file of a draft's edits set aside by its issue holds (as
// recorded, else as the invoice here reads); empty for any other file, or when none is known.
std::string kept_invoice_number(store::Db& db, const RecoveryFile& file);
// The records of one kind (collection) as CSV: a header of "change", "id" and the fields,
// then one line per change.
std::string recovery_csv(const RecoveryFile& file, std::string_view collection);

// sync_kept_files (every file, for Settings) and sync_unsent_save {file, kind?}: the save
// dialog, then the JSON copy, or with a kind the CSV of that kind; true when written,
// false when the user cancelled.
void register_recovery_file_commands(commands::Dispatcher& d);

}  // namespace zv::sync
