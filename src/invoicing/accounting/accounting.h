// Raising invoices in an outside accounting package (Xero, QuickBooks Online, FreeAgent,
// Zoho Books) through connections the maker's broker keeps: the mapping choices, the
// package's contacts, the raise with its duplicate protection, the count and the unlink.
#pragma once
#include "commands/dispatcher.h"

namespace zv::invoicing::accounting {

void register_accounting_module(commands::Dispatcher& d);

}  // namespace zv::invoicing::accounting
