// The invoicing module as the start-up sees it: its commands, its places in the account
// schema, and the clock its commands read (a ManualClock in tests).
#pragma once
#include "commands/dispatcher.h"
#include "core/clock.h"

namespace zv::invoicing {

// The sixteen synchronous commands of rates, expenses and invoices.
void register_invoicing_module(commands::Dispatcher& d);
// `create_billing_rates_table` and `create_invoice_tables` in the account schema sequence.
void register_invoicing_schema_steps();
// None: the real clock.
void set_invoicing_clock(const Clock* clock);

// Each file's own share of the registration.
void register_rate_commands(commands::Dispatcher& d);
void register_expense_commands(commands::Dispatcher& d);
void register_invoice_commands(commands::Dispatcher& d);

}  // namespace zv::invoicing
