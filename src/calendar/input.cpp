/*
 * Turns the JSON sent for a calendar entry into an EntryInput. One table pairs each key with a
 * setter, and read_entry_input walks it for both accepted shapes: by key for an object, by row
 * position for an array. The first refusal ends the read and travels up as a message; read and
 * record_arg add the command and parameter name to it. A separate check tells whether a text is a
 * real calendar day.
 */
#include "calendar/input.h"

#include <date/date.h>

#include <array>
#include <functional>

namespace zv::calendar {

namespace {

using commands::detail::convert;
using commands::detail::type_name;

// Fixes the size of the table and the longest array accepted. The 26 in kExpect is written out by
// hand, so the two must change together.
constexpr std::size_t kFields = 26;
constexpr const char* kExpect = "struct EntryInput with 26 elements";

// JSON null gives an empty optional; other values must convert to T, and a failed conversion is
// returned instead of being treated as absent.
template <typename T>
Result<std::optional<T>> optional_value(const Json& v) {
  if (v.is_null()) return std::optional<T>();
  return std::optional<T>(ZV_TRY(convert<T>(v)));
}

// The first item that is not convertible to a string fails the whole list. Null is refused here
// too, so a caller that allows it must test for it beforehand.
Result<std::vector<std::string>> string_array(const Json& v) {
  if (!v.is_array()) return fail("invalid type: {}, expected a sequence", type_name(v));
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(ZV_TRY(convert<std::string>(item)));
  return out;
}

using Setter = std::function<Result<void>(EntryInput&, const Json&)>;

// One template serves the optional text and integer members, since T is taken from the member's
// own value_type. The value is converted before it is assigned, so a refused value leaves the
// member as it was.
template <typename M>
Setter opt_field(M EntryInput::*member) {
  using T = typename M::value_type;
  return [member](EntryInput& in, const Json& v) -> Result<void> {
    in.*member = ZV_TRY(optional_value<T>(v));
    return {};
  };
}
Setter text_field(std::string EntryInput::*member) {
  return [member](EntryInput& in, const Json& v) -> Result<void> {
    in.*member = ZV_TRY(convert<std::string>(v));
    return {};
  };
}
Setter bool_field(bool EntryInput::*member) {
  return [member](EntryInput& in, const Json& v) -> Result<void> {
    in.*member = ZV_TRY(convert<bool>(v));
    return {};
  };
}

// One row of the table: the key is used for objects, the row's position for arrays.
struct Field {
  const char* key;
  Setter set;
  bool has_default;  // an array may end before it
};

// Built once, on first use. The order of rows is the array format, so moving a row changes what
// existing senders mean. A row too few would still compile and leave a null key and an empty
// setter at the end, so kFields must equal the number of rows.
const std::array<Field, kFields>& fields() {
  static const std::array<Field, kFields> table = {{
      {"workspaceId", opt_field(&EntryInput::workspace_id), false},
      {"type", text_field(&EntryInput::type), false},
      {"title", text_field(&EntryInput::title), false},
      {"notes", opt_field(&EntryInput::notes), false},
      {"categoryId", opt_field(&EntryInput::category_id), false},
      {"projectId", opt_field(&EntryInput::project_id), false},
      {"statusId", opt_field(&EntryInput::status_id), false},
      {"startUnix", opt_field(&EntryInput::start_unix), false},
      {"endUnix", opt_field(&EntryInput::end_unix), false},
      {"allDay", bool_field(&EntryInput::all_day), true},
      {"away", bool_field(&EntryInput::away), true},
      {"bufferBeforeMinutes", opt_field(&EntryInput::buffer_before_minutes), false},
      {"bufferAfterMinutes", opt_field(&EntryInput::buffer_after_minutes), false},
      {"attachments", opt_field(&EntryInput::attachments), false},
      {"colour", opt_field(&EntryInput::colour), false},
      {"estimateMinutes", opt_field(&EntryInput::estimate_minutes), false},
      {"plannedDate", opt_field(&EntryInput::planned_date), false},
      {"priority", opt_field(&EntryInput::priority), false},
      {"dueUnix", opt_field(&EntryInput::due_unix), false},
      {"remindOffsetMinutes", opt_field(&EntryInput::remind_offset_minutes), false},
      {"tz", opt_field(&EntryInput::tz), false},
      {"recurrenceRule", opt_field(&EntryInput::recurrence_rule), false},
      {"isMilestone", bool_field(&EntryInput::is_milestone), true},
      {"tagIds",
       [](EntryInput& in, const Json& v) -> Result<void> {
         // Null is refused by string_array, so leaving tags out means omitting the key or sending
         // [].
         in.tag_ids = ZV_TRY(string_array(v));
         return {};
       },
       true},
      {"attendees",
       [](EntryInput& in, const Json& v) -> Result<void> {
         // Null and [] stay distinct: null leaves the list unset, [] gives a list with no one in
         // it.
         if (v.is_null()) in.attendees.reset();
         else in.attendees = ZV_TRY(string_array(v));
         return {};
       },
       false},
      {"assigneeUserId", opt_field(&EntryInput::assignee_user_id), false},
  }};
  return table;
}

}  // namespace

// An object may leave out anything but type and title, and missing keys keep the defaults of
// EntryInput. Keys the table does not know are ignored.
Result<EntryInput> read_entry_input(const Json& value) {
  EntryInput in;
  const auto& table = fields();
  if (value.is_object()) {
    bool seen_type = false, seen_title = false;
    for (const auto& f : table) {
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      // Values are checked in table order before the required keys are, so a bad workspaceId is
      // reported even when type is missing as well.
      ZV_CHECK(f.set(in, *it));
      // Compared as a string_view because comparing the char pointers would compare addresses.
      seen_type |= std::string_view(f.key) == "type";
      seen_title |= std::string_view(f.key) == "title";
    }
    if (!seen_type) return fail("missing field `type`");
    if (!seen_title) return fail("missing field `title`");
    return in;
  }
  if (value.is_array()) {
    if (value.size() > kFields) return fail("invalid length {}, expected fewer elements in array", value.size());
    for (std::size_t i = 0; i < kFields; ++i) {
      if (i < value.size()) {
        ZV_CHECK(table[i].set(in, value[i]));
      } else if (!table[i].has_default) {
        // The number reported is the position of the first absent field without a default. Nine
        // elements get past allDay and away (positions 9 and 10) and fail with length 11. As the
        // last two rows have no default, an array passes only with all 26 elements.
        return fail("invalid length {}, expected {}", i, kExpect);
      }
    }
    return in;
  }
  return fail("invalid type: {}, expected struct EntryInput", type_name(value));
}

// Returns a copy of the member, so the result does not hang on the call's own data.
Result<Json> record_arg(commands::detail::CallContext& c, const char* key) {
  bool bytes = false;
  const Json* m = commands::detail::find_member(c.call, key, &bytes);
  // Tested before the null check, so that a byte payload gets its own message even if no member
  // was found.
  if (bytes)
    return fail(
        commands::detail::invalid_args(key, c.call.name, commands::detail::bytes_payload_detail(c.call.name, key)));
  if (!m)
    return fail(
        commands::detail::invalid_args(key, c.call.name, commands::detail::missing_key_detail(c.call.name, key)));
  return *m;
}

// Called with the parameter description; the refusal of read_entry_input comes back wrapped with
// p.key and the command name.
Result<EntryInput> read(commands::detail::CallContext& c, const EntryInputArg& p) {
  return read_record_arg(c, p.key, read_entry_input);
}

// Checks the form first and the calendar second: "2024-2-9" fails on its length, "2024-02-30" has
// the right form but is no day, "2024-02-29" passes.
bool is_calendar_day(std::string_view text) {
  // The length test must stay in front, since the indexes used here and below reach up to 9.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k)
    for (std::size_t i = at[k]; i < at[k] + len[k]; ++i) {
      // Signs and spaces fail here, so the parts are never negative when they are cast to
      // unsigned.
      if (text[i] < '0' || text[i] > '9') return false;
      parts[k] = parts[k] * 10 + (text[i] - '0');
    }
  return date::year_month_day{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                              date::day{static_cast<unsigned>(parts[2])}}
      .ok();
}

}  // namespace zv::calendar
