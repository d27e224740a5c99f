// Site permissions of tab pages: camera, microphone, location, notifications, screen
// capture and automatic downloads. An answer the user gave for a site of a workspace is
// remembered (screen capture is asked every time); otherwise the request waits in the
// pending map and the window hosting the tab shows a prompt. A prompt nobody answers is
// denied after ten minutes, and at once when its tab's view, window or workspace goes;
// "permission-withdrawn-{windowId}" tells the views to drop its card.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::placement {

inline constexpr std::int64_t kPermissionExpiryMs = 10 * 60 * 1000;

// Kind numbers in site_permissions.
int permission_kind_number(std::string_view kind);  // 0 for kinds never stored

// The prompt kinds an engine request asks for, in prompt order; empty: left to the engine
// (denied). "media" asks for the microphone and the camera.
std::vector<std::string> prompt_kinds_of(std::string_view engine_kind);

// The origin a request is remembered under: site_origin of the page's address, else the
// whole address.
std::string permission_origin(std::string_view page_url);

// One engine request (or automatic-download check) waiting for its parts' answers.
struct PermissionAsk {
  std::function<void(bool allow)> answer;  // called once
  int parts_left = 0;
  bool done = false;
};

struct PendingPermission {
  std::shared_ptr<PermissionAsk> ask;
  std::string tab_id;
  std::string workspace_id;
  std::string window_id;
  std::string origin;
  std::string kind;
  std::int64_t expires_steady_ms = 0;
};

struct PermState {
  Guarded<std::map<std::uint64_t, PendingPermission>> pending;
  std::atomic<std::uint64_t> next_id{0};
  // Workspaces whose notification answers the engine was given this run (main thread).
  std::set<std::string> notifications_told;
};
PermState& perm_state(commands::StateRegistry& states);

// Decides a request of a tab's page: remembered answers first, then a prompt per kind.
// Main thread. `answer` gets the outcome once (allowed only when every kind is).
void ask_site_permission(commands::AppHandle& app, const std::string& tab_id, const std::string& engine_kind,
                         const std::string& page_url, std::function<void(bool allow)> answer);
// The engine's request object of a tab's view.
void site_permission_prompt(commands::AppHandle& app, const std::string& tab_id,
                            std::shared_ptr<platform::PermissionRequest> request);
// Whether a page may start a further download without a click: asked as kind "downloads".
void may_auto_download(commands::AppHandle& app, const std::string& tab_id, const std::string& page_url,
                       std::function<void(bool allow)> decide);

// Gives the engine the workspace's remembered notification answers (allowed and denied
// origins), so that a page reading Notification.permission sees what a prompt would answer.
// `tell_notification_permissions_once` does it before the workspace's first view of the
// run; an answer remembered later tells it again. Main thread.
void tell_notification_permissions(commands::AppHandle& app, const std::string& workspace_id);
void tell_notification_permissions_once(commands::AppHandle& app, const std::string& workspace_id);

// respond_permission {id, allow, remember}: null; an unknown id changes nothing.
Result<Json> respond_permission(commands::AppHandle& app, std::uint64_t id, bool allow, bool remember);

// Denies and withdraws pending prompts: of one tab, of a window, of a workspace, and those
// whose time has run out (now on the runtime's clock). Each sends
// "permission-withdrawn-{windowId}" {id}.
void withdraw_tab_permissions(commands::AppHandle& app, const std::string& tab_id);
// The tab now shows a page of `origin`: what another site's page asked there goes.
void withdraw_tab_permissions_off_site(commands::AppHandle& app, const std::string& tab_id, const std::string& origin);
void withdraw_window_permissions(commands::AppHandle& app, const std::string& window_id);
void withdraw_workspace_permissions(commands::AppHandle& app, const std::string& workspace_id);
void expire_permissions(commands::AppHandle& app);

// This engine keeps no permission settings in the profile: nothing to heal.
inline void heal_download_denials(commands::AppHandle&, const std::string&) {}

}  // namespace zv::placement
