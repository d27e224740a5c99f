// Which tabs use the camera, the microphone or the screen, as the engine reports it. One
// record per tab view (by label) while anything is live; the whole list goes out as
// "media-capture-changed" after every change. Page messages are hints for the log only:
// they never start or end a record. Nothing is stored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::placement {

inline constexpr int kMediaHookTries = 5;
inline constexpr std::int64_t kMediaRenotifyMs = 800;

struct MediaCapture {
  std::string label;
  std::string tab_id;
  std::int64_t since_ms = 0;
  bool cam = false;
  bool mic = false;
};

struct MediaState {
  Guarded<std::vector<MediaCapture>> captures;
};
MediaState& media_state_of(commands::StateRegistry& states);

// cam: the camera or the screen is captured; mic: the microphone (active or muted).
void set_media_capture(commands::AppHandle& app, const std::string& label, const std::string& tab_id, bool cam, bool mic);
void on_engine_capture(commands::AppHandle& app, const std::string& tab_id, const std::string& label,
                       const platform::CaptureStates& states);
// Reads the view's current states once it exists; retried on the runtime's clock after
// 200, 400, 600, 800 and 1000 ms, then given up with a log line.
void attach_media_hook(commands::AppHandle& app, const std::string& label, const std::string& tab_id, int attempt);

// {tabId, group, workspaceId, cam, mic, since} per record whose rows can be read.
Json media_capture_list(commands::AppHandle& app);
// The tab's records go (its view closed); announced when there were any.
void emit_media_capture_changed(commands::AppHandle& app, const std::string& tab_id);
// Records whose view has gone (its window closed) go; announced when there were any.
void prune_media_captures(commands::AppHandle& app);
// Republishes the list now and again 800 ms later (on the runtime's clock).
void notify_media_capture(commands::AppHandle& app);
bool is_tab_capturing(commands::AppHandle& app, const std::string& label);
bool any_media_capture(commands::AppHandle& app);

// media_turn_off {tabId}: the engine's capture states go to none, then the page's own
// stop function runs. Main thread.
Result<Json> media_turn_off(commands::AppHandle& app, const std::string& tab_id);

}  // namespace zv::placement
