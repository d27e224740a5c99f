/*
 * Stores projects with their starting board columns and reports task counts and priced estimates
 * per project. Incoming JSON passes through one field table into a ProjectInput; rows come back
 * through the column list shared by the queries, read_project_row and serialize_project. The
 * commands work under the state lock, and those that write check access to the workspace first,
 * then change rows, and send the calendar-changed event only after the lock's scope has ended. A
 * failure returns before the event, so listeners hear of completed writes only. project_summaries
 * joins two queries made under a single lock: one counts tasks, the other prices their estimates.
 */
#include "calendar/projects.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "calendar/commands.h"
#include "calendar/input.h"
#include "calendar/series.h"
#include "calendar/services.h"
#include "core/uuid.h"
#include "invoicing/rates.h"
#include "store/row.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace zv::calendar {

namespace {

using commands::detail::convert;
using commands::detail::type_name;

// An unset value is written as an explicit null, so the key is still present in the record.
Json opt(const OptText& v) { return v ? Json(*v) : Json(nullptr); }
// JSON has no form for infinity or NaN, so such numbers go out as null.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
Json number_or_null(const std::optional<double>& v) { return v ? number_or_null(*v) : Json(nullptr); }

// ---- the input record ------------------------------------------------------------------

constexpr std::size_t kInputFields = 13;
// The count in this text is written by hand and must change together with kInputFields.
constexpr const char* kInputExpect = "struct ProjectInput with 13 elements";

using Setter = std::function<Result<void>(ProjectInput&, const Json&)>;

// Builds the setter for an optional member: null clears it, another value must convert to the type
// inside the optional. The member pointer is captured by value, so the setter can outlive this
// call.
template <typename M>
Setter opt_field(M ProjectInput::*member) {
  using T = typename M::value_type;
  return [member](ProjectInput& in, const Json& v) -> Result<void> {
    if (v.is_null()) in.*member = std::nullopt;
    else in.*member = ZV_TRY(convert<T>(v));
    return {};
  };
}

struct InputField {
  const char* key;
  Setter set;
};

// The order of the rows is part of the input format: read_project_input uses it as the positions
// of the array form, with workspaceId at 0 and name at 1. Adding or moving a row changes what
// existing arrays mean. The table is built once, on first use.
const std::array<InputField, kInputFields>& input_fields() {
  static const std::array<InputField, kInputFields> table = {{
      {"workspaceId", opt_field(&ProjectInput::workspace_id)},
      {"name",
       [](ProjectInput& in, const Json& v) -> Result<void> {
         // `name` is not optional in ProjectInput, so it has no branch that clears it on null; the
         // value goes straight to the string conversion.
         in.name = ZV_TRY(convert<std::string>(v));
         return {};
       }},
      {"description", opt_field(&ProjectInput::description)},
      {"colour", opt_field(&ProjectInput::colour)},
      {"leadUserId", opt_field(&ProjectInput::lead_user_id)},
      {"startDate", opt_field(&ProjectInput::start_date)},
      {"dueDate", opt_field(&ProjectInput::due_date)},
      {"status", opt_field(&ProjectInput::status)},
      {"priority", opt_field(&ProjectInput::priority)},
      {"billingType", opt_field(&ProjectInput::billing_type)},
      {"feeAmount", opt_field(&ProjectInput::fee_amount)},
      {"budgetAmount", opt_field(&ProjectInput::budget_amount)},
      {"currency", opt_field(&ProjectInput::currency)},
  }};
  return table;
}

std::string trimmed(std::string_view s) { return sync::trim_text(s); }

// Rounded half away from zero; beyond the integers it sticks at their ends, NaN gives 0.
std::int64_t to_minor(double v) {
  // NaN must be caught first: it compares false with both limits below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The literal is 2^63 as a double. The largest int64 is one less and has no exact double, so the
  // test is >=, which keeps 2^63 itself away from the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Adds and sticks at the end of the range instead of wrapping. Overflow needs two operands of the
// same sign, so the sign of b alone tells which end was passed: the maximum plus 1 stays at the
// maximum.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                        : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A project that cannot be loaded gives the same empty value as one that belongs to no workspace.
OptText project_workspace(store::Db& db, std::string_view id) {
  auto p = load_project(db, id);
  return p ? p->workspace_id : OptText();
}

// Instants that no calendar date can name (beyond year 9999 either way) count as unset.
std::optional<std::string> local_day_of(const OptInt& instant) {
  constexpr std::int64_t kLimit = 253'402'300'799;
  // The empty result makes project_summaries go on to its next source for the day.
  if (!instant || *instant > kLimit || *instant < -kLimit) return std::nullopt;
  return local_date(default_zone(), *instant);
}

}  // namespace

// ---- record ----------------------------------------------------------------------------

Result<CalendarProject> read_project_row(const store::Stmt& row) {
  // The indexes follow PROJECT_COLUMNS. A column added or moved there must be matched here, or
  // fields take each other's values or fail on the storage class.
  CalendarProject p;
  p.id = ZV_TRY(col_text(row, 0));
  p.workspace_id = ZV_TRY(col_opt_text(row, 1));
  p.name = ZV_TRY(col_text(row, 2));
  p.description = ZV_TRY(col_opt_text(row, 3));
  p.colour = ZV_TRY(col_text(row, 4));
  p.lead_user_id = ZV_TRY(col_opt_text(row, 5));
  p.start_date = ZV_TRY(col_opt_text(row, 6));
  p.due_date = ZV_TRY(col_opt_text(row, 7));
  p.status = ZV_TRY(col_text(row, 8));
  p.priority = ZV_TRY(col_int(row, 9));
  p.billing_type = ZV_TRY(col_text(row, 10));
  p.fee_amount = ZV_TRY(store::column<std::optional<double>>(row, 11));
  p.budget_amount = ZV_TRY(store::column<std::optional<double>>(row, 12));
  p.currency = ZV_TRY(col_opt_text(row, 13));
  p.sort_order = ZV_TRY(store::column<double>(row, 14));
  // Only the presence of the stamp matters here; the time of archiving is not kept in the record.
  p.archived = ZV_TRY(col_opt_text(row, 15)).has_value();
  return p;
}

Json serialize_project(const CalendarProject& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["workspaceId"] = opt(p.workspace_id);
  j["name"] = p.name;
  j["description"] = opt(p.description);
  j["colour"] = p.colour;
  j["leadUserId"] = opt(p.lead_user_id);
  j["startDate"] = opt(p.start_date);
  j["dueDate"] = opt(p.due_date);
  j["status"] = p.status;
  j["priority"] = p.priority;
  j["billingType"] = p.billing_type;
  j["feeAmount"] = number_or_null(p.fee_amount);
  j["budgetAmount"] = number_or_null(p.budget_amount);
  j["currency"] = opt(p.currency);
  j["sortOrder"] = number_or_null(p.sort_order);
  j["archived"] = p.archived;
  return j;
}

Result<CalendarProject> load_project(store::Db& db, std::string_view id) {
  auto stmt =
      ZV_TRY(db.prepare_cached(fmt::format("SELECT {} FROM calendar_projects WHERE id = ?1", PROJECT_COLUMNS)));
  ZV_CHECK(stmt.bind(1, id));
  // This is what makes update_project fail for an id that has no row, since its UPDATE would
  // simply change nothing.
  if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
  return read_project_row(stmt);
}

// ---- input -----------------------------------------------------------------------------

Result<ProjectInput> read_project_input(const Json& value) {
  ProjectInput in;
  const auto& table = input_fields();
  if (value.is_object()) {
    bool named = false;
    // Walks the table and not the input, so errors appear in table order and unknown keys are
    // never looked at.
    for (const auto& f : table) {
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      ZV_CHECK(f.set(in, *it));
      named |= std::string_view(f.key) == "name";
    }
    // Checked after the loop, so a field that fails to convert is reported before a missing name.
    // A name that is present but blank passes here and is refused later by the commands.
    if (!named) return fail("missing field `name`");
    return in;
  }
  if (value.is_array()) {
    // The two wrong lengths have different messages: 14 values give "expected fewer elements in
    // array", 12 give "expected struct ProjectInput with 13 elements". Past both tests, indexing
    // up to kInputFields stays in bounds.
    if (value.size() > kInputFields) return fail("invalid length {}, expected fewer elements in array", value.size());
    if (value.size() < kInputFields) return fail("invalid length {}, expected {}", value.size(), kInputExpect);
    for (std::size_t i = 0; i < kInputFields; ++i) ZV_CHECK(table[i].set(in, value[i]));
    return in;
  }
  return fail("invalid type: {}, expected struct ProjectInput", type_name(value));
}

// The parsed object holds a key only once, so repeats must be caught while parsing. The callback
// notes them on the side, and the finished value then goes through read_project_input like any
// other.
Result<ProjectInput> read_project_input_text(std::string_view text) {
  std::optional<std::string> repeated;
  std::vector<std::set<std::string>> seen;
  Json value = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Each open object has its own set of keys, dropped when it closes, so the back of the
        // stack belongs to the object being read. Only depth 1, the outermost object, is checked:
        // {"name":"a","name":"b"} is refused, while a repeat inside a nested object is not noted.
        // Just the first repeated key is remembered.
        if (event == Json::parse_event_t::object_start) seen.emplace_back();
        else if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
        else if (event == Json::parse_event_t::key && depth == 1 && !seen.empty() && !repeated &&
                 !seen.back().insert(parsed.get<std::string>()).second)
          repeated = parsed.get<std::string>();
        // Returning true keeps every value; the callback watches and filters nothing.
        return true;
      },
      false);
  // Parsing runs without exceptions, so bad syntax shows up as a discarded value. It is tested
  // first, so broken text is reported as such even when a repeated key was seen before the break.
  if (value.is_discarded()) return fail("expected value");
  if (repeated) return fail("duplicate field `{}`", *repeated);
  return read_project_input(value);
}

// The overload that lets a ProjectInputArg stand in a params list beside the built-in argument
// kinds.
Result<ProjectInput> read(commands::detail::CallContext& c, const ProjectInputArg& p) {
  return read_record_arg(c, p.key, read_project_input);
}

Result<void> check_projects_write(store::Db& db, const OptText& workspace_id) {
  return check_area_write(db, workspace_id, "projects", kReadOnlyProjects);
}

// ---- commands --------------------------------------------------------------------------

Result<Json> list_projects(store::DbState& state, const OptText& workspace_id, bool include_archived) {
  auto lock = ZV_TRY(state.lock("projects list"));
  // Only fixed pieces of text are joined here, while the values are bound. That leaves four
  // possible statements for the prepared-statement cache.
  std::string sql = fmt::format("SELECT {} FROM calendar_projects WHERE user_id = ?1 {}", PROJECT_COLUMNS,
                                include_archived ? "" : "AND archived_at IS NULL");
  // No workspace means the projects of all workspaces and the personal ones together, not just the
  // personal ones. Parameter ?2 exists only in the first variant, which is why its bind below has
  // the same condition.
  sql += workspace_id ? " AND workspace_id = ?2 ORDER BY sort_order, name COLLATE NOCASE"
                      : " ORDER BY sort_order, name COLLATE NOCASE";
  auto stmt = ZV_TRY(lock->prepare_cached(sql));
  ZV_CHECK(stmt.bind(1, kLocalUser));
  if (workspace_id) ZV_CHECK(stmt.bind(2, *workspace_id));
  Json out = Json::array();
  while (ZV_TRY(stmt.step())) out.push_back(serialize_project(ZV_TRY(read_project_row(stmt))));
  return out;
}

Result<Json> create_project(store::DbState& state, commands::AppHandle& app, const ProjectInput& in) {
  // Trimmed before the test, so a name of blanks counts as empty, and the trimmed form is what
  // gets stored.
  const std::string name = trimmed(in.name);
  if (name.empty()) return fail(kProjectNameRequired);
  // Declared outside the block so that the record outlives the lock.
  CalendarProject made;
  {
    auto lock = ZV_TRY(state.lock("projects create"));
    auto& db = *lock;
    ZV_CHECK(check_projects_write(db, in.workspace_id));
    // The project row and its three columns go in together; a failure on any of them must not
    // leave a project with half a board.
    made = ZV_TRY(store::in_transaction(db, [&]() -> Result<CalendarProject> {
      const std::string id = uuid_v4();
      double sort_order = 0;
      // Places the new project after the last one of its workspace: positions 0, 1 and 4 give 5,
      // and the first project gets 0. `IS` also matches null, so personal projects are numbered
      // among themselves; `=` would find none of them. Archived projects count as well, which
      // keeps their positions free for their return.
      if (auto v = db.query_value<double>(
              "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_projects WHERE user_id = ?1 AND "
              "(workspace_id IS ?2)",
              kLocalUser, in.workspace_id);
          v && *v)
        sort_order = **v;
      // A field that was left out or sent as null gets its default here: "active", priority 1,
      // "hourly", the default colour and the local user as lead. Dates, amounts and currency stay
      // null.
      ZV_CHECK(db.execute(
          "INSERT INTO calendar_projects (id, user_id, workspace_id, name, description, colour, lead_user_id, "
          "start_date, due_date, status, priority, billing_type, fee_amount, budget_amount, currency, sort_order) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
          id, kLocalUser, in.workspace_id, name, in.description, in.colour.value_or(kDefaultProjectColour),
          in.lead_user_id.value_or(kLocalUser), in.start_date, in.due_date, in.status.value_or("active"),
          in.priority.value_or(1), in.billing_type.value_or("hourly"), in.fee_amount, in.budget_amount, in.currency,
          sort_order));
      struct Column {
        const char* name;
        std::int64_t order;
        bool done;
      };
      // The starting board. Only "Done" carries the is_done mark.
      for (const Column& c : {Column{"To do", 0, false}, Column{"In progress", 1, false}, Column{"Done", 2, true}})
        ZV_CHECK(db.execute("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)",
                            uuid_v4(), id, c.name, c.order, c.done));
      // Read back from the table, so the caller gets the record as stored, defaults included.
      return load_project(db, id);
    }));
  }
  // Sent after the block has released the lock, so a listener that reads the calendar at once does
  // not have to wait for this command.
  emit_calendar_changed_event(app, in.workspace_id);
  return serialize_project(made);
}

Result<Json> update_project(store::DbState& state, commands::AppHandle& app, const std::string& id,
                            const ProjectInput& in) {
  const std::string name = trimmed(in.name);
  if (name.empty()) return fail(kProjectNameRequired);
  CalendarProject stored;
  {
    auto lock = ZV_TRY(state.lock("projects update"));
    auto& db = *lock;
    // Access is checked against the workspace the project is stored under. The workspace in the
    // input plays no part in an update, so this command cannot move a project to another one.
    ZV_CHECK(check_projects_write(db, project_workspace(db, id)));
    // Two kinds of fields meet here. Colour, status, priority and billing type keep their stored
    // value when the input has none; the others are overwritten, null included. An input with only
    // a name therefore keeps the status but clears the due date, lead and fee, so callers must
    // send the full record.
    ZV_CHECK(db.execute(
        "UPDATE calendar_projects SET name = ?2, description = ?3, colour = COALESCE(?4, colour), "
        "lead_user_id = ?5, start_date = ?6, due_date = ?7, "
        "status = COALESCE(?8, status), priority = COALESCE(?9, priority), "
        "billing_type = COALESCE(?10, billing_type), fee_amount = ?11, "
        "budget_amount = ?12, currency = ?13 WHERE id = ?1 AND user_id = ?14",
        id, name, in.description, in.colour, in.lead_user_id, in.start_date, in.due_date, in.status, in.priority,
        in.billing_type, in.fee_amount, in.budget_amount, in.currency, kLocalUser));
    // Gives the workspace for the event as well as the reply.
    stored = ZV_TRY(load_project(db, id));
  }
  emit_calendar_changed_event(app, stored.workspace_id);
  return serialize_project(stored);
}

Result<void> archive_project(store::DbState& state, commands::AppHandle& app, const std::string& id, bool archived) {
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("projects archive"));
    auto& db = *lock;
    workspace = project_workspace(db, id);
    ZV_CHECK(check_projects_write(db, workspace));
    // The stamp is seconds bound as text, because read_project_row reads this column as text. A
    // null takes the project out of the archive, and archiving again replaces the older stamp.
    const OptText stamp = archived ? OptText(std::to_string(now_seconds())) : OptText();
    ZV_CHECK(db.execute("UPDATE calendar_projects SET archived_at = ?2 WHERE id = ?1 AND user_id = ?3", id, stamp,
                        kLocalUser));
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

Result<void> delete_project(store::DbState& state, commands::AppHandle& app, const std::string& id) {
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("projects delete"));
    auto& db = *lock;
    // Must be read before the delete: the event below still needs the workspace when the row is
    // gone.
    workspace = project_workspace(db, id);
    ZV_CHECK(check_projects_write(db, workspace));
    // All or nothing: a project whose delete failed keeps its tasks and columns.
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      // Tasks survive their project. Both links are cleared before the rows they point to are
      // deleted, so no step leaves a task naming a missing column or project.
      ZV_CHECK(db.execute("UPDATE calendar_entries SET project_id = NULL, status_id = NULL WHERE project_id = ?1", id));
      ZV_CHECK(db.execute("DELETE FROM calendar_statuses WHERE project_id = ?1", id));
      return db.execute("DELETE FROM calendar_projects WHERE id = ?1 AND user_id = ?2", id, kLocalUser);
    }));
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

// ---- summaries -------------------------------------------------------------------------

Result<std::vector<ProjectTaskCounts>> project_task_counts(store::Db& db, const OptText& workspace_id,
                                                           const std::string& today, std::int64_t now) {
  // A due time, or failing that an end time, decides alone whether an open task is overdue; the
  // planned day counts only when neither is set. A task planned for yesterday but due tomorrow is
  // not overdue. Recurring tasks never count as overdue. Planned days are compared as text, so
  // they and `today` need a form that sorts by day, such as YYYY-MM-DD.
  std::string counting =
      "SELECT project_id, COUNT(*),\n"
      "SUM(CASE WHEN completed_at IS NOT NULL THEN 1 ELSE 0 END),\n"
      "SUM(CASE WHEN completed_at IS NULL AND recurrence_rule IS NULL AND (\n"
      "CASE WHEN COALESCE(due_unix, end_unix) IS NOT NULL\n"
      "THEN COALESCE(due_unix, end_unix) < ?3\n"
      "ELSE planned_date IS NOT NULL AND planned_date < ?2\n"
      "END\n"
      ") THEN 1 ELSE 0 END)\n"
      "FROM calendar_entries\n"
      "WHERE user_id = ?1 AND type = 'task' AND project_id IS NOT NULL";
  // The workspace is ?4 because bind_all below fills 1 to 3 in the order user, today, now.
  counting += workspace_id ? " AND workspace_id = ?4 GROUP BY project_id" : " GROUP BY project_id";
  auto stmt = ZV_TRY(db.prepare_cached(counting));
  ZV_CHECK(stmt.bind_all(kLocalUser, today, now));
  if (workspace_id) ZV_CHECK(stmt.bind(4, *workspace_id));
  std::vector<ProjectTaskCounts> out;
  while (ZV_TRY(stmt.step())) {
    ProjectTaskCounts c;
    c.project_id = ZV_TRY(col_text(stmt, 0));
    c.total = ZV_TRY(col_int(stmt, 1));
    c.done = ZV_TRY(col_int(stmt, 2));
    c.overdue = ZV_TRY(col_int(stmt, 3));
    out.push_back(std::move(c));
  }
  return out;
}

Result<Json> project_summaries(store::DbState& state, const OptText& workspace_id, const std::string& today) {
  // Sums in hundredths of the currency unit, kept as integers so that adding many tasks brings no
  // drift.
  struct Money {
    std::int64_t cost = 0, bill = 0;
  };
  struct Summary {
    std::int64_t total = 0, done = 0, overdue = 0;
    Money plain;
    std::map<std::string, Money> by_currency;
  };
  // Keeps the order in which the count query returned the projects; the map alone would sort them
  // by id.
  std::vector<std::string> order;
  std::map<std::string, Summary> summaries;
  {
    auto lock = ZV_TRY(state.lock("projects summaries"));
    auto& db = *lock;
    for (auto& c : ZV_TRY(project_task_counts(db, workspace_id, today, now_seconds()))) {
      Summary s;
      s.total = c.total;
      s.done = c.done;
      s.overdue = c.overdue;
      // The map copies the id and only then is it moved into the order list, so the two steps
      // cannot be swapped.
      if (summaries.emplace(c.project_id, std::move(s)).second) order.push_back(std::move(c.project_id));
    }
    // Tasks without an estimate add no money, but the first query has counted them. The shared
    // conditions on user, type, project and workspace must stay the same in both queries, or money
    // could land on a project that is missing from `order` and never be returned.
    std::string estimating =
        "SELECT project_id, COALESCE(workspace_id, ''), COALESCE(category_id, ''),\n"
        "estimate_minutes, planned_date, start_unix, due_unix\n"
        "FROM calendar_entries\n"
        "WHERE user_id = ?1 AND type = 'task' AND project_id IS NOT NULL\n"
        "AND estimate_minutes IS NOT NULL";
    if (workspace_id) estimating += " AND workspace_id = ?2";
    auto stmt = ZV_TRY(db.prepare_cached(estimating));
    ZV_CHECK(stmt.bind(1, kLocalUser));
    if (workspace_id) ZV_CHECK(stmt.bind(2, *workspace_id));
    // Under one lock the bands cannot change, so one answer serves every task of the same
    // workspace, category and day.
    std::map<std::tuple<std::string, std::string, std::string>, invoicing::RateResolution> rates;
    while (ZV_TRY(stmt.step())) {
      const auto project = ZV_TRY(col_text(stmt, 0));
      auto ws = ZV_TRY(col_text(stmt, 1));
      auto category = ZV_TRY(col_text(stmt, 2));
      const auto minutes = ZV_TRY(col_int(stmt, 3));
      const auto planned = ZV_TRY(col_opt_text(stmt, 4));
      const auto start = ZV_TRY(col_opt_int(stmt, 5));
      const auto due = ZV_TRY(col_opt_int(stmt, 6));
      // The day that picks the rate: the planned day, else the local day of the start, else that
      // of the due time, else today. A task with no plan that starts on Monday and is due on
      // Friday is priced at Monday's rate.
      std::string day;
      if (planned) day = *planned;
      else if (auto d = local_day_of(start)) day = *d;
      else if (auto d2 = local_day_of(due)) day = *d2;
      else day = today;
      auto key = std::make_tuple(std::move(ws), std::move(category), std::move(day));
      auto found = rates.find(key);
      if (found == rates.end()) {
        // Reads the parts back from the key, since the local strings were moved into it. The key
        // itself is moved only afterwards, once the rate is known.
        auto r = invoicing::resolve_rate_for(db, std::get<0>(key), invoicing::kLocalPerson, std::get<1>(key),
                                             std::get<2>(key));
        found = rates.emplace(std::move(key), std::move(r)).first;
      }
      const auto& rate = found->second;
      const double hours = static_cast<double>(minutes) / 60.0;
      auto& s = summaries[project];
      // Looking up the currency creates its entry, so a rate that names a currency but has neither
      // amount still shows up with zeros.
      Money& into = rate.currency ? s.by_currency[*rate.currency] : s.plain;
      // Each task is rounded before it is added: 90 minutes at 50 give 7500, and three tasks of 20
      // minutes at 10 give 333 each, so 999 and not 1000. Cost and bill are independent; a missing
      // rate adds nothing to its own sum.
      if (rate.cost_rate) into.cost = add_saturating(into.cost, to_minor(*rate.cost_rate * hours * 100.0));
      if (rate.bill_rate) into.bill = add_saturating(into.bill, to_minor(hours * *rate.bill_rate * 100.0));
    }
  }
  Json out = Json::array();
  // Runs after the lock is released, on local data only.
  for (const auto& id : order) {
    const auto& s = summaries[id];
    Json by = Json::object();
    for (const auto& [code, m] : s.by_currency) by[code] = Json{{"costMinor", m.cost}, {"billMinor", m.bill}};
    Json j = Json::object();
    j["projectId"] = id;
    j["total"] = s.total;
    j["done"] = s.done;
    j["overdue"] = s.overdue;
    // These two hold only money from rates without a currency. Amounts in named currencies are not
    // included, so a reader must look at estByCurrency too; it is an empty object when there are
    // none.
    j["estCostMinor"] = s.plain.cost;
    j["estBillMinor"] = s.plain.bill;
    j["estByCurrency"] = std::move(by);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace zv::calendar
