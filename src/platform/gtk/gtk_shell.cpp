// The desktop shell on GTK 3 and WebKitGTK: one GtkWindow per label, holding a GtkOverlay
// whose overlay children are the web views, placed by their bounds and stacked in the
// order the window's view list gives.
#include "platform/gtk/gtk_shell_internal.h"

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
#include <thread>
#include <utility>
#include <vector>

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

bool is_own_page(std::string_view url) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// True on the thread that is dispatching the default main context right now.
bool inside_main_loop() { return g_main_context_is_owner(g_main_context_default()); }

// Runs fn from the default main context (the main thread's), whoever asks.
namespace {
std::atomic<std::uint64_t>& tasks_queued() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}
}  // namespace

void on_main_loop(std::function<void()> fn) {
  if (inside_main_loop()) {
    fn();
  } else {
    on_main_context(std::move(fn));
  }
}

std::uint64_t main_context_tasks_queued() { return tasks_queued().load(std::memory_order_acquire); }

// A task on the heap that a main-loop source runs once, then frees.
static gboolean run_task_once(gpointer task) {
  (*static_cast<std::function<void()>*>(task))();
  return G_SOURCE_REMOVE;
}
static void free_task(gpointer task) { delete static_cast<std::function<void()>*>(task); }

void on_main_context(std::function<void()> fn) {
  tasks_queued().fetch_add(1, std::memory_order_acq_rel);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new std::function<void()>(std::move(fn)), free_task);
}

// The variable is made once, at the shell's start with the engine's other settings: starting
// the program pages' process then only swaps its value, a single store that a thread reading
// the environment meanwhile sees before or after, and the environment's table never moves. A
// value the user set is theirs, for every process.
bool& optimising_tiers_option_ours() {
  static bool ours = false;
  return ours;
}

void keep_optimising_tiers_option_switchable() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv(kOptimisingTiersOption)) return;
    ::setenv(kOptimisingTiersOption, kOptimisingTiersDefault, 1);
    optimising_tiers_option_ours() = true;
  });
}

Monitor describe_monitor(GdkMonitor* m) {
  Monitor out;
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  out.geometry = {r.x, r.y, r.width, r.height};
  gdk_monitor_get_workarea(m, &r);
  out.work_area = {r.x, r.y, r.width, r.height};
  out.scale = gdk_monitor_get_scale_factor(m);
  out.primary = gdk_monitor_is_primary(m);
  return out;
}

// --- Views -----------------------------------------------------------------------------

bool DesktopView::usable() const {
  if (!alive_) return false;
  if (!shell_->is_main_thread()) {
    logf("shell: view {} used off the main thread", options_.label);
    return false;
  }
  return true;
}

namespace {

struct ScriptCallback {
  std::weak_ptr<Life> life;
  std::function<void(Result<Json>)> done;
};

}  // namespace


bool DesktopView::evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!usable()) return false;
  GAsyncReadyCallback finished = nullptr;
  ScriptCallback* data = nullptr;
  if (done) {
    data = new ScriptCallback{shell_->life_, std::move(done)};
    finished = [](GObject* source, GAsyncResult* result, gpointer user) {
      std::unique_ptr<ScriptCallback> cb(static_cast<ScriptCallback*>(user));
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
      Result<Json> out = Json(nullptr);
      if (!value) {
        out = fail(take_error(error, "the script failed"));
      } else {
        if (char* text = jsc_value_to_json(value, 0)) {
          Json parsed = Json::parse(text, nullptr, false);
          if (!parsed.is_discarded()) out = std::move(parsed);
          g_free(text);
        }
        g_object_unref(value);
      }
      if (cb->life.lock()) cb->done(std::move(out));
    };
  }
  webkit_web_view_evaluate_javascript(web_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, finished, data);
  return true;
}

bool DesktopView::set_bounds(const Rect& r) {
  if (!usable()) return false;
  options_.bounds = r;
  if (auto w = shell_->window(window_label_)) gtk_widget_queue_resize(w->overlay_);
  return true;
}

bool DesktopView::bring_to_front() {
  if (!usable()) return false;
  auto w = shell_->window(window_label_);
  if (!w) return false;
  auto self = shared_from_this();
  std::erase(w->views_, self);
  w->views_.push_back(self);
  gtk_overlay_reorder_overlay(GTK_OVERLAY(w->overlay_), widget(), -1);
  return true;
}

bool DesktopView::set_input_areas(const std::vector<Rect>& areas) {
  if (!usable()) return false;
  cairo_region_t* region = nullptr;
  if (!areas.empty()) {
    region = cairo_region_create();
    for (const auto& a : areas) {
      const cairo_rectangle_int_t r{a.x, a.y, std::max(0, a.width), std::max(0, a.height)};
      cairo_region_union_rectangle(region, &r);
    }
  }
  // The view's own window and the one its overlay places it in: a point left out of only
  // the first would still stop at the second, and never reach the view beneath.
  GtkWidget* w = widget();
  GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(w));
  for (GdkWindow* win : {gtk_widget_get_window(w), gtk_widget_get_parent_window(w)})
    if (win && win != top) gdk_window_input_shape_combine_region(win, region, 0, 0);
  if (region) cairo_region_destroy(region);
  return gtk_widget_get_realized(w);
}

bool DesktopView::close() {
  if (!usable()) return false;
  shell_->remove_view(*this);
  return true;
}

gboolean DesktopView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || v->committed_ || v->commit_watchers_.empty()) return FALSE;
  logf("shell: {} did not load ({}); no error page while it is awaited", v->options_.label,
       error && error->message ? error->message : "unknown error");
  return TRUE;
}

void DesktopView::on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_) return;
  const char* uri = webkit_web_view_get_uri(web);
  const std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    // A started load is the last navigation decided; a redirect's target is the engine's
    // current address.
    const std::string target = event == WEBKIT_LOAD_STARTED && !v->deciding_url_.empty() ? v->deciding_url_ : url;
    v->deciding_url_.clear();
    auto watchers = v->navigation_watchers_;
    for (const auto& w : watchers) w(target);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document listens afresh, and heard nothing of what went out before it: until it
    // says what it listens to it hears everything, and none of the old one's is held for it.
    v->listening_ = {};
  }
  if (event == WEBKIT_LOAD_COMMITTED && !v->committed_ && url != "about:blank") {
    // An empty document is nothing to show yet: the first commit is the page's own.
    v->committed_ = true;
    auto watchers = v->commit_watchers_;
    for (const auto& w : watchers) w(url);
  }
}

gboolean DesktopView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  v->deciding_url_ = uri ? uri : "";
  return FALSE;
}

bool DesktopView::admits(const std::string& url) {
  if (!options_.bridge || is_own_page(url)) return true;
  if (shares_process_) {
    logf("shell: {} shares its web process with the program's pages; an outside address was refused",
         options_.label);
    return false;
  }
  program_only_ = false;
  return true;
}

// A shared view's top document never comes from outside: the response is refused before
// anything of it runs in the process the program's pages share.
gboolean DesktopView::on_shared_response(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !v->alive_) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
  if (v->admits(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

namespace {

// A press is answered with what it opens (a menu, a dialog): a tooltip still on its way
// would land over it. The engine's word on the title under the pointer can itself arrive
// after a quick point-and-press, so tooltips stay quiet until the pointer moves on; the
// engine turns them back on at the next element with a title.
struct TooltipHush {
  GtkWidget* web = nullptr;
  bool quiet = false;
  // Where the pointer was on the screen when the view went quiet.
  double x = 0;
  double y = 0;
};

// Every view's hush: a key goes to the focused view, but the tooltip it must keep away is
// the one under the pointer, often of another view (the pointer on a toolbar button, the
// key typed in the page or opening the toolbar's menu).
std::vector<TooltipHush*>& tooltip_hushes() {
  static std::vector<TooltipHush*> all;
  return all;
}

void hush_view(TooltipHush* h, double root_x, double root_y) {
  h->quiet = true;
  h->x = root_x;
  h->y = root_y;
  gtk_widget_set_has_tooltip(h->web, FALSE);
}

gboolean hush_on_button(GtkWidget*, GdkEventButton* e, gpointer data) {
  hush_view(static_cast<TooltipHush*>(data), e->x_root, e->y_root);
  return FALSE;
}

// The toolkit hides a shown tooltip at any key; the key's answer (a menu opening under the
// pointer, a page changing there) must not bring one back, whichever view has the pointer.
gboolean hush_on_key(GtkWidget* widget, GdkEvent*, gpointer) {
  double x = 0;
  double y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  gdk_device_get_position_double(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  for (TooltipHush* h : tooltip_hushes()) hush_view(h, x, y);
  return FALSE;
}

gboolean unhush_on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* h = static_cast<TooltipHush*>(data);
  // The toolkit repeats the pointer's place after a press; only a move counts.
  if (h->quiet && (std::abs(e->x_root - h->x) > 2 || std::abs(e->y_root - h->y) > 2)) h->quiet = false;
  return FALSE;
}

gboolean unhush_on_leave(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<TooltipHush*>(data)->quiet = false;
  return FALSE;
}

// Ahead of the engine's own handler: while quiet, the engine is not asked for a tooltip.
gboolean hushed_tooltip_query(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
  if (!static_cast<TooltipHush*>(data)->quiet) return FALSE;
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

void hush_tooltips_on_press(GtkWidget* web) {
  auto* hush = new TooltipHush{.web = web};
  tooltip_hushes().push_back(hush);
  g_object_set_data_full(G_OBJECT(web), "zv-tooltip-hush", hush, +[](gpointer p) {
    auto* h = static_cast<TooltipHush*>(p);
    std::erase(tooltip_hushes(), h);
    delete h;
  });
  g_signal_connect(web, "button-press-event", G_CALLBACK(hush_on_button), hush);
  g_signal_connect(web, "key-press-event", G_CALLBACK(hush_on_key), hush);
  g_signal_connect(web, "motion-notify-event", G_CALLBACK(unhush_on_motion), hush);
  g_signal_connect(web, "leave-notify-event", G_CALLBACK(unhush_on_leave), hush);
  g_signal_connect(web, "query-tooltip", G_CALLBACK(hushed_tooltip_query), hush);
}

}  // namespace

void DesktopView::release(bool destroy_widget) {
  alive_ = false;
  navigation_watchers_.clear();
  commit_watchers_.clear();
  print_watchers_.clear();
  if (web_) g_signal_handlers_disconnect_by_data(web_, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (web_) {
    if (destroy_widget) gtk_widget_destroy(GTK_WIDGET(web_));
    g_object_unref(web_);
    web_ = nullptr;
  }
}

// --- Windows ---------------------------------------------------------------------------

bool DesktopWindow::usable() const {
  if (!alive_) return false;
  if (!shell_->is_main_thread()) {
    logf("shell: window {} used off the main thread", label_);
    return false;
  }
  return true;
}

bool DesktopWindow::start_dragging() {
  if (!usable() || !gtk_widget_get_realized(window_)) return false;
  int button = GDK_BUTTON_PRIMARY;
  int x = 0;
  int y = 0;
  guint32 time = gtk_get_current_event_time();
  GdkEvent* event = gtk_get_current_event();
  if (event && event->type == GDK_BUTTON_PRESS) {
    button = static_cast<int>(event->button.button);
    x = static_cast<int>(event->button.x_root);
    y = static_cast<int>(event->button.y_root);
  } else {
    // The page asks through the bridge, after its own mouse-down: start from where the
    // pointer is now.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
      gdk_device_get_position(pointer, nullptr, &x, &y);
    }
  }
  if (event) gdk_event_free(event);
  gtk_window_begin_move_drag(gtk(), button, x, y, time);
  return true;
}

std::optional<Monitor> DesktopWindow::monitor() const {
  if (!alive_) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

bool DesktopWindow::destroy() {
  if (!usable()) return false;
  shell_->destroy_window(label_, true);
  return true;
}

bool DesktopWindow::close() {
  if (!usable()) return false;
  if (close_queued_) return true;
  close_queued_ = true;
  // The handlers hear the request while the window still exists (they save its place).
  hearing_close_ = true;
  tell({WindowEventKind::CloseRequested, {}, {}, scale_factor(), false});
  hearing_close_ = false;
  if (!alive_) return true;
  if (std::exchange(close_held_, false)) {
    close_queued_ = false;
    return true;
  }
  // Never inside the caller: it may be a handler of this very window or one of its views.
  close_queued_ = shell_->post([shell = shell_, label = label_] { shell->destroy_window(label, true); });
  return close_queued_;
}

gboolean DesktopWindow::on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer self) {
  auto* w = static_cast<DesktopWindow*>(self);
  for (const auto& v : w->views_) {
    if (v->widget() != child) continue;
    // GTK expects a size request before every allocation.
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(child, &minimum, nullptr);
    if (v->options_.fill_window) {
      *out = {0, 0, gtk_widget_get_allocated_width(GTK_WIDGET(overlay)),
              gtk_widget_get_allocated_height(GTK_WIDGET(overlay))};
    } else {
      const Rect& b = v->options_.bounds;
      *out = {b.x, b.y, std::max(b.width, minimum.width), std::max(b.height, minimum.height)};
    }
    return TRUE;
  }
  return FALSE;
}

// --- Shell: loop -----------------------------------------------------------------------

namespace {

// Without a GPU the engine's GPU painting runs on the software GL driver: every page then keeps
// painting threads with GL contexts of their own (about 35 MiB per toolbar or rail) and paints no
// faster than the engine's CPU painter. Page processes read this when they start, so it is set
// before the first one; a value already in the environment is the user's and is kept.
void prefer_cpu_painting_without_gpu() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gtk_detail::has_gpu_render_node() || std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    log_line("shell: no GPU render node; pages paint on the CPU");
  });
}

// Before the first engine process starts, as the painting choice above.
void bound_engine_allocator_slack() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string tunables = engine_allocator_tunables(std::getenv("GLIBC_TUNABLES"));
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  });
}

void install_background_styles() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "window.zv-dark { background-color: rgb(18,17,40); background-image: none; }\n"
                                  "window.zv-light { background-color: #ffffff; background-image: none; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace


DesktopShell::DesktopShell() : life_(std::make_shared<Life>(Life{this})), main_thread_(std::this_thread::get_id()) {
  prefer_cpu_painting_without_gpu();
  bound_engine_allocator_slack();
  keep_optimising_tiers_option_switchable();
  // A display server that is just starting, or busy with many clients, can refuse the first
  // connection; a few short retries cost nothing when it answers at once.
  for (int attempt = 0; attempt < 5 && !gtk_ready_; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
  }
  if (gtk_ready_) {
    install_background_styles();
  } else {
    const char* display = std::getenv("DISPLAY");
    logf("shell: cannot open the display {}", display && *display ? display : "(DISPLAY is not set)");
  }
}

DesktopShell::~DesktopShell() {
  if (observing_dispatch_) set_dispatch_observer({});
  life_.reset();
  instance_.reset();
  // In order: the downloads, the windows with their views, the profiles' contexts, the
  // program's own contexts, and last the engine's run folder, once the engine has ended.
  gtk_detail::end_running_downloads();
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  for (const auto& label : labels) destroy_window(label, false);
  gtk_detail::release_engine_contexts();
  for (auto& [key, context] : contexts_) g_object_unref(context);
  contexts_.clear();
  gtk_detail::close_engine_run_store();
  std::lock_guard l(loop_mutex_);
  ended_ = true;
}

int DesktopShell::run(std::function<void()> ready) {
  if (!gtk_ready_) {
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready_) {
      log_line("shell: no display to open windows on");
      return 1;
    }
    install_background_styles();
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard l(loop_mutex_);
    main_thread_ = std::this_thread::get_id();
    loop_ = loop;
    ended_ = false;
    quit_requested_ = false;
  }
  if (ready) ready();
  bool skip = false;
  {
    std::lock_guard l(loop_mutex_);
    skip = quit_requested_;
  }
  if (!skip) g_main_loop_run(loop);
  std::lock_guard l(loop_mutex_);
  loop_ = nullptr;
  ended_ = true;
  g_main_loop_unref(loop);
  return exit_code_;
}

void DesktopShell::quit(int code) {
  std::lock_guard l(loop_mutex_);
  exit_code_ = code;
  quit_requested_ = true;
  if (!loop_) return;
  // Quitting from inside the loop keeps a quit asked before the loop starts from being lost.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
}

bool DesktopShell::post(std::function<void()> fn) { return queue_on_main(std::nullopt, std::move(fn)); }

bool DesktopShell::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return queue_on_main(delay, std::move(fn));
}

bool DesktopShell::queue_on_main(std::optional<std::chrono::milliseconds> delay, std::function<void()> fn) {
  {
    std::lock_guard l(loop_mutex_);
    if (ended_) return false;
  }
  auto guarded = [life = std::weak_ptr<Life>(life_), fn = std::move(fn)] {
    if (life.lock()) fn();
  };
  if (!delay) {
    on_main_context(std::move(guarded));
    return true;
  }
  // Attached to the default context, which the main loop runs, from whichever thread.
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(0, delay->count())));
  g_source_set_callback(timer, run_task_once, new std::function<void()>(std::move(guarded)), free_task);
  g_source_attach(timer, nullptr);
  g_source_unref(timer);
  return true;
}

namespace {

// Every pass of the main loop goes through its poll; counting there sees the loop turn
// whatever it dispatches (input, timers, engine messages, posted work) and sees nothing
// when a handler is stuck. The default context is the process's, hence one observer.
std::function<void()>& dispatch_observer() {
  static std::function<void()> observer;
  return observer;
}

std::atomic<bool>& main_loop_in_poll() {
  static std::atomic<bool> waiting{false};
  return waiting;
}

gint observed_poll(GPollFD* fds, guint count, gint timeout) {
  main_loop_in_poll().store(true, std::memory_order_release);
  const gint ready = g_poll(fds, count, timeout);
  main_loop_in_poll().store(false, std::memory_order_release);
  if (const auto& observer = dispatch_observer()) observer();
  return ready;
}

}  // namespace


bool DesktopShell::main_loop_waiting() const {
  // Only the observing poll sets it, and it clears it on every return.
  return main_loop_in_poll().load(std::memory_order_acquire);
}

void DesktopShell::set_dispatch_observer(std::function<void()> fn) {
  if (!is_main_thread()) {
    post([this, fn = std::move(fn)]() mutable { set_dispatch_observer(std::move(fn)); });
    return;
  }
  observing_dispatch_ = static_cast<bool>(fn);
  dispatch_observer() = std::move(fn);
  g_main_context_set_poll_func(g_main_context_default(), observing_dispatch_ ? &observed_poll : nullptr);
}

// --- Shell: windows and views ----------------------------------------------------------

Result<std::shared_ptr<Window>> DesktopShell::create_window(const WindowOptions& o) {
  if (!is_main_thread()) return fail("windows are created on the main thread");
  if (!gtk_ready_) return fail("no display to open windows on");
  if (o.label.empty()) return fail("a window needs a label");
  if (windows_.contains(o.label)) return fail("a window with label `{}` already exists", o.label);

  auto w = std::make_shared<DesktopWindow>(this, o.label);
  w->window_ = GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  gtk_detail::redraw_when_uncovered(w->window_);
  gtk_detail::redraw_when_shown_again(w->window_);
  GtkWindow* gw = w->gtk();
  gtk_window_set_title(gw, plain_name(o.title).c_str());
  gtk_window_set_default_size(gw, std::max(1, o.size.width), std::max(1, o.size.height));
  if (o.min_size.width > 0 || o.min_size.height > 0) {
    GdkGeometry hints{};
    hints.min_width = std::max(0, o.min_size.width);
    hints.min_height = std::max(0, o.min_size.height);
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, o.decorations);
  gtk_window_set_resizable(gw, o.resizable);
  gtk_window_set_focus_on_map(gw, o.focus);
  if (o.keep_above) gtk_window_set_keep_above(gw, TRUE);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window_);
    GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(w->window_, rgba);
      gtk_widget_set_app_paintable(w->window_, TRUE);
      w->see_through_ = true;
    } else {
      // Without an alpha visual or a compositor what lies behind cannot show; the window
      // keeps an opaque ground, and its owner draws it whole (see_through() is false).
      logf("window {}: no see-through ground on this screen (alpha visual={} composited={})", o.label,
           rgba != nullptr, screen && gdk_screen_is_composited(screen));
    }
  }
  if (o.position) {
    gtk_window_move(gw, o.position->x, o.position->y);
  } else if (o.center) {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  if (!o.owner.empty()) {
    auto owner = window(o.owner);
    if (!owner || !owner->alive_) {
      gtk_widget_destroy(w->window_);
      g_object_unref(w->window_);
      return fail("no owner window with label `{}`", o.owner);
    }
    gtk_window_set_transient_for(gw, owner->gtk());
    gtk_window_set_destroy_with_parent(gw, TRUE);
    w->owner_ = o.owner;
  }
  if (o.maximized) gtk_window_maximize(gw);

  w->overlay_ = gtk_overlay_new();
  // The views do not ask for room; a window that cannot be resized keeps its given size.
  if (!o.resizable) gtk_widget_set_size_request(w->overlay_, o.size.width, o.size.height);
  gtk_container_add(GTK_CONTAINER(w->window_), w->overlay_);
  gtk_widget_show(w->overlay_);
  g_signal_connect(w->overlay_, "get-child-position", G_CALLBACK(&DesktopWindow::on_child_position), w.get());

  // The title-bar button takes the same queued road as close().
  g_signal_connect(w->window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopWindow*>(self)->close();
                     return TRUE;
                   }),
                   w.get());
  g_signal_connect(w->window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     static_cast<DesktopWindow*>(self)->state_ = e->new_window_state;
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->window_, "configure-event",
                   G_CALLBACK((+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                     auto* win = static_cast<DesktopWindow*>(self);
                     const Rect now{e->x, e->y, e->width, e->height};
                     const auto before = win->last_configure_;
                     win->last_configure_ = now;
                     if (!before || before->width != now.width || before->height != now.height)
                       win->tell({WindowEventKind::Resized, {now.width, now.height}, {}, win->scale_factor(), false});
                     if (win->alive_ && (!before || before->x != now.x || before->y != now.y))
                       win->tell({WindowEventKind::Moved, {}, {now.x, now.y}, win->scale_factor(), false});
                     return FALSE;
                   })),
                   w.get());
  g_signal_connect(w->window_, "notify::scale-factor", G_CALLBACK((+[](GObject*, GParamSpec*, gpointer self) {
                     auto* win = static_cast<DesktopWindow*>(self);
                     Size inner;
                     gtk_window_get_size(win->gtk(), &inner.width, &inner.height);
                     win->tell({WindowEventKind::ScaleChanged, inner, {}, win->scale_factor(), false});
                   })),
                   w.get());
  g_signal_connect(w->window_, "notify::is-active", G_CALLBACK((+[](GObject*, GParamSpec*, gpointer self) {
                     auto* win = static_cast<DesktopWindow*>(self);
                     win->tell({WindowEventKind::Focus, {}, {}, win->scale_factor(), win->is_active()});
                   })),
                   w.get());
  // Destroyed from outside our own road (the display went away): still end it properly.
  g_signal_connect(w->window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* win = static_cast<DesktopWindow*>(self);
                     win->shell_->destroy_window(win->label_, true);
                   }),
                   w.get());

  windows_.emplace(o.label, w);
  // A see-through window takes no painted ground of its own; one that asked and could not
  // be gets the light or dark ground like any other.
  if (!w->see_through_) w->set_dark_background(o.dark_background);
  if (o.visible) gtk_widget_show(w->window_);
  return std::shared_ptr<Window>(w);
}

WebKitWebContext* DesktopShell::context_for(const std::string& data_dir, const std::string& cache_dir) {
  auto key = std::make_pair(data_dir, cache_dir);
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second;
  WebKitWebContext* context = nullptr;
  // The shared context keeps its data in the folders the program gave; only a shell that
  // was given none (a bare shell in a test) leaves it to the engine's default places.
  const bool shared = data_dir.empty() && cache_dir.empty();
  const std::string& data_folder = shared ? shared_data_dir_ : data_dir;
  const std::string& cache_folder = shared ? shared_cache_dir_ : cache_dir;
  // The program's own pages share one web process with the home screen for the whole run;
  // the pages of every window opened and closed leave their garbage in it, and the engine
  // collects only as pages allocate, which an idle home screen never does. Past a size the
  // home screen and a window or two never reach, the engine collects and gives the memory
  // back on its next check.
  WebKitMemoryPressureSettings* pressure = new_own_pages_memory_settings();
  if (data_folder.empty() && cache_folder.empty()) {
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  } else {
    // A workspace's profile (a window of its own on its sign-ins) keeps its HTTP cache for
    // the run only, as its tabs do; the program's own pages keep theirs.
    WebKitWebsiteDataManager* data =
        shared ? webkit_website_data_manager_new("base-data-directory", data_folder.empty() ? nullptr : data_folder.c_str(),
                                                 "base-cache-directory",
                                                 cache_folder.empty() ? nullptr : cache_folder.c_str(), nullptr)
               : gtk_detail::new_profile_data_manager(data_folder, cache_folder);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    if (!shared && !data_folder.empty() && !gtk_detail::run_disk_cache(data_folder))
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  webkit_memory_pressure_settings_free(pressure);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &DesktopShell::on_app_scheme, new std::weak_ptr<Life>(life_),
      [](gpointer life) { delete static_cast<std::weak_ptr<Life>*>(life); });
  // Secure and CORS-enabled: module scripts (`<script type="module" crossorigin>`) load
  // from it, and its pages count as a secure context.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  contexts_.emplace(key, context);
  return context;
}

std::shared_ptr<DesktopView> DesktopShell::program_process_host() const {
  // Views built on the engine's own hooks (tab views) are not the shell's to share.
  for (const auto& [label, v] : views_) {
    if (!v->alive_ || !v->options_.bridge || !v->program_only_ || !v->program_page_ || !v->asked_to_load_) continue;
    const std::string url = v->url();
    if (url.empty() || is_own_page(url)) return v;
  }
  return nullptr;
}

Result<std::shared_ptr<View>> DesktopShell::create_view(std::string_view window_label, const ViewOptions& o) {
  if (!is_main_thread()) return fail("views are created on the main thread");
  // Each view has its own content manager: user scripts are per view, and the bridge's
  // handler tells the calling view by the manager it arrives on.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebContext* context = context_for(o.data_dir, o.cache_dir);
  // The program's own pages (toolbars, rails, the popup's loading view) share one web
  // process with the home screen, and so its storage folder: starting a process per page
  // costs a window most of its opening time and memory.
  const bool program_page = o.bridge;
  const bool own_folders = !o.data_dir.empty() || !o.cache_dir.empty();
  auto host = program_page && !own_folders && !views_.contains(o.label) && window(window_label)
                  ? program_process_host()
                  : nullptr;
  // The drawing path is chosen when the engine makes the page: set later, a page already
  // made in a shared process never finishes its first load.
  const OwnPagesProcessStart start(program_page);
  WebKitSettings* settings = webkit_settings_new();
  if (o.plain_drawing_without_gpu && !gtk_detail::has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* web = WEBKIT_WEB_VIEW(g_object_ref_sink(
      host ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host->web_, "user-content-manager", content,
                          "settings", settings, nullptr)
           : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
                          settings, nullptr)));
  g_object_unref(settings);
  auto made = adopt_view(window_label, o, web, content);
  g_object_unref(web);
  g_object_unref(content);
  if (made && program_page) {
    auto v = view(o.label);
    v->program_page_ = true;
    if (host) {
      v->shares_process_ = true;
      host->shares_process_ = true;
    }
    // Views that share a process later are guarded from their start as well.
    g_signal_connect(v->web_, "decide-policy", G_CALLBACK(&DesktopView::on_shared_response), v.get());
  }
  return made;
}

Result<std::shared_ptr<View>> DesktopShell::adopt_view(std::string_view window_label, const ViewOptions& o,
                                                       WebKitWebView* web, WebKitUserContentManager* content) {
  auto w = window(window_label);
  if (!w || !w->alive_) return fail("no window with label `{}`", window_label);
  if (o.label.empty()) return fail("a view needs a label");
  if (views_.contains(o.label)) return fail("a view with label `{}` already exists", o.label);
  g_object_ref(web);
  g_object_ref(content);

  // Views without the bridge never get its script; what it posts to is refused to them.
  if (o.bridge) add_script(content, bridge_page_script());
  for (const auto& script : o.user_scripts) add_script(content, script);
  if (o.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web, &clear);
  } else if (o.background) {
    const GdkRGBA c{o.background->r / 255.0, o.background->g / 255.0, o.background->b / 255.0,
                    o.background->a / 255.0};
    webkit_web_view_set_background_color(web, &c);
  }

  auto v = std::make_shared<DesktopView>(this, std::string(window_label), o, web, content);
  g_signal_connect(web, "load-changed", G_CALLBACK(&DesktopView::on_load_changed), v.get());
  hush_tooltips_on_press(GTK_WIDGET(web));
  gtk_detail::draw_whole_when_drawn_in_part(GTK_WIDGET(web));
  if (o.bridge && o.file_drops) v->take_file_drops();
  if (o.bridge) {
    // One line when the program's page has first finished loading: start-up measures read it.
    struct FirstLoad {
      std::string label;
      bool seen = false;
    };
    g_signal_connect_data(
        web, "load-changed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          auto* first = static_cast<FirstLoad*>(data);
          if (event != WEBKIT_LOAD_FINISHED || first->seen) return;
          first->seen = true;
          logf("shell: {} first paint", first->label);
        }),
        new FirstLoad{o.label}, +[](gpointer data, GClosure*) { delete static_cast<FirstLoad*>(data); },
        GConnectFlags(0));
  }
  views_.emplace(o.label, v);
  w->views_.push_back(v);
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay_), GTK_WIDGET(web));
  gtk_widget_set_visible(GTK_WIDGET(web), o.visible);
  return std::shared_ptr<View>(v);
}

bool DesktopShell::reparent_view(std::string_view view_label, std::string_view window_label) {
  if (!is_main_thread()) return false;
  auto v = view(view_label);
  auto to = window(window_label);
  if (!v || !v->alive_ || !to || !to->alive_) return false;
  if (v->window_label_ == window_label) return true;
  // Our own reference on the view keeps the page alive while it has no parent.
  if (auto from = window(v->window_label_)) {
    std::erase(from->views_, v);
    gtk_container_remove(GTK_CONTAINER(from->overlay_), v->widget());
  }
  v->window_label_ = std::string(window_label);
  to->views_.push_back(v);
  gtk_overlay_add_overlay(GTK_OVERLAY(to->overlay_), v->widget());
  return true;
}

void DesktopShell::remove_view(DesktopView& view) {
  auto self = view.shared_from_this();
  views_.erase(view.label());
  if (auto w = window(view.window_label_)) {
    std::erase(w->views_, self);
    gtk_container_remove(GTK_CONTAINER(w->overlay_), view.widget());
  }
  view.release(true);
}

void DesktopShell::destroy_window(const std::string& label, bool tell) {
  auto w = window(label);
  if (!w) return;
  windows_.erase(label);
  w->alive_ = false;
  auto views = std::move(w->views_);
  w->views_.clear();
  for (const auto& v : views) {
    v->alive_ = false;
    views_.erase(v->label());
  }
  g_signal_handlers_disconnect_by_data(w->window_, w.get());
  g_signal_handlers_disconnect_by_data(w->overlay_, w.get());
  gtk_widget_destroy(w->window_);
  g_object_unref(w->window_);
  w->window_ = nullptr;
  w->overlay_ = nullptr;
  for (const auto& v : views) v->release(false);
  auto handlers = std::move(w->handlers_);
  w->handlers_.clear();
  if (!tell) return;
  for (const auto& h : handlers) h({WindowEventKind::Destroyed, {}, {}, 1.0, false});
  auto callbacks = destroyed_callbacks_;
  for (const auto& cb : callbacks) cb(label);
}

}  // namespace zv::platform::gtk_detail

namespace zv::platform {

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<gtk_detail::DesktopShell>(); }

}  // namespace zv::platform
