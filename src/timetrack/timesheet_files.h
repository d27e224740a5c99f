// Saving the timesheet's exports, which the front end builds as base64: the user picks
// where with the save dialog, the bytes go to a temporary file beside the target that is
// then renamed over it (a failed write never leaves half a file), and a failure is told
// in a message dialog instead of reaching the screen as an error.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"

namespace zv::timetrack {

inline constexpr std::size_t kLargestExport = 64ull * 1024 * 1024;

// Standard padded base64; the error is the reason ("the file is too large" past 64 MiB).
Result<std::string> decode_export_base64(std::string_view text);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so a failed
// write keeps the old file whole. 0, or the errno that stopped it (the temporary file is
// gone then).
int write_by_rename(const std::string& path, std::string_view bytes);

// The message shown when the write failed with that operating-system error number.
std::string export_failure_message(std::string_view kind, int error_number);

// Writes the file or tells the user why not (log line and warning dialog); true when written.
bool write_export_file(commands::AppHandle& app, std::string_view kind, const std::string& path,
                       std::string_view bytes);

struct ExportKind {
  const char* filter_name;
  const char* extension;
  const char* kind;  // the word the messages use
  const char* title;  // the save dialog's
};
inline constexpr ExportKind kPdfExport{"PDF document", "pdf", "report", "Save timesheet as PDF"};
inline constexpr ExportKind kXlsxExport{"Excel workbook", "xlsx", "workbook", "Save timesheet as Excel workbook"};

// True when written, false when cancelled or failed (and shown); "decode: …" for bad data.
Result<bool> save_timesheet_file(commands::AppHandle& app, const ExportKind& kind, const std::string& default_name,
                                 const std::string& data_base64);

}  // namespace zv::timetrack
