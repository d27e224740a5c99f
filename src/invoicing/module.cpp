/*
 * Wires invoicing into the program: one function hands its commands to the dispatcher and adds the
 * invoice guard, the other registers its two table-creating schema steps with the store.
 */
#include "invoicing/csv_export.h"
#include "invoicing/finalise.h"
#include "invoicing/invoices.h"
#include "invoicing/invoicing.h"
#include "invoicing/issued_guard.h"
#include "invoicing/rates.h"
#include "store/account_db.h"

namespace zv::invoicing {

void register_invoicing_module(commands::Dispatcher& d) {
  register_rate_commands(d);
  register_expense_commands(d);
  register_invoice_commands(d);
  register_lifecycle_commands(d);
  register_csv_export_commands(d);
  register_invoice_guard();
}

void register_invoicing_schema_steps() {
  // The creating function is passed, not called, so the store decides when it runs.
  store::register_schema_step(store::SchemaStep::create_billing_rates_table, create_billing_rates_table);
  store::register_schema_step(store::SchemaStep::create_invoice_tables, create_invoice_tables);
}

}  // namespace zv::invoicing
