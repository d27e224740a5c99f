/*
 * Decides from two marker files whether a workspace's page stores must be reset, and keeps the
 * list of profiles in use in this run. A start-up pass resets flagged profiles and clears their
 * markers; the check before a first view does the same for one profile, then writes its session
 * marker and adds it to the list. Closing a workspace or a clean exit takes entries off the list
 * and deletes their markers. The list's lock is held from the look at the list to its change, so a
 * profile cannot be checked twice at once.
 */
#include "workspaces/profile_markers.h"

#include <algorithm>
#include <fstream>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands/app_handle.h"
#include "core/log.h"
#include "store/db_state.h"
#include "workspaces/seams.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// A link counts as present even when its target is gone, and a path whose status cannot be read
// counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Gives "" whenever the name cannot be had: no database state, no lock, a failed query or no
// value. Callers may hold the armed list's lock, so the order of locks is list first, then
// database.
std::string workspace_name(commands::AppHandle& app, const std::string& workspace_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return "";
  auto db = state->lock("workspaces: profile check name");
  if (!db) return "";
  auto name = (*db)->query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
  return name && *name ? **name : "";
}

void remove_folders(const std::vector<fs::path>& folders) {
  for (const auto& f : folders) {
    std::error_code ec;
    fs::remove_all(f, ec);
  }
}

// Moves each page store there is to "_stale_boot_<name>" (a leftover of that name goes
// first); the moved folders, and the stores they were, in the stores' order.
std::vector<fs::path> move_page_stores_aside(const ProfilePaths& paths, std::vector<std::string_view>* moved = nullptr) {
  std::vector<fs::path> stale;
  for (const auto& store : kPageStores) {
    const fs::path folder = paths.page_store(store);
    if (!exists_no_follow(folder)) continue;
    const fs::path target = folder.parent_path() / stale_store_name("_stale_boot_", store.name, "");
    std::error_code ec;
    fs::remove_all(target, ec);  // the leftover of an earlier reset
    // The new name is in the same parent folder, so the store moves in one step without being
    // copied. A store that cannot be renamed stays where it is and is left out of both lists.
    fs::rename(folder, target, ec);
    if (ec) continue;
    stale.push_back(target);
    if (moved) moved->push_back(store.name);
  }
  return stale;
}

}  // namespace

ArmedProfiles& armed_profiles(commands::StateRegistry& states) {
  if (auto* a = states.try_get<ArmedProfiles>()) return *a;
  return states.emplace<ArmedProfiles>();
}

// The repair marker is looked at first, so a profile with both markers is reported as
// "damage-flagged".
std::optional<std::string_view> marker_reason(const ProfilePaths& paths) {
  if (exists_no_follow(paths.repair_marker)) return kDamageFlagged;
  if (exists_no_follow(paths.session_marker)) return kUncleanShutdown;
  return std::nullopt;
}

HealthCheck profile_health_check(commands::AppHandle& app, const std::string& workspace_id, asio::thread_pool* pool) {
  HealthCheck result;
  auto paths = profile_paths(app.data_dir(), workspace_id);
  if (!paths) return result;
  // Held across the whole check: two views of one workspace built at once check it once.
  auto armed = armed_profiles(app.states()).entries.lock();
  if (!armed) return result;
  // A profile already armed has a "session.open" written by this run; reading it again would look
  // like an unclean end and reset stores in use.
  if (std::any_of((*armed)->begin(), (*armed)->end(),
                  [&](const ArmedProfile& e) { return e.workspace_id == workspace_id; })) {
    return result;
  }
  result.checked = true;
  std::vector<fs::path> stale;
  // The markers must be read before "session.open" is written below, or the check would find its
  // own marker.
  if (const auto reason = marker_reason(*paths)) {
    result.reason = std::string(*reason);
    stale = move_page_stores_aside(*paths);
    result.stores_moved = static_cast<int>(stale.size());
    std::error_code ec;
    fs::remove(paths->repair_marker, ec);
    logf("sentinel ws={}: {} - reset {} stores before first webview", workspace_id, *reason, result.stores_moved);
    std::vector<std::string> ext_names;
    if (const auto* seams = app.states().try_get<WorkspaceSeams>(); seams && seams->workspace_extension_names)
      ext_names = seams->workspace_extension_names(app, workspace_id);
    app.emit(kAutorepairedEvent, Json{{"workspaceId", workspace_id},
                                      {"name", workspace_name(app, workspace_id)},
                                      {"why", std::string(*reason)},
                                      {"extNames", ext_names}});
  }
  {
    // The block closes the stream, so the marker's text is handed to the file before the profile
    // is listed as armed.
    std::ofstream out(paths->session_marker, std::ios::binary | std::ios::trunc);
    if (out) out << kSessionMarkerText;
  }
  (*armed)->push_back(ArmedProfile{workspace_id, paths->session_marker});
  // The stores are already out of the engine's way under their new names, so the slow deletion can
  // run later on the pool. The task owns its list of paths and needs nothing from this call.
  if (!stale.empty()) {
    if (pool) {
      asio::post(*pool, [stale = std::move(stale)] { remove_folders(stale); });
    } else {
      remove_folders(stale);
    }
  }
  return result;
}

std::vector<StartRepair> repair_profiles_left_unclean(commands::AppHandle& app) {
  std::vector<StartRepair> repairs;
  if (app.data_dir().empty()) return repairs;
  // Every profile folder, not only the workspaces of the account opened at start: an account
  // that is not remembered opens its database only at sign-in, after this.
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(app.data_dir() / kWorkspacesFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) ids.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting gives the repairs, and so the result, a stable order.
  std::sort(ids.begin(), ids.end());
  auto armed = armed_profiles(app.states()).entries.lock();
  if (!armed) return repairs;
  for (const auto& id : ids) {
    auto paths = profile_paths(app.data_dir(), id);
    if (!paths) continue;
    // The session marker of a profile armed in this run tells nothing about an earlier run.
    if (std::any_of((*armed)->begin(), (*armed)->end(), [&](const ArmedProfile& e) { return e.workspace_id == id; }))
      continue;
    const auto reason = marker_reason(*paths);
    if (!reason) continue;
    StartRepair r{id, workspace_name(app, id), std::string(*reason), {}};
    // Fills r.stores with the names of the stores that really moved; repair_notice builds its text
    // from these, so a store that was absent or stayed in place is not reported as cleared.
    const auto stale = move_page_stores_aside(*paths, &r.stores);
    fs::remove(paths->repair_marker, ec);
    // No view of this run uses the profile yet: its first one arms it again.
    fs::remove(paths->session_marker, ec);
    logf("sentinel ws={}: {} - reset {} stores before first webview", id, r.reason, r.stores.size());
    remove_folders(stale);
    repairs.push_back(std::move(r));
  }
  return repairs;
}

std::optional<RepairNotice> repair_notice(const StartRepair& r) {
  // A marker can be found with no store to move, for instance when the profile has none yet; then
  // there is nothing to tell.
  if (r.stores.empty()) return std::nullopt;
  std::vector<std::string> what;
  for (const auto store : r.stores) {
    const char* plain = store == "WebKitCache"    ? "the page cache (saved copies that make pages load faster)"
                        : store == "CacheStorage" ? "what sites stored to work offline"
                        : store == "serviceworkers" ? "the sites' background helpers (service workers)"
                                                    : nullptr;
    if (plain) what.emplace_back(plain);
  }
  if (what.empty()) return std::nullopt;
  std::string list;
  // Joins with commas and a final "and": one item stands alone, two give "a and b", three give "a,
  // b and c" (at i = 2, i + 1 equals the size, so " and " is chosen).
  for (std::size_t i = 0; i < what.size(); ++i)
    list += (i == 0 ? "" : i + 1 == what.size() ? " and " : ", ") + what[i];
  const std::string whose = r.name.empty() ? "a workspace" : r.name;
  RepairNotice n;
  n.title = r.name.empty() ? "Repaired browser storage" : "Repaired " + r.name + "'s browser storage";
  n.body = (r.reason == kDamageFlagged ? "Pages in " + whose + " stopped working last time, so Zorvane cleared "
                                       : "Zorvane was not closed properly last time while " + whose +
                                             " was open, so it cleared ") +
           list + ". Sites fill them again as you visit. Saved passwords, bookmarks, cookies and sign-ins, " +
           "and your own data were not touched.";
  return n;
}

void release_workspace_sentinels(commands::AppHandle& app, const std::string& workspace_id) {
  std::vector<std::string> family{workspace_id};
  // Collects the direct children only, not their own sub-workspaces. The database guard ends with
  // this block, before the armed list is locked: profile_health_check takes the two locks in the
  // opposite order, and holding both here could deadlock.
  if (auto* state = app.states().try_get<store::DbState>()) {
    if (auto db = state->lock("workspaces: release sentinels")) {
      if (auto stmt = (*db)->prepare_cached("SELECT id FROM workspaces WHERE parent_id = ?1");
          stmt && stmt->bind(1, workspace_id)) {
        while (true) {
          auto row = stmt->step();
          // An error ends the reading just as the last row does; the ids read so far are kept.
          if (!row || !*row) break;
          family.push_back(stmt->text(0));
        }
      }
    }
  }
  // The workspace itself is released whatever its window says: its window is the one
  // being destroyed.
  std::vector<std::string> released{workspace_id};
  // Starts at 1 because entry 0 is the workspace itself, already in the released list.
  for (std::size_t i = 1; i < family.size(); ++i)
    if (!workspace_window_open(app, family[i])) released.push_back(family[i]);

  if (auto armed = armed_profiles(app.states()).entries.lock()) {
    auto& entries = **armed;
    // The marker is deleted in the same pass that drops its entry, under the lock, so a check that
    // runs next finds neither. Released ids that were never armed have no entry here, and their
    // files are not touched.
    std::erase_if(entries, [&](const ArmedProfile& e) {
      if (std::find(released.begin(), released.end(), e.workspace_id) == released.end()) return false;
      std::error_code ec;
      fs::remove(e.session_marker, ec);
      return true;
    });
  }
  // Runs after the list's lock is let go, and for every released id, armed or not.
  if (const auto* seams = app.states().try_get<WorkspaceSeams>(); seams && seams->forget_session_cookies)
    for (const auto& id : released) seams->forget_session_cookies(app, id);
}

std::size_t disarm_profile_sentinels(ArmedProfiles& armed) {
  auto entries = armed.entries.lock();
  if (!entries) return 0;
  // Empties the shared list in one step, so a second call finds nothing and returns 0. The count
  // returned is of entries taken, whether or not each marker file could be deleted.
  const auto taken = std::exchange(**entries, {});
  for (const auto& e : taken) {
    std::error_code ec;
    fs::remove(e.session_marker, ec);
  }
  if (!taken.empty()) logf("sentinel: disarmed {} profile(s) for a known-clean exit", taken.size());
  return taken.size();
}

}  // namespace zv::workspaces
