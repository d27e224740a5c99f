/*
 * Puts the workspace functions of the store and the home search behind named commands of a
 * dispatcher. A command's params name its argument keys in the order of its lambda's parameters,
 * and the lambda hands the values to the store function, whose result or error becomes the answer.
 * Create, property update, rename, archive and unarchive send the change event once the store call
 * has succeeded; the first of them may also start a share on the dispatcher's pool.
 */
#include "store/workspace_commands.h"

#include <exception>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands/command.h"
#include "core/log.h"
#include "store/home_search.h"
#include "store/workspaces.h"

namespace zv::store {
namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::command;
using commands::IdArg;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
using commands::State;

// Sent with a null payload: it says that the workspaces changed but not which one, so a listener
// has to read them again.
constexpr const char* kWorkspacesChanged = kWorkspacesChangedEvent;

// Null as long as nobody has put a WorkspaceServices into the app's states. The functions that
// receive this pointer check it, and then the member they want, before a call.
const WorkspaceServices* services_of(AppHandle& app) { return app.states().try_get<WorkspaceServices>(); }

void names_changed(AppHandle& app) {
  // Both the services object and its hook are optional; without them a new name is announced by
  // the event alone.
  if (const auto* services = services_of(app); services && services->names_changed) services->names_changed(app);
}

// Shares a new sub-workspace with its parent's team on a worker; the outcome only ever
// reaches the log.
void start_auto_share(commands::Dispatcher& d, AppHandle& app, std::string parent_id, std::string sub_id) {
  // Missing sharing support is a normal state here and not an error: the workspace exists already,
  // so the skip is logged and the command still succeeds.
  const auto* services = services_of(app);
  if (!services || !services->team_share_sub) {
    logf("auto-share sub {} skipped - team sharing is not available", sub_id);
    return;
  }
  // The worker can run after the command has returned, so the lambda owns its copies of the
  // function and of both ids. The app is held by reference and must outlive the pool's work.
  asio::post(d.pool(), [&app, share = services->team_share_sub, parent = std::move(parent_id),
                        sub = std::move(sub_id)] {
    // An exception leaving this handler would surface on a pool thread, where no caller could turn
    // it into a result. It ends in the same log text as a returned error.
    try {
      if (auto shared = share(app, parent, sub); !shared) {
        logf("auto-share sub {} failed - {}", sub, shared.error().message);
      }
    } catch (const std::exception& e) {
      logf("auto-share sub {} failed - {}", sub, e.what());
    }
  });
}

}  // namespace

// The create command keeps a reference to d for its pool, so the dispatcher has to stay alive, at
// the same address, for as long as that command can run.
void register_workspace_commands(commands::Dispatcher& d) {
  // ---- Workspace records ----
  d.add(command("create_workspace", CommandKind::Sync,
                params(State<DbState>("state"), Arg<CreateWorkspaceInput>("input"), Application{}),
                [&d](DbState& state, const CreateWorkspaceInput& input, AppHandle& app) -> Result<Workspace> {
                  // ZV_TRY leaves the lambda on an error, so a refused creation sends no event and
                  // starts no share.
                  auto created = ZV_TRY(create_workspace(state, input, services_of(app)));
                  app.emit(kWorkspacesChanged, nullptr);
                  // The flag was settled inside create_workspace. The test of parent_id guards the
                  // dereference in the next line.
                  if (created.share_with_parent_team && created.workspace.parent_id) {
                    start_auto_share(d, app, *created.workspace.parent_id, created.workspace.id);
                  }
                  // The move comes last because the share above still copies its ids out of
                  // created.workspace.
                  return std::move(created.workspace);
                }));
  d.add(command("get_workspace", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& state, const std::string& id) { return get_workspace(state, id); }));
  d.add(command("list_workspaces", CommandKind::Sync, params(State<DbState>("state")),
                [](DbState& state) { return list_workspaces(state); }));
  // The keys are what callers must send, as in "homepageUrl", and differ from the field names of
  // WorkspaceProps. An absent "logo", "companyUrl" or "searchEngine" arrives as an empty optional,
  // and the update then treats it as not given instead of keeping the stored value.
  d.add(command("update_workspace_props", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("name"),
                       Arg<std::string>("colour"), OptArg<std::string>("logo"), Arg<std::string>("homepageUrl"),
                       OptArg<std::string>("companyUrl"), OptArg<std::string>("searchEngine"), Application{}),
                [](DbState& state, std::string id, std::string name, std::string colour,
                   std::optional<std::string> logo, std::string homepage, std::optional<std::string> company,
                   std::optional<std::string> engine, AppHandle& app) -> Result<void> {
                  ZV_CHECK(update_workspace_props(state, {.id = std::move(id),
                                                          .name = std::move(name),
                                                          .colour = std::move(colour),
                                                          .logo = std::move(logo),
                                                          .homepage_url = std::move(homepage),
                                                          .company_url = std::move(company),
                                                          .search_engine = std::move(engine)}));
                  // Event first, hook second, and both after the write, so that whoever reacts by
                  // reading the database finds the new name.
                  app.emit(kWorkspacesChanged, nullptr);
                  names_changed(app);
                  return {};
                }));
  d.add(command("rename_workspace", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("name"), Application{}),
                [](DbState& state, const std::string& id, const std::string& name, AppHandle& app) -> Result<void> {
                  ZV_CHECK(rename_workspace(state, id, name));
                  app.emit(kWorkspacesChanged, nullptr);
                  names_changed(app);
                  return {};
                }));
  d.add(command("archive_workspace", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Application{}),
                [](DbState& state, const std::string& id, AppHandle& app) -> Result<void> {
                  // One call may archive sub-workspaces as well; a single event covers the whole
                  // family.
                  ZV_CHECK(archive_workspace(state, id));
                  app.emit(kWorkspacesChanged, nullptr);
                  return {};
                }));
  d.add(command("unarchive_workspace", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Application{}),
                [](DbState& state, const std::string& id, AppHandle& app) -> Result<void> {
                  // An unknown id is no error to the store function, so the event goes out for it
                  // too.
                  ZV_CHECK(unarchive_workspace(state, id));
                  app.emit(kWorkspacesChanged, nullptr);
                  return {};
                }));
  // Sends no change event, unlike archiving, so a caller has to refresh its own list after
  // success. The services go along because the deletion also forgets the roamed calendar link
  // through them.
  d.add(command("delete_workspace_permanently", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Application{}),
                [](DbState& state, const std::string& id, AppHandle& app) {
                  return delete_workspace_data(state, id, services_of(app));
                }));
  d.add(command("list_pending_workspaces", CommandKind::Sync, params(State<DbState>("state")),
                [](DbState& state) { return list_pending_workspaces(state); }));

  // ---- Sharing flags and default category ----
  d.add(command("workspace_auto_share", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& state, const std::string& id) { return read_auto_share_subs(state, id); }));
  d.add(command("set_workspace_auto_share", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Arg<bool>("enabled")),
                [](DbState& state, const std::string& id, bool enabled) {
                  return write_auto_share_subs(state, id, enabled);
                }));
  d.add(command("workspace_password_sharing", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& state, const std::string& id) { return read_password_sharing(state, id); }));
  d.add(command("set_workspace_password_sharing", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("mode")),
                [](DbState& state, const std::string& id, const std::string& mode) {
                  return set_workspace_password_sharing(state, id, mode);
                }));
  d.add(command("get_default_category", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) { return get_default_category(state, ws); }));
  // Leaving out "categoryId" clears the default; it is not a missing argument.
  d.add(command("set_default_category", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), OptArg<std::string>("categoryId")),
                [](DbState& state, const std::string& ws, const std::optional<std::string>& category) {
                  return set_default_category(state, ws, category);
                }));

  // ---- Archived team roster ----
  d.add(command("get_archived_roster", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) { return get_archived_roster(state, ws); }));
  // The roster travels as text and is handed on without being parsed here.
  d.add(command("set_archived_roster", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<std::string>("rosterJson")),
                [](DbState& state, const std::string& ws, const std::string& roster) {
                  return set_archived_roster(state, ws, roster);
                }));
  d.add(command("clear_archived_roster", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) { return clear_archived_roster(state, ws); }));

  // ---- Repair and search ----
  d.add(command("repair_workspace_now", CommandKind::Sync, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& app, const std::string& ws) { repair_workspace_from_settings(app, ws); }));
  d.add(command("home_search", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("q")),
                [](DbState& state, const std::string& q) { return home_search(state, q); }));
}

}  // namespace zv::store
