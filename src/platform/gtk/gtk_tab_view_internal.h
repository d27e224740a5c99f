// The desktop tab view's own parts, shared by the files that make it up: the view itself,
// its permission requests, and the engine's helpers more than one of them needs.
#pragma once
#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_tab_view.h"

namespace zv::platform::gtk_detail {

// The frame of a window a page opens, `size` asked (its strip included): no larger than the
// work area of the opener's monitor, centred over the opener, and moved into that area.
Rect popup_frame(const Rect& opener, Size size, const Rect& work_area);

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world);
// The engine's favicon surface as PNG bytes; empty when there is none or it cannot be written.
std::string favicon_png(cairo_surface_t* surface);

// TabView::clear_site_cache on a profile's data manager.
void clear_site_cache_of(WebKitWebsiteDataManager* data, const std::string& host, std::function<void()> done);

// Engine contexts (gtk_tab_contexts.cpp): a new reference to the context for these options.
WebKitWebContext* context_for(TabViewHost& host, const TabViewOptions& o);
// The view started ahead of a tab of this profile in `context` (prepare_profile_context),
// handed over once: the caller relates its tab view to it, so the tab takes over its page
// process, and then drops it. None when the profile has no such view.
WebKitWebView* take_spare_view(const std::string& profile_key, WebKitWebContext* context);
// Drops a reference from an idle turn of the main loop, never inside an engine call that
// may still use the object.
void unref_when_idle(gpointer object);
// Each context's "download-started".
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
// Each context's "view-source:" addresses (gtk_view_source.cpp): the page's source as text.
void serve_page_sources(WebKitWebContext* context);

// --- Permission requests -----------------------------------------------------------------

class DesktopPermission final : public PermissionRequest {
 public:
  explicit DesktopPermission(WebKitPermissionRequest* request)
      : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))) {}
  ~DesktopPermission() override { deny(); }

  std::string kind() const override {
    if (!request_) return "answered";
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request_)) return "geolocation";
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request_)) return "notifications";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request_)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request_);
      if (webkit_user_media_permission_is_for_display_device(media)) return "screen";
      const bool audio = webkit_user_media_permission_is_for_audio_device(media);
      const bool video = webkit_user_media_permission_is_for_video_device(media);
      return audio && video ? "media" : video ? "camera" : audio ? "microphone" : "media";
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request_)) return "clipboard";
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request_)) return "pointer-lock";
    return "other";
  }
  void allow() override { answer(true); }
  void deny() override { answer(false); }
  bool answered() const override { return request_ == nullptr; }

 private:
  void answer(bool allow) {
    if (!request_) return;
    if (allow) {
      webkit_permission_request_allow(request_);
    } else {
      webkit_permission_request_deny(request_);
    }
    g_object_unref(request_);
    request_ = nullptr;
  }
  WebKitPermissionRequest* request_;
};

// --- The view ------------------------------------------------------------------------------

class DesktopTabView final : public TabView, public std::enable_shared_from_this<DesktopTabView> {
 public:
  DesktopTabView(TabViewHost* host, std::shared_ptr<View> inner, WebKitWebView* web, WebKitUserContentManager* content,
                 TabViewOptions options, TabViewEvents events)
      : host_(host),
        inner_(std::move(inner)),
        web_(WEBKIT_WEB_VIEW(g_object_ref(web))),
        content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
        options_(std::move(options)),
        events_(std::move(events)) {}

  ~DesktopTabView() override { detach(); }

  void attach();

  // --- View ---
  const std::string& label() const override { return inner_->label(); }
  std::string window_label() const override { return inner_->window_label(); }
  bool alive() const override { return web_ && inner_->alive(); }
  bool load_url(const std::string& url) override {
    if (!alive()) return false;
    resume_drawing();
    own_load_ = url;
    return inner_->load_url(url);
  }
  bool load_html(const std::string& html, const std::string& base_url) override {
    if (!alive()) return false;
    resume_drawing();
    own_load_ = base_url;
    return inner_->load_html(html, base_url);
  }
  std::string url() const override { return inner_->url(); }
  std::string title() const override { return inner_->title(); }
  bool evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) override {
    return inner_->evaluate_script(script, std::move(done));
  }
  bool add_user_script(const std::string& script) override {
    if (!alive()) return false;
    add_script(content_, script, nullptr);
    return true;
  }
  bool set_bounds(const Rect& r) override { return inner_->set_bounds(r); }
  Rect bounds() const override { return inner_->bounds(); }
  bool set_visible(bool visible) override { return inner_->set_visible(visible); }
  bool visible() const override { return inner_->visible(); }
  bool bring_to_front() override { return inner_->bring_to_front(); }
  bool set_zoom(double factor) override { return options_.zoom_step ? inner_->set_zoom(factor) : false; }
  double zoom() const override { return inner_->zoom(); }
  bool stop() override { return inner_->stop(); }
  bool reload() override {
    resume_drawing();
    return inner_->reload();
  }
  bool go_back() override {
    resume_drawing();
    own_history_ = inner_->go_back();
    return own_history_;
  }
  bool go_forward() override {
    resume_drawing();
    own_history_ = inner_->go_forward();
    return own_history_;
  }
  bool focus() override { return inner_->focus(); }
  bool close() override { return inner_->close(); }

  // --- TabView ---
  TabViewKind kind() const override { return options_.kind; }
  bool set_is_muted(bool muted) override {
    if (!alive()) return false;
    webkit_web_view_set_is_muted(web_, muted);
    return true;
  }
  bool is_muted() const override { return alive() && webkit_web_view_get_is_muted(web_); }
  bool is_playing_audio() const override { return alive() && webkit_web_view_is_playing_audio(web_); }
  // The engine marks (and so walks) every match of a search up to its limit before it
  // answers, and a full count walks the whole page: seconds on a page of megabytes, during
  // which the page's process answers nothing else, not even the next search or step. So
  // the search asks for one match and answers at once; the count runs once per term, after
  // that answer, when the find has rested a moment (typing on, or stepping, puts it off).
  bool find(const std::string& term) override {
    if (!alive()) return false;
    ++find_round_;
    cancel_find_count();
    find_term_ = term;
    ask_find(true);
    webkit_find_controller_search(webkit_web_view_get_find_controller(web_), term.c_str(), kFindFlags, 1);
    return true;
  }
  bool find_next() override {
    if (!alive()) return false;
    if (find_count_due_) arm_find_count();
    ask_find(false);
    webkit_find_controller_search_next(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool find_previous() override {
    if (!alive()) return false;
    if (find_count_due_) arm_find_count();
    ask_find(false);
    webkit_find_controller_search_previous(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool find_stop() override {
    if (!alive()) return false;
    ++find_round_;  // answers still under way belong to no search now
    cancel_find_count();
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool print(std::function<void(const std::string&)> ended) override {
    if (!alive()) return false;
    run_print(web_, std::move(ended));
    return true;
  }
  bool load_alternate_html(const std::string& html, const std::string& url) override {
    if (!alive()) return false;
    own_load_ = url;
    // The page stands in for `url` whether or not the engine asks about it first; a frame's
    // navigation let through before is no address of this load.
    next_load_uri_ = url;
    webkit_web_view_load_alternate_html(web_, html.c_str(), url.c_str(), nullptr);
    return true;
  }
  bool terminate() override {
    if (!alive()) return false;
    webkit_web_view_terminate_web_process(web_);
    return true;
  }
  bool evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) override;
  bool execute_editing_command(const std::string& command, const std::string& argument) override {
    if (!alive()) return false;
    if (argument.empty()) {
      webkit_web_view_execute_editing_command(web_, command.c_str());
    } else {
      webkit_web_view_execute_editing_command_with_argument(web_, command.c_str(), argument.c_str());
    }
    return true;
  }
  bool show_inspector() override {
    if (!alive()) return false;
    webkit_web_inspector_show(webkit_web_view_get_inspector(web_));
    return true;
  }
  Result<void> print_in_window(PrintWindowOptions options) override;
  void clear_site_data(const std::string& origin, const std::string& host, std::function<void()> done) override;
  void clear_site_cache(const std::string& host, std::function<void()> done) override;

  // Prints the view's page: the print dialog, or straight to a PDF file in the folder
  // ZORVANE_PRINT_PDF_DIR names (tests). `ended` runs when the operation is over.
  static void run_print(WebKitWebView* web, std::function<void(const std::string&)> ended);
  // The navigation that became a download carried this gesture.
  bool last_navigation_gesture() const { return last_nav_gesture_; }
  TabViewEvents& events() { return events_; }
  CaptureStates capture_states() const override {
    if (!alive()) return {};
    return {to_capture(webkit_web_view_get_camera_capture_state(web_)),
            to_capture(webkit_web_view_get_microphone_capture_state(web_)),
            to_capture(webkit_web_view_get_display_capture_state(web_))};
  }
  bool stop_capture() override {
    if (!alive()) return false;
    webkit_web_view_set_camera_capture_state(web_, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    webkit_web_view_set_microphone_capture_state(web_, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    webkit_web_view_set_display_capture_state(web_, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    return true;
  }

 private:
  static CaptureState to_capture(WebKitMediaCaptureState s) {
    switch (s) {
      case WEBKIT_MEDIA_CAPTURE_STATE_ACTIVE: return CaptureState::Active;
      case WEBKIT_MEDIA_CAPTURE_STATE_MUTED: return CaptureState::Muted;
      default: return CaptureState::None;
    }
  }
  // Ends our hold on the engine's objects: no more events after this.
  void detach();
  // Keeps the view alive through a callback that may drop the owner's last reference.
  std::shared_ptr<DesktopTabView> hold() { return weak_from_this().lock(); }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_probe_ready(WebKitWebView* probe, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
  static void on_notify(GObject*, GParamSpec* spec, gpointer self);
  static gboolean on_fullscreen(WebKitWebView*, gpointer self, bool entering);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self, ScriptWorld world);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsive(GObject*, GParamSpec*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  static gboolean on_notification(WebKitWebView*, WebKitNotification* notification, gpointer self);
  static void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  void drop_menu();
  // After the page's process ended, the next process draws without the engine's GL path
  // until the view is sent elsewhere: without a GPU that path costs a new process a third
  // of a second before its first frame, and the crash page is the user's only sign that
  // anything happened. Pages the user goes on to get the GL path back (find steps on
  // large pages need it).
  void draw_plainly_until_next_load();
  void resume_drawing();
  std::optional<WebKitHardwareAccelerationPolicy> drawing_before_end_;

  TabViewHost* host_;
  std::shared_ptr<View> inner_;
  WebKitWebView* web_;
  WebKitUserContentManager* content_;
  TabViewOptions options_;
  TabViewEvents events_;
  std::string own_load_;
  // The program stepped back or forward, until that navigation is decided or starts.
  bool own_history_ = false;
  LoadStatus last_status_ = LoadStatus::Ok;
  std::string last_error_;
  int last_web_error_ = 0;
  // The engine's own error page after a failed load is no load of the owner's: its
  // address, until it starts, and whether its events are being passed over.
  std::string error_page_uri_;
  bool in_error_page_ = false;
  // The address of the load that failed last, until the next load starts.
  std::string failed_uri_;
  // The target of the last navigation let through: a load a page starts (a link, a script
  // setting the location) starts while the engine's address still names the old page.
  std::string next_load_uri_;
  std::vector<std::weak_ptr<DesktopPermission>> permissions_;
  bool last_nav_gesture_ = false;
  std::vector<GAction*> menu_actions_;  // the last context menu's items, held until the next
  // Find: the engine answers each search and step once, in order, and each count once, in
  // order, but names neither the term nor the request. Each request is queued with the round
  // (one term, until the next search or stop) it belongs to, so answers of an older round are
  // dropped rather than shown for the new term.
  static constexpr guint32 kFindFlags = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  struct FindAsk {
    std::uint64_t round;
    bool search;  // a new search, counted after its answer; else a step
  };
  std::uint64_t find_round_ = 0;
  std::string find_term_;
  std::deque<FindAsk> find_asked_;
  std::deque<std::uint64_t> find_counting_;
  void ask_find(bool search) {
    if (find_asked_.size() >= 64) find_asked_.pop_front();  // answers lost with a swapped process
    find_asked_.push_back({find_round_, search});
  }
  void on_find_answer(bool found);
  static constexpr guint kFindCountRestMs = 300;
  bool find_count_due_ = false;
  guint find_count_timer_ = 0;
  void arm_find_count();
  void cancel_find_count() {
    find_count_due_ = false;
    if (find_count_timer_) g_source_remove(find_count_timer_);
    find_count_timer_ = 0;
  }
 public:
  // The shell window this view fills on its own (sign-in popups); empty for tab views.
  std::string own_window_;
  // A popup's site strip above its page, drawn by us where no page can draw: the page has
  // no address field, so the strip and the window's title say whose page it is.
  GtkWidget* site_strip_ = nullptr;
  void show_site();
};

// Tab views by their engine view, for the engine's context-wide signals (downloads).
std::map<WebKitWebView*, std::weak_ptr<DesktopTabView>>& views_by_web();

}  // namespace zv::platform::gtk_detail
