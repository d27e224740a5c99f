// Saving the accountant's CSV of invoices, which the front end builds whole: the user picks
// where with the save dialog and the text goes there unchanged. Unlike the timesheet's
// exports a failure shows no dialog; the answer carries it.
#pragma once
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"

namespace zv::invoicing {

// True when written, false when the user cancelled; "write: " and the system's text when
// the file could not be written (the old file, if any, is left whole).
Result<bool> save_invoice_csv(commands::AppHandle& app, const std::string& default_name, const std::string& content);

void register_csv_export_commands(commands::Dispatcher& d);

}  // namespace zv::invoicing
