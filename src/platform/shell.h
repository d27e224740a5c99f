// The desktop shell: the application, its event loop on the main thread, top-level windows
// found by label, browser views placed inside them, the program's own URL scheme and the
// command bridge's transport. Two implementations: gtk/ (the real desktop program) and
// headless/ (in-process and deterministic, for tests). Module code sees only this header.
//
// Threading: every Window and View call must run on the main thread. Other threads use
// Shell::post() or Shell::run_on_main(). Handles stay safe to hold after their window or
// view is gone: every call on a closed one does nothing and reports false / an error.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv::platform {

class TabView;
struct TabViewOptions;
// The user's downloads folder as the desktop's user-dirs file names it (XDG_DOWNLOAD_DIR),
// else ~/Downloads; read afresh on every call.
std::string user_download_dir();
struct TabViewEvents;
struct SessionCookie;
struct WebProfile;
class ExtensionProfile;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// One display as the desktop reports it, in logical pixels (GTK lays out in those; the
// scale says how many device pixels one of them takes).
struct Monitor {
  std::string name;
  Rect geometry;
  // The part of the display that windows may use (without panels and docks).
  Rect work_area;
  double scale = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Color&) const = default;
};

// What happens to a top-level window, reported on the main thread in the order it happens.
enum class WindowEventKind { Resized, Moved, ScaleChanged, CloseRequested, Destroyed, Focus };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Resized;
  Size size;            // Resized, ScaleChanged: the new inner size (logical)
  Point position;       // Moved: the new outer position (logical)
  double scale = 1.0;   // ScaleChanged: the new scale
  bool focused = false; // Focus: gained (true) or lost
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// The scheme under which the shell serves the program's own pages.
inline constexpr std::string_view kAppScheme = "zorvane-app";
inline constexpr std::string_view kAppOrigin = "zorvane-app://localhost";
// Where the program's pages post their commands, on their own origin.
inline constexpr std::string_view kBridgePath = "/__invoke";

struct WindowOptions {
  std::string label;
  std::string title;
  Size size{800, 600};
  Size min_size{0, 0};
  bool maximized = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  // Native background painted before any view draws (dark or light ground).
  bool dark_background = false;
  // Where the outer frame goes (logical pixels); without it, centred when `center` is
  // set, else wherever the desktop puts new windows.
  std::optional<Point> position;
  bool center = false;
  // The window this one belongs to: it stays above it and closes with it. Empty: none.
  std::string owner;
  // Stays above other windows, so a small prompt does not sink behind the page it is about.
  bool keep_above = false;
  // The window's ground shows through where its views draw nothing (needs a compositing
  // desktop; without one the ground stays opaque: Window::see_through says which it got).
  bool transparent = false;
};

struct ViewOptions {
  std::string label;
  Rect bounds;
  // Only views that show the program's own pages get the command bridge. Views of
  // outside pages (tabs, popups, extension pages) never do.
  bool bridge = false;
  // Engine data and cache folders of this view's profile; empty for the shared default.
  std::string data_dir;
  std::string cache_dir;
  // Scripts added to every document of the view at document start, in order.
  std::vector<std::string> user_scripts;
  bool transparent = false;
  // The colour drawn where the page draws nothing (ignored when transparent).
  std::optional<Color> background;
  bool visible = true;
  // The view covers the whole window and follows its size (bounds are then ignored).
  bool fill_window = false;
  // On a machine without a GPU the engine's GL compositing runs in software and each frame
  // waits on it; a simple page of the program's own then paints far sooner without it.
  bool plain_drawing_without_gpu = false;
  // Files dragged from the desktop onto the view are taken by the shell (the engine never
  // navigates to a dropped file): the page hears "file-drop-enter", "file-drop-over",
  // "file-drop-leave" and "file-drop" {paths}. Only for views with the bridge.
  bool file_drops = false;
};

// A page's request for a new window: its address, whether the user started it (the
// engine's flag) and the size it asked for, when it asked for one.
struct PageWindowRequest {
  std::string url;
  bool user_gesture = false;
  bool has_size = false;
  int width = 0;
  int height = 0;
};

class View {
 public:
  virtual ~View() = default;
  virtual const std::string& label() const = 0;
  // The label of the window the view currently sits in.
  virtual std::string window_label() const = 0;
  virtual bool alive() const = 0;

  virtual bool load_url(const std::string& url) = 0;
  virtual bool load_html(const std::string& html, const std::string& base_url) = 0;
  // The address of the document now shown ("" before the first load).
  virtual std::string url() const = 0;
  virtual std::string title() const = 0;
  // Runs script in the page; the callback (may be empty) gets the JSON of the result or
  // the page's exception text. Called on the main thread.
  virtual bool evaluate_script(const std::string& script,
                               std::function<void(Result<Json>)> done = {}) = 0;
  virtual bool add_user_script(const std::string& script) = 0;

  virtual bool set_bounds(const Rect& r) = 0;
  virtual Rect bounds() const = 0;
  virtual bool set_visible(bool visible) = 0;
  virtual bool visible() const = 0;
  // Moves the view above every other view of its window.
  virtual bool bring_to_front() = 0;
  // Where in the view (its own pixels) the pointer lands on it; elsewhere it reaches the
  // views beneath. None: the whole view. False where views cannot be passed through.
  virtual bool set_input_areas(const std::vector<Rect>& areas) {
    (void)areas;
    return false;
  }

  virtual bool set_zoom(double factor) = 0;
  virtual double zoom() const = 0;
  virtual bool stop() = 0;
  virtual bool reload() = 0;
  virtual bool go_back() = 0;
  virtual bool go_forward() = 0;
  virtual bool focus() = 0;
  // Removes the view from its window and releases it.
  virtual bool close() = 0;

  // Called with every address the view's top frame is about to load, its redirects
  // included (main thread). The load always goes on.
  virtual void on_navigation(std::function<void(const std::string& url)> fn) { (void)fn; }
  // Called once, when the first document of the view is committed (main thread).
  virtual void on_first_commit(std::function<void(const std::string& url)> fn) { (void)fn; }
  // Called when a page of the view asks for a new window (a link's target, window.open);
  // the engine opens none (main thread). Without a watcher such requests go nowhere too.
  virtual void on_new_window(std::function<void(const PageWindowRequest&)> fn) { (void)fn; }
  // The page's own print() (main thread): the watchers hear it, and once one listens the
  // engine shows no dialog of its own.
  virtual void on_print(std::function<void()> fn) { (void)fn; }
  // Opens the print dialog for the page, as a tab view's print does; `ended` runs once the
  // print is over ("printed", "cancelled" or "failed"). False when the view is closed.
  virtual bool print(std::function<void(const std::string& outcome)> ended = {}) {
    (void)ended;
    return false;
  }
  // Opens the engine's developer tools for the view.
  virtual bool show_inspector() { return false; }
  // The colour drawn where the page draws nothing.
  virtual std::optional<Color> background_color() const { return std::nullopt; }
  // The view's page listens to `event` under `id` from now on (its bridge tells of each
  // subscription); a shell may then spare the page the events it does not listen to. The page
  // began to listen at `since_ms` (wall clock, ms since the epoch), before this reached the
  // shell: the answer is the delivery messages of that name sent to the view since then and
  // not handed to it, oldest first, for the page to hear in their place. `document` names the
  // page's document (a new one listens afresh). Main thread.
  virtual Json page_listens(std::uint64_t id, const std::string& event, double since_ms, const std::string& document) {
    (void)id, (void)event, (void)since_ms, (void)document;
    return Json::array();
  }
  virtual void page_stops_listening(std::uint64_t id) { (void)id; }
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool alive() const = 0;

  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool is_visible() const = 0;
  virtual bool set_focus() = 0;
  virtual bool minimize() = 0;
  virtual bool unminimize() = 0;
  virtual bool is_minimized() const = 0;
  virtual bool maximize() = 0;
  virtual bool unmaximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool set_fullscreen(bool on) = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool set_title(const std::string& title) = 0;
  // Begins a window move with the pointer (undecorated windows draw their own title bar).
  virtual bool start_dragging() = 0;
  // Outer position and inner size in logical pixels.
  virtual std::optional<Rect> geometry() const = 0;
  virtual bool set_geometry(const Rect& r) = 0;
  virtual double scale_factor() const = 0;
  virtual bool set_dark_background(bool dark) = 0;
  // Queues the close on the main loop; the window is gone after the current task ends.
  // The window's handlers hear CloseRequested first, also for the user's close.
  virtual bool close() = 0;
  // Called by a handler while it hears CloseRequested: this request does not close the
  // window (a later one asks the handlers again). False outside a CloseRequested.
  virtual bool hold_close() = 0;
  // Ends the window now, inside the caller: no CloseRequested, Destroyed still told.
  virtual bool destroy() = 0;

  virtual bool set_position(Point p) = 0;
  // Inner size, logical pixels.
  virtual bool set_size(Size s) = 0;
  // Whether the window has the keyboard focus.
  virtual bool is_active() const = 0;
  // The display the window mostly lies on; none when the desktop cannot say.
  virtual std::optional<Monitor> monitor() const = 0;
  // The label of the window it belongs to ("" for none).
  virtual std::string owner() const = 0;
  // Adds a listener of the window's events (main thread); it lives as long as the window.
  virtual void add_event_handler(WindowEventHandler handler) = 0;

  // Views of this window, bottom to top.
  virtual std::vector<std::shared_ptr<View>> views() const = 0;
  // Whether what lies behind the window shows where its views draw nothing: asked for
  // (WindowOptions::transparent) and given by the desktop (an alpha visual, composited).
  // A window that asked and did not get it should draw a ground of its own.
  virtual bool see_through() const = 0;
};

// One message posted by a page through the bridge, and the way to answer it once.
struct BridgeMessage {
  std::shared_ptr<View> view;
  // The page's address when it posted (the origin check reads it).
  std::string page_url;
  Json body;
};
// The one answer to a bridge message, {"ok": …, "value" | "error": …}: as a value, or
// already written as JSON text by a command whose answer is long (a year's timesheet),
// which then reaches the page without a tree built and freed on the way.
class BridgeAnswer {
 public:
  // Most answers are values; implicit so that a value is an answer.
  BridgeAnswer(Json value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // `json_text` must be one JSON value, written as text_of() writes one.
  static BridgeAnswer from_text(std::string json_text);
  bool is_text() const { return text_.has_value(); }
  // The text the page gets: compact, bytes that are not UTF-8 as U+FFFD, as every shell
  // sends it; an answer given as text goes as it is.
  std::string text() &&;
  // The answer as a value (receivers that read values: tests); a text is parsed.
  Json value() &&;
  operator Json() && { return std::move(*this).value(); }  // NOLINT(google-explicit-constructor)

 private:
  BridgeAnswer() = default;
  Json value_;
  std::optional<std::string> text_;
};
// The page's JSON text of a value, the one way every shell writes one.
std::string text_of(const Json& value);

using BridgeReply = std::function<void(BridgeAnswer answer)>;
using BridgeHandler = std::function<void(BridgeMessage message, BridgeReply reply)>;

// What the shell serves under its own scheme: path ("/index.html") to bytes and type.
struct Asset {
  std::string bytes;
  std::string mime;
  // Extra response headers (the content-security policy of the program's pages).
  std::vector<std::pair<std::string, std::string>> headers;
};
// Asked with the label of the view that wants the file (empty when the shell cannot say).
using AssetProvider = std::function<std::optional<Asset>(const std::string& path, std::string_view view_label)>;
// Paths answered after a lookup: true when it takes the request, and then `answer` runs
// once, later, on the main thread (none: not found). Asked before the plain provider, with
// the path and its query ("/x?a=1").
using AsyncAssetProvider = std::function<bool(const std::string& path_and_query, std::string_view view_label,
                                              std::function<void(std::optional<Asset>)> answer)>;

struct FileDialogOptions {
  // What the dialog is for, as its window title; empty gives the dialog's plain default
  // (dialog_title).
  std::string title;
  std::string default_path;
  bool directory = false;
  bool save = false;
  bool multiple = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, patterns
};

// The title a file dialog shows: the caller's, else the plain name of what the dialog
// does, never the program's name that a window without a title shows.
std::string dialog_title(const FileDialogOptions& options);

// A message the user must dismiss; one OK button.
struct MessageDialogOptions {
  enum class Kind { info, warning, error };
  Kind kind = Kind::warning;
  std::string title;
  std::string message;
};

// What taking the single-instance guard found.
enum class InstanceClaim { First, HandedOver, NoAnswer };

class Shell {
 public:
  virtual ~Shell() = default;

  // --- Application and main loop ------------------------------------------------------
  // Runs the main loop on the calling thread (which becomes the main thread) until quit().
  // `ready` runs once on the main thread before the loop starts handling events.
  virtual int run(std::function<void()> ready) = 0;
  virtual void quit(int code = 0) = 0;
  virtual bool is_main_thread() const = 0;
  // Queues fn on the main loop. Safe from any thread. False when the loop has ended.
  virtual bool post(std::function<void()> fn) = 0;
  // The same, run no sooner than `delay` from now.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for it (at once when already there). Fails with
  // a clear error when the loop has ended or the wait exceeds the timeout.
  Result<void> run_on_main(std::function<void()> fn,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // From any thread: a native dialog (file_dialog) on the main thread, waited for as long
  // as the user takes. The caller must hold no lock the main thread may need.
  Result<std::vector<std::string>> ask_file_dialog(const FileDialogOptions& options);

  // --- Windows and views (main thread) ------------------------------------------------
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> find_window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual Result<std::shared_ptr<View>> create_view(std::string_view window_label,
                                                    const ViewOptions& options) = 0;
  virtual std::shared_ptr<View> find_view(std::string_view label) const = 0;
  // Where the engine keeps what the views without folders of their own share (the
  // program's pages, built-in tab pages): folders of the program's data folder, so that
  // nothing lands in the desktop's own data and cache folders. Main thread, before the
  // first such view.
  virtual void set_shared_engine_folders(const std::string& data_dir, const std::string& cache_dir) {
    (void)data_dir;
    (void)cache_dir;
  }
  // Where the engine keeps what must not outlast the run (the pages' icons, which it files
  // under whole page addresses): a private folder for the data folder, in memory where the
  // desktop offers one, emptied now and removed when the shell goes. Main thread, before
  // the first web profile's view. The default keeps nothing.
  virtual void open_engine_run_store(const std::string& data_dir) { (void)data_dir; }
  // A tab's browser view (platform/tab_view.h). It is also a view of the window: found by
  // its label, moved and closed like any other.
  virtual Result<std::shared_ptr<TabView>> create_tab_view(std::string_view window_label,
                                                           const TabViewOptions& options,
                                                           TabViewEvents events);
  // The cookies without expiry of a web profile, and cookies added to it as session
  // cookies (no expiry). The profile is opened when no view of it exists yet, so cookies
  // can be in place before its first page loads. Main thread; `done` runs later on it.
  virtual void read_session_cookies(const WebProfile& profile,
                                    std::function<void(Result<std::vector<SessionCookie>>)> done);
  // `done` gets how many the engine took.
  virtual void add_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                                   std::function<void(int added)> done);
  // The origins a profile's pages may show notifications for and those they may not, as
  // the user answered (key: the profile key of its views, private ones included). Page
  // processes the engine starts from now on read their permission from them; a page
  // process already running keeps what it has. Main thread.
  virtual void set_notification_permissions(const std::string& profile_key, std::vector<std::string> allowed,
                                            std::vector<std::string> denied);
  // The web profile (by its key) is no longer needed: its engine context, and with it the
  // processes it started, goes as soon as no view of it is left and no download of it
  // runs. What the engine keeps on disk stays; session cookies go with the context, so
  // they are saved first. The next view, cookie read or cookie add of the profile builds
  // a fresh context as the first one was built (the notification answers given through
  // set_notification_permissions included). Main thread.
  virtual void release_profile(const std::string& profile_key);
  // A tab view of this web profile is likely in a moment (the pointer rests on its
  // workspace): its engine processes start now, so that the next tab view of it finds a page
  // process running instead of starting one. One profile at a time (a later call for another
  // lets the first go); let go by itself when no tab view came within a few seconds, and by
  // release_profile. Main thread. The default starts nothing.
  virtual void prepare_profile(const WebProfile& profile);
  // TabView::clear_site_cache for the live context of a web profile (by its key), for when
  // the view that asked before has gone; nothing when the profile has no live context.
  // Main thread. The default clears nothing.
  virtual void clear_profile_site_cache(const std::string& profile_key, const std::string& host) {
    (void)profile_key;
    (void)host;
  }
  // The icon the engine keeps for a page address (PNG), from the live context of a web
  // profile; none when the profile has no live context (a look-up never builds one), the
  // engine keeps no icons for it, or it has none for the address. Main thread; `done`
  // runs later on it.
  virtual void lookup_site_icon(const std::string& profile_key, const std::string& page_url,
                                std::function<void(std::optional<std::string> png)> done);
  // The browser-extension side of a web profile (by its key). Main thread. The default is
  // an engine without extensions: every call answers "unsupported".
  virtual std::shared_ptr<ExtensionProfile> extension_profile(const std::string& profile_key);
  // Moves a view into another window (tear-off and re-dock keep the page alive).
  virtual bool reparent_view(std::string_view view_label, std::string_view window_label) = 0;
  // Called on the main thread after a window has gone (closed by the user or by close()).
  virtual void on_window_destroyed(std::function<void(const std::string& label)> fn) = 0;
  // The displays, in the desktop's order (main thread); empty when it cannot say.
  virtual std::vector<Monitor> monitors() const = 0;
  // Whether a window's asked-for position is where it opens. A Wayland desktop places a
  // client's windows itself and ignores the position.
  virtual bool places_windows_where_asked() const { return true; }

  // --- The program's own pages and the bridge -----------------------------------------
  virtual void set_asset_provider(AssetProvider provider) = 0;
  void set_async_asset_provider(AsyncAssetProvider provider) { async_assets_ = std::move(provider); }
  // Receives every bridge message from views created with bridge = true (main thread).
  virtual void set_bridge_handler(BridgeHandler handler) = 0;
  // Delivers an event to the listeners of the program's pages.
  virtual void emit_to_all(std::string_view event, const Json& payload) = 0;
  virtual void emit_to_window(std::string_view window_label, std::string_view event,
                              const Json& payload) = 0;
  virtual void emit_to_view(std::string_view view_label, std::string_view event,
                            const Json& payload) = 0;
  // True when the emit_to_ functions may be called from any thread (they then keep the
  // events in their place among the tasks posted to the main thread); else main thread only.
  virtual bool emits_from_any_thread() const { return false; }

  // --- Desktop services ---------------------------------------------------------------
  // Hands a URL or a path to the user's default handler.
  virtual Result<void> open_with_system(const std::string& url_or_path) = 0;
  // Shows a file selected in the desktop's file manager; where none answers, opens the
  // file's folder. Fails when the file's folder is gone.
  virtual Result<void> reveal_in_folder(const std::string& path);
  // Native dialogs; an empty list means the user cancelled. A save dialog whose default
  // path names no folder starts in the download folder.
  virtual Result<std::vector<std::string>> file_dialog(const FileDialogOptions& options) = 0;
  // Main thread. Shows the message over the active window and returns once the user has
  // dismissed it. A shell that cannot show one says so.
  virtual Result<void> message_dialog(const MessageDialogOptions& options) {
    (void)options;
    return fail("no message dialogs in this shell");
  }
  // --- The clipboard (main thread) ---------------------------------------------------
  // Puts text on the desktop's clipboard and, where the desktop has one, its primary
  // selection (what a middle click pastes). The shell keeps the text until the next copy or
  // clear_copied_text, so that it can tell later whether the selections still hold it.
  // False when the desktop gives no clipboard.
  virtual bool copy_text(std::string_view text) {
    (void)text;
    return false;
  }
  // Empties each selection that still holds what copy_text last put there (whoever holds it
  // now, a clipboard manager included), leaves one that holds anything else as it is, and
  // forgets the text. `done` (main thread; may run before the call returns) hears whether a
  // selection was emptied.
  virtual void clear_copied_text(std::function<void(bool emptied)> done = {}) {
    if (done) done(false);
  }
  enum class Selection { Clipboard, Primary };
  // The text a selection holds now; none when it holds no text.
  virtual void read_clipboard_text(Selection which, std::function<void(std::optional<std::string>)> done) {
    (void)which;
    done(std::nullopt);
  }
  // Main thread. `fn` hears each time something new is put on the desktop's clipboard (not
  // the primary selection): `ours` when one of the program's own windows holds it now (a
  // page of its views, or its own copy), false when another program does. A shell that
  // cannot tell whose it is never calls it.
  virtual void on_clipboard_change(std::function<void(bool ours)> fn) { (void)fn; }

  // The desktop's download folder (it may not exist yet). Any thread.
  virtual std::string download_dir() const { return user_download_dir(); }
  // Whether the desktop types the file (by its content) as a program, a library, a
  // launcher or a script. Any thread; false when it cannot say.
  virtual bool typed_as_program(const std::string& path) const {
    (void)path;
    return false;
  }
  // Whether the engine shows documents of this MIME type itself (main thread).
  virtual bool engine_shows(std::string_view mime_type) {
    (void)mime_type;
    return false;
  }
  // Takes the single-instance guard of the data folder `lock_dir`, whose lock lives inside
  // it (`instance_name` names the guard where something cannot). First: this is the first
  // instance, and `on_second` will run on the main thread when the program is started
  // again. HandedOver: another instance runs and has been told to come forward; this
  // process should end. NoAnswer: another instance holds the guard but did not answer.
  // An error: the lock could not be taken, so nothing guards the folder.
  virtual Result<InstanceClaim> acquire_single_instance(const std::string& instance_name, const std::string& lock_dir,
                                                        std::function<void()> on_second) = 0;

  // --- Diagnostics ----------------------------------------------------------------------
  // The browser engine's version ("" when unknown) and its name ("" when the shell has none).
  virtual std::string engine_version() const { return {}; }
  virtual std::string engine_name() const { return {}; }
  // Runs fn (on the main thread) for every event the main loop dispatches, so the watchdog
  // can tell a busy loop from a stuck one.
  virtual void set_dispatch_observer(std::function<void()> fn) { (void)fn; }
  // True while the main thread waits in its event loop for the next event, known only while
  // a dispatch observer is set. Asked from any thread: a loop that waits is not stuck.
  virtual bool main_loop_waiting() const { return false; }

  // --- Fonts ----------------------------------------------------------------------------
  // Whether the desktop's interface font ("system-ui") is, on this machine, the same face as
  // its plain sans-serif one. The engine then draws the same either way, but it looks the
  // first name up in vain for every weight a page uses before it takes the second, so the
  // program's pages may ask for sans-serif at once. Worked out once; safe on any thread.
  virtual bool interface_font_is_sans_serif() const { return false; }

  // Told (main thread) of the local paths of every file drop, before the page hears it.
  using FileDropObserver = std::function<void(const std::string& view_label, const std::vector<std::string>& paths)>;
  void set_file_drop_observer(FileDropObserver fn) { file_drop_observer_ = std::move(fn); }

 protected:
  // The end of a drop on a view that takes file drops: the observer, then the page.
  void deliver_file_drop(const std::string& view_label, const std::vector<std::string>& paths);

  AsyncAssetProvider async_assets_;
  FileDropObserver file_drop_observer_;
};

// The script that every bridge-enabled page gets at document start: defines
// window.__ZV__ with invoke/listen/emit on top of the shell's transport.
std::string bridge_page_script();

// The JavaScript expression that delivers one event to a page's listeners.
std::string event_delivery_script(std::string_view event, const Json& payload);

// The same delivery as a function body that never changes, given the event as JSON text in
// `m` (event_delivery_message). A page compiles every distinct script it runs and keeps the
// code by its text, so events with their payload written into the script left the program
// pages' process a few MiB more over a couple of hundred tab changes; one body is compiled once.
// It ends by throwing on purpose: the engine carries a script's value back to the program
// through a script context of its own in the page's process and in the program, made afresh
// after ten idle seconds, so an event every 15 s (a running timer's) paid for two new contexts
// each time. A thrown value comes back as a bare error instead, and nothing waits for it; the
// async function's rejection is the engine's own, so the page sees no error event either.
// A third member, where a shell numbers its events, is the event's number.
inline constexpr std::string_view kEventDeliveryFunction =
    "const e=JSON.parse(m);window.__ZV__&&window.__ZV__.emit(e[0],e[1],e[2]);throw 0;";
std::string event_delivery_message(std::string_view event, const Json& payload);

}  // namespace zv::platform
