/*
 * Asks the user for a path and writes the finished CSV text there, answering through the command's
 * result. Oversized text is refused first, then the dialog is shown, and only a picked path leads
 * to a write.
 */
#include "invoicing/csv_export.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "commands/command.h"
#include "core/log.h"
#include "invoicing/common.h"
#include "timetrack/timesheet_files.h"

namespace zv::invoicing {

Result<bool> save_invoice_csv(commands::AppHandle& app, const std::string& default_name, const std::string& content) {
  // Counted in bytes and checked before the dialog, so nobody picks a file for text that can't be
  // saved.
  if (content.size() > timetrack::kLargestExport) return fail("{}", kTooMuchText);
  platform::FileDialogOptions o;
  o.save = true;
  o.default_path = default_name;
  o.filters = {{"CSV (comma-separated)", {"*.csv"}}};
  // The dialog belongs to the window loop; this thread of the pool only waits for it.
  const auto picked = ZV_TRY(app.shell().ask_file_dialog(o));
  // Cancelling is an ordinary answer, not an error.
  if (picked.empty()) return false;
  // Zero means written; another value is a system error code, turned into text for both log and
  // answer.
  if (const int error = timetrack::write_by_rename(picked.front(), content); error != 0) {
    const std::string why = std::system_category().message(error);
    logf("invoicing: invoice CSV not saved to {} - {}", picked.front(), why);
    return fail("write: {}", why);
  }
  return true;
}

void register_csv_export_commands(commands::Dispatcher& d) {
  using namespace commands;
  d.add(command("save_invoice_csv", CommandKind::Async,
                params(Application{}, Arg<std::string>("defaultName"), Arg<std::string>("content")),
                [](AppHandle& app, const std::string& name, const std::string& content) {
                  return save_invoice_csv(app, name, content);
                }));
}

}  // namespace zv::invoicing
