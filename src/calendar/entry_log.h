// An entry's activity log as the screens read and extend it: the listed line, its JSON form,
// and the two commands. Every line is written by append_entry_log (calendar/commands.h).
#pragma once
#include <cstdint>
#include <string>

#include "calendar/entry.h"
#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::calendar {

inline constexpr const char* kNoteEmpty = "Note is empty";

struct EntryLogItem {
  std::string id;
  std::string entry_id;
  std::int64_t at_unix = 0;
  OptText author;
  std::string kind;
  std::string text;
};
// Row of "SELECT id, entry_id, at_unix, author, kind, text".
Result<EntryLogItem> read_entry_log_row(const store::Stmt& row);
Json serialize_entry_log_item(const EntryLogItem& item);

// Newest first; lines of one second by id.
Result<Json> list_entry_log(store::DbState& state, const std::string& entry_id);
// The user's note: unlike the automatic lines, a note that could not be written is reported
// (with no change notice), so it is never shown as saved when it was lost.
Result<void> add_entry_log(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                           const std::string& text);

}  // namespace zv::calendar
