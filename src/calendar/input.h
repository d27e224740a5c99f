// What the front end sends to create or change an entry: 26 fields, read from an object by
// key or from an array by position, with the JSON reader's own complaints.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "calendar/entry.h"
#include "commands/command.h"

namespace zv::calendar {

struct EntryInput {
  OptText workspace_id;
  std::string type;
  std::string title;
  OptText notes, category_id, project_id, status_id;
  OptInt start_unix, end_unix;
  bool all_day = false;
  bool away = false;
  OptInt buffer_before_minutes, buffer_after_minutes;
  OptText attachments, colour;
  OptInt estimate_minutes;
  OptText planned_date;
  OptInt priority, due_unix, remind_offset_minutes;
  OptText tz, recurrence_rule;
  bool is_milestone = false;
  std::vector<std::string> tag_ids;
  std::optional<std::vector<std::string>> attendees;
  OptText assignee_user_id;
};

// The record, or the reader's message ("missing field `type`", "invalid length 11,
// expected struct EntryInput with 26 elements", ...).
Result<EntryInput> read_entry_input(const Json& value);

// The command parameter: `input`, read as above, refused inside the dispatcher's
// "invalid args" text.
struct EntryInputArg {
  explicit EntryInputArg(const char* k) : key(k) {}
  const char* key;
};
Result<EntryInput> read(commands::detail::CallContext& c, const EntryInputArg& p);

// A record parameter read by `reader`: missing, a byte payload or the reader's refusal all
// answer in the dispatcher's "invalid args" wording for `key`.
Result<Json> record_arg(commands::detail::CallContext& c, const char* key);
template <typename Reader>
auto read_record_arg(commands::detail::CallContext& c, const char* key, Reader reader) -> decltype(reader(Json())) {
  const Json m = ZV_TRY(record_arg(c, key));
  auto in = reader(m);
  if (!in) return fail(commands::detail::invalid_args(key, c.call.name, in.error().message));
  return in;
}

// True for a real calendar day written "YYYY-MM-DD".
bool is_calendar_day(std::string_view text);

}  // namespace zv::calendar
