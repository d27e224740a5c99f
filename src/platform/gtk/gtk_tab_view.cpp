// Tab views on WebKitGTK: the page handlers of both script worlds, and the engine's signals
// turned into TabViewEvents.
#include "platform/gtk/gtk_tab_view.h"

#include <gtk/gtk.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "core/bidi.h"
#include "platform/gtk/gtk_tab_view_internal.h"

namespace zv::platform::gtk_detail {
namespace {

// The engine has no signal for the document's DOMContentLoaded: a script of our own, in the
// top frame's isolated world (which no page can reach), posts this text when it fires.
constexpr std::string_view kDocumentLoadedMessage = "{\"t\":\"zv.document-loaded\"}";

// Puts one script into the top frame at document start. Depending on readyState it posts at once
// or waits for DOMContentLoaded, and on_message turns the post into a DocumentLoaded event. The
// script's try/catch swallows the error raised when the handler is not registered in that world.
void add_document_loaded_script(WebKitUserContentManager* content, const char* world) {
  // Dumping the message through Json yields a quoted and escaped JavaScript string literal, so
  // postMessage gets a string and not an object. That matters because on_message compares string
  // values only and requires the text to match exactly.
  const std::string source =
      "(function(){var p=function(){try{window.webkit.messageHandlers." + std::string(kIsolatedHandlerName) +
      ".postMessage(" + Json(std::string(kDocumentLoadedMessage)).dump() +
      ")}catch(e){}};if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',p,{once:true});"
      "else p();})();";
  WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                              nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference to the script, so the one from the constructor is
  // dropped here.
  webkit_user_script_unref(script);
}

}  // namespace

// Adds a script to all frames at document start, before the page's own scripts run. A null world
// means the page's own script world, where the page sees what the script changes; a named world
// keeps the script's globals apart. The two null lists mean there is no allow or block list of
// addresses.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

namespace {

// "host" or "host:port" of an address; the address itself when it has no host.
std::string site_of(const char* uri) {
  // A view without an address gives an empty site, which show_site replaces with the program's
  // name.
  if (!uri || !*uri) return "";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // The whole address is the fallback, both when parsing fails and when there is no host, as with
  // about:blank.
  std::string out = uri;
  if (parsed) {
    if (const char* host = g_uri_get_host(parsed); host && *host) {
      out = host;
      // The port is -1 when the address names none, so host example.org with port 8443 gives
      // "example.org:8443", and without a port just "example.org".
      if (g_uri_get_port(parsed) > 0) out += ":" + std::to_string(g_uri_get_port(parsed));
    }
    g_uri_unref(parsed);
  }
  return out;
}

}  // namespace

// Refreshes the window title and the site strip of a popup. Views without a window of their own
// have an empty own_window_ and return at once. on_probe_ready calls this once after setup, and
// on_notify again on each change of address or title.
void DesktopTabView::show_site() {
  if (!web_ || own_window_.empty()) return;
  const std::string site = site_of(webkit_web_view_get_uri(web_));
  const char* page_title = webkit_web_view_get_title(web_);
  // site_strip_ may be null: the popup's window may have had no overlay to carry it, or the label
  // has been destroyed and the weak pointer set in on_probe_ready has cleared the field.
  if (site_strip_) gtk_label_set_text(GTK_LABEL(site_strip_), plain_name(site).c_str());
  // The site leads the title; the page's own title only follows it.
  std::string caption = site.empty() ? std::string("Zorvane") : site;
  // With site example.org and page title Home the caption becomes "example.org - Home"; an empty
  // title adds nothing, not even the dash.
  if (page_title && *page_title) caption += " - " + std::string(page_title);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web_));
  if (GTK_IS_WINDOW(top)) gtk_window_set_title(GTK_WINDOW(top), plain_name(caption).c_str());
}

// Tab views by their engine view, for the engine's context-wide signals (downloads).
std::map<WebKitWebView*, std::weak_ptr<DesktopTabView>>& views_by_web() {
  // Created on first use and shared by all views. The entries are weak, so being listed here keeps
  // no view alive and a lookup has to lock the pointer first. attach adds the entry and detach
  // takes it out.
  static std::map<WebKitWebView*, std::weak_ptr<DesktopTabView>> map;
  return map;
}

// Connects the engine's signals to this object. It has to run after the object is owned by a
// shared_ptr, because weak_from_this() is empty inside the constructor; both creators call
// make_shared first and attach afterwards. The signals carry a raw this pointer, which is why
// detach disconnects by that same pointer.
void DesktopTabView::attach() {
  GObject* web = G_OBJECT(web_);
  g_signal_connect(web, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(web, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(web, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(web, "load-failed", G_CALLBACK(&on_load_failed), this);
  g_signal_connect(web, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_failed), this);
  // These property changes share one handler, which branches on the property's name. A name added
  // to this list has no effect until on_notify has a branch for it; the three capture states are
  // matched there by their common suffix.
  for (const char* name : {"notify::uri", "notify::title", "notify::zoom-level", "notify::is-playing-audio",
                           "notify::favicon", "notify::camera-capture-state", "notify::microphone-capture-state",
                           "notify::display-capture-state"})
    g_signal_connect(web, name, G_CALLBACK(&on_notify), this);
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs for its cast. The two fullscreen adapters differ just in the flag they add.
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
  // Press and release share on_key, which tells them apart by the event's type.
  g_signal_connect(web, "key-release-event", G_CALLBACK(&on_key), this);
  g_signal_connect(web, "button-press-event", G_CALLBACK(&on_button), this);
  g_signal_connect(web, "scroll-event", G_CALLBACK(&on_scroll), this);
  g_signal_connect(web, "print", G_CALLBACK(&on_print), this);
  g_signal_connect(web, "permission-request", G_CALLBACK(&on_permission), this);
  // The widget can be destroyed from outside, for example together with its window. on_destroy
  // then runs detach, so no handler is left pointing at this object.
  g_signal_connect(web, "destroy", G_CALLBACK(&on_destroy), this);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(&on_terminated), this);
  g_signal_connect(web, "notify::is-web-process-responsive", G_CALLBACK(&on_responsive), this);
  g_signal_connect(web, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(web, "show-notification", G_CALLBACK(&on_notification), this);
  g_signal_connect(web, "resource-load-started", G_CALLBACK(&on_resource), this);
  g_signal_connect(web, "close", G_CALLBACK(&on_close), this);
  // The map is keyed by the raw engine pointer, so the entry must go before web_ is released; a
  // later view could otherwise be created at the same address.
  views_by_web()[web_] = weak_from_this();

  // The count of "found-text" is no total here: a search limited to one match says "more
  // than one", a step says 1. Totals come from "counted-matches" only.
  WebKitFindController* find = webkit_web_view_get_find_controller(web_);
  g_signal_connect(find, "found-text", G_CALLBACK(+[](WebKitFindController*, guint, gpointer self) {
                     static_cast<DesktopTabView*>(self)->on_find_answer(true);
                   }),
                   this);
  g_signal_connect(find, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer self) {
                     static_cast<DesktopTabView*>(self)->on_find_answer(false);
                   }),
                   this);
  g_signal_connect(find, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer self) {
                     auto* v = static_cast<DesktopTabView*>(self);
                     auto keep = v->hold();
                     if (!keep) return;
                     // The current round is the fallback when an answer arrives with no request
                     // noted for it.
                     std::uint64_t round = v->find_round_;
                     if (!v->find_counting_.empty()) {
                       // Answers are matched to requests in order: arm_find_count pushed the round
                       // when it asked, so the front entry belongs to this answer. If round 4 was
                       // asked and find_round_ has since become 5, the entry 4 is taken off and
                       // the count is dropped as stale.
                       round = v->find_counting_.front();
                       v->find_counting_.pop_front();
                     }
                     if (round == v->find_round_ && v->events_.on_find) v->events_.on_find({FindOutcome::Counted, count});
                   }),
                   this);

  // The page handler: none on built-in pages, which speak through the bridge. It lives in
  // the isolated world of our own scripts only: the engine gives each world its own
  // handlers, so nothing a page or its frames run can post to it.
  if (options_.kind != TabViewKind::BuiltIn) {
    const std::string isolated(kIsolatedHandlerName);
    const std::string world(kIsolatedWorldName);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, isolated.c_str(), world.c_str());
    // The signal's detail is the handler's name, so messages posted to other handlers do not
    // arrive here. This one is connected on content_ and not on web_, hence the separate
    // disconnect for content_ in detach.
    g_signal_connect(content_, ("script-message-received::" + isolated).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer self) {
                       on_message(m, r, self, ScriptWorld::Isolated);
                     }),
                     this);
  }
}

// Takes this object off the engine view and releases it. The order matters: timers and weak
// pointers first, then the answers still owed, then the signal handlers, and last the references.
// A second call stops at the web_ check, so on_closed is scheduled once.
void DesktopTabView::detach() {
  // The count timer carries a raw this pointer, so it must be stopped before this object can go
  // away.
  cancel_find_count();
  // The label holds the address of the site_strip_ field. Without this removal, a label that
  // outlives this object would write null into freed memory when it is destroyed.
  if (site_strip_) g_object_remove_weak_pointer(G_OBJECT(site_strip_), reinterpret_cast<gpointer*>(&site_strip_));
  site_strip_ = nullptr;
  if (!web_) return;
  drop_menu();
  if (auto it = views_by_web().find(web_); it != views_by_web().end() && it->second.lock().get() == this)
    views_by_web().erase(it);
  // Permission requests that somebody still holds are answered with a denial while the engine view
  // exists. The list is weak, so requests already let go are skipped.
  for (auto& weak : permissions_)
    if (auto p = weak.lock()) p->deny();
  permissions_.clear();
  // The find controller is reached through web_, so its handlers go while that pointer is still
  // set. All three emitters can outlive this object through references held elsewhere, and a
  // handler left behind would run on a dead pointer.
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(web_), this);
  g_signal_handlers_disconnect_by_data(web_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
  g_object_unref(web_);
  // Null pointers mark the view as closed: handlers and methods that test web_ stop there, also
  // when a callback has closed the view in the middle of their work.
  content_ = nullptr;
  web_ = nullptr;
  if (events_.on_closed) {
    // From a later turn: the owner may let go of this view from there.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer f) -> gboolean {
          (*static_cast<std::function<void()>*>(f))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(events_.on_closed)),
        +[](gpointer f) { delete static_cast<std::function<void()>*>(f); });
    // A moved-from std::function may still hold something, so the field is cleared explicitly. The
    // heap copy is deleted by the idle source's destroy notify after its single run.
    events_.on_closed = nullptr;
  }
}

// For a popup, on_close destroys the window, that destroys the engine view, and this leads to
// detach and, one turn later, to on_closed.
void DesktopTabView::on_destroy(GtkWidget*, gpointer self) { static_cast<DesktopTabView*>(self)->detach(); }

// Answers the engine's three kinds of policy question. TRUE means the decision was settled here;
// FALSE leaves it to the engine's default. Each path that returns TRUE has called ignore or
// download on the decision first.
gboolean DesktopTabView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  // keep is a strong reference for the length of the handler. The owner's callbacks may drop their
  // last reference to this view, and the lines after the callback still read its fields. The other
  // handlers do the same.
  auto keep = v->hold();
  if (!keep) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      NavigationRequest request{uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action)),
                                static_cast<bool>(webkit_navigation_action_is_redirect(action)), false};
      // A redirect continues the navigation before it, so it leaves the gesture flag of that
      // navigation in place.
      if (!request.redirect) v->last_nav_gesture_ = request.user_gesture;
      // own_load_ is a one-time mark for a load the program asked for itself. It is used up by the
      // first matching request that is not a redirect, so a later click on a link to the same
      // address counts as the page's own.
      if (!v->own_load_.empty() && request.url == v->own_load_ && !request.redirect) {
        request.own_load = true;
        v->own_load_.clear();
      }
      // Works like own_load_, but matches on the navigation type, since a history step does not
      // have to know its address. on_load_changed clears the mark too when a load starts.
      if (v->own_history_ && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
        request.own_history = true;
        v->own_history_ = false;
      }
      // Built-in pages stay on the program's scheme whatever their owner says; a document
      // the page made itself (a PDF shown in a frame) is a blob of that scheme.
      const bool own = request.url.starts_with(std::string(kAppOrigin) + "/") ||
                       request.url.starts_with("blob:" + std::string(kAppOrigin) + "/");
      // The prefixes tested above end in a slash, so an origin that merely begins with the same
      // text does not pass. When a built-in page is refused here, the owner is not asked at all.
      bool cancel = v->options_.kind == TabViewKind::BuiltIn && !own;
      if (!cancel && v->events_.on_navigation)
        cancel = v->events_.on_navigation(request) == NavigationDecision::Cancel;
      if (cancel) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Kept for the next WEBKIT_LOAD_STARTED, where on_load_changed reports it in place of the
      // view's address. A redirect does not replace it, so the event names the address first asked
      // for.
      if (!request.redirect) v->next_load_uri_ = request.url;
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // A link with a target: the engine opens no window; the owner decides.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      NewWindowRequest request{uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
      // The decision is settled before the owner is called, so it is answered even if that call
      // closes the view. For built-in pages the request ends here and nobody is told.
      webkit_policy_decision_ignore(decision);
      if (v->options_.kind != TabViewKind::BuiltIn && v->events_.on_new_window) v->events_.on_new_window(request);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Responses for frames and for subresources keep the engine's default; the owner hears only
      // about the top document.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      const char* mime = webkit_uri_response_get_mime_type(response);
      const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
      // The engine's own choice drops a type it cannot show without a word: such a file,
      // like an attachment, goes the way of every download instead.
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
      // The header object can be null, for instance for a response that did not come over HTTP. A
      // missing header is passed on as empty text.
      const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
      const bool download =
          v->options_.kind != TabViewKind::BuiltIn &&
          response_is_download(status, webkit_response_policy_decision_is_mime_type_supported(response_decision),
                               disposition ? disposition : "");
      // The owner is told the verdict along with the response, before the engine acts on it.
      if (v->events_.on_response) v->events_.on_response({uri ? uri : "", mime ? mime : "", status, download});
      // The callback may have closed the view, so alive() is asked again before the response
      // becomes a download.
      if (!download || !v->alive()) return FALSE;
      // Turning the response into a download interrupts the page load. on_load_failed sees that as
      // a policy error and files it under Cancelled, not Failed.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Centres a popup on its opener and pushes it inside the work area. With an opener at 100,100 of
// 800x600, a work area of 1920x1040 at 0,0 and an asked size of 400x300, the result is 300,250
// with 400x300. An asked width of 3000 is cut to 1920, and the computed x of -460 is raised to 0.
Rect popup_frame(const Rect& opener, Size size, const Rect& work_area) {
  // At least one pixel remains each way, whatever the page asked for: zero and negative sizes
  // become 1.
  const int w = std::max(1, std::min(size.width, work_area.width));
  const int h = std::max(1, std::min(size.height, work_area.height));
  const auto inside = [](int start, int length, int lo, int span) {
    // The far edge is applied first and the near edge last, so the near edge wins if the two
    // conflict, as with an empty work area.
    return std::max(lo, std::min(start, lo + span - length));
  };
  return {inside(opener.x + (opener.width - w) / 2, w, work_area.x, work_area.width),
          inside(opener.y + (opener.height - h) / 2, h, work_area.y, work_area.height), w, h};
}

namespace {

// Where the window of a page opened from `web` goes, `size` asked.
Rect popup_frame_for(WebKitWebView* web, Size size) {
  // Finds the monitor in steps: the one showing the opener's window, else the primary one, else
  // the first. An opener that is gone or not yet realized has no native window and takes the
  // second step.
  GtkWidget* top = web ? gtk_widget_get_toplevel(GTK_WIDGET(web)) : nullptr;
  GdkWindow* native = top && GTK_IS_WINDOW(top) ? gtk_widget_get_window(top) : nullptr;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                               : (display ? gdk_display_get_primary_monitor(display) : nullptr);
  // A display may have no primary monitor, in which case the call above returns null.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  // Without a monitor the area is just the asked size at 0,0, and popup_frame then returns a
  // positive size unchanged at that place.
  GdkRectangle area{0, 0, size.width, size.height};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  // With no opener window to centre on, the popup is centred in the work area.
  Rect opener{area.x, area.y, area.width, area.height};
  if (native) {
    GdkRectangle frame{};
    // The frame extents include the window manager's decorations, so the popup is centred on what
    // the user sees of the opener.
    gdk_window_get_frame_extents(native, &frame);
    opener = {frame.x, frame.y, frame.width, frame.height};
  }
  return popup_frame(opener, size, {area.x, area.y, area.width, area.height});
}

// Carries a window.open request from on_create to on_probe_ready as the signal's data. The owner
// is weak, so a waiting popup does not keep its opener alive; content is an owned reference, given
// up when the signal's closure is freed.
struct PendingPopup {
  std::weak_ptr<DesktopTabView> owner;
  NewWindowRequest request;
  WebKitUserContentManager* content;
};

}  // namespace

// Second half of window.open, once the engine has read the requested window features. It works out
// the size, offers the probe view to the owner through request.open_popup, and lets the probe go
// if nobody took it. open_popup is valid only during the on_new_window call: it refers to a local
// variable and uses references that are released when this function ends.
void DesktopTabView::on_probe_ready(WebKitWebView* probe, gpointer data) {

        auto* p = static_cast<PendingPopup*>(data);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(probe), &geometry);
        auto owner = p->owner.lock();
        // Without a size in the page's request the engine reports the opener's window size.
        int opener_w = -1, opener_h = -1;
        // If the opener is gone, both sizes stay at -1 and match no real geometry.
        if (owner && owner->web_) {
          GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(owner->web_));
          if (GTK_IS_WINDOW(top)) gtk_window_get_size(GTK_WINDOW(top), &opener_w, &opener_h);
        }
        // With an opener of 1200x800, a reported 1200x800 counts as no size and is passed on as
        // 0x0, while 500x400 is passed on as asked. A page that asks for exactly its opener's size
        // is therefore treated as having asked for none.
        p->request.has_size = (geometry.width > 0 || geometry.height > 0) &&
                              !(geometry.width == opener_w && geometry.height == opener_h);
        p->request.width = p->request.has_size ? geometry.width : 0;
        p->request.height = p->request.has_size ? geometry.height : 0;
        // The request is copied out and content gets a reference of its own, because p counts as
        // gone after the disconnect below, and its closure gives up the reference p held.
        NewWindowRequest request = p->request;
        WebKitUserContentManager* content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(p->content));
        g_signal_handlers_disconnect_by_data(probe, data);  // frees `p`
        bool adopted = false;
        if (owner && owner->alive()) {
          // Host, options and engine pointer are copied for the lambda, so it does not reach
          // through owner. The local owner reference keeps the opener alive until this function
          // returns.
          TabViewHost* host = owner->host_;
          TabViewOptions base = owner->options_;
          WebKitWebView* owner_web = owner->web_;
          request.open_popup = [probe, content, host, base, owner_web, &adopted](const PopupOptions& o,
                                                                                  TabViewEvents events)
              -> Result<std::shared_ptr<TabView>> {
            // adopted is set at the very end of a successful call, so a second popup from the same
            // request is refused, while a call that failed earlier does not count as one.
            if (adopted) return fail("the popup is already open");
            // The counter runs for the whole process and is raised before use, so window labels
            // are popup_1, popup_2 and so on, without repeats.
            static int seq = 0;
            constexpr int kStrip = 28;
            WindowOptions wo;
            wo.label = "popup_" + std::to_string(++seq);
            wo.title = "Zorvane";
            // Never partly off the screen, whatever size or place the page asked for.
            const Rect frame = popup_frame_for(owner_web, {o.width, o.height + kStrip});
            wo.size = {frame.width, frame.height};
            wo.position = Point{frame.x, frame.y};
            if (auto opened = host->open_plain_window(wo); !opened) return fail(opened.error().message);
            ViewOptions vo;
            vo.label = o.label.empty() ? wo.label + "_view" : o.label;
            // The page's area begins below the strip. A page asking for 400x300 gets a window of
            // 400x328 and a view of 400x300 at y 28; if the window was cut to fit the screen, the
            // page loses the height, down to one pixel.
            vo.bounds = {0, kStrip, frame.width, std::max(1, frame.height - kStrip)};
            vo.visible = true;
            auto inner = host->adopt_view(wo.label, vo, probe, content);
            if (!inner) return fail(inner.error().message);
            // The popup takes over its opener's options, with a label of its own. The address is
            // emptied because the engine itself loads what window.open named.
            TabViewOptions to = base;
            to.label = vo.label;
            to.url.clear();
            auto tab = std::make_shared<DesktopTabView>(host, *inner, probe, content, to, std::move(events));
            // Must be set before show_site, which does nothing while this is empty. on_close also
            // reads it to tell a popup, which its page may close, from a tab.
            tab->own_window_ = wo.label;
            GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(probe));
            GtkWidget* overlay = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
            // The strip needs an overlay as the window's child. With any other layout the site is
            // shown in the window title alone.
            if (GTK_IS_OVERLAY(overlay)) {
              GtkWidget* strip = gtk_label_new("");
              gtk_widget_set_name(strip, "zv-site-strip");
              gtk_label_set_xalign(GTK_LABEL(strip), 0);
              gtk_label_set_ellipsize(GTK_LABEL(strip), PANGO_ELLIPSIZE_MIDDLE);
              gtk_widget_set_halign(strip, GTK_ALIGN_FILL);
              gtk_widget_set_valign(strip, GTK_ALIGN_START);
              // The height matches the offset of the view's bounds, so the strip and the page do
              // not overlap; -1 leaves the width to the alignment.
              gtk_widget_set_size_request(strip, -1, kStrip);
              gtk_widget_set_margin_start(strip, 10);
              gtk_widget_set_margin_end(strip, 10);
              gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
              gtk_widget_show(strip);
              tab->site_strip_ = strip;
              // GTK sets the field to null when the label is destroyed, which keeps show_site from
              // using a dead widget. detach takes this registration back.
              g_object_add_weak_pointer(G_OBJECT(strip), reinterpret_cast<gpointer*>(&tab->site_strip_));
            }
            // The signals are connected first, then the strip and the title are filled from the
            // present address; later changes arrive through on_notify.
            tab->attach();
            tab->show_site();
            adopted = true;
            return std::shared_ptr<TabView>(tab);
          };
          if (owner->events_.on_new_window) owner->events_.on_new_window(request);
        }
        // Releases the reference taken at the top of this function, whether or not the popup was
        // adopted.
        g_object_unref(content);
        // The idle source holds a reference of its own to the probe, so the widget is still there
        // when its turn comes; the source's destroy notify drops it.
        if (!adopted) {
          // Gone before it loads anything; never inside the engine's own callback.
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer w) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(w));
                return G_SOURCE_REMOVE;
              },
              g_object_ref(probe), g_object_unref);
        }
        g_object_unref(probe);  // the creation's reference: the window holds it now
}

// window.open: the engine wants a view to put the new page in, at once. It gets a related
// view of this one (same profile, and the page's `window.opener` answers), out of sight
// until the engine has read the page's requested size; then the owner decides: a popup
// window adopts the view, anything else lets it go before it shows anything.
GtkWidget* DesktopTabView::on_create(WebKitWebView* web, WebKitNavigationAction* action, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  // Null tells the engine that there is no view, and the page's window.open returns null. That is
  // also the answer when the owner has no handler to decide.
  if (!keep || v->options_.kind == TabViewKind::BuiltIn || !v->events_.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!webkit_navigation_action_is_user_gesture(action)) {
    // No view for a request the user did not make: the page's window.open gets null.
    v->events_.on_new_window(NewWindowRequest{uri ? uri : "", false});
    return nullptr;
  }

  // Its own content manager: what its pages post is the popup's, never the opener's.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Added before the view exists, so they run in the popup's first document. The null world is the
  // page's own.
  for (const auto& script : v->options_.page_scripts) add_script(content, script, nullptr);
  auto* pending = new PendingPopup{keep, {uri ? uri : "", static_cast<bool>(webkit_navigation_action_is_user_gesture(action))},
                              content};
  // A new widget starts with a floating reference; sinking it makes this code the owner.
  // on_probe_ready drops that reference at its end. The related view and the content manager can
  // be set only at construction.
  auto* probe = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web, "user-content-manager", content, nullptr)));
  // The closure's notify frees the pending data, whether the handler is disconnected in
  // on_probe_ready or the probe is destroyed without becoming ready.
  g_signal_connect_data(
      probe, "ready-to-show", G_CALLBACK(&on_probe_ready),
      pending,
      +[](gpointer data, GClosure*) {
        auto* p = static_cast<PendingPopup*>(data);
        g_object_unref(p->content);
        delete p;
      },
      GConnectFlags(0));
  return GTK_WIDGET(probe);
}

// Turns the engine's load phases into LoadEvents and hides the error page that follows a failed
// load in a built-in view. on_load_failed notes that page's address, the start with this address
// sets in_error_page_, and its commit and finish are then swallowed.
void DesktopTabView::on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep) return;
  const char* uri = webkit_web_view_get_uri(web);
  LoadEvent e{LoadPhase::Started, uri ? uri : ""};
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // A history step that was asked for but led to no matching navigation must not mark a later
      // one as the program's own.
      v->own_history_ = false;
      // Takes the address noted by on_decide_policy and empties the field, so a later start
      // without a noted address falls back to the view's own.
      if (!v->next_load_uri_.empty()) e.url = std::exchange(v->next_load_uri_, std::string());
      if (!v->error_page_uri_.empty() && e.url == v->error_page_uri_) {
        v->error_page_uri_.clear();
        v->in_error_page_ = true;
        return;
      }
      // Any other start is a real load, so the results of the load before it are cleared. Without
      // this the finish event would repeat the old error.
      v->error_page_uri_.clear();
      v->in_error_page_ = false;
      v->failed_uri_.clear();
      v->last_status_ = LoadStatus::Ok;
      v->last_error_.clear();
      v->last_web_error_ = 0;
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (v->in_error_page_) return;
      e.phase = LoadPhase::Committed;
      break;
    case WEBKIT_LOAD_FINISHED:
      if (v->in_error_page_) {
        // The error page is over. The flag is cleared so that the next document is reported again.
        v->in_error_page_ = false;
        return;
      }
      e.phase = LoadPhase::Finished;
      // A failed load never became the view's address: the event names the one that failed.
      if (v->last_status_ == LoadStatus::Failed && !v->failed_uri_.empty()) e.url = v->failed_uri_;
      // The outcome was noted by on_load_failed or on_tls_failed during the load; if neither ran,
      // it is still the Ok set at the start.
      e.status = v->last_status_;
      e.error = v->last_error_;
      e.web_error = v->last_web_error_;
      break;
    // Redirects end up here and produce no event.
    default:
      return;
  }
  if (v->events_.on_load) v->events_.on_load(e);
}

// Notes the outcome for the finish event and sends nothing itself. TRUE suppresses the engine's
// error page, FALSE lets the engine go on with its own handling.
gboolean DesktopTabView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  // Two errors count as a cancel: the load was stopped, or a policy decision interrupted it, as
  // happens when a response becomes a download.
  const bool cancelled =
      error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                (error->domain == WEBKIT_POLICY_ERROR &&
                 error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  v->last_status_ = cancelled ? LoadStatus::Cancelled : LoadStatus::Failed;
  v->last_error_ = error ? error->message : "";
  v->last_web_error_ = error ? web_error_status(error->domain, error->code) : 0;
  // For a cancelled load the failed address stays empty, so the finish event keeps the view's
  // address.
  v->failed_uri_ = uri && !cancelled ? uri : "";
  if (cancelled) return FALSE;
  // A page's owner retries a failed load, then shows a page of its own: the engine's
  // one-line error page would only stand in between.
  if (v->options_.kind != TabViewKind::BuiltIn) return TRUE;
  // The engine follows a failed load with its error page for the same address.
  if (uri) v->error_page_uri_ = uri;
  return FALSE;
}

// Matches an answer of the engine to the oldest open request. With requests of rounds 7 and 8
// waiting and 8 current, the first answer takes off 7 and is dropped, and the next one is
// reported.
void DesktopTabView::on_find_answer(bool found) {
  auto keep = hold();
  if (!keep) return;
  // An answer with no request on record counts for the current round, but not as a search, so it
  // starts no counting.
  FindAsk ask{find_round_, false};
  if (!find_asked_.empty()) {
    ask = find_asked_.front();
    find_asked_.pop_front();
  }
  if (ask.round != find_round_) return;
  if (events_.on_find) events_.on_find({found ? FindOutcome::Found : FindOutcome::NotFound, 0});
  // Only a new search that found something leads to a count; steps through the matches do not.
  // alive() is asked because on_find may have closed the view.
  if (found && ask.search && alive()) {
    find_count_due_ = true;
    arm_find_count();
  }
}

// Restarts the delay on each call, so several searches in quick succession lead to one count after
// kFindCountRestMs of rest. Counting goes through the whole document and would be wasted on a term
// that is about to change.
void DesktopTabView::arm_find_count() {
  if (find_count_timer_) g_source_remove(find_count_timer_);
  find_count_timer_ = g_timeout_add(kFindCountRestMs, +[](gpointer self) -> gboolean {
    auto* v = static_cast<DesktopTabView*>(self);
    // The source ends by returning G_SOURCE_REMOVE, so its id is forgotten here; a later
    // g_source_remove would otherwise be given an id that no longer exists.
    v->find_count_timer_ = 0;
    if (v->find_count_due_ && v->alive()) {
      v->find_count_due_ = false;
      // The round is queued together with the request, so the counted-matches handler can tell
      // whose count it gets. G_MAXUINT leaves the count without a practical limit.
      v->find_counting_.push_back(v->find_round_);
      webkit_find_controller_count_matches(webkit_web_view_get_find_controller(v->web_), v->find_term_.c_str(),
                                           kFindFlags, G_MAXUINT);
    }
    return G_SOURCE_REMOVE;
  }, this);
}

// Switches hardware acceleration off on a machine without a GPU render node and remembers the
// earlier policy for resume_drawing. A set drawing_before_end_ means the switch has been made
// already, so a second process end does not overwrite the remembered value with NEVER.
void DesktopTabView::draw_plainly_until_next_load() {
  if (!web_ || drawing_before_end_ || gtk_detail::has_gpu_render_node()) return;
  WebKitSettings* settings = webkit_web_view_get_settings(web_);
  drawing_before_end_ = webkit_settings_get_hardware_acceleration_policy(settings);
  if (*drawing_before_end_ == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Restores what draw_plainly_until_next_load remembered and clears the memory, so that a later
// process end can save again. The setting is written only when it differs.
void DesktopTabView::resume_drawing() {
  if (!web_ || !drawing_before_end_) return;
  const auto policy = *drawing_before_end_;
  drawing_before_end_.reset();
  WebKitSettings* settings = webkit_web_view_get_settings(web_);
  if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

// Clears what was waiting on the ended process before telling the owner, since the owner may start
// a new load or search from on_process_failed. An old queue entry left behind would be matched to
// the new process's first answer.
void DesktopTabView::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  // Nothing the ended process asked to load starts now: the next load names its own address.
  v->next_load_uri_.clear();
  // The ended process answers none of the find requests it had.
  v->find_asked_.clear();
  v->find_counting_.clear();
  v->cancel_find_count();
  if (keep) v->draw_plainly_until_next_load();
  if (!keep || !v->events_.on_process_failed) return;
  ProcessFailure f;
  // kind is 1 for a process that ended and 2 in on_responsive for one that hangs. A reason with no
  // case of its own is reported as -1.
  f.kind = 1;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      f.reason = 3;
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      f.reason = 5;
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      f.reason = 2;
      break;
    default:
      f.reason = -1;
      break;
  }
  v->events_.on_process_failed(f);
}

void DesktopTabView::on_responsive(GObject*, GParamSpec*, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->web_ || !v->events_.on_process_failed) return;
  // Only the report of a hang: the watch finds out by itself when the page answers again.
  if (webkit_web_view_get_is_web_process_responsive(v->web_)) return;
  v->events_.on_process_failed({2, 1, -1});
}

// Notes the outcome and sends nothing. The finish event uses failed_uri_ only for the status
// Failed, so with TlsError it keeps the view's address.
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
    // cairo delivers the image in pieces, each appended to the string that out points to.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // A failed write may have left part of an image in the string, so it is emptied.
  if (cairo_surface_write_to_png_stream(surface, write, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

// One handler for the property changes listed in attach. Null strings from the engine are passed
// on as empty text.
void DesktopTabView::on_notify(GObject*, GParamSpec* spec, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->web_) return;
  const std::string_view name = spec->name;
  const auto& ev = v->events_;
  if (name == "uri") {
    const char* uri = webkit_web_view_get_uri(v->web_);
    // The popup's caption is refreshed before the owner is called, as that call may close the
    // view.
    v->show_site();
    if (ev.on_uri) ev.on_uri(uri ? uri : "");
  } else if (name == "title") {
    const char* title = webkit_web_view_get_title(v->web_);
    v->show_site();
    if (ev.on_title) ev.on_title(title ? title : "");
  } else if (name == "zoom-level") {
    if (ev.on_zoom) ev.on_zoom(webkit_web_view_get_zoom_level(v->web_));
  } else if (name == "is-playing-audio") {
    if (ev.on_audio) ev.on_audio(webkit_web_view_is_playing_audio(v->web_));
  } else if (name == "favicon") {
    if (ev.on_favicon) ev.on_favicon(favicon_png(webkit_web_view_get_favicon(v->web_)));
  } else if (name.ends_with("-capture-state")) {
    // Whichever of camera, microphone or screen changed, the owner gets the state of all of them
    // together.
    if (ev.on_capture) ev.on_capture(v->capture_states());
  }
}

gboolean DesktopTabView::on_fullscreen(WebKitWebView*, gpointer self, bool entering) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (auto keep = v->hold(); keep && v->events_.on_fullscreen) v->events_.on_fullscreen(entering);
  return FALSE;  // the page's element fills the view; the window follows through the owner
}

// The owner sees the key before the page does, and TRUE from it keeps the key from the page.
// Presses also count as user input, with false for a key where on_button passes true; releases do
// not count.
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

// Ctrl+wheel is kept from the page in every case, even when it changes nothing; without Ctrl the
// page scrolls as usual.
gboolean DesktopTabView::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  // The engine zooms nothing by itself: Ctrl+wheel is ours, and built-in pages never zoom.
  if (!v->options_.zoom_step || !v->web_) return TRUE;
  bool in = false;
  if (event->direction == GDK_SCROLL_UP) {
    in = true;
  } else if (event->direction == GDK_SCROLL_SMOOTH) {
    // A smooth scroll that is purely sideways has no vertical part and leaves the zoom alone.
    if (event->delta_y == 0) return TRUE;
    in = event->delta_y < 0;
  } else if (event->direction != GDK_SCROLL_DOWN) {
    return TRUE;
  }
  // The owner's zoom_step picks the next level from the current one and the direction. The change
  // comes back as notify::zoom-level, which reports it through on_zoom.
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
  // Entries whose request has been let go are removed before each new one, so the list does not
  // grow over the life of the view.
  std::erase_if(v->permissions_, [](const auto& w) { return w.expired(); });
  // The weak copy is stored before the strong pointer is moved to the owner. It lets detach deny a
  // request still waiting for an answer when the view closes.
  v->permissions_.push_back(wrapped);
  v->events_.on_permission(std::move(wrapped));
  return TRUE;
}

// Receives what scripts post to the handler. The program's own document-loaded text becomes a load
// event; anything else goes to the owner along with the world it came from.
void DesktopTabView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self,
                                ScriptWorld world) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->alive() || !v->events_.on_page_message) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Stays without a value when the message is not a string, so the owner can tell that from an
  // empty text.
  std::optional<std::string> text;
  if (value && jsc_value_is_string(value)) {
    if (char* s = jsc_value_to_string(value)) {
      text = s;
      g_free(s);
    }
  }
  // The world is checked as well as the text, so the same text from the page's world would be
  // passed on as an ordinary message.
  if (world == ScriptWorld::Isolated && text && *text == kDocumentLoadedMessage) {
    // The error page fires DOMContentLoaded too, but its load is hidden from the owner, so this is
    // hidden with it.
    if (v->in_error_page_ || !v->events_.on_load) return;
    const char* uri = v->web_ ? webkit_web_view_get_uri(v->web_) : nullptr;
    v->events_.on_load(LoadEvent{LoadPhase::DocumentLoaded, uri ? uri : ""});
    return;
  }
  v->events_.on_page_message(world, std::move(text));
}

// --- Context menu, notifications, resources, close ---------------------------------------

namespace {

std::string stock_action_name(WebKitContextMenuAction a) {
  switch (a) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "custom";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "open-link";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "download-link";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copy-link";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return "open-image";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "download-image";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "copy-image";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "copy-image-url";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "no-guesses-found";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "ignore-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "learn-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "ignore-grammar";
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return "font-menu";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
    // An action without a name here keeps its number, so 57 would become "action-57".
    default: return "action-" + std::to_string(static_cast<int>(a));
  }
}

}  // namespace

// Releases the actions made for the last menu. on_context_menu calls this when the next menu opens
// and not when the old one closes, so a chosen entry can still run; detach calls it for the last
// one.
void DesktopTabView::drop_menu() {
  for (GAction* a : menu_actions_) g_object_unref(a);
  menu_actions_.clear();
}

namespace {

WebKitContextMenuAction stock_action_of(EngineAction a) {
  switch (a) {
    case EngineAction::Cut: return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case EngineAction::Copy: return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case EngineAction::Paste: return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case EngineAction::PasteAsPlainText: return WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT;
    case EngineAction::SelectAll: return WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    case EngineAction::CopyLinkAddress: return WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
    case EngineAction::CopyImage: return WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD;
    case EngineAction::CopyImageAddress: return WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD;
    case EngineAction::Back: return WEBKIT_CONTEXT_MENU_ACTION_GO_BACK;
    case EngineAction::Forward: return WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD;
    case EngineAction::Reload: return WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
    case EngineAction::None: break;
  }
  // Reached for None. on_context_menu tests for None first and does not ask for it.
  return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

// The toolkit reads "_" as a mnemonic mark: a label's own "_" is doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A label a_b becomes a__b, which the toolkit shows as a_b. on_context_menu does the reverse
    // when it reads the engine's labels.
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

void run_menu_entry(GSimpleAction*, GVariant*, gpointer data) {
  // data is the heap copy made in on_context_menu and owned by the signal connection. An entry
  // without a function does nothing when chosen.
  const auto& run = *static_cast<std::function<void()>*>(data);
  if (run) run();
}

}  // namespace

// Describes the spot and the engine's proposed entries to the owner, then refills the engine's
// menu with what the owner returns. TRUE keeps the menu from showing, which is the result with no
// handler and with an empty list.
gboolean DesktopTabView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                         gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->events_.on_context_menu) return TRUE;
  v->drop_menu();
  ContextMenuRequest request;
  request.editable = hit && webkit_hit_test_result_context_is_editable(hit);
  request.selection = hit && webkit_hit_test_result_context_is_selection(hit);
  if (hit && webkit_hit_test_result_context_is_link(hit)) request.link_url = webkit_hit_test_result_get_link_uri(hit);
  if (hit && webkit_hit_test_result_context_is_image(hit)) request.image_url = webkit_hit_test_result_get_image_uri(hit);
  std::vector<WebKitContextMenuItem*> proposed;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // Separators go into neither list, so proposed and request.items keep the same positions. For
    // Back, separator, Reload an engine_item of 1 means Reload.
    if (webkit_context_menu_item_is_separator(item)) continue;
    const auto stock = webkit_context_menu_item_get_stock_action(item);
    ContextMenuItem out;
    out.name = stock_action_name(stock);
    out.kind = stock == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS      ? MenuItemKind::SpellingGuess
               : stock == WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND  ? MenuItemKind::NoGuessesFound
               : stock == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING   ? MenuItemKind::IgnoreSpelling
               : stock == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING    ? MenuItemKind::LearnSpelling
                                                                       : MenuItemKind::Other;
    // GtkAction is deprecated in GTK 3 but is where the label is read from; the macros silence the
    // compiler for these two lines.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* old = webkit_context_menu_item_get_action(item);
    const char* label = old ? gtk_action_get_label(old) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Mnemonic marks out: "__" is a "_", any other "_" goes.
    for (const char* c = label; c && *c; ++c) {
      if (*c != '_') {
        out.label += *c;
      } else if (c[1] == '_') {
        out.label += '_';
        // Skips the second underscore of a pair: "_Copy" is read as Copy, and "a__b" as a_b.
        ++c;
      }
    }
    GAction* action = webkit_context_menu_item_get_gaction(item);
    out.enabled = action ? g_action_get_enabled(action) : true;
    // Emptying the menu below would free the items, so each one is held until the new menu is
    // built.
    proposed.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    request.items.push_back(std::move(out));
  }
  const auto entries = v->events_.on_context_menu(request);
  // The engine's menu, holding only the program's entries (and the engine's own that the
  // program kept), is the one the toolkit shows.
  webkit_context_menu_remove_all(menu);
  for (const auto& e : entries) {
    // An empty label means a separator and is tested first, so an entry that keeps an engine item
    // needs some label too, although the engine's own is what gets shown.
    if (e.label.empty()) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    } else if (e.engine_item) {
      // A position outside the proposed list is skipped without a word.
      if (*e.engine_item < proposed.size()) webkit_context_menu_append(menu, proposed[*e.engine_item]);
    } else if (e.engine != EngineAction::None) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                           stock_action_of(e.engine), menu_label(e.label).c_str()));
    } else {
      // The list was emptied by drop_menu above, so the names count up from zv-menu-0 and do not
      // repeat within one menu.
      const std::string name = "zv-menu-" + std::to_string(v->menu_actions_.size());
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      // The connection owns this copy of the function and deletes it with the closure, so the
      // entry does not depend on entries, which ends with this call.
      g_signal_connect_data(action, "activate", G_CALLBACK(&run_menu_entry), new std::function<void()>(e.run),
                            [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                            GConnectFlags(0));
      // Takes over the reference from g_simple_action_new; drop_menu gives it back.
      v->menu_actions_.push_back(G_ACTION(action));
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action),
                                                                                 menu_label(e.label).c_str(), nullptr));
    }
  }
  for (auto* item : proposed) g_object_unref(item);
  return entries.empty() ? TRUE : FALSE;
}

gboolean DesktopTabView::on_notification(WebKitWebView*, WebKitNotification* notification, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  if (auto keep = v->hold(); keep && v->events_.on_notification) {
    const char* title = webkit_notification_get_title(notification);
    v->events_.on_notification(title ? title : "");
  }
  return FALSE;  // the engine shows it as ever
}

// Follows one resource until its load ends and reports its address and status. The resource may
// outlast the view, so its handlers get a weak pointer and not self.
void DesktopTabView::on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || !v->events_.on_resource) return;
  auto* weak = new std::weak_ptr<DesktopTabView>(keep);
  auto report = +[](WebKitWebResource* r, std::weak_ptr<DesktopTabView>* w, bool failed) {
    auto view = w->lock();
    if (!view || !view->events_.on_resource) return;
    WebKitURIResponse* response = webkit_web_resource_get_response(r);
    // Status 0 stands for a failed load or one without a response.
    const int status = failed || !response ? 0 : static_cast<int>(webkit_uri_response_get_status_code(response));
    const char* uri = webkit_web_resource_get_uri(r);
    view->events_.on_resource(uri ? uri : "", status);
  };
  struct Watch {
    std::weak_ptr<DesktopTabView>* weak;
    void (*report)(WebKitWebResource*, std::weak_ptr<DesktopTabView>*, bool);
    bool done = false;
  };
  auto* watch = new Watch{weak, report};
  auto free_watch = +[](gpointer data, GObject*) {
    auto* w = static_cast<Watch*>(data);
    delete w->weak;
    delete w;
  };
  g_signal_connect(resource, "finished", G_CALLBACK(+[](WebKitWebResource* r, gpointer data) {
                     auto* w = static_cast<Watch*>(data);
                     // The engine emits "failed" and then "finished" for the same resource. done
                     // lets the first one through, so a failure is reported once, with status 0.
                     if (!w->done) w->report(r, w->weak, false);
                     w->done = true;
                   }),
                   watch);
  g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource* r, GError*, gpointer data) {
                     auto* w = static_cast<Watch*>(data);
                     if (!w->done) w->report(r, w->weak, true);
                     w->done = true;
                   }),
                   watch);
  // Both signal handlers share the watch, so neither may free it. It goes when the resource itself
  // is finalized.
  g_object_weak_ref(G_OBJECT(resource), free_watch, watch);
}

void DesktopTabView::on_close(WebKitWebView*, gpointer self) {
  auto* v = static_cast<DesktopTabView*>(self);
  auto keep = v->hold();
  if (!keep || v->own_window_.empty()) return;  // a tab's page never closes its tab
  // The owner can refuse by returning false; without a handler the window closes.
  if (v->events_.on_close_request && !v->events_.on_close_request()) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v->web_));
  // Destroying the window destroys the engine view too, whose "destroy" signal runs detach.
  if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

// --- Site data --------------------------------------------------------------------------------

void DesktopTabView::clear_site_cache(const std::string& host, std::function<void()> done) {
  // For a closed view nothing is cleared and done is not called.
  if (!alive()) return;
  clear_site_cache_of(webkit_web_context_get_website_data_manager(webkit_web_view_get_context(web_)), host,
                      std::move(done));
}

// Clears the profile's disk cache, then looks up the cache records and removes those that belong
// to host. done runs after that removal, or right after the lookup when no record matches.
void clear_site_cache_of(WebKitWebsiteDataManager* data, const std::string& host, std::function<void()> done) {
  struct Job {
    std::string host;
    std::function<void()> done;
  };
  constexpr auto kinds = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
  // The engine keeps a page's list of subresources under the page's own address, which no
  // site's record removes: the profile's disk cache goes whole.
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_DISK_CACHE, 0, nullptr, nullptr, nullptr);
  webkit_website_data_manager_fetch(
      data, kinds, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user) {
        // The unique_ptr frees the job on every way out, except where release() hands it to the
        // second callback. A failed lookup gives a null list, which takes the path without matches
        // and still calls done.
        std::unique_ptr<Job> job(static_cast<Job*>(user));
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        GList* mine = nullptr;
        // A record is named by the site (the registrable domain, or the host itself).
        for (GList* l = records; l; l = l->next) {
          auto* record = static_cast<WebKitWebsiteData*>(l->data);
          const char* name = webkit_website_data_get_name(record);
          if (!name || !*name) continue;
          const std::string_view n(name);
          const std::string_view h(job->host);
          if (h == n || (h.size() > n.size() && h.ends_with(n) && h[h.size() - n.size() - 1] == '.'))
            mine = g_list_prepend(mine, record);
        }
        if (!mine) {
          g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          if (job->done) job->done();
          return;
        }
        constexpr auto kinds = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
        webkit_website_data_manager_remove(
            WEBKIT_WEBSITE_DATA_MANAGER(source), kinds, mine, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
              std::unique_ptr<Job> job(static_cast<Job*>(user));
              webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
              if (job->done) job->done();
            },
            job.release());
        // mine borrows its records from records, so only its links are freed here; the records are
        // released once, with the full list.
        g_list_free(mine);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      },
      new Job{host, std::move(done)});
}

// Runs two chains side by side, one for website data and one for cookies, and calls done when both
// have ended. On a closed view it returns without calling done.
void DesktopTabView::clear_site_data(const std::string& origin, const std::string& host, std::function<void()> done) {
  if (!alive()) return;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(web_));
  // Shared by both chains. pending starts at 2, and each chain calls step exactly once at its end;
  // the second call runs done and deletes the job. The reference to the data manager keeps it in
  // place even if the view closes meanwhile.
  struct Job {
    WebKitWebsiteDataManager* data;
    std::string host;
    int pending = 2;
    std::function<void()> done;
    void step() {
      if (--pending > 0) return;
      if (done) done();
      g_object_unref(data);
      delete this;
    }
  };
  auto* job = new Job{WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(data)), host, 2, std::move(done)};
  webkit_website_data_manager_fetch(
      data, WEBKIT_WEBSITE_DATA_ALL, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user) {
        auto* job = static_cast<Job*>(user);
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        GList* mine = nullptr;
        for (GList* l = records; l; l = l->next) {
          auto* record = static_cast<WebKitWebsiteData*>(l->data);
          const char* name = webkit_website_data_get_name(record);
          if (name && job->host == name) mine = g_list_prepend(mine, record);
        }
        if (!mine) {
          g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          job->step();
          return;
        }
        webkit_website_data_manager_remove(
            WEBKIT_WEBSITE_DATA_MANAGER(source), WEBKIT_WEBSITE_DATA_ALL, mine, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
              webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
              static_cast<Job*>(user)->step();
            },
            job);
        g_list_free(mine);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      },
      job);
  // The cookies this origin would be sent (domain cookies of a parent domain too).
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  // The cookie lookup wants a full address, so the root path is added to the origin.
  const std::string uri = origin + "/";
  webkit_cookie_manager_get_cookies(
      cookies, uri.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user) {
        auto* job = static_cast<Job*>(user);
        auto* manager = WEBKIT_COOKIE_MANAGER(source);
        GList* list = webkit_cookie_manager_get_cookies_finish(manager, result, nullptr);
        for (GList* l = list; l; l = l->next)
          webkit_cookie_manager_delete_cookie(manager, static_cast<SoupCookie*>(l->data), nullptr, nullptr, nullptr);
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        // Deletions go in order on the same manager: a last round trip waits for them.
        webkit_cookie_manager_get_cookies(
            manager, "http://127.0.0.1/", nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer user) {
              // The answer itself is of no interest and is freed; its arrival is what ends the
              // cookie chain.
              GList* l = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
              g_list_free_full(l, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
              static_cast<Job*>(user)->step();
            },
            job);
      },
      job);
}

namespace {

// Travels with the script to its answer. The weak pointer lets the callback see whether the view
// still exists by then.
struct IsolatedCallback {
  std::weak_ptr<DesktopTabView> view;
  std::function<void(Result<Json>)> done;
};

}  // namespace

// Runs a script in the isolated world. False means the view is closed and done will not be called;
// true means the engine has the script, and the result follows later. Without done the script runs
// and its result is dropped.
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
      // Null is the starting answer and stays when the value has no JSON form, as with undefined,
      // or when the text does not parse. Only a script that failed gives an error.
      Result<Json> out = Json(nullptr);
      if (!value) {
        out = fail(error ? error->message : "the script failed");
        if (error) g_error_free(error);
      } else {
        if (char* text = jsc_value_to_json(value, 0)) {
          // The last argument turns exceptions off, so bad text gives a discarded value in place
          // of a throw inside a C callback.
          Json parsed = Json::parse(text, nullptr, false);
          if (!parsed.is_discarded()) out = std::move(parsed);
          g_free(text);
        }
        g_object_unref(value);
      }
      // If the view is gone by now, the result is dropped and done is not called.
      if (cb->view.lock()) cb->done(std::move(out));
    };
  }
  const std::string world(kIsolatedWorldName);
  webkit_web_view_evaluate_javascript(web_, script.data(), static_cast<gssize>(script.size()), world.c_str(), nullptr,
                                      nullptr, finished, data);
  return true;
}

// A render node is what a GPU driver offers.
bool has_gpu_render_node() {
  // Looked up once per process and then remembered, so a device that appears later is not noticed.
  static const bool found = [] {
    std::error_code ec;
    // With the error_code forms, a missing or unreadable directory ends the loop and does not
    // throw; the answer is then false. An entry such as renderD128 counts, card0 does not.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

// Maps an error to the number on_load_failed stores for the load event. The domain is tested first
// because codes of different domains overlap. Anything without a mapping gives 0, and a timeout,
// for example, gives 7.
int web_error_status(GQuark domain, int code) {
  if (domain == G_RESOLVER_ERROR) {
    // A name that does not exist and a lookup that failed for the moment give the same number as
    // G_IO_ERROR_HOST_NOT_FOUND.
    return code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE ? 13 : 0;
  }
  if (domain != G_IO_ERROR) return 0;
  switch (code) {
    case G_IO_ERROR_HOST_NOT_FOUND:
      return 13;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return 12;
    case G_IO_ERROR_TIMED_OUT:
      return 7;
    case G_IO_ERROR_CONNECTION_CLOSED:  // also the broken pipe
      return 10;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return 6;
    case G_IO_ERROR_NOT_CONNECTED:
      return 11;
    default:
      return 0;
  }
}

// Builds a tab view in a fixed order: scripts, context, settings, engine view, a place in the
// window, then the wrapper with its signals, and last the first load. If the window does not take
// the view, the error is returned and nothing has been loaded.
Result<std::shared_ptr<TabView>> create_desktop_tab_view(TabViewHost& host, std::string_view window_label,
                                                         const TabViewOptions& o, TabViewEvents events) {
  // Built-in pages are the one kind that may come without a profile key.
  if (o.kind != TabViewKind::BuiltIn && o.profile_key.empty()) return fail("a tab view needs its profile");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : o.page_scripts) add_script(content, script, nullptr);
  const std::string world(kIsolatedWorldName);
  for (const auto& script : o.isolated_scripts) add_script(content, script, world.c_str());
  // attach registers no isolated handler for built-in pages, so the script would have nobody to
  // post to there.
  if (o.kind != TabViewKind::BuiltIn) add_document_loaded_script(content, world.c_str());

  // Every tab view starts a page process of its own, as the engine does for views that are
  // not related: a page that crashes its process takes only its own tab down. Only views a
  // page opens itself (its popups) share their opener's, and a tab that finds a spare view
  // started ahead for its profile takes over the spare's process (the spare goes at once).
  WebKitWebContext* context = context_for(host, o);
  WebKitWebView* spare = o.kind == TabViewKind::Web ? take_spare_view(o.profile_key, context) : nullptr;
  // Each view gets settings of its own, made before the view: a related view would
  // otherwise share (and change) its neighbour's. Tab views keep the engine's GL drawing
  // even without a GPU: every find step waits for a frame, and large pages draw those
  // several times slower without it (the crash page alone draws plainly, see above).
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (o.kind != TabViewKind::BuiltIn) {
    // Camera, microphone and screen reach pages only through the permission prompts.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Every window.open reaches "create", with the engine's gesture flag: the owner decides
    // and can tell the user what it refused (the engine would drop it without a word).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // Tests on machines without devices: the engine's stand-in camera and microphone.
    if (g_getenv("ZV_MOCK_CAPTURE_DEVICES")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  // These properties are given at construction because the context, the related view and the
  // content manager cannot be changed afterwards. With a spare, the context comes from the related
  // view and is not passed.
  auto* web = WEBKIT_WEB_VIEW(g_object_ref_sink(
      spare ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spare, "user-content-manager", content, "settings",
                           settings, "is-muted", o.muted, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
                           settings, "is-muted", o.muted, nullptr)));
  // The spare is released after the new view exists, since the new view needs it to join its
  // process.
  if (spare) unref_when_idle(spare);
  g_object_unref(settings);
  g_object_unref(context);  // the view holds it; a private profile lives as long as its views
  // Channels from 0 to 255 become 0 to 1, so 51 gives 0.2; dividing by 255.0 avoids an integer
  // division that would cut it to 0.
  const GdkRGBA background{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0,
                           o.background.a / 255.0};
  webkit_web_view_set_background_color(web, &background);
  // Sound needs a gesture: the engine's autoplay default stays.

  ViewOptions vo;
  vo.label = o.label;
  vo.bounds = o.bounds;
  vo.visible = o.visible;
  // The bridge and file drops go together and are given to built-in pages only.
  vo.bridge = o.kind == TabViewKind::BuiltIn;
  vo.file_drops = vo.bridge;
  auto inner = host.adopt_view(window_label, vo, web, content);
  if (!inner) {
    // Without a wrapper nobody else will drop these two references, so they are released before
    // the error is returned.
    g_object_unref(web);
    g_object_unref(content);
    return fail(inner.error().message);
  }
  auto tab = std::make_shared<DesktopTabView>(&host, *inner, web, content, o, std::move(events));
  // The wrapper has references of its own, which detach gives up, so the local ones end here.
  g_object_unref(web);
  g_object_unref(content);
  // The signals are connected before the first load, so its navigation decision and its start
  // event are not missed.
  tab->attach();
  if (!o.url.empty()) tab->load_url(o.url);
  return std::shared_ptr<TabView>(tab);
}

}  // namespace zv::platform::gtk_detail
