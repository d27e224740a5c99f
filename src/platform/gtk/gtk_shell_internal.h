// The desktop shell's classes, shared by the files that implement them: the shell, its
// windows and its web views.
#pragma once

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <gdk/gdkwayland.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "core/bidi.h"
#include "core/log.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/session_bus.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/gtk_tab_view.h"
#include "platform/gtk/engine_allocator.h"
#include "platform/gtk/own_pages_memory.h"
#include "platform/gtk/uncovered.h"

namespace zv::platform::gtk_detail {

class DesktopShell;
class DesktopWindow;

// Queued work and engine callbacks may outlive the shell; they hold this weakly.
struct Life {
  DesktopShell* shell;
};

bool is_own_page(std::string_view url);
std::string take_error(GError* error, std::string_view fallback);
void add_script(WebKitUserContentManager* manager, const std::string& source);
// True on the thread that is dispatching the default main context right now.
bool inside_main_loop();
// Runs fn from the default main context (the main thread's), whoever asks.
void on_main_context(std::function<void()> fn);
// Runs fn at once when called from the main loop itself, else from the main context.
void on_main_loop(std::function<void()> fn);
// How many tasks on_main_context has queued so far: unchanged between two moments means no
// task was queued in between.
std::uint64_t main_context_tasks_queued();
bool& optimising_tiers_option_ours();
void keep_optimising_tiers_option_switchable();

// While one made for a program page lives, an engine process that starts takes the program
// pages' script options.
class OwnPagesProcessStart {
 public:
  explicit OwnPagesProcessStart(bool program_page) : swapped_(program_page && optimising_tiers_option_ours()) {
    if (swapped_) ::setenv(kOptimisingTiersOption, kOptimisingTiersOwnPages, 1);
  }
  ~OwnPagesProcessStart() {
    if (swapped_) ::setenv(kOptimisingTiersOption, kOptimisingTiersDefault, 1);
  }
  OwnPagesProcessStart(const OwnPagesProcessStart&) = delete;
  OwnPagesProcessStart& operator=(const OwnPagesProcessStart&) = delete;

 private:
  const bool swapped_;
};

// ---------------------------------------------------------------------------------------
class DesktopView final : public View, public std::enable_shared_from_this<DesktopView> {
 public:
  DesktopView(DesktopShell* shell, std::string window_label, ViewOptions options, WebKitWebView* web,
              WebKitUserContentManager* content)
      : shell_(shell),
        window_label_(std::move(window_label)),
        options_(std::move(options)),
        web_(web),
        content_(content) {}

  const std::string& label() const override { return options_.label; }
  std::string window_label() const override { return window_label_; }
  bool alive() const override { return alive_; }

  // A program page's load may start its process (the first, or one after a crash).
  bool load_url(const std::string& url) override {
    if (!usable() || !admits(url)) return false;
    const OwnPagesProcessStart start(options_.bridge);
    asked_to_load_ = true;
    webkit_web_view_load_uri(web_, url.c_str());
    return true;
  }
  bool load_html(const std::string& html, const std::string& base_url) override {
    if (!usable() || !admits(base_url.empty() ? "about:blank" : base_url)) return false;
    const OwnPagesProcessStart start(options_.bridge);
    asked_to_load_ = true;
    webkit_web_view_load_html(web_, html.c_str(), base_url.empty() ? nullptr : base_url.c_str());
    return true;
  }
  std::string url() const override {
    const char* uri = alive_ ? webkit_web_view_get_uri(web_) : nullptr;
    return uri ? uri : "";
  }
  std::string title() const override {
    const char* title = alive_ ? webkit_web_view_get_title(web_) : nullptr;
    return title ? title : "";
  }
  bool evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) override;
  bool add_user_script(const std::string& script) override {
    if (!usable()) return false;
    add_script(content_, script);
    return true;
  }

  bool set_bounds(const Rect& r) override;
  Rect bounds() const override { return options_.bounds; }
  bool set_visible(bool visible) override {
    if (!usable()) return false;
    options_.visible = visible;
    gtk_widget_set_visible(widget(), visible);
    return true;
  }
  bool visible() const override { return alive_ && options_.visible; }
  bool bring_to_front() override;
  bool set_input_areas(const std::vector<Rect>& areas) override;

  bool set_zoom(double factor) override {
    if (!usable() || factor <= 0) return false;
    webkit_web_view_set_zoom_level(web_, factor);
    return true;
  }
  double zoom() const override { return alive_ ? webkit_web_view_get_zoom_level(web_) : 1.0; }
  bool stop() override {
    if (!usable()) return false;
    webkit_web_view_stop_loading(web_);
    return true;
  }
  bool reload() override {
    if (!usable()) return false;
    const OwnPagesProcessStart start(options_.bridge);
    webkit_web_view_reload(web_);
    return true;
  }
  bool go_back() override {
    if (!usable() || !webkit_web_view_can_go_back(web_)) return false;
    webkit_web_view_go_back(web_);
    return true;
  }
  bool go_forward() override {
    if (!usable() || !webkit_web_view_can_go_forward(web_)) return false;
    webkit_web_view_go_forward(web_);
    return true;
  }
  bool focus() override {
    if (!usable()) return false;
    gtk_widget_grab_focus(widget());
    return true;
  }
  bool close() override;
  void on_navigation(std::function<void(const std::string&)> fn) override {
    if (!alive_) return;
    // The engine's current address still names the old page when a link's load starts;
    // the address about to load comes from the navigation's own request.
    if (navigation_watchers_.empty()) g_signal_connect(web_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    navigation_watchers_.push_back(std::move(fn));
  }
  void on_new_window(std::function<void(const PageWindowRequest&)> fn) override {
    if (!alive_) return;
    // The engine asks for the new view here (window.open, or a link's target that the
    // policy lets through); none is made, the watchers decide what opens.
    if (window_watchers_.empty()) g_signal_connect(web_, "create", G_CALLBACK(&on_create), this);
    window_watchers_.push_back(std::move(fn));
  }
  void on_first_commit(std::function<void(const std::string&)> fn) override {
    if (!alive_) return;
    if (commit_watchers_.empty()) g_signal_connect(web_, "load-failed", G_CALLBACK(&on_load_failed), this);
    commit_watchers_.push_back(std::move(fn));
  }
  void on_print(std::function<void()> fn) override {
    if (!alive_) return;
    if (print_watchers_.empty()) g_signal_connect(web_, "print", G_CALLBACK(&on_page_print), this);
    print_watchers_.push_back(std::move(fn));
  }
  bool print(std::function<void(const std::string&)> ended) override {
    if (!usable()) return false;
    gtk_detail::print_web_view(web_, std::move(ended));
    return true;
  }
  bool show_inspector() override {
    if (!usable()) return false;
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(web_));
    return true;
  }
  std::optional<Color> background_color() const override {
    if (!alive_) return std::nullopt;
    GdkRGBA c;
    webkit_web_view_get_background_color(web_, &c);
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    return Color{byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
  }

  Json page_listens(std::uint64_t id, const std::string& event, double since_ms, const std::string& document) override;
  void page_stops_listening(std::uint64_t id) override;

  GtkWidget* widget() const { return GTK_WIDGET(web_); }
  // Top-frame loads: the watchers hear every address the frame goes to (redirects too)
  // and the first committed document.
  static void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer self);
  // Until a document has committed, a failed load shows no engine error page: that page
  // would count as the first commit, and whoever waits for the page would stop waiting.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  // A page's new window: the watchers hear it, the engine gets no view.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* v = static_cast<DesktopView*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    PageWindowRequest request;
    request.url = uri ? uri : "";
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    auto watchers = v->window_watchers_;
    for (auto& w : watchers) w(request);
    return nullptr;
  }
  // The page's print(): the watchers decide what prints; never the engine's own dialog.
  static gboolean on_page_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
    auto* v = static_cast<DesktopView*>(self);
    auto watchers = v->print_watchers_;
    for (auto& w : watchers) w();
    return TRUE;
  }
  // Keeps the address of the navigation the engine is about to start; never decides.
  static gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  // Ends the view's life: no more signals, the engine's objects released. The widget is
  // destroyed here unless its window's destruction already took it down.
  void release(bool destroy_widget);

 private:
  friend class DesktopShell;
  friend class DesktopWindow;
  bool usable() const;
  // Whether the view may go to `url`. A view sharing its web process with other program
  // pages shows nothing else; any other bridge view that goes elsewhere stops lending its
  // process to program pages.
  bool admits(const std::string& url);
  static gboolean on_shared_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
  // Files dragged from the desktop: taken here, before the engine's own handlers, so the
  // engine never navigates to a dropped file. Drags that start in a page stay the engine's.
  void take_file_drops();
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self);

  DesktopShell* shell_;
  std::string window_label_;
  ViewOptions options_;
  WebKitWebView* web_;                 // our reference
  WebKitUserContentManager* content_;  // our reference
  bool alive_ = true;
  std::vector<std::function<void(const std::string&)>> navigation_watchers_;
  std::vector<std::function<void(const PageWindowRequest&)>> window_watchers_;
  std::vector<std::function<void(const std::string&)>> commit_watchers_;
  std::vector<std::function<void()>> print_watchers_;
  bool committed_ = false;
  std::string deciding_url_;  // the last navigation decided, until its load starts
  // A bridge view in the program's own context that has shown only the program's pages:
  // new program pages may start in its web process.
  bool program_only_ = true;
  // Other program pages run in this view's web process (or it runs in theirs).
  bool shares_process_ = false;
  // Made by create_view as a bridge view (not a tab view adopted from the engine's hooks).
  bool program_page_ = false;
  // Asked to load something: until then the engine has given the view no web process, and a
  // page started beside it as its related view waits with it.
  bool asked_to_load_ = false;
  bool file_drag_ = false;                 // files are being dragged over the view
  GdkDragContext* awaited_drop_ = nullptr;  // the drop whose paths were asked for
  // What the view's page listens to, as its bridge told: events of other names are not handed
  // to it but held a while, since a listen may still be on its way while one goes out. A view
  // whose page never told hears every event: so does one whose listens the access rules
  // refuse (they refuse a view all of its listens or none).
  struct HeldEvent {
    gint64 at;  // wall clock, µs: the page's listen says when it began on the same clock
    std::string name;
    std::string message;
  };
  struct Listening {
    bool told = false;
    std::string document;  // the page document that said so
    std::map<std::uint64_t, std::string> names_by_id;
    std::map<std::string, int, std::less<>> names;  // how many listeners of each
    std::deque<HeldEvent> held;                     // oldest first
    std::size_t held_bytes = 0;                     // of their messages
  };
  Listening listening_;
  bool listens_to(std::string_view name) const {
    return !listening_.told || listening_.names.contains(name);
  }
  void hold(std::string_view name, const std::string& message);
};

// ---------------------------------------------------------------------------------------
class DesktopWindow final : public Window {
 public:
  DesktopWindow(DesktopShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  bool alive() const override { return alive_; }

  bool show() override {
    if (!usable()) return false;
    gtk_widget_show(window_);
    return true;
  }
  bool hide() override {
    if (!usable()) return false;
    gtk_widget_hide(window_);
    return true;
  }
  bool is_visible() const override { return alive_ && gtk_widget_get_visible(window_); }
  bool set_focus() override {
    if (!usable()) return false;
    gtk_window_present_with_time(gtk(), gtk_get_current_event_time());
    gtk_detail::redraw_whole(window_);
    return true;
  }
  bool minimize() override {
    if (!usable()) return false;
    gtk_window_iconify(gtk());
    return true;
  }
  bool unminimize() override {
    if (!usable()) return false;
    gtk_window_deiconify(gtk());
    return true;
  }
  bool is_minimized() const override { return alive_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
  bool maximize() override {
    if (!usable()) return false;
    gtk_window_maximize(gtk());
    return true;
  }
  bool unmaximize() override {
    if (!usable()) return false;
    gtk_window_unmaximize(gtk());
    return true;
  }
  bool is_maximized() const override { return alive_ && gtk_window_is_maximized(gtk()); }
  bool set_fullscreen(bool on) override {
    if (!usable()) return false;
    if (on) {
      gtk_window_fullscreen(gtk());
    } else {
      gtk_window_unfullscreen(gtk());
    }
    return true;
  }
  bool is_fullscreen() const override { return alive_ && (state_ & GDK_WINDOW_STATE_FULLSCREEN); }
  bool set_title(const std::string& title) override {
    if (!usable()) return false;
    gtk_window_set_title(gtk(), plain_name(title).c_str());
    return true;
  }
  bool start_dragging() override;
  std::optional<Rect> geometry() const override {
    if (!alive_) return std::nullopt;
    Rect r;
    gtk_window_get_position(gtk(), &r.x, &r.y);
    gtk_window_get_size(gtk(), &r.width, &r.height);
    return r;
  }
  bool set_geometry(const Rect& r) override {
    if (!usable()) return false;
    gtk_window_move(gtk(), r.x, r.y);
    gtk_window_resize(gtk(), std::max(1, r.width), std::max(1, r.height));
    return true;
  }
  double scale_factor() const override { return alive_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  bool set_dark_background(bool dark) override {
    if (!usable()) return false;
    GtkStyleContext* style = gtk_widget_get_style_context(window_);
    gtk_style_context_remove_class(style, dark ? "zv-light" : "zv-dark");
    gtk_style_context_add_class(style, dark ? "zv-dark" : "zv-light");
    return true;
  }
  bool close() override;
  bool hold_close() override {
    if (!alive_ || !hearing_close_) return false;
    close_held_ = true;
    return true;
  }
  bool destroy() override;
  bool set_position(Point p) override {
    if (!usable()) return false;
    gtk_window_move(gtk(), p.x, p.y);
    return true;
  }
  bool set_size(Size sz) override {
    if (!usable()) return false;
    gtk_window_resize(gtk(), std::max(1, sz.width), std::max(1, sz.height));
    return true;
  }
  bool is_active() const override { return alive_ && gtk_window_is_active(gtk()); }
  std::optional<Monitor> monitor() const override;
  std::string owner() const override { return owner_; }
  void add_event_handler(WindowEventHandler handler) override {
    if (alive_) handlers_.push_back(std::move(handler));
  }
  std::vector<std::shared_ptr<View>> views() const override { return {views_.begin(), views_.end()}; }
  bool see_through() const override { return alive_ && see_through_; }

  GtkWindow* gtk() const { return GTK_WINDOW(window_); }
  void tell(const WindowEvent& e) {
    auto handlers = handlers_;
    for (const auto& h : handlers) h(e);
  }

 private:
  friend class DesktopShell;
  friend class DesktopView;
  bool usable() const;
  static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);

  DesktopShell* shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;   // our reference
  GtkWidget* overlay_ = nullptr;  // owned by window_
  bool alive_ = true;
  bool close_queued_ = false;
  bool hearing_close_ = false;
  bool close_held_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  std::string owner_;
  bool see_through_ = false;
  std::optional<Rect> last_configure_;
  std::vector<WindowEventHandler> handlers_;
  std::vector<std::shared_ptr<DesktopView>> views_;  // bottom to top
};

Monitor describe_monitor(GdkMonitor* m);

// ---------------------------------------------------------------------------------------
class DesktopShell final : public Shell, private gtk_detail::TabViewHost {
 public:
  DesktopShell();
  ~DesktopShell() override;

  int run(std::function<void()> ready) override;
  void quit(int code) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_.load(); }
  bool post(std::function<void()> fn) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> find_window(std::string_view label) const override { return window(label); }
  std::vector<std::shared_ptr<Window>> windows() const override {
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
  }
  Result<std::shared_ptr<View>> create_view(std::string_view window_label, const ViewOptions& options) override;
  Result<std::shared_ptr<TabView>> create_tab_view(std::string_view window_label, const TabViewOptions& options,
                                                   TabViewEvents events) override {
    if (!is_main_thread()) return fail("views are created on the main thread");
    if (!gtk_ready_) return fail("no display to open views on");
    return gtk_detail::create_desktop_tab_view(*this, window_label, options, std::move(events));
  }
  std::shared_ptr<View> find_view(std::string_view label) const override { return view(label); }
  bool reparent_view(std::string_view view_label, std::string_view window_label) override;
  void read_session_cookies(const WebProfile& profile,
                            std::function<void(Result<std::vector<SessionCookie>>)> done) override {
    if (!gtk_ready_) {
      if (done) done(fail("no display to open profiles on"));
      return;
    }
    gtk_detail::read_profile_session_cookies(profile, std::move(done));
  }
  void add_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                           std::function<void(int)> done) override {
    if (!gtk_ready_) {
      if (done) done(0);
      return;
    }
    gtk_detail::add_profile_session_cookies(profile, std::move(cookies), std::move(done));
  }
  void set_notification_permissions(const std::string& profile_key, std::vector<std::string> allowed,
                                    std::vector<std::string> denied) override {
    gtk_detail::set_profile_notification_permissions(profile_key, std::move(allowed), std::move(denied));
  }
  void clear_profile_site_cache(const std::string& profile_key, const std::string& host) override {
    if (!is_main_thread()) {
      post([this, profile_key, host] { clear_profile_site_cache(profile_key, host); });
      return;
    }
    gtk_detail::clear_profile_site_cache(profile_key, host);
  }
  void lookup_site_icon(const std::string& profile_key, const std::string& page_url,
                        std::function<void(std::optional<std::string>)> done) override {
    if (!is_main_thread()) {
      post([this, profile_key, page_url, done = std::move(done)]() mutable {
        lookup_site_icon(profile_key, page_url, std::move(done));
      });
      return;
    }
    gtk_detail::lookup_profile_favicon(profile_key, page_url, std::move(done));
  }
  void release_profile(const std::string& profile_key) override {
    if (!is_main_thread()) {
      post([this, profile_key] { release_profile(profile_key); });
      return;
    }
    gtk_detail::release_profile_context(profile_key);
  }
  void prepare_profile(const WebProfile& profile) override {
    if (!is_main_thread()) {
      post([this, profile] { prepare_profile(profile); });
      return;
    }
    if (gtk_ready_) gtk_detail::prepare_profile_context(profile);
  }
  void on_window_destroyed(std::function<void(const std::string&)> fn) override {
    destroyed_callbacks_.push_back(std::move(fn));
  }
  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gtk_ready_ ? gdk_display_get_default() : nullptr;
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
    return out;
  }
  bool places_windows_where_asked() const override {
    GdkDisplay* display = gtk_ready_ ? gdk_display_get_default() : nullptr;
    return !(display && GDK_IS_WAYLAND_DISPLAY(display));
  }

  void set_asset_provider(AssetProvider provider) override { assets_ = std::move(provider); }
  void set_bridge_handler(BridgeHandler handler) override { bridge_ = std::move(handler); }
  void files_dropped(const std::string& view_label, const std::vector<std::string>& paths) {
    deliver_file_drop(view_label, paths);
  }
  void emit_to_all(std::string_view event, const Json& payload) override;
  void emit_to_window(std::string_view window_label, std::string_view event, const Json& payload) override;
  void emit_to_view(std::string_view view_label, std::string_view event, const Json& payload) override;
  bool emits_from_any_thread() const override { return true; }

  Result<void> open_with_system(const std::string& url_or_path) override;
  bool typed_as_program(const std::string& path) const override;
  bool engine_shows(std::string_view mime_type) override;
  Result<void> reveal_in_folder(const std::string& path) override;
  Result<std::vector<std::string>> file_dialog(const FileDialogOptions& options) override;
  Result<void> message_dialog(const MessageDialogOptions& options) override;
  Result<InstanceClaim> acquire_single_instance(const std::string& instance_name, const std::string& lock_dir,
                                                std::function<void()> on_second) override;

  bool copy_text(std::string_view text) override { return clipboard().copy(text); }
  void clear_copied_text(std::function<void(bool emptied)> done) override { clipboard().clear_copied(std::move(done)); }
  void on_clipboard_change(std::function<void(bool ours)> fn) override {
    if (!is_main_thread()) {
      post([this, fn = std::move(fn)]() mutable { on_clipboard_change(std::move(fn)); });
      return;
    }
    clipboard().watch(std::move(fn));
  }
  void read_clipboard_text(Selection which, std::function<void(std::optional<std::string>)> done) override {
    clipboard().read(which, std::move(done));
  }

  std::string engine_version() const override {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
  }
  std::string engine_name() const override { return "WebKitGTK"; }
  bool interface_font_is_sans_serif() const override;
  std::string download_dir() const override {
    // The folder the desktop's other programs download to; a desktop that names none gets
    // ~/Downloads, as they do.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
    return (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
  }
  void set_dispatch_observer(std::function<void()> fn) override;
  bool main_loop_waiting() const override;

 private:
  friend class DesktopView;
  friend class DesktopWindow;

  // post and post_after: fn on the main loop, at once or after the delay, while the shell lives.
  bool queue_on_main(std::optional<std::chrono::milliseconds> delay, std::function<void()> fn);

  std::shared_ptr<DesktopWindow> window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::shared_ptr<DesktopView> view(std::string_view label) const {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second;
  }
  std::shared_ptr<DesktopView> view_of(WebKitWebView* web) const {
    for (const auto& [label, v] : views_)
      if (v->web_ == web) return v;
    return nullptr;
  }

  WebKitWebContext* context_for(const std::string& data_dir, const std::string& cache_dir);
  // A live view whose web process a new program page can join, if any.
  std::shared_ptr<DesktopView> program_process_host() const;
  WebKitWebContext* own_context() override { return context_for("", ""); }
  void set_shared_engine_folders(const std::string& data_dir, const std::string& cache_dir) override {
    shared_data_dir_ = data_dir;
    shared_cache_dir_ = cache_dir;
  }
  void open_engine_run_store(const std::string& data_dir) override { gtk_detail::open_engine_run_store(data_dir); }
  Result<std::shared_ptr<View>> adopt_view(std::string_view window_label, const ViewOptions& options,
                                           WebKitWebView* web, WebKitUserContentManager* content) override;
  Result<void> open_plain_window(const WindowOptions& options) override {
    auto made = create_window(options);
    if (!made) return fail(made.error().message);
    return {};
  }
  void destroy_window(const std::string& label, bool tell);
  void remove_view(DesktopView& view);
  void emit_where(std::function<bool(const DesktopView&)> target, std::string_view event, const Json& payload);
  // Events from other threads wait on the main loop in batches: one task, and one delivery
  // per page, for those that come one after another with nothing else queued between them.
  struct PendingEvent {
    std::function<bool(const DesktopView&)> target;
    std::string name;
    std::string message;  // event_delivery_message
  };
  struct EventBatch {
    std::vector<PendingEvent> events;
    std::uint64_t queued_at = 0;
  };
  void deliver_events(const std::vector<PendingEvent>& events);
  // Every event delivered so far has a number, in order: a page hearing events that were held
  // for it puts them in their place by it.
  std::uint64_t events_numbered_ = 0;
  std::mutex event_batch_mutex_;
  std::shared_ptr<EventBatch> open_event_batch_;
  void serve_asset(WebKitURISchemeRequest* request);
  void take_bridge_request(WebKitURISchemeRequest* request, DesktopView& view);
  GtkWindow* active_window() const;
  gtk_detail::DesktopClipboard& clipboard() {
    if (!clipboard_) clipboard_ = std::make_unique<gtk_detail::DesktopClipboard>();
    return *clipboard_;
  }

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer life);

  bool gtk_ready_ = false;
  std::shared_ptr<Life> life_;
  std::atomic<std::thread::id> main_thread_;
  mutable std::mutex loop_mutex_;
  GMainLoop* loop_ = nullptr;
  bool ended_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;

  std::map<std::string, std::shared_ptr<DesktopWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<DesktopView>, std::less<>> views_;
  std::vector<std::function<void(const std::string&)>> destroyed_callbacks_;
  AssetProvider assets_;
  BridgeHandler bridge_;
  std::map<std::pair<std::string, std::string>, WebKitWebContext*> contexts_;
  std::string shared_data_dir_, shared_cache_dir_;
  std::unique_ptr<gtk_detail::InstanceGuard> instance_;
  bool observing_dispatch_ = false;
  std::unique_ptr<gtk_detail::DesktopClipboard> clipboard_;
};

}  // namespace zv::platform::gtk_detail
