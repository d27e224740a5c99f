#include "workspaces/profile_repair.h"

#include <exception>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "commands/app_handle.h"
#include "core/log.h"
#include "workspaces/seams.h"
#include "workspaces/window_chrome.h"

namespace zv::workspaces {
namespace {

namespace fs = std::filesystem;

// One request's reset, kept alive by the timer callbacks that run its attempts.
class ResetTask : public std::enable_shared_from_this<ResetTask> {
 public:
  ResetTask(commands::AppHandle& app, asio::thread_pool& pool, ProfilePaths paths, std::string id, RepairOptions options)
      : app_(app), timer_(pool), paths_(std::move(paths)), id_(std::move(id)), options_(options) {}

  void schedule() {
    timer_.expires_after(options_.pause);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec) return;  // the pool is shutting down
      self->attempt();
    });
  }

 private:
  void attempt() {
    bool good = false;
    try {
      good = reset_page_stores(paths_, attempt_);
    } catch (const std::exception& e) {
      logf("crash repair ws={}: attempt {} failed - {}", id_, attempt_, e.what());
    }
    if (good) {
      std::error_code ec;
      fs::remove(paths_.repair_marker, ec);  // a missing marker is no failure
      logf("crash repair ws={}: stores reset (attempt {})", id_, attempt_);
      reopen();
      return;
    }
    if (++attempt_ < options_.attempts) {
      schedule();
      return;
    }
    logf("crash repair ws={}: page stores still held after {} attempts - left in place", id_, options_.attempts);
    // The front end reopens the workspace either way: a profile left as it was is still
    // better than a workspace that stays closed.
    reopen();
  }

  void reopen() { app_.emit(kRepairReopenEvent, Json(id_)); }

  commands::AppHandle& app_;
  asio::steady_timer timer_;
  ProfilePaths paths_;
  std::string id_;
  RepairOptions options_;
  std::uint32_t attempt_ = 0;
};

}  // namespace

bool reset_page_stores(const ProfilePaths& paths, std::uint32_t attempt) {
  bool good = true;
  for (const auto& store : kPageStores) {
    const fs::path folder = paths.page_store(store);
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(status)) continue;
    const fs::path stale =
        folder.parent_path() / stale_store_name("_stale_", store.name, "_" + std::to_string(attempt));
    // A rename takes the whole store out of the engine's way in one step, or leaves it
    // untouched; deleting in place could leave half a store behind.
    fs::rename(folder, stale, ec);
    if (ec) {
      good = false;
      continue;
    }
    fs::remove_all(stale, ec);
  }
  return good;
}

void request_workspace_repair(commands::AppHandle& app, asio::thread_pool& pool, const std::string& workspace_id,
                              RepairOptions options) {
  close_workspace_windows(app, workspace_id);
  auto paths = profile_paths(app.data_dir(), workspace_id);
  if (!paths) {
    logf("crash repair refused: {}", paths.error().message);
    return;
  }
  // Processes started ahead of an open (a pointer at rest on the card whose menu asked for
  // the repair) hold the stores about to be reset: they are let go now, well within the
  // reset's pause, so the reopen builds its context on the fresh stores. A window still
  // open lets its profile go as it closes.
  if (const auto* seams = app.states().try_get<WorkspaceSeams>(); seams && seams->release_workspace_profile)
    (void)post_to_main(app, [&app, workspace_id, release = seams->release_workspace_profile] {
      release(app, workspace_id);
    });
  if (options.attempts == 0) options.attempts = 1;
  std::make_shared<ResetTask>(app, pool, std::move(*paths), workspace_id, options)->schedule();
}

}  // namespace zv::workspaces
