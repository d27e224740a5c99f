/*
 * Binds the front end's command names for categories, time entries, billing settings, the pomodoro
 * and export files to the functions that do the work. Each handler receives its arguments already
 * typed through params, calls into the shared database, timer or pomodoro state, and returns a
 * Result whose error goes back to the dispatcher. Handlers that use the database directly take its
 * lock themselves under a label naming the task, while most timer work is handed on with just the
 * app handle. Category changes also send an event.
 */
#include "timetrack/work_commands.h"

#include "commands/command.h"
#include "store/db_state.h"
#include "timetrack/billing.h"
#include "timetrack/categories.h"
#include "timetrack/journal.h"
#include "timetrack/pomodoro.h"
#include "timetrack/time_entries.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"
#include "timetrack/timesheet_files.h"
#include "workspaces/panels.h"

namespace zv::timetrack {

namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::IdArg;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;
using store::DbState;
using Ids = std::vector<std::string>;
using OptText = std::optional<std::string>;

// The payload is null, so a listener learns only that something changed and has to read the list
// again to see what.
void categories_changed(AppHandle& app) { app.emit("categories-changed", Json(nullptr)); }

Json categories_json(const std::vector<Category>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(category_json(c));
  return out;
}

void register_category_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  d.add(command("list_categories", sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) -> Result<Json> {
                  // The guard lives until the handler returns, so the lock covers both the query
                  // and the building of the JSON.
                  auto db = ZV_TRY(state.lock("categories: list"));
                  return categories_json(ZV_TRY(list_categories_for_workspace(*db, ws)));
                }));
  d.add(command("create_category", sync,
                params(State<DbState>("state"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::string>("name"), Arg<bool>("chargeable"), Arg<bool>("global")),
                [](DbState& state, AppHandle& app, const std::string& ws, const std::string& name, bool chargeable,
                   bool global) -> Result<Json> {
                  // The name is checked before the lock is taken, so a refused name costs no
                  // database access and sends no event. The trimmed text is what gets stored, not
                  // the raw argument.
                  const std::string trimmed = ZV_TRY(checked_category_name(name));
                  // Declared outside the block so that the new row outlives the lock and can still
                  // be returned after the event.
                  Category created;
                  {
                    auto db = ZV_TRY(state.lock("categories: create"));
                    created = ZV_TRY(create_category_row(*db, ws, trimmed, chargeable, global));
                  }
                  // The block above has released the database by now, so the lock is not held
                  // while the event goes out. A failed insert has already returned, which means
                  // the event stands for a row that was really created.
                  categories_changed(app);
                  return category_json(created);
                }));
  d.add(command("update_category", sync,
                params(State<DbState>("state"), Application{}, Arg<std::string>("id"), Arg<std::string>("name"),
                       Arg<bool>("chargeable")),
                [](DbState& state, AppHandle& app, const std::string& id, const std::string& name,
                   bool chargeable) -> Result<void> {
                  const std::string trimmed = ZV_TRY(checked_category_name(name));
                  {
                    auto db = ZV_TRY(state.lock("categories: update"));
                    // ZV_CHECK leaves the handler on an error, so the event below is sent only
                    // after a successful update.
                    ZV_CHECK(update_category_row(*db, id, trimmed, chargeable));
                  }
                  categories_changed(app);
                  return {};
                }));
  d.add(command("delete_category", sync, params(State<DbState>("state"), Application{}, Arg<std::string>("id")),
                [](DbState& state, AppHandle& app, const std::string& id) -> Result<void> {
                  {
                    auto db = ZV_TRY(state.lock("categories: delete"));
                    // Same order as in create and update: change under the lock, release it, then
                    // announce. A failure here returns before the event.
                    ZV_CHECK(soft_delete_category(*db, id));
                  }
                  categories_changed(app);
                  return {};
                }));
  d.add(command("set_category_order", sync, params(State<DbState>("state"), Application{}, Arg<Ids>("ids")),
                [](DbState& state, AppHandle& app, const Ids& ids) -> Result<void> {
                  auto db = ZV_TRY(state.lock("categories: order"));
                  // The ids are passed on in the order they arrived, since that order is the very
                  // thing being stored. An error returns before the event.
                  ZV_CHECK(store_category_order(*db, ids));
                  categories_changed(app);
                  return {};
                }));
  d.add(command("category_names", sync, params(State<DbState>("state"), Arg<Ids>("ids")),
                [](DbState& state, const Ids& ids) -> Result<Json> {
                  auto db = ZV_TRY(state.lock("categories: names"));
                  Json out = Json::array();
                  // The array follows what the lookup returns, so callers should match names by
                  // the content of each element rather than by position in their own id list.
                  for (const auto& n : lookup_category_names(*db, ids)) out.push_back(category_name_json(n));
                  return out;
                }));
  d.add(command("open_category_manager", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, const std::string& ws) -> Result<void> {
                  // The window is opened from the main loop, after this handler may have returned.
                  // That is why ws is captured by copy, while app is captured by reference and has
                  // to outlive the posted task.
                  if (!app.shell().post(
                          [&app, ws] { workspaces::open_panel_window(app, workspaces::PanelKind::Categories, ws); }))
                    return fail("the main loop has ended");
                  // Success means that the task was queued, not that the window is already open;
                  // nothing from open_panel_window comes back to the caller.
                  return {};
                }));
}

void register_entry_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  // The timer state is bound as a parameter but left unnamed, because timer_add_entry is given the
  // app handle instead. The other handlers here with an unnamed TimerState work the same way.
  d.add(command("add_time_entry", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::string>("categoryId"), Arg<std::int64_t>("startedAtUnix"),
                       Arg<std::int64_t>("durationSeconds"), OptArg<std::string>("note"),
                       OptArg<std::string>("account"), OptArg<std::string>("projectId")),
                [](TimerState&, AppHandle& app, const std::string& ws, const std::string& category,
                   std::int64_t start, std::int64_t duration, const OptText& note, const OptText& account,
                   const OptText& project) { return timer_add_entry(app, ws, category, start, duration, note, account, project); }));
  // Without both times the entry keeps the start and length it recorded, to the second: a
  // list shows an entry's counted part (where the account's computers recorded the same
  // minutes) and an edit form has whole minutes, and neither is what was recorded.
  d.add(command("update_time_entry", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::string>("id"), Arg<std::string>("categoryId"), OptArg<std::int64_t>("startedAtUnix"),
                       OptArg<std::int64_t>("durationSeconds"), OptArg<std::string>("note"),
                       OptArg<std::string>("projectId")),
                [](TimerState& timer, AppHandle& app, const std::string& ws, const std::string& id,
                   const std::string& category, const std::optional<std::int64_t>& start,
                   const std::optional<std::int64_t>& duration, const OptText& note,
                   const OptText& project) -> Result<void> {
                  // The test is for presence, not for value: a start or a length of 0 still counts
                  // as given and is passed on.
                  if (start && duration) return timer_update_entry(app, ws, id, category, *start, *duration, note, project);
                  // Exactly one of the two is present here. Mixing a new start with the recorded
                  // length, or the reverse, would be a guess, so the call is refused.
                  if (start || duration) return fail("Give both the start and the length of the entry, or neither.");
                  // Kept outside the block so that the segment can be used once the timer lock is
                  // gone.
                  std::optional<TimeSegment> own;
                  {
                    // The lock spans just the journal read and ends with the block, before
                    // timer_update_entry is called below.
                    auto m = lock_timer(timer);
                    own = ZV_TRY(read_segment(m->journal, id));
                  }
                  if (!own) return fail("That entry no longer exists.");
                  // A running entry has no final length to keep, so its times cannot be filled in
                  // from the journal.
                  if (!own->closed) return fail("Give the start and the length of the running entry.");
                  // An entry recorded as 125 seconds and shown as 2 minutes in a form keeps 125
                  // here, not 120, when only its note or category was edited.
                  return timer_update_entry(app, ws, id, category, own->started_at_unix, own->duration_seconds, note,
                                            project);
                }));
  d.add(command("merge_time_entries", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"), Arg<Ids>("ids")),
                [](TimerState&, AppHandle& app, const std::string& ws, const Ids& ids) {
                  return timer_merge_entries(app, ws, ids);
                }));
  d.add(command("delete_time_entries", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"), Arg<Ids>("ids")),
                [](TimerState&, AppHandle& app, const std::string& ws, const Ids& ids) {
                  return timer_delete_entries(app, ws, ids);
                }));
  // A projectId that is left out arrives as an empty optional and is passed on as such, distinct
  // from an empty text.
  d.add(command("set_time_entries_project", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"), Arg<Ids>("ids"),
                       OptArg<std::string>("projectId")),
                [](TimerState&, AppHandle& app, const std::string& ws, const Ids& ids, const OptText& project) {
                  return timer_set_entries_project(app, ws, ids, project);
                }));
  // Unlike merging, deleting and setting the project, this takes no workspace id; the entry ids
  // alone say what changes.
  d.add(command("recategorise_time_entries", sync,
                params(State<TimerState>("timer"), Application{}, Arg<Ids>("ids"), Arg<std::string>("categoryId")),
                [](TimerState&, AppHandle& app, const Ids& ids, const std::string& category) {
                  return timer_set_entries_category(app, ids, category);
                }));
  d.add(command("list_time_entries", sync,
                params(State<TimerState>("timer"), State<DbState>("state"), Application{},
                       Arg<std::string>("workspaceId"), Arg<std::int64_t>("startUnix"), Arg<std::int64_t>("endUnix")),
                [](TimerState&, DbState&, AppHandle& app, const std::string& ws, std::int64_t start,
                   std::int64_t end) -> Result<commands::RawJson> {
                  // The rows are already serialized as text, so they are wrapped in RawJson
                  // instead of being built into a Json value first. An error from the listing
                  // returns before any text is made.
                  return commands::RawJson{time_entry_rows_text(ZV_TRY(list_time_entries_rows(app, ws, start, end)))};
                }));
  // The workspaces this account lost whose own entries stay here, for the timesheet's
  // choice; one that is back is a workspace again and leaves this list.
  d.add(command("time_left_workspaces", sync, params(State<TimerState>("timer"), State<DbState>("state"), Application{}),
                [](TimerState&, DbState& state, AppHandle& app) -> Result<Json> {
                  // The list is fetched before the database lock is taken, so the two steps do not
                  // nest.
                  auto left = ZV_TRY(timer_left_workspaces(app));
                  // Ids of workspaces that exist again. They are collected during the loop and
                  // dealt with after it, when the database lock has been released.
                  std::vector<std::string> back;
                  Json out = Json::array();
                  {
                    auto db = ZV_TRY(state.lock("timesheet: left workspaces"));
                    for (const auto& w : left) {
                      // SELECT 1 yields a value only if the row exists, so the optional itself is
                      // the answer: a present workspace gives 1 and is skipped, a missing one
                      // gives none and is listed.
                      if (ZV_TRY((*db).query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1",
                                                                 w.workspace_id))) {
                        back.push_back(w.workspace_id);
                        continue;
                      }
                      out.push_back({{"workspaceId", w.workspace_id},
                                     {"name", w.name},
                                     {"leftAt", w.left_at_unix},
                                     {"seconds", w.seconds}});
                    }
                  }
                  // Dropping the returned workspaces is part of answering: if one cannot be
                  // forgotten, the whole command fails and the list built above is not returned.
                  for (const auto& id : back) ZV_CHECK(timer_forget_left_workspace(app, id));
                  return out;
                }));
}

void register_billing_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  d.add(command("get_billing_settings", sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) -> Result<Json> {
                  auto db = ZV_TRY(state.lock("billing settings: read"));
                  // The read hands its settings straight to the serializer with no error check
                  // between them, so taking the lock is the one step here that can return an
                  // error.
                  return serialize_billing_settings(read_billing_settings(*db, ws));
                }));
  d.add(command("set_billing_settings", sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<Json>("settings")),
                [](DbState& state, const std::string& ws, const Json& value) -> Result<void> {
                  // The JSON is converted before the lock is taken, so malformed settings never
                  // reach the database. The error names both the argument and the command, as for
                  // an argument the dispatcher could not accept.
                  auto settings = billing_settings_from_json(value);
                  if (!settings)
                    return fail(commands::detail::invalid_args("settings", "set_billing_settings",
                                                               settings.error().message));
                  auto db = ZV_TRY(state.lock("billing settings: write"));
                  return write_billing_settings(*db, ws, *settings);
                }));
  d.add(command("set_retainer_burn_pct", sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), OptArg<std::int64_t>("pct")),
                [](DbState& state, const std::string& ws, std::optional<std::int64_t> pct) -> Result<void> {
                  auto db = ZV_TRY(state.lock("billing settings: retainer burn"));
                  // An omitted pct is not replaced by a default here; the empty optional goes to
                  // the writer as it is.
                  return write_retainer_burn_pct(*db, ws, pct);
                }));
}

void register_pomodoro_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  // Shared ending for the pomodoro handlers: an error passes through unchanged and a Pomodoro
  // becomes JSON, so every one of these commands answers with the resulting state. The handlers
  // capture it by copy because they outlive this function.
  const auto answer = [](Result<Pomodoro> p) -> Result<Json> { return pomodoro_json(ZV_TRY(std::move(p))); };
  d.add(command("pomodoro_get", sync, params(State<PomodoroState>("pomodoro")),
                [answer](PomodoroState& s) { return answer(pomodoro_read(s)); }));
  d.add(command("pomodoro_start", sync,
                params(State<PomodoroState>("pomodoro"), Application{}, Arg<std::int64_t>("focusMin"),
                       Arg<std::int64_t>("breakMin"), Arg<std::int64_t>("reps")),
                [answer](PomodoroState& s, AppHandle& app, std::int64_t focus, std::int64_t brk, std::int64_t reps) {
                  // Focus, break and repetitions are all 64-bit integers, so swapping two of them
                  // would still compile. The order must match in params, in the lambda and in this
                  // call.
                  return answer(pomodoro_start_run(app, s, focus, brk, reps));
                }));
  d.add(command("pomodoro_pause", sync, params(State<PomodoroState>("pomodoro"), Application{}),
                [answer](PomodoroState& s, AppHandle& app) { return answer(pomodoro_pause_run(app, s)); }));
  d.add(command("pomodoro_resume", sync, params(State<PomodoroState>("pomodoro"), Application{}),
                [answer](PomodoroState& s, AppHandle& app) { return answer(pomodoro_resume_run(app, s)); }));
  d.add(command("pomodoro_skip", sync, params(State<PomodoroState>("pomodoro"), Application{}),
                [answer](PomodoroState& s, AppHandle& app) { return answer(pomodoro_skip_phase(app, s)); }));
  d.add(command("pomodoro_end", sync, params(State<PomodoroState>("pomodoro"), Application{}),
                [answer](PomodoroState& s, AppHandle& app) { return answer(pomodoro_end_run(app, s)); }));
}

void register_file_commands(commands::Dispatcher& d) {
  // The pointers refer to namespace-scope constants, so the copies captured by the handlers stay
  // valid after the loop and this function have ended.
  for (const ExportKind* kind : {&kPdfExport, &kXlsxExport}) {
    // The kind is told apart by address, and whatever is not kPdfExport gets the xlsx name. A
    // third kind in the list would need its own case here, or two commands would share one name.
    const char* name = kind == &kPdfExport ? "save_timesheet_pdf" : "save_timesheet_xlsx";
    d.add(command(name, CommandKind::Async,
                  params(Application{}, Arg<std::string>("defaultName"), Arg<std::string>("dataBase64")),
                  [kind](AppHandle& app, const std::string& name, const std::string& data) {
                    // Inside the lambda, name is the suggested file name from the front end and
                    // hides the command name of the loop.
                    return save_timesheet_file(app, *kind, name, data);
                  }));
  }
}

}  // namespace

// The one function here visible outside the unnamed namespace. A new group of commands has to be
// called from this list to reach the dispatcher.
void register_time_work_commands(commands::Dispatcher& d) {
  register_category_commands(d);
  register_entry_commands(d);
  register_billing_commands(d);
  register_pomodoro_commands(d);
  register_file_commands(d);
}

}  // namespace zv::timetrack
