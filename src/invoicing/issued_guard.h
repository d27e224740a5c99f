// What an invoice may become. An issued invoice is out with its client: its number, its
// lines and its figures stand as issued, and it changes only in what happens to it after
// (paid, the accounting package's link, a return to draft of one raised in a package).
// One function decides, and every road that writes an invoice or a line asks it: the pull,
// the push, Keep mine, Put back and the commands. A draft edit made before this computer
// knew of the issue is never written onto the issued invoice, here or on the server: it is
// kept apart for its user, told once, and never offered with "Keep mine".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "sync/apply.h"
#include "sync/wire.h"

namespace zv::invoicing {

enum class InvoiceRoad {
  pull,       // a copy from the server
  push,       // a change of this computer about to be sent
  keep_mine,  // this computer's version, written again by the user's word (Keep mine, Put back)
  command,    // an edit made here now
};

enum class InvoiceVerdict {
  write,     // as the road would write it anyway
  keep_here, // the record stays as this computer has it (a later return to draft)
  set_aside, // the copy is written; what this computer had waiting of it is kept apart
  wait,      // the change stays in the outbox until the answer about its invoice is in
  refuse,    // nothing is written (a pulled copy is set aside, listed and told)
};

// `incoming`: what the road would write (the pulled copy, this computer's version), null for
// a deletion or when the push only asks; `stamp`: when it was made (ms), when known.
InvoiceVerdict invoice_may_become(store::Db& db, InvoiceRoad road, std::string_view collection, std::string_view id,
                                  const Json* incoming, std::optional<std::int64_t> stamp = std::nullopt);

inline constexpr const char* kIssuedStaysText = "That invoice was issued since: it stays as it was issued.";
// Told once of a pulled copy (or deletion) of an issued invoice that was not taken.
std::string refused_copy_text(std::string_view number);

// The guard's rows of this computer (never synced): the invoice of each line deleted here,
// for as long as the deletion may wait to go; each return to draft made here, and when.
Result<void> create_issued_guard_tables(store::Db& db);
// The return to draft of an issued invoice, made here now (inside its transaction).
Result<void> note_return_to_draft(store::Db& db, std::string_view id);

// Registers this rule as the guard of invoices and their lines on every road of sync (start-up; the same for every account).
void register_invoice_guard();

}  // namespace zv::invoicing
