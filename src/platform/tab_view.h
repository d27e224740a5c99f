// The browser view of one tab: a View that shows outside pages (or one of the program's
// own pages) in a workspace's engine profile, and tells its owner what the page and the
// engine do. Created by Shell::create_tab_view; every call and every event runs on the
// main thread.
//
// Kinds:
//   Web      one engine context per profile key (a workspace), on that profile's data and
//            cache folders, shared by every web view of the key; no bridge.
//   Private  one ephemeral engine context per profile key, shared by the key's private
//            views and gone with the last of them: nothing reaches the disk; no bridge.
//   BuiltIn  the program's own context and scheme, with the bridge. Never zooms.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace zv::platform {

enum class TabViewKind { Web, Private, BuiltIn };

// Page scripts post through one handler, in the isolated world that only our scripts see.
// Nothing arrives from the page's own world (`Page`), which any page script can reach and
// forge: the engine gives it no handler.
enum class ScriptWorld { Page, Isolated };
inline constexpr std::string_view kIsolatedHandlerName = "zviso";
inline constexpr std::string_view kIsolatedWorldName = "zorvane";

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct TabViewOptions {
  std::string label;
  Rect bounds;
  bool visible = false;
  TabViewKind kind = TabViewKind::Web;
  // Views with one key share an engine context (cookies, storage, cache).
  std::string profile_key;
  // The engine's data and cache folders of a web view's profile.
  std::string data_dir;
  std::string cache_dir;
  // The first address loaded (it passes the navigation event like any other).
  std::string url;
  // Scripts run at document start in every frame, in order.
  std::vector<std::string> page_scripts;
  std::vector<std::string> isolated_scripts;
  Rgba background;
  bool muted = false;
  // The next zoom factor for a Ctrl+wheel step (in: toward larger); none: the wheel never
  // zooms (built-in pages).
  std::function<double(double current, bool in)> zoom_step;
};

// A navigation of the view's top document or of one of its frames (the engine does not
// tell them apart here), before it starts.
struct NavigationRequest {
  std::string url;
  bool user_gesture = false;
  bool redirect = false;
  // The program's own load_url of exactly this address, not something the page did.
  bool own_load = false;
  // The program's own step back or forward in the view's history.
  bool own_history = false;
};
enum class NavigationDecision { Allow, Cancel };

// The main resource's response of a top-level navigation.
struct ResponseInfo {
  std::string url;
  std::string mime;
  int status = 0;
  // The engine saves the response as a file instead of showing it (response_is_download):
  // the load then ends cancelled, the view stays on the page before, and on_download
  // brings the file.
  bool download = false;
};

// Whether a top-level response is a file to save rather than a page: a successful answer
// (2xx, except the empty 204 and 205) of a type the engine cannot show, or one the server
// sends as an attachment ("Content-Disposition: attachment", any case, parameters aside).
bool response_is_download(int status, bool engine_shows_type, std::string_view content_disposition);

// The page asked for a new window (a link's target or window.open). The engine opens
// none; the owner decides what becomes of it.
struct NewWindowRequest;
struct TabViewEvents;

// A window of its own for a page's window.open: the engine's related view of the opener,
// so the page's `window.opener` answers and sign-ins land in the opener's profile. It has
// no bridge. Shown titled "Zorvane" until the page has a title.
struct PopupOptions {
  std::string label;
  int width = 480;
  int height = 640;
};

struct NewWindowRequest {
  std::string url;
  bool user_gesture = false;
  bool has_size = false;
  int width = 0;
  int height = 0;
  // Opens the request as a popup window with its own events; empty when the engine cannot
  // (a link's target). Callable only while on_new_window runs; not called: the engine's
  // window goes and nothing opens.
  std::function<Result<std::shared_ptr<class TabView>>(const PopupOptions&, TabViewEvents)> open_popup;
};

// A file the engine is downloading for a page of the view.
class Download {
 public:
  virtual ~Download() = default;
  virtual std::string url() const = 0;
  // The engine's proposed name (from the response: outside input).
  virtual std::string suggested_name() const = 0;
  // -1 when the response gives no size.
  virtual std::int64_t total_bytes() const = 0;
  virtual std::int64_t received_bytes() const = 0;
  // The navigation that became this download came with a user gesture.
  virtual bool user_gesture() const = 0;
  // The response's media type ("" before the response or when it names none).
  virtual std::string mime_type() const { return {}; }
  // The engine writes to exactly this path, replacing the (reserved, empty) file there.
  virtual bool set_destination(const std::string& path) = 0;
  virtual void cancel() = 0;
};
struct DownloadEvents {
  std::function<void(std::int64_t received, std::int64_t total)> on_progress;
  std::function<void(const std::string& path)> on_finished;
  // `reason`: the engine's words; `cancelled` when it was cancelled by us or the user.
  std::function<void(const std::string& reason, bool cancelled)> on_failed;
};

// One entry the engine proposed for its context menu.
enum class MenuItemKind { Other, SpellingGuess, NoGuessesFound, IgnoreSpelling, LearnSpelling };
struct ContextMenuItem {
  std::string name;  // the engine's stock action ("spelling-guess", "copy", ...)
  MenuItemKind kind = MenuItemKind::Other;
  std::string label;
  bool enabled = true;
};
// A right-click in the view that the page left to the program (a page that takes its
// contextmenu event shows only its own menu, and no request comes), with what lies under
// the pointer as the engine saw it, in the page or in any of its frames.
struct ContextMenuRequest {
  bool editable = false;
  bool selection = false;  // the pointer is on selected text
  std::string link_url;
  std::string image_url;
  std::vector<ContextMenuItem> items;
};
// What the engine does itself when the user picks an entry of the menu.
enum class EngineAction {
  None, Cut, Copy, Paste, PasteAsPlainText, SelectAll, CopyLinkAddress, CopyImage, CopyImageAddress,
  Back, Forward, Reload,
};
// One entry of the menu the program answers a right-click with. The toolkit draws it, in a
// window of its own over the view: no page styles, covers or imitates it, and a pick in it
// is the user's.
struct ContextMenuEntry {
  std::string label;  // empty: a separator
  EngineAction engine = EngineAction::None;
  // One of the request's own items, carried out by the engine as it made it (spelling).
  std::optional<std::size_t> engine_item;
  // The program's own entry: runs on the main thread when the user picks it.
  std::function<void()> run;
};

// A page's document shown in a window of its own to be printed: no script runs in it and
// its address is "about:blank" (an opaque origin); a <base> still resolves its resources.
struct PrintWindowOptions {
  std::string title;  // the window's caption
  std::string html;
  int width = 960;
  int height = 760;
  // When the print operation ended or the user closed the window.
  std::function<void(const std::string& outcome)> on_closed;
};

enum class LoadPhase { Started, Committed, DocumentLoaded, Finished };
enum class LoadStatus { Ok, Failed, Cancelled, TlsError };
// Start, commit and end of a top-level load; a failure arrives as Finished with its status.
// DocumentLoaded, between Committed and Finished, is the top document's DOM being parsed
// (its DOMContentLoaded); an error page, a page the engine shows from its back-forward
// cache and a load that fails before it has a document have none.
struct LoadEvent {
  LoadPhase phase = LoadPhase::Started;
  std::string url;
  LoadStatus status = LoadStatus::Ok;
  std::string error;
  // A failed load's network error as a web error status: 6 unreachable, 7 timed out, 10
  // reset or closed, 11 not connected, 12 refused, 13 name not resolved; 0 for the rest.
  int web_error = 0;
};

// The page's engine process went away or stopped answering. Kinds: 0 the browser process,
// 1 the page's process exited, 2 the page's process is unresponsive, 3 a frame's process
// exited. Reasons: 1 unresponsive, 2 terminated, 3 crashed, 5 out of memory, -1 unknown.
struct ProcessFailure {
  int kind = 1;
  int reason = -1;
  int exit_code = -1;  // the engine gives none here
};

struct KeyPress {
  unsigned keyval = 0;  // GDK key value
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool release = false;
};

// Found: the search or step reached a match; `count` is the page's total when the engine
// knows it with the answer, else 0 and a Counted report follows with the total.
enum class FindOutcome { Found, NotFound, Counted };
struct FindReport {
  FindOutcome outcome = FindOutcome::Found;
  unsigned count = 0;
};

// What the engine says a page does with a capture device. Muted: the page holds the
// device but sends nothing (still live for the user).
enum class CaptureState { None, Active, Muted };
struct CaptureStates {
  CaptureState camera = CaptureState::None;
  CaptureState microphone = CaptureState::None;
  CaptureState display = CaptureState::None;
  bool operator==(const CaptureStates&) const = default;
};

// A permission a page asked for. Unanswered requests are denied when the last holder
// drops them, and when their view closes.
//
// kind(): "camera", "microphone", "media" (camera and microphone in one request),
// "screen" (display capture), "geolocation", "notifications", or another engine kind
// ("clipboard", "pointer-lock", "other") that the owner leaves to the engine.
class PermissionRequest {
 public:
  virtual ~PermissionRequest() = default;
  virtual std::string kind() const = 0;
  virtual void allow() = 0;
  virtual void deny() = 0;
  virtual bool answered() const = 0;
};

struct TabViewEvents {
  std::function<NavigationDecision(const NavigationRequest&)> on_navigation;
  std::function<void(const ResponseInfo&)> on_response;
  std::function<void(const NewWindowRequest&)> on_new_window;
  std::function<void(const LoadEvent&)> on_load;
  std::function<void(const std::string& uri)> on_uri;
  std::function<void(const std::string& title)> on_title;
  std::function<void(double factor)> on_zoom;
  std::function<void(bool playing)> on_audio;
  std::function<void(bool entering)> on_fullscreen;
  // Before the page sees the key; true takes it from the page.
  std::function<bool(const KeyPress&)> on_key;
  // A native press in the view (user activation): a mouse button (pointer) or a key.
  std::function<void(bool pointer)> on_user_input;
  // The page's own print(); the engine's dialog is always suppressed.
  std::function<void()> on_print;
  std::function<void(std::shared_ptr<PermissionRequest>)> on_permission;
  // A message a page script posted; none when it was not a text.
  std::function<void(ScriptWorld, std::optional<std::string> text)> on_page_message;
  std::function<void(const FindReport&)> on_find;
  // The page's favicon as PNG bytes; empty when it has none.
  std::function<void(const std::string& png)> on_favicon;
  std::function<void(const ProcessFailure&)> on_process_failed;
  // The engine began a download for this view. The owner sets its destination or cancels
  // it (now or later) and gets its progress through the events it returns.
  std::function<DownloadEvents(std::shared_ptr<Download>)> on_download;
  // A right-click the page left to the program: the entries of the menu to show (none:
  // no menu).
  std::function<std::vector<ContextMenuEntry>(const ContextMenuRequest&)> on_context_menu;
  // The page showed a web notification (the engine still shows it).
  std::function<void(const std::string& title)> on_notification;
  // A resource of the page got its response (status 0: it failed).
  std::function<void(const std::string& url, int status)> on_resource;
  // The page asked to close its window (window.close()); true lets it close.
  std::function<bool()> on_close_request;
  // The engine's capture states changed (any of the three).
  std::function<void(const CaptureStates&)> on_capture;
  // The view has gone, by whatever road (closed, or its window destroyed): once, on a later
  // turn of the main loop, so the owner may drop the view from there.
  std::function<void()> on_closed;
};

class TabView : public View {
 public:
  virtual TabViewKind kind() const = 0;
  virtual bool set_is_muted(bool muted) = 0;
  virtual bool is_muted() const = 0;
  virtual bool is_playing_audio() const = 0;
  // Highlights every match of `term` and selects the first; next/previous wrap around.
  virtual bool find(const std::string& term) = 0;
  virtual bool find_next() = 0;
  virtual bool find_previous() = 0;
  virtual bool find_stop() = 0;
  // Opens the print dialog for the page; `ended` runs once the print is over (printed,
  // cancelled or failed).
  virtual bool print(std::function<void(const std::string& outcome)> ended = {}) = 0;
  // Shows `html` in place of `url` (crash and error pages), without a history entry.
  virtual bool load_alternate_html(const std::string& html, const std::string& url) = 0;
  // Ends the page's process (the view then reports the crash).
  virtual bool terminate() = 0;
  // Runs script in the isolated world of our scripts.
  virtual bool evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done = {}) = 0;
  // An editing command of the engine ("InsertText" with its text, "Copy", ...).
  virtual bool execute_editing_command(const std::string& command, const std::string& argument) = 0;
  // Prints `options.html` in a print window beside this view, on its profile.
  virtual Result<void> print_in_window(PrintWindowOptions options) = 0;
  // Removes the stored data of `host` (every kind) and the cookies `origin` would be sent
  // from the view's profile; `done` runs on the main thread when the engine is through.
  virtual void clear_site_data(const std::string& origin, const std::string& host, std::function<void()> done) = 0;
  // Removes what the engine's caches keep of the site of `host` (its address may carry a
  // secret) from the view's profile, and the profile's disk cache whole (the engine keeps a
  // page's list of subresources under the page's own address, which no site's record
  // holds); `done` runs on the main thread when the engine is through with the site.
  virtual void clear_site_cache(const std::string& host, std::function<void()> done) = 0;
  // The engine's capture states of the page.
  virtual CaptureStates capture_states() const { return {}; }
  // Sets every capture state to None: the engine stops the devices, whatever the page does.
  virtual bool stop_capture() { return false; }
};

// One cookie of a profile as the session-cookie snapshot keeps it. same_site: 0 none,
// 1 lax, 2 strict.
struct SessionCookie {
  std::string name, value, domain, path;
  bool secure = false;
  bool http_only = false;
  int same_site = 0;
  bool operator==(const SessionCookie&) const = default;
};

// A web profile (TabViewKind::Web) by the key and folders its views are built with.
struct WebProfile {
  std::string key;
  std::string data_dir;
  std::string cache_dir;
};

}  // namespace zv::platform
