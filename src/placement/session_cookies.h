// Session cookies (no expiry) of each workspace's profile, kept across restarts: a sealed
// snapshot "session_cookies.bin" in the workspace folder, taken every 60 s, when the
// workspace window is asked to close and at quit, through the first live non-private tab
// of the workspace; put back into the profile once per tracked workspace before its first
// non-private tab loads. The file is the user-bound protector's seal of the JSON, written
// 0600 to a side file, flushed and renamed. Private tabs never read or receive them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/guarded.h"
#include "platform/protect.h"
#include "platform/tab_view.h"

namespace zv::placement {

inline constexpr std::int64_t kSessionSnapshotIntervalMs = 60'000;
inline constexpr std::int64_t kCookieRestoreWaitMs = 2'000;
inline constexpr std::size_t kMaxCookieFileBytes = 4u << 20;
inline constexpr const char* kSessionCookieFile = "session_cookies.bin";

struct SessionCookieState {
  platform::Protector* protector = nullptr;
  Guarded<std::vector<std::string>> tracked;  // workspace ids, in the order they came
  // Snapshots started and not yet written (the quit path waits for them), in all and by
  // workspace, and the work waiting for a workspace's snapshots to end.
  std::mutex mutex;
  std::condition_variable idle;
  int in_flight = 0;
  std::map<std::string, int> in_flight_by_workspace;
  std::vector<std::pair<std::string, std::function<void()>>> after;
};
// The registered state; its protector is set by the start-up (none: nothing is saved).
SessionCookieState& session_cookie_state(commands::StateRegistry& states);

// The compact JSON of a snapshot, and its reading: every object needs the seven keys with
// their types; anything else fails the whole text.
std::string cookies_to_json(const std::vector<platform::SessionCookie>& cookies);
std::optional<std::vector<platform::SessionCookie>> cookies_from_json(std::string_view text);

// Seals the cookies' JSON and puts the file in place (0600, side file, flush, rename).
Result<void> write_session_snapshot(const std::filesystem::path& file, const std::vector<platform::SessionCookie>& cookies,
                                    platform::Protector& protector);

// Any thread. Starts a snapshot of the workspace; the file is written later on the main
// thread. Nothing happens without a live non-private tab view of the workspace.
void capture_session_cookies(commands::AppHandle& app, const std::string& workspace_id);
void snapshot_tracked_sessions(commands::AppHandle& app);
// Waits (at most `limit`) until the snapshots started so far are written or given up.
bool wait_for_session_snapshots(commands::AppHandle& app, std::chrono::milliseconds limit);
// Main thread. Runs `then` once no snapshot of the workspace is being taken: at once, or
// on the main thread when the last one started so far is written or given up.
void after_session_snapshots(commands::AppHandle& app, const std::string& workspace_id, std::function<void()> then);

// Main thread, from the tab views before a non-private tab's first load: the first time
// for a workspace (until forgotten) its snapshot goes into the profile, then `load` runs;
// `load` runs at once otherwise, and at the latest 2 s later.
void restore_session_cookies(commands::AppHandle& app, const std::string& workspace_id, const std::string& view_label,
                             std::function<void()> load);
void forget_session_workspace(commands::AppHandle& app, const std::string& workspace_id);

// The 60 s snapshot loop on the tab loop's clock.
void start_session_cookie_loop(commands::AppHandle& app);

}  // namespace zv::placement
