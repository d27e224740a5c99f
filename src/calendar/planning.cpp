/*
 * Connects command names and their named JSON arguments to the C++ functions that carry them out.
 * Each entry pairs a params list with a handler, and the handler's parameters follow the order of
 * that list, starting with the shared database state. Handlers whose result can go out as it is
 * are passed by name; a lambda stands in where an option needs a default or a typed result must
 * first become JSON. The entries that change data also take the application handle, while the
 * listing, summary and planner entries do without it.
 */
#include "calendar/planning.h"

#include "calendar/board.h"
#include "calendar/entry_log.h"
#include "calendar/planner.h"
#include "calendar/projects.h"
#include "calendar/tags.h"
#include "commands/command.h"

namespace zv::calendar {

// Needs a live dispatcher, and must run before any of these commands is called; PlanningWorld, for
// instance, calls it right after the base SetUp. The quoted names are the contract with the
// callers, so renaming one here breaks them without a compile error.
void register_planning_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::AppHandle;
  using commands::Arg;
  using commands::command;
  using commands::OptArg;
  using commands::params;
  using commands::State;
  using DB = store::DbState;
  using StringList = std::vector<std::string>;
  const auto sync = commands::CommandKind::Sync;

  // Projects.
  d.add(command("list_projects", sync,
                params(State<DB>("state"), OptArg<std::string>("workspaceId"), OptArg<bool>("includeArchived")),
                [](DB& s, const OptText& ws, const std::optional<bool>& archived) {
                  // With no value for includeArchived, archived projects stay out of the list.
                  return list_projects(s, ws, archived.value_or(false));
                }));
  // Application{} has no key because it is not a JSON argument. ProjectInputArg is read by its own
  // `read` overload, which turns the whole "input" value into a ProjectInput before create_project
  // runs.
  d.add(command("create_project", sync, params(State<DB>("state"), Application{}, ProjectInputArg("input")),
                create_project));
  d.add(command("update_project", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), ProjectInputArg("input")),
                update_project));
  d.add(command("archive_project", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), Arg<bool>("archived")),
                archive_project));
  d.add(command("delete_project", sync, params(State<DB>("state"), Application{}, Arg<std::string>("id")),
                delete_project));
  // The caller supplies "today", which serves both as the limit for overdue planned days and as
  // the pricing day of tasks without a usable date.
  d.add(command("project_summaries", sync,
                params(State<DB>("state"), OptArg<std::string>("workspaceId"), Arg<std::string>("today")),
                project_summaries));

  // Boards.
  d.add(command("list_board", sync, params(State<DB>("state"), Arg<std::string>("projectId")),
                [](DB& s, const std::string& project) -> Result<Json> {
                  // A failed list_board leaves through ZV_TRY before anything is serialized. The
                  // lambda spells out its return type because it returns both that error and plain
                  // JSON.
                  return serialize_board(ZV_TRY(list_board(s, project)));
                }));
  d.add(command("create_status", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("projectId"), Arg<std::string>("name")),
                create_status));
  d.add(command("update_status", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), OptArg<std::string>("name"),
                       OptArg<bool>("isDone")),
                update_status));
  d.add(command("reorder_statuses", sync,
                params(State<DB>("state"), Application{}, Arg<StringList>("orderedIds")), reorder_statuses));
  d.add(command("delete_status", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), OptArg<std::string>("reassignTo")),
                delete_status));
  d.add(command("move_card", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("entryId"), Arg<std::string>("statusId"),
                       OptArg<double>("sortOrder")),
                move_card));

  // Activity log.
  d.add(command("list_entry_log", sync, params(State<DB>("state"), Arg<std::string>("entryId")), list_entry_log));
  d.add(command("add_entry_log", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("entryId"), Arg<std::string>("text")),
                add_entry_log));

  // Tags.
  d.add(command("list_tags", sync, params(State<DB>("state")), list_tags));
  d.add(command("create_tag", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("name"), Arg<std::string>("colour")),
                create_tag));
  // id, name and colour are all strings, so swapping two of them here would still compile and pass
  // the wrong values to update_tag. Keep the order equal to the function's parameters.
  d.add(command("update_tag", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), Arg<std::string>("name"),
                       Arg<std::string>("colour")),
                update_tag));
  d.add(command("delete_tag", sync, params(State<DB>("state"), Application{}, Arg<std::string>("id")), delete_tag));
  d.add(command("set_entry_tags", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("entryId"), Arg<StringList>("tagIds")),
                set_entry_tags));

  // Day planner.
  d.add(command("planner_candidates", sync,
                params(State<DB>("state"), OptArg<std::string>("workspaceId"), Arg<std::string>("today")),
                [](DB& s, const OptText& ws, const std::string& today) -> Result<Json> {
                  return serialize_planner_candidates(ZV_TRY(planner_candidates(s, ws, today)));
                }));
  // The day comes both as text and as instants. Only the end may be left out, and it then reaches
  // shutdown_summary as an empty optional, not as zero.
  d.add(command("shutdown_summary", sync,
                params(State<DB>("state"), OptArg<std::string>("workspaceId"), Arg<std::string>("today"),
                       Arg<std::int64_t>("dayStartUnix"), OptArg<std::int64_t>("dayEndUnix")),
                [](DB& s, const OptText& ws, const std::string& today, std::int64_t start,
                   const OptInt& end) -> Result<Json> {
                  return serialize_shutdown_summary(ZV_TRY(shutdown_summary(s, ws, today, start, end)));
                }));
}

}  // namespace zv::calendar
