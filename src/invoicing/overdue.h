// Overdue invoices and the foreign-stamp repair: two passes the program runs on its own,
// the first after each due-reminder pass, the second at start-up and after sync rounds.
#pragma once
#include <cstdint>

#include "commands/app_handle.h"

namespace zv::invoicing {

// Alerts once per invoice that became overdue (finalised, unpaid, due before `now`, not
// raised in an accounting package, which the screens show as sent), then tells every
// window "invoices-overdue". The database lock is let go before the alert.
void check_overdue_invoices(commands::AppHandle& app, std::int64_t now);

// Once per account database: lifts every invoice stamp on time outside the invoice's
// workspace family. Never holds the database lock and the timer lock together.
void lift_foreign_invoice_stamps(commands::AppHandle& app);

}  // namespace zv::invoicing
