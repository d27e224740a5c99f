// Tab views on WebKitGTK: engine contexts per profile, the page handlers of both script
// worlds, and the engine's signals turned into TabViewEvents.
#include "platform/gtk/gtk_tab_view.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <map>

#include "core/log.h"

namespace zv::platform::gtk_detail {
namespace {

// --- Engine contexts ---------------------------------------------------------------------

// Web profiles live for the run: their views come and go, their cookies and caches stay.
std::map<std::string, WebKitWebContext*>& web_contexts() {
  static std::map<std::string, WebKitWebContext*> contexts;
  return contexts;
}

// Private profiles are held only by their views (weakly here), so the ephemeral store goes
// with the last private view of the workspace and the next one starts empty.
std::map<std::string, GWeakRef*>& private_contexts() {
  static std::map<std::string, GWeakRef*> contexts;
  return contexts;
}

// A new reference to the web profile's context, made on first use (also before any view
// of the profile exists: the cookie store is reachable from the start).
WebKitWebContext* web_context(const WebProfile& p) {
  const std::string key = p.key + "\n" + p.data_dir + "\n" + p.cache_dir;
  auto& map = web_contexts();
  if (auto it = map.find(key); it != map.end()) return WEBKIT_WEB_CONTEXT(g_object_ref(it->second));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", p.data_dir.empty() ? nullptr : p.data_dir.c_str(), "base-cache-directory",
      p.cache_dir.empty() ? nullptr : p.cache_dir.c_str(), nullptr);
  if (!p.data_dir.empty()) {
    // Cookies stay in memory unless given a file; a workspace keeps its sign-ins.
    std::error_code ec;
    std::filesystem::create_directories(p.data_dir, ec);
    const std::string file = (std::filesystem::path(p.data_dir) / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The engine keeps the pages' favicons (in the profile), so the strip can show them
  // without asking any outside service.
  const std::string icons = p.data_dir.empty() ? std::string() : (std::filesystem::path(p.data_dir) / "favicons").string();
  webkit_web_context_set_favicon_database_directory(context, icons.empty() ? nullptr : icons.c_str());
  map.emplace(key, context);
  return WEBKIT_WEB_CONTEXT(g_object_ref(context));
}

WebKitCookieManager* cookie_manager_of(WebKitWebContext* context) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

// A new reference to the context for these options.
WebKitWebContext* context_for(TabViewHost& host, const TabViewOptions& o) {
  switch (o.kind) {
    case TabViewKind::BuiltIn:
      return WEBKIT_WEB_CONTEXT(g_object_ref(host.own_context()));
    case TabViewKind::Private: {
      auto& map = private_contexts();
      auto it = map.find(o.profile_key);
      if (it != map.end()) {
        if (gpointer live = g_weak_ref_get(it->second)) return WEBKIT_WEB_CONTEXT(live);
      } else {
        it = map.emplace(o.profile_key, new GWeakRef).first;
        g_weak_ref_init(it->second, nullptr);
      }
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
      WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
      g_weak_ref_set(it->second, context);
      return context;
    }
    case TabViewKind::Web:
      return web_context({o.profile_key, o.data_dir, o.cache_dir});
  }
  return nullptr;
}

// The last view built on each profile. A further view of the profile is the engine's
// "related" view of it: it starts in the running page process instead of a new one.
std::map<std::string, GWeakRef*>& last_views() {
  static std::map<std::string, GWeakRef*> views;
  return views;
}

std::string profile_of(const TabViewOptions& o) {
  return (o.kind == TabViewKind::Private ? "private\n" : "web\n") + o.profile_key + "\n" + o.data_dir;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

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
  DesktopTabView(std::shared_ptr<View> inner, WebKitWebView* web, WebKitUserContentManager* content,
                 TabViewOptions options, TabViewEvents events)
      : inner_(std::move(inner)),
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
    own_load_ = url;
    return inner_->load_url(url);
  }
  bool load_html(const std::string& html, const std::string& base_url) override {
    if (!alive()) return false;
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
  bool reload() override { return inner_->reload(); }
  bool go_back() override { return inner_->go_back(); }
  bool go_forward() override { return inner_->go_forward(); }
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
  bool find(const std::string& term) override {
    if (!alive()) return false;
    WebKitFindController* find = webkit_web_view_get_find_controller(web_);
    const guint32 flags = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    webkit_find_controller_count_matches(find, term.c_str(), flags, G_MAXUINT);
    webkit_find_controller_search(find, term.c_str(), flags, G_MAXUINT);
    return true;
  }
  bool find_next() override {
    if (!alive()) return false;
    webkit_find_controller_search_next(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool find_previous() override {
    if (!alive()) return false;
    webkit_find_controller_search_previous(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool find_stop() override {
    if (!alive()) return false;
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(web_));
    return true;
  }
  bool print() override {
    if (!alive()) return false;
    WebKitPrintOperation* op = webkit_print_operation_new(web_);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web_));
    webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_object_unref(op);
    return true;
  }
  bool load_alternate_html(const std::string& html, const std::string& url) override {
    if (!alive()) return false;
    own_load_ = url;
    webkit_web_view_load_alternate_html(web_, html.c_str(), url.c_str(), nullptr);
    return true;
  }
  bool terminate() override {
    if (!alive()) return false;
    webkit_web_view_terminate_web_process(web_);
    return true;
  }
  bool evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) override;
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

  std::shared_ptr<View> inner_;
  WebKitWebView* web_;
  WebKitUserContentManager* content_;
  TabViewOptions options_;
  TabViewEvents events_;
  std::string own_load_;
  LoadStatus last_status_ = LoadStatus::Ok;
  std::string last_error_;
  std::vector<std::weak_ptr<DesktopPermission>> permissions_;
};

void DesktopTabView::attach() {
  GObject* web = G_OBJECT(web_);
  g_signal_connect(web, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(web, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(web, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(web, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(web, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_failed), this);
  for (const char* name : {"notify::uri", "notify::title", "notify::zoom-level", "notify::is-playing-audio",
                           "notify::favicon", "notify::camera-capture-state", "notify::microphone-capture-state",
                           "notify::display-capture-state"})
    g_signal_connect(web, name, G_CALLBACK(&on_notify), this);
  g_signal_connect(web, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                     return on_fullscreen(v, self, true);
                   }),
                   this);
  g_signal_connect(web, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView* v, gpointer self) {
                     return on_fullscreen(v, self, false);
                   }),
                   this);
  // Connected before the engine's own handler runs, so shortcuts never reach the page.
  g_signal_connect(web, "key-press-event", G_CALLBACK(&on_key), this);
  g_signal_connect(web, "key-release-event", G_CALLBACK(&on_key), this);
  g_signal_connect(web, "button-press-event", G_CALLBACK(&on_button), this);
  g_signal_connect(web, "scroll-event", G_CALLBACK(&on_scroll), this);
  g_signal_connect(web, "print", G_CALLBACK(&on_print), this);
  g_signal_connect(web, "permission-request", G_CALLBACK(&on_permission), this);
  g_signal_connect(web, "destroy", G_CALLBACK(&on_destroy), this);

  WebKitFindController* find = webkit_web_view_get_find_controller(web_);
  g_signal_connect(find, "found-text", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer self) {
                     auto* v = static_cast<DesktopTabView*>(self);
                     if (auto keep = v->hold(); keep && v->events_.on_find)
                       v->events_.on_find({FindOutcome::Found, count});
                   }),
                   this);
  g_signal_connect(find, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer self) {
                     auto* v = static_cast<DesktopTabView*>(self);
                     if (auto keep = v->hold(); keep && v->events_.on_find)
                       v->events_.on_find({FindOutcome::NotFound, 0});
                   }),
                   this);
  g_signal_connect(find, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer self) {
                     auto* v = static_cast<DesktopTabView*>(self);
                     if (auto keep = v->hold(); keep && v->events_.on_find)
                       v->events_.on_find({FindOutcome::Counted, count});
                   }),
                   this);

  // Page handlers: none on built-in pages, which speak through the bridge.
  if (options_.kind != TabViewKind::BuiltIn) {
    const std::string page(kPageHandlerName);
    const std::string isolated(kIsolatedHandlerName);
    const std::string world(kIsolatedWorldName);
    webkit_user_content_manager_register_script_message_handler(content_, page.c_str());
    webkit_user_content_manager_register_script_message_handler_in_world(content_, isolated.c_str(), world.c_str());
    g_signal_connect(content_, ("script-message-received::" + page).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer self) {
                       on_message(m, r, self, ScriptWorld::Page);
                     }),
                     this);
    g_signal_connect(content_, ("script-message-received::" + isolated).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer self) {
                       on_message(m, r, self, ScriptWorld::Isolated);
                     }),
                     this);
  }
}

void DesktopTabView::detach() {
  if (!web_) return;
  for (auto& weak : permissions_)
    if (auto p = weak.lock()) p->deny();
  permissions_.clear();
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(web_), this);
  g_signal_handlers_disconnect_by_data(web_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
  g_object_unref(web_);
  content_ = nullptr;
  web_ = nullptr;
}

void DesktopTabView::on_destroy(GtkWidget*, gpointer self) { static_cast<DesktopTabView*>(self)->detach(); }

gboolean DesktopTabView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      NavigationRequest request{uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action)),
                                static_cast<bool>(webkit_navigation_action_is_redirect(action)), false};
      if (!v->own_load_.empty() && request.url == v->own_load_ && !request.redirect) {
        request.own_load = true;
        v->own_load_.clear();
      }
      // Built-in pages stay on the program's scheme whatever their owner says.
      bool cancel = v->options_.kind == TabViewKind::BuiltIn && !request.url.starts_with(std::string(kAppOrigin) + "/");
      if (!cancel && v->events_.on_navigation)
        cancel = v->events_.on_navigation(request) == NavigationDecision::Cancel;
      if (cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link with a target: the engine opens no window; the owner decides.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      NewWindowRequest request{uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
      webkit_policy_decision_ignore(decision);
      if (v->options_.kind != TabViewKind::BuiltIn && v->events_.on_new_window) v->events_.on_new_window(request);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      const char* mime = webkit_uri_response_get_mime_type(response);
      if (v->events_.on_response)
        v->events_.on_response({uri ? uri : "", mime ? mime : "",
                                static_cast<int>(webkit_uri_response_get_status_code(response))});
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// window.open: the engine wants a view to put the new page in. A related view that never
// shows lets the engine read the page's requested size; the owner then decides, and the
// stand-in goes away.
GtkWidget* DesktopTabView::on_create(WebKitWebView* web, WebKitNavigationAction* action, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || v->options_.kind == TabViewKind::BuiltIn || !v->events_.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  struct Pending {
    std::weak_ptr<DesktopTabView> owner;
    NewWindowRequest request;
  };
  auto* pending = new Pending{keep, {uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))}};
  auto* probe = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_related_view(web)));
  g_signal_connect_data(
      probe, "ready-to-show", G_CALLBACK(+[](WebKitWebView* probe, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(probe), &geometry);
        p->request.has_size = geometry.width > 0 || geometry.height > 0;
        p->request.width = geometry.width;
        p->request.height = geometry.height;
        NewWindowRequest request = p->request;
        auto owner = p->owner.lock();
        g_signal_handlers_disconnect_by_data(probe, data);
        // Gone before it loads anything; never inside the engine's own callback.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer w) -> gboolean {
              gtk_widget_destroy(GTK_WIDGET(w));
              return G_SOURCE_REMOVE;
            },
            probe, g_object_unref);
        if (owner && owner->alive() && owner->events_.on_new_window) owner->events_.on_new_window(request);
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  return GTK_WIDGET(probe);
}

void DesktopTabView::on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep) return;
  const char* uri = webkit_web_view_get_uri(web);
  LoadEvent e{LoadPhase::Started, uri ? uri : ""};
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      v->last_status_ = LoadStatus::Ok;
      v->last_error_.clear();
      break;
    case WEBKIT_LOAD_COMMITTED:
      e.phase = LoadPhase::Committed;
      break;
    case WEBKIT_LOAD_FINISHED:
      e.phase = LoadPhase::Finished;
      e.status = v->last_status_;
      e.error = v->last_error_;
      break;
    default:
      return;
  }
  if (v->events_.on_load) v->events_.on_load(e);
}

gboolean DesktopTabView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  const bool cancelled =
      error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                (error->domain == WEBKIT_POLICY_ERROR &&
                 error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  v->last_status_ = cancelled ? LoadStatus::Cancelled : LoadStatus::Failed;
  v->last_error_ = error ? error->message : "";
  return FALSE;
}

gboolean DesktopTabView::on_tls_failed(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                       gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  v->last_status_ = LoadStatus::TlsError;
  v->last_error_ = "the site's certificate is not trusted";
  return FALSE;
}

// The engine's favicon surface as PNG bytes; empty when there is none or it cannot be written.
std::string favicon_png(cairo_surface_t* surface) {
  std::string out;
  if (!surface) return out;
  auto write = +[](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface, write, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

void DesktopTabView::on_notify(GObject*, GParamSpec* spec, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->web_) return;
  const std::string_view name = spec->name;
  const auto& ev = v->events_;
  if (name == "uri") {
    const char* uri = webkit_web_view_get_uri(v->web_);
    if (ev.on_uri) ev.on_uri(uri ? uri : "");
  } else if (name == "title") {
    const char* title = webkit_web_view_get_title(v->web_);
    if (ev.on_title) ev.on_title(title ? title : "");
  } else if (name == "zoom-level") {
    if (ev.on_zoom) ev.on_zoom(webkit_web_view_get_zoom_level(v->web_));
  } else if (name == "is-playing-audio") {
    if (ev.on_audio) ev.on_audio(webkit_web_view_is_playing_audio(v->web_));
  } else if (name == "favicon") {
    if (ev.on_favicon) ev.on_favicon(favicon_png(webkit_web_view_get_favicon(v->web_)));
  } else if (name.ends_with("-capture-state")) {
    if (ev.on_capture) ev.on_capture(v->capture_states());
  }
}

gboolean DesktopTabView::on_fullscreen(WebKitWebView*, gpointer self, bool entering) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (auto keep = v->hold(); keep && v->events_.on_fullscreen) v->events_.on_fullscreen(entering);
  return FALSE;  // the page's element fills the view; the window follows through the owner
}

gboolean DesktopTabView::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep) return FALSE;
  const bool release = event->type == GDK_KEY_RELEASE;
  if (!release && v->events_.on_user_input) v->events_.on_user_input(false);
  if (!v->events_.on_key) return FALSE;
  KeyPress key{event->keyval, (event->state & GDK_CONTROL_MASK) != 0, (event->state & GDK_SHIFT_MASK) != 0,
               (event->state & GDK_MOD1_MASK) != 0, release};
  return v->events_.on_key(key) ? TRUE : FALSE;
}

gboolean DesktopTabView::on_button(GtkWidget*, GdkEventButton*, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (auto keep = v->hold(); keep && v->events_.on_user_input) v->events_.on_user_input(true);
  return FALSE;
}

gboolean DesktopTabView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  // The engine zooms nothing by itself: Ctrl+wheel is ours, and built-in pages never zoom.
  if (!v->options_.zoom_step || !v->web_) return TRUE;
  bool in = false;
  if (event->direction == GDK_SCROLL_UP) {
    in = true;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    if (event->delta_y == 0) return TRUE;
    in = event->delta_y < 0;
  } else if (event->direction != GDK_SCROLL_DOWN) {
    return TRUE;
  }
  webkit_web_view_set_zoom_level(v->web_, v->options_.zoom_step(webkit_web_view_get_zoom_level(v->web_), in));
  return TRUE;
}

gboolean DesktopTabView::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (auto keep = v->hold(); keep && v->events_.on_print) v->events_.on_print();
  return TRUE;  // never the engine's own dialog
}

gboolean DesktopTabView::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  auto wrapped = std::make_shared<DesktopPermission>(request);
  if (!keep || !v->events_.on_permission) return TRUE;  // dropped at once: denied
  std::erase_if(v->permissions_, [](const auto& w) { return w.expired(); });
  v->permissions_.push_back(wrapped);
  v->events_.on_permission(std::move(wrapped));
  return TRUE;
}

void DesktopTabView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self,
                                ScriptWorld world) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->alive() || !v->events_.on_page_message) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::optional<std::string> text;
  if (value && jsc_value_is_string(value)) {
    if (char* s = jsc_value_to_string(value)) {
      text = s;
      g_free(s);
    }
  }
  v->events_.on_page_message(world, std::move(text));
}

struct IsolatedCallback {
  std::weak_ptr<DesktopTabView> view;
  std::function<void(Result<Json>)> done;
};

bool DesktopTabView::evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!alive()) return false;
  GAsyncReadyCallback finished = nullptr;
  IsolatedCallback* data = nullptr;
  if (done) {
    data = new IsolatedCallback{weak_from_this(), std::move(done)};
    finished = [](GObject* source, GAsyncResult* result, gpointer user) {
      std::unique_ptr<IsolatedCallback> cb(static_cast<IsolatedCallback*>(user));
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
      Result<Json> out = Json(nullptr);
      if (!value) {
        out = fail(error ? error->message : "the script failed");
        if (error) g_error_free(error);
      } else {
        if (char* text = jsc_value_to_json(value, 0)) {
          Json parsed = Json::parse(text, nullptr, false);
          if (!parsed.is_discarded()) out = std::move(parsed);
          g_free(text);
        }
        g_object_unref(value);
      }
      if (cb->view.lock()) cb->done(std::move(out));
    };
  }
  const std::string world(kIsolatedWorldName);
  webkit_web_view_evaluate_javascript(web_, script.data(), static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                      nullptr, finished, data);
  return true;
}

}  // namespace

Result<std::shared_ptr<TabView>> create_desktop_tab_view(TabViewHost& host, std::string_view window_label,
                                                         const TabViewOptions& o, TabViewEvents events) {
  if (o.kind != TabViewKind::BuiltIn && o.profile_key.empty()) return fail("a tab view needs its profile");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : o.page_scripts) add_script(content, script, nullptr);
  const std::string world(kIsolatedWorldName);
  for (const auto& script : o.isolated_scripts) add_script(content, script, world.c_str());

  WebKitWebContext* context = context_for(host, o);
  WebKitWebView* related = nullptr;
  GWeakRef* last = nullptr;
  if (o.kind != TabViewKind::BuiltIn) {
    auto& views = last_views();
    auto it = views.find(profile_of(o));
    if (it == views.end()) {
      it = views.emplace(profile_of(o), new GWeakRef).first;
      g_weak_ref_init(it->second, nullptr);
    }
    last = it->second;
    if (gpointer live = g_weak_ref_get(last)) {
      related = WEBKIT_WEB_VIEW(live);
      if (webkit_web_view_get_context(related) != context) {
        g_object_unref(related);
        related = nullptr;
      }
    }
  }
  auto* web = WEBKIT_WEB_VIEW(g_object_ref_sink(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                             "is-muted", o.muted, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                             "is-muted", o.muted, nullptr)));
  if (related) g_object_unref(related);
  if (last) g_weak_ref_set(last, web);
  g_object_unref(context);  // the view holds it; a private profile lives as long as its views
  const GdkRGBA background{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0,
                           o.background.a / 255.0};
  webkit_web_view_set_background_color(web, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(web);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (o.kind != TabViewKind::BuiltIn) {
    // Camera, microphone and screen reach pages only through the permission prompts.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Tests on machines without devices: the engine's stand-in camera and microphone.
    if (g_getenv("ZV_MOCK_CAPTURE_DEVICES")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  // Sound needs a gesture: the engine's autoplay default stays.

  ViewOptions vo;
  vo.label = o.label;
  vo.bounds = o.bounds;
  vo.visible = o.visible;
  vo.bridge = o.kind == TabViewKind::BuiltIn;
  auto inner = host.adopt_view(window_label, vo, web, content);
  if (!inner) {
    g_object_unref(web);
    g_object_unref(content);
    return fail(inner.error().message);
  }
  auto tab = std::make_shared<DesktopTabView>(*inner, web, content, o, std::move(events));
  g_object_unref(web);
  g_object_unref(content);
  tab->attach();
  if (!o.url.empty()) tab->load_url(o.url);
  return std::shared_ptr<TabView>(tab);
}

void read_profile_session_cookies(const WebProfile& profile,
                                  std::function<void(Result<std::vector<SessionCookie>>)> done) {
  WebKitWebContext* context = web_context(profile);
  auto* box = new std::function<void(Result<std::vector<SessionCookie>>)>(std::move(done));
  webkit_cookie_manager_get_all_cookies(
      cookie_manager_of(context), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<std::function<void(Result<std::vector<SessionCookie>>)>> cb(
            static_cast<std::function<void(Result<std::vector<SessionCookie>>)>*>(user));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          Result<std::vector<SessionCookie>> out = fail("{}", error->message);
          g_error_free(error);
          if (*cb) (*cb)(std::move(out));
          return;
        }
        std::vector<SessionCookie> out;
        for (GList* it = list; it; it = it->next) {
          auto* c = static_cast<SoupCookie*>(it->data);
          if (soup_cookie_get_expires(c)) continue;  // the engine keeps those itself
          const char* name = soup_cookie_get_name(c);
          const char* value = soup_cookie_get_value(c);
          const char* domain = soup_cookie_get_domain(c);
          const char* path = soup_cookie_get_path(c);
          if (!name || !value || !domain || !path) continue;
          out.push_back({name, value, domain, path, static_cast<bool>(soup_cookie_get_secure(c)),
                         static_cast<bool>(soup_cookie_get_http_only(c)),
                         static_cast<int>(soup_cookie_get_same_site_policy(c))});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*cb) (*cb)(std::move(out));
      },
      box);
  g_object_unref(context);  // the map keeps the profile's context for the run
}

void add_profile_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                                 std::function<void(int)> done) {
  struct Batch {
    int left = 0;
    int added = 0;
    std::function<void(int)> done;
  };
  auto* batch = new Batch{static_cast<int>(cookies.size()), 0, std::move(done)};
  if (cookies.empty()) {
    if (batch->done) batch->done(0);
    delete batch;
    return;
  }
  WebKitWebContext* context = web_context(profile);
  WebKitCookieManager* manager = cookie_manager_of(context);
  for (const auto& rec : cookies) {
    // No max-age: the engine keeps it as a session cookie.
    SoupCookie* c = soup_cookie_new(rec.name.c_str(), rec.value.c_str(), rec.domain.c_str(), rec.path.c_str(), -1);
    soup_cookie_set_secure(c, rec.secure);
    soup_cookie_set_http_only(c, rec.http_only);
    soup_cookie_set_same_site_policy(c, rec.same_site == 2   ? SOUP_SAME_SITE_POLICY_STRICT
                                        : rec.same_site == 1 ? SOUP_SAME_SITE_POLICY_LAX
                                                             : SOUP_SAME_SITE_POLICY_NONE);
    webkit_cookie_manager_add_cookie(
        manager, c, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          auto* b = static_cast<Batch*>(user);
          if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr)) ++b->added;
          if (--b->left > 0) return;
          if (b->done) b->done(b->added);
          delete b;
        },
        batch);
    soup_cookie_free(c);
  }
  g_object_unref(context);
}

}  // namespace zv::platform::gtk_detail
