// Raising a draft in the package and finalising it here in one step, the count of invoices
// raised in a package, and the unlink that returns a raised invoice to a draft.
#pragma once
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/invoices.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::sync {
struct SyncSession;
}

namespace zv::invoicing::accounting {

// The duplicate-protection key of an invoice's next raise: its id until its first unlink,
// then id "." generation.
std::string push_key(store::Db& db, const std::string& invoice_id);
std::string pushgen_pref_key(const std::string& invoice_id);

Result<Invoice> accounting_push_invoice(store::DbState& state, sync::SyncSession& session, commands::AppHandle& app,
                                        const std::string& id, const std::string& provider,
                                        const std::string& contact_id, std::optional<bool> stamp_sources);
Result<std::int64_t> accounting_raised_count(store::DbState& state, const std::string& provider);
Result<Invoice> accounting_unlink_invoice(store::DbState& state, commands::AppHandle& app, const std::string& id);

// The contact argument of a raise: not blank, at most 2 KiB, no control characters.
Result<void> check_contact_id(const std::string& contact_id, AcctProvider p);

}  // namespace zv::invoicing::accounting
