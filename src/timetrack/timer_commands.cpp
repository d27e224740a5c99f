#include "timetrack/timer_commands.h"

#include "commands/command.h"
#include "timetrack/timer.h"
#include "timetrack/timer_threads.h"

namespace zv::timetrack {

namespace {

using commands::Application;
using commands::AppHandle;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;

constexpr std::size_t kLongestNote = 10'000;

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void register_timer_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  d.add(command("timer_start", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::string>("categoryId"), OptArg<std::string>("projectId")),
                [](TimerState&, AppHandle& app, const std::string& ws, const std::string& category,
                   const std::optional<std::string>& project) {
                  return timer_status_json(timer_start_entry(app, ws, category, project));
                }));
  d.add(command("timer_pause", sync, params(State<TimerState>("timer"), Application{}),
                [](TimerState&, AppHandle& app) { return timer_status_json(pause_timer(app)); }));
  d.add(command("timer_resume", sync, params(State<TimerState>("timer"), Application{}),
                [](TimerState&, AppHandle& app) { return timer_status_json(resume_timer(app)); }));
  d.add(command("timer_status", sync, params(State<TimerState>("timer"), Application{}),
                [](TimerState&, AppHandle& app) { return timer_status_json(timer_status_now(app)); }));
  d.add(command("get_time_today", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId")),
                [](TimerState&, AppHandle& app, const std::string& ws) { return timer_today_seconds(app, ws); }));
  d.add(command("timer_add_note", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::string>("text")),
                [](TimerState&, AppHandle& app, const std::string& ws, const std::string& text) {
                  if (code_points(text) > kLongestNote) return false;
                  return timer_append_note(app, ws, text);
                }));

  d.add(command("timer_enter_workspace", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId")),
                [](TimerState&, AppHandle& app, const std::string& ws) {
                  return timer_status_json(timer_enter_workspace(app, ws));
                }));
  d.add(command("timer_set_project", sync,
                params(State<TimerState>("timer"), Application{}, OptArg<std::string>("projectId")),
                [](TimerState&, AppHandle& app, const std::optional<std::string>& project) {
                  return timer_status_json(timer_set_project(app, project));
                }));
  d.add(command("timer_switch_category", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("categoryId")),
                [](TimerState&, AppHandle& app, const std::string& category) -> Result<Json> {
                  return timer_status_json(ZV_TRY(timer_switch_category(app, category)));
                }));
  d.add(command("timer_switch_to_admin", sync, params(State<TimerState>("timer"), Application{}),
                [](TimerState&, AppHandle& app) -> Result<Json> {
                  return timer_status_json(ZV_TRY(timer_switch_to_admin(app)));
                }));
  d.add(command("timer_revert_from_admin", sync, params(State<TimerState>("timer"), Application{}),
                [](TimerState&, AppHandle& app) -> Result<Json> {
                  return timer_status_json(ZV_TRY(timer_revert_from_admin(app)));
                }));

  d.add(command("timer_integrity_pending", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId")),
                [](TimerState&, AppHandle& app, const std::string& ws) { return timer_integrity_pending(app, ws); }));
  d.add(command("timer_integrity_answer", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("id"), Arg<bool>("accept")),
                [](TimerState&, AppHandle& app, const std::string& id, bool accept) {
                  return timer_integrity_answer(app, id, accept);
                }));
  d.add(command("timer_unattended_answer", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("id"), Arg<std::string>("action"),
                       OptArg<std::string>("categoryId")),
                [](TimerState&, AppHandle& app, const std::string& id, const std::string& action,
                   const std::optional<std::string>& category) {
                  return timer_unattended_answer(app, id, action, category);
                }));
  d.add(command("timer_report_drift", sync,
                params(State<TimerState>("timer"), Application{}, Arg<std::string>("workspaceId"),
                       Arg<std::int64_t>("shownSeconds"), Arg<std::int64_t>("recordedSeconds")),
                [](TimerState&, AppHandle& app, const std::string& ws, std::int64_t shown, std::int64_t recorded) {
                  timer_report_drift(app, ws, shown, recorded);
                }));
  // No idle override and no recording block exist in this build; the arguments are still
  // checked so that a caller learns of a malformed call first.
  d.add(command("timer_debug_pretend_idle", sync, params(Arg<std::uint64_t>("seconds")),
                [](std::uint64_t) -> Result<void> { return fail("not available in this build"); }));
  d.add(command("timer_debug_block_recording", sync, params(Arg<std::uint64_t>("seconds")),
                [](std::uint64_t) -> Result<void> { return fail("not available in this build"); }));
  d.add(command("timer_debug_simulate_gap", sync, params(),
                []() -> Result<void> { return fail("not available in this build"); }));
}

}  // namespace zv::timetrack
