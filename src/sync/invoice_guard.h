// The seam through which the invoices' own rule reaches every road of sync that writes an
// invoice or one of its lines. An issued invoice changes only as an issued invoice may, and
// that rule lives with the invoices: sync cannot read it, so it asks here. The invoicing
// module fills the seam at start-up; with nothing registered every road writes as before.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/db.h"
#include "sync/apply.h"
#include "sync/wire.h"

namespace zv::sync {

struct InvoiceGuard {
  // The pull, inside its transaction: a pulled change of an invoice or a line. True when the
  // guard dealt with it (written, kept as this computer has it, or written with what this
  // computer had waiting set aside into `kept`); false leaves it to the usual rules.
  std::function<bool(store::Db&, const SyncedTable&, const PullChange&, std::vector<IssuedOverDraft>& kept)> pulled;
  // The push, reading its batch: whether this waiting change must stay in the outbox for now.
  std::function<bool(store::Db&, std::string_view collection, std::string_view id)> waits;
  // Keep mine and Put back: the words of the refusal when this computer's version (`mine`,
  // null for a deletion) may not be written now; none when it may.
  std::function<std::optional<std::string>(store::Db&, std::string_view collection, std::string_view id,
                                           const Json* mine)>
      refuses;
  // The account's pull, inside its locks: as it begins (before its first page is asked
  // for), and once it has read every page. `pull_done` answers whether a change it held
  // may go now, for the push that follows.
  std::function<void(store::Db&)> pull_begins;
  std::function<bool(store::Db&)> pull_done;
};

// The process's guard (the same rule for every account and every computer of a test).
InvoiceGuard& invoice_guard();

}  // namespace zv::sync
