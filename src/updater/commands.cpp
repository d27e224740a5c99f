/*
 * Looks for an update, announces it, and installs it on request. A check passes an offer on only
 * after its package verifies, then puts it in the shared slot and emits the event, so the status
 * command can answer without going to the network. An install asks the host again instead of using
 * the slot, swaps the folder with the profile sentinels disarmed, and hands over to the new
 * program. If the swap or the restart fails, the sentinels are put back, since this run goes on.
 */
#include "updater/commands.h"

#include <fstream>
#include <iterator>

#include "commands/command.h"
#include "core/log.h"
#include "updater/install.h"
#include "workspaces/profile_markers.h"

namespace zv::updater {

namespace {

namespace fs = std::filesystem;

PendingUpdate& pending_of(commands::AppHandle& app) { return app.states().get<PendingUpdate>(); }

// The sentinels disarmed for the swap, with what their markers held, so a failed swap or
// restart can arm them again: the program keeps running, and a crash later in this run
// must still be seen at the next start.
struct HeldSentinels {
  std::vector<std::pair<workspaces::ArmedProfile, std::string>> entries;
};

// Reads each marker's text before disarming, because the marker file is gone afterwards. The lock
// ends with the if block, before the same list is handed to disarm_profile_sentinels.
HeldSentinels disarm(commands::AppHandle& app) {
  auto& armed = workspaces::armed_profiles(app.states());
  HeldSentinels held;
  if (auto entries = armed.entries.lock()) {
    for (const auto& e : **entries) {
      std::ifstream in(e.session_marker, std::ios::binary);
      held.entries.emplace_back(e, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
  }
  workspaces::disarm_profile_sentinels(armed);
  return held;
}

// Does nothing when disarm never ran, as when a download fails. Clearing the held list at the end
// makes a second call do nothing too.
void rearm(commands::AppHandle& app, HeldSentinels& held) {
  if (held.entries.empty()) return;
  auto entries = workspaces::armed_profiles(app.states()).entries.lock();
  if (!entries) return;
  for (auto& [profile, text] : held.entries) {
    std::ofstream(profile.session_marker, std::ios::binary | std::ios::trunc) << text;
    (*entries)->push_back(std::move(profile));
  }
  held.entries.clear();
  log_line("updater: profile sentinels armed again");
}

}  // namespace

Result<bool> check_and_announce(commands::AppHandle& app) {
  const auto config = ZV_TRY(build_updater(app));
  const auto offer = ZV_TRY(check_for_update(config));
  if (!offer) return false;
  // "Update ready" promises an install: a package its signature refuses is no update.
  ZV_CHECK(verify_offered_package(config, *offer));
  const UpdateInfo info = offer->info();
  logf("updater: {} available (running {})", info.version, config.running_version);
  // Stored before the event goes out, so a listener that asks for the status at once gets this
  // update and not the previous one.
  if (auto slot = pending_of(app).slot.lock()) **slot = info;
  app.emit(kUpdateAvailableEvent, to_json(info));
  return true;
}

Result<Json> updater_status(PendingUpdate& pending) {
  const auto value = ZV_TRY(pending.slot.get());
  if (!value) return Json(nullptr);
  return to_json(*value);
}

Result<Json> updater_check_now(commands::AppHandle& app) {
  if (!ZV_TRY(check_and_announce(app))) return Json(nullptr);
  return updater_status(pending_of(app));
}

Result<void> apply_update(commands::AppHandle& app) {
  auto& gate = app.states().get<InstallGate>();
  // exchange returns the old value, so of two simultaneous calls one sees false and goes on. The
  // other leaves before Release exists and so can't clear a gate it doesn't hold.
  if (gate.busy.exchange(true)) return fail("An update is already being installed.");
  struct Release {
    InstallGate& gate;
    ~Release() { gate.busy = false; }
  } release{gate};

  const auto config = ZV_TRY(build_updater(app));
  const auto offer = ZV_TRY(check_for_update(config));
  if (!offer) return fail("No update available any more - it may already be installed.");

  // Declared outside the hooks because it carries the marker texts from before_swap to
  // swap_failed, and on to the restart step below.
  HeldSentinels held;
  InstallHooks hooks;
  hooks.progress = [&app](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    app.emit(kUpdateProgressEvent, Json{{"downloaded", downloaded}, {"total", total ? Json(*total) : Json(nullptr)}});
  };
  hooks.before_swap = [&] { held = disarm(app); };
  hooks.swap_failed = [&] { rearm(app, held); };
  if (auto installed = install_update(config, *offer, hooks); !installed) {
    logf("updater: install failed - {}", installed.error().message);
    return fail("The update couldn't be installed: {}", installed.error().message);
  }

  const fs::path exe = config.install_dir / kExecutableName;
  const auto* restarter = app.states().try_get<UpdateRestarter>();
  // This error stands when no restarter is registered or its function is empty.
  Result<void> restarted = fail("this run has no way to restart");
  if (restarter && restarter->restart) restarted = restarter->restart(exe, {exe.string()});
  if (!restarted) {
    logf("updater: restart failed - {}", restarted.error().message);
    rearm(app, held);
    return fail("Zorvane {} is installed - close and reopen Zorvane to finish.", offer->version);
  }
  return {};
}

void sweep_staging_at_start(commands::AppHandle& app) {
  // The folder alone is wanted: parsing an address would load the network library on the
  // main thread while the first window starts, for nothing.
  sweep_staging_leftovers(install_folder(app.states().try_get<UpdaterOverrides>()));
}

void register_updater_module(commands::Dispatcher& d, commands::StateRegistry& states) {
  using commands::Application;
  using commands::command;
  using commands::CommandKind;
  using commands::params;
  using commands::State;
  states.emplace<PendingUpdate>();
  states.emplace<InstallGate>();
  // The status only reads the slot; the other two wait on the network, so they are Async.
  d.add(command("updater_status", CommandKind::Sync, params(State<PendingUpdate>("state")), updater_status));
  d.add(command("updater_check_now", CommandKind::Async, params(Application{}),
                [](commands::AppHandle& app) { return updater_check_now(app); }));
  d.add(command("apply_update", CommandKind::Async, params(Application{}),
                [](commands::AppHandle& app) { return apply_update(app); }));
}

}  // namespace zv::updater
