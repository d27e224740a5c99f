/*
 * Keeps an in-memory list of the tab views that are capturing and emits the whole list when it
 * changes. Engine reports enter through on_engine_capture, are reduced to two flags and reach
 * set_media_capture, which adds, updates or erases a record. Publishing goes through
 * media_capture_list, which takes the captures lock again and then reads the database, so each
 * function here ends its own lock scope before it publishes. Delayed work is timed by the tab
 * runtime and then posted to the shell.
 */
#include "placement/media.h"

#include <algorithm>

#include "core/log.h"
#include "placement/placement_common.h"
#include "tabs/rows.h"
#include "webviews/tab_views.h"

namespace zv::placement {

using commands::AppHandle;
using placement::with_db;

// The mutex makes lookup and creation one step; without it two threads arriving first could both
// find nothing and both emplace a state.
MediaState& media_state_of(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<MediaState>()) return *s;
  return states.emplace<MediaState>();
}

namespace {

void publish(AppHandle& app) { app.emit("media-capture-changed", media_capture_list(app)); }

// The timer callback only posts the step to the shell, so the step itself runs there and not
// inside the scheduler. Without a runtime the step is dropped. The app is held by reference and
// must outlive the delay.
void later(AppHandle& app, std::int64_t delay_ms, std::function<void()> step) {
  if (auto* rt = tabs::find_runtime(app)) {
    rt->delayed.schedule(rt->clock().steady_ms() + delay_ms,
                         [&app, step = std::move(step)] { (void)app.shell().post(step); });
  }
}

}  // namespace

void set_media_capture(AppHandle& app, const std::string& label, const std::string& tab_id, bool cam, bool mic) {
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return;
    auto& list = **l;
    auto it = std::find_if(list.begin(), list.end(), [&](const MediaCapture& c) { return c.label == label; });
    if (it != list.end()) {
      if (cam || mic) {
        // An equal report ends here without an event. Otherwise only the flags change, so since_ms
        // keeps the time the record was created even when capture moves from camera to microphone.
        if (it->cam == cam && it->mic == mic) return;
        it->cam = cam;
        it->mic = mic;
      } else {
        list.erase(it);
      }
    } else {
      if (!cam && !mic) return;
      list.push_back({label, tab_id, std::max<std::int64_t>(0, placement::clock_of(app).now_ms()), cam, mic});
    }
  }
  logf("media capture tab={} cam={} mic={}", tab_id, cam, mic);
  publish(app);
}

void on_engine_capture(AppHandle& app, const std::string& tab_id, const std::string& label,
                       const platform::CaptureStates& s) {
  using platform::CaptureState;
  // Anything but None counts as live, so a muted microphone still gives mic=true. Sharing only the
  // screen gives cam=true, mic=false.
  const bool cam = s.camera != CaptureState::None || s.display != CaptureState::None;
  const bool mic = s.microphone != CaptureState::None;
  set_media_capture(app, label, tab_id, cam, mic);
}

void attach_media_hook(AppHandle& app, const std::string& label, const std::string& tab_id, int attempt) {
  auto view = webviews::find_tab_view(app, label);
  if (!view) {
    // Starting from attempt 0, the view is looked up six times; the last lookup, at attempt 5,
    // comes 3000 ms after the first and gives up.
    if (attempt >= kMediaHookTries) {
      logf("MEDIA hook FAILED tab={} label={} after {} tries - capture detection is OFF for this tab", tab_id, label,
           attempt);
      return;
    }
    later(app, (attempt + 1) * 200, [&app, label, tab_id, attempt] { attach_media_hook(app, label, tab_id, attempt + 1); });
    return;
  }
  logf("MEDIA hook attached=true tab={}", tab_id);
  // Reads the present state so that capture which began before the view was found still gets a
  // record. If all states are None and no record exists, nothing is added or published.
  on_engine_capture(app, tab_id, label, view->capture_states());
}

Json media_capture_list(AppHandle& app) {
  std::vector<MediaCapture> copy;
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return Json::array();
    // Works on a copy so that the captures lock is not held during the database queries.
    copy = **l;
  }
  Json out = Json::array();
  if (copy.empty()) return out;
  (void)with_db(app, "media_capture_list", [&](store::Db& db) {
    for (const auto& c : copy) {
      auto window = tabs::tab_window_id(db, c.tab_id);
      // A record without a usable window id is left out of the output but stays in captures, so
      // any_media_capture still counts it.
      if (!window || window->empty()) continue;
      std::string workspace = *window;
      if (tabs::is_torn_id(*window)) {
        // For a torn window, group is the torn label and workspaceId comes from its row; for other
        // windows both are the same id. The result has two layers, and both must hold a value
        // before it is read.
        auto ws = db.query_value<std::string>("SELECT workspace_id FROM torn_windows WHERE label = ?1", *window);
        if (!ws || !*ws) continue;
        workspace = **ws;
      }
      out.push_back(Json{{"tabId", c.tab_id}, {"group", *window}, {"workspaceId", workspace}, {"cam", c.cam},
                         {"mic", c.mic}, {"since", c.since_ms}});
    }
    return true;
  });
  return out;
}

void emit_media_capture_changed(AppHandle& app, const std::string& tab_id) {
  bool changed = false;
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return;
    changed = std::erase_if(**l, [&](const MediaCapture& c) { return c.tab_id == tab_id; }) > 0;
  }
  if (changed) publish(app);
}

void prune_media_captures(AppHandle& app) {
  std::vector<std::string> labels;
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return;
    for (const auto& c : **l) labels.push_back(c.label);
  }
  // Views are looked up with the lock released, then the lock is taken again to erase by label. A
  // record added in between under another label is not in gone and survives.
  std::vector<std::string> gone;
  for (const auto& label : labels)
    if (!webviews::find_tab_view(app, label)) gone.push_back(label);
  if (gone.empty()) return;
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return;
    std::erase_if(**l, [&](const MediaCapture& c) { return std::find(gone.begin(), gone.end(), c.label) != gone.end(); });
  }
  publish(app);
}

void notify_media_capture(AppHandle& app) {
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l || (*l)->empty()) return;
  }
  publish(app);
  // The empty check above covers only the first publish. The repeat sends whatever the list holds
  // by then, which may be an empty array.
  later(app, kMediaRenotifyMs, [&app] { publish(app); });
}

bool is_tab_capturing(AppHandle& app, const std::string& label) {
  auto l = media_state_of(app.states()).captures.lock();
  if (!l) return false;
  return std::any_of((*l)->begin(), (*l)->end(), [&](const MediaCapture& c) { return c.label == label; });
}

bool any_media_capture(AppHandle& app) {
  auto l = media_state_of(app.states()).captures.lock();
  return l && !(*l)->empty();
}

Result<Json> media_turn_off(AppHandle& app, const std::string& tab_id) {
  std::string label;
  {
    auto l = media_state_of(app.states()).captures.lock();
    if (!l) return Json(nullptr);
    auto it = std::find_if((*l)->begin(), (*l)->end(), [&](const MediaCapture& c) { return c.tab_id == tab_id; });
    if (it == (*l)->end()) return Json(nullptr);
    // The label is copied out so the lock is free before stop_capture, since the resulting state
    // change updates the same list.
    label = it->label;
  }
  auto view = webviews::find_tab_view(app, label);
  if (!view) return Json(nullptr);
  // The engine ends the capture whatever the page's scripts do.
  view->stop_capture();
  // The && guard makes this a no-op on pages that do not define the function. A failure here is
  // reported after the engine's capture has already been stopped.
  if (!view->evaluate_script("window.__zmediaStop&&window.__zmediaStop()")) return fail("the page did not take the script");
  return Json(nullptr);
}

}  // namespace zv::placement
