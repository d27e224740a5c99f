/*
 * A desktop is played out in memory: windows and views are records in maps keyed by label, and
 * tasks wait in a queue that run() or pump() empties. Requests change the records and return at
 * once, while what a real engine finishes later (script answers, icon lookups, the end of a
 * closing window) is posted to the queue. Views and windows carry an alive flag that is cleared
 * when they close, after which their requests are refused. The queue has its own mutex, so post()
 * and quit() can be called from other threads; the window and view maps have none.
 */
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_tab_view.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zv::platform {

// ---------------------------------------------------------------------------------------
HeadlessView::HeadlessView(HeadlessShell* shell, std::string window_label, ViewOptions options)
    : shell_(shell), window_label_(std::move(window_label)), options_(std::move(options)) {}

bool HeadlessView::load_url(const std::string& url) {
  if (!alive_) return false;
  // history_pos_ counts the entries up to and including the current one, so a load after going
  // back cuts off what lay ahead. With entries a, b, c and history_pos_ 2, the list shrinks to a,
  // b; the new address makes it three long and history_pos_ becomes 3.
  navigations_.resize(std::min(navigations_.size(), history_pos_));
  navigations_.push_back(url);
  history_pos_ = navigations_.size();
  url_ = url;
  html_.clear();
  // A copy is walked because a watcher may register another one while it runs, which could move
  // the vector's storage. The other watcher lists are copied for the same reason.
  auto watchers = navigation_watchers_;
  for (auto& w : watchers) w(url);
  return true;
}

void HeadlessView::redirect(const std::string& url) {
  if (!alive_) return;
  url_ = url;
  // The last entry is replaced instead of a new one added, so the length of the history and
  // history_pos_ stay the same.
  if (!navigations_.empty()) navigations_.back() = url;
  auto watchers = navigation_watchers_;
  for (auto& w : watchers) w(url);
}

void HeadlessView::commit() {
  // The first commit is reported once in a view's life; later loads do not clear committed_.
  if (!alive_ || committed_) return;
  committed_ = true;
  auto watchers = commit_watchers_;
  for (auto& w : watchers) w(url_);
}

void HeadlessView::on_navigation(std::function<void(const std::string&)> fn) {
  navigation_watchers_.push_back(std::move(fn));
}
void HeadlessView::on_first_commit(std::function<void(const std::string&)> fn) {
  commit_watchers_.push_back(std::move(fn));
}
void HeadlessView::on_new_window(std::function<void(const PageWindowRequest&)> fn) {
  window_watchers_.push_back(std::move(fn));
}
void HeadlessView::page_opens_window(const PageWindowRequest& request) {
  if (!alive_) return;
  auto watchers = window_watchers_;
  for (auto& w : watchers) w(request);
}

void HeadlessView::on_print(std::function<void()> fn) { print_watchers_.push_back(std::move(fn)); }
void HeadlessView::page_prints() {
  if (!alive_) return;
  auto watchers = print_watchers_;
  for (auto& w : watchers) w();
}
bool HeadlessView::print(std::function<void(const std::string&)> ended) {
  if (!alive_) return false;
  ++prints_;
  // ended runs before print() returns, so the caller must be ready for it by then.
  if (ended) ended("printed");
  return true;
}

bool HeadlessView::show_inspector() {
  if (!alive_) return false;
  ++inspectors_;
  return true;
}

std::optional<Color> HeadlessView::background_color() const {
  if (!alive_) return std::nullopt;
  // Transparent wins over a background colour given in the options; with neither, the view is
  // opaque white.
  if (options_.transparent) return Color{0, 0, 0, 0};
  return options_.background.value_or(Color{255, 255, 255, 255});
}

bool HeadlessView::load_html(const std::string& html, const std::string& base_url) {
  // load_url() clears html_, so the markup has to be stored after it. Navigation watchers run
  // inside that call and do not see the new markup yet.
  if (!load_url(base_url)) return false;
  html_ = html;
  return true;
}

bool HeadlessView::evaluate_script(const std::string& script,
                                   std::function<void(Result<Json>)> done) {
  if (!alive_) return false;
  scripts_.push_back(script);
  if (done) {
    // The responder is asked now and just the delivery is put off, so the answer reflects the
    // state at the call. Without a responder the answer is JSON null. A script given without done
    // is recorded, but the responder is not asked.
    Result<Json> answer = Json(nullptr);
    if (shell_->script_responder_) answer = shell_->script_responder_(options_.label, script);
    // The engine answers asynchronously; keep that order in tests too.
    shell_->post([done = std::move(done), answer = std::move(answer)] { done(answer); });
  }
  return true;
}

bool HeadlessView::add_user_script(const std::string& script) {
  if (!alive_) return false;
  options_.user_scripts.push_back(script);
  return true;
}

bool HeadlessView::set_bounds(const Rect& r) {
  if (!alive_) return false;
  options_.bounds = r;
  return true;
}

bool HeadlessView::set_visible(bool visible) {
  if (!alive_) return false;
  options_.visible = visible;
  return true;
}

bool HeadlessView::bring_to_front() {
  if (!alive_) return false;
  auto w = shell_->window(window_label_);
  if (!w) return false;
  auto self = shared_from_this();
  // The window's list runs from back to front, so moving the view to the end puts it over the
  // others.
  auto& v = w->views_;
  v.erase(std::remove(v.begin(), v.end(), self), v.end());
  v.push_back(self);
  return true;
}

bool HeadlessView::set_zoom(double factor) {
  if (!alive_ || factor <= 0) return false;
  zoom_ = factor;
  return true;
}

bool HeadlessView::stop() {
  if (!alive_) return false;
  ++stops_;
  return true;
}

bool HeadlessView::reload() {
  if (!alive_) return false;
  ++reloads_;
  return true;
}

bool HeadlessView::go_back() {
  // Position 1 is the oldest entry, so there is nothing behind it. With entries a, b and
  // history_pos_ 2, one step back gives position 1 and a, the entry at index 0; a second step is
  // refused. Navigation watchers are not told of steps in either direction.
  if (!alive_ || history_pos_ <= 1) return false;
  --history_pos_;
  url_ = navigations_[history_pos_ - 1];
  return true;
}

bool HeadlessView::go_forward() {
  if (!alive_ || history_pos_ >= navigations_.size()) return false;
  ++history_pos_;
  url_ = navigations_[history_pos_ - 1];
  return true;
}

bool HeadlessView::focus() {
  if (!alive_) return false;
  ++focus_requests_;
  return true;
}

bool HeadlessView::close() {
  if (!alive_) return false;
  // Cleared before anything is taken apart, so a second close() is refused.
  alive_ = false;
  if (auto w = shell_->window(window_label_)) {
    auto self = shared_from_this();
    std::erase(w->views_, self);
  }
  // Leaving the map frees the label for a new view.
  shell_->views_.erase(options_.label);
  // As the engine's view of a tab goes, so does the tab view around it.
  if (auto t = shell_->tab_views_.find(options_.label); t != shell_->tab_views_.end())
    if (auto tab = t->second.lock()) tab->note_closed();
  return true;
}

// ---------------------------------------------------------------------------------------
HeadlessWindow::HeadlessWindow(HeadlessShell* shell, WindowOptions options)
    : shell_(shell),
      options_(std::move(options)),
      visible_(options_.visible),
      maximized_(options_.maximized),
      dark_(options_.dark_background),
      see_through_(options_.transparent && shell->compositing_),
      geometry_{0, 0, options_.size.width, options_.size.height} {
  // A given position wins over centring.
  if (options_.position) {
    geometry_.x = options_.position->x;
    geometry_.y = options_.position->y;
  } else if (options_.center) {
    // Centres in the work area of the primary monitor: an 800 by 600 window in a 1920 by 1040 area
    // at 0,0 lands at 560,220. With no primary monitor it stays at 0,0.
    for (const auto& m : shell_->monitors_) {
      if (!m.primary) continue;
      geometry_.x = m.work_area.x + (m.work_area.width - geometry_.width) / 2;
      geometry_.y = m.work_area.y + (m.work_area.height - geometry_.height) / 2;
    }
  }
}

void HeadlessWindow::tell(const WindowEvent& e) {
  // The handlers are copied because one of them may add another or destroy the window, and
  // destroy_window() empties the list.
  auto handlers = handlers_;
  for (auto& h : handlers) h(e);
}

void HeadlessWindow::add_event_handler(WindowEventHandler handler) {
  if (alive_) handlers_.push_back(std::move(handler));
}

bool HeadlessWindow::destroy() {
  if (!alive_) return false;
  // Ends the window within this call and without CloseRequested, so no handler can hold it;
  // close() is the way that asks first.
  shell_->destroy_window(options_.label);
  return true;
}

bool HeadlessWindow::set_position(Point p) {
  // requests_fail_ plays a desktop that refuses. A request that succeeds changes the geometry
  // without an event; user_moves() and user_resizes() are what tell the handlers.
  if (!alive_ || requests_fail_) return false;
  geometry_.x = p.x;
  geometry_.y = p.y;
  return true;
}

bool HeadlessWindow::set_size(Size s) {
  if (!alive_ || requests_fail_) return false;
  geometry_.width = s.width;
  geometry_.height = s.height;
  return true;
}

std::optional<Monitor> HeadlessWindow::monitor() const {
  if (!alive_ || !geometry_readable_) return std::nullopt;
  // The window belongs to the monitor that holds its centre. Left and top edges count as inside,
  // right and bottom edges do not, so a point on a shared border matches one monitor: for two 1920
  // wide screens side by side, a window at x 1520 and 800 wide has its centre at 1920 and is on
  // the second.
  const int cx = geometry_.x + geometry_.width / 2;
  const int cy = geometry_.y + geometry_.height / 2;
  for (const auto& m : shell_->monitors_) {
    const Rect& g = m.geometry;
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) return m;
  }
  return std::nullopt;
}

void HeadlessWindow::user_resizes(Size inner) {
  if (!alive_) return;
  geometry_.width = inner.width;
  geometry_.height = inner.height;
  tell({WindowEventKind::Resized, inner, {}, scale_, false});
}

void HeadlessWindow::user_moves(Point outer) {
  if (!alive_) return;
  geometry_.x = outer.x;
  geometry_.y = outer.y;
  tell({WindowEventKind::Moved, {}, outer, scale_, false});
}

void HeadlessWindow::change_scale(double scale, Size inner) {
  if (!alive_) return;
  // Scale and size are both stored before the event goes out, so a handler that asks the window
  // sees the new values.
  scale_ = scale;
  geometry_.width = inner.width;
  geometry_.height = inner.height;
  tell({WindowEventKind::ScaleChanged, inner, {}, scale, false});
}

void HeadlessWindow::focus_changes(bool focused) {
  if (!alive_) return;
  if (focused) {
    // At most one window holds the focus. The others lose their flag here without a Focus event of
    // their own.
    for (auto& [label, w] : shell_->windows_) w->focused_ = false;
  }
  focused_ = focused;
  tell({WindowEventKind::Focus, {}, {}, scale_, focused});
}

// Moves the focus flag without telling the handlers; focus_changes() is the variant that sends the
// event.
bool HeadlessWindow::set_focus() {
  if (!alive_ || requests_fail_) return false;
  for (auto& [label, w] : shell_->windows_) w->focused_ = false;
  focused_ = true;
  return true;
}

bool HeadlessWindow::set_title(const std::string& title) {
  if (!alive_) return false;
  options_.title = title;
  return true;
}

bool HeadlessWindow::start_dragging() {
  if (!alive_) return false;
  ++drags_;
  return true;
}

std::optional<Rect> HeadlessWindow::geometry() const {
  if (!alive_ || !geometry_readable_) return std::nullopt;
  return geometry_;
}

bool HeadlessWindow::set_geometry(const Rect& r) {
  if (!alive_) return false;
  geometry_ = r;
  return true;
}

bool HeadlessWindow::close() {
  if (!alive_) return false;
  // While the end is queued, a further close() reports success but sends no second CloseRequested
  // and queues no second end. This also covers a handler that calls close() from inside the event.
  if (close_queued_) return true;
  close_queued_ = true;
  // hold_close() is accepted just between these two assignments, while the handlers hear the
  // request.
  hearing_close_ = true;
  tell({WindowEventKind::CloseRequested, {}, {}, scale_, false});
  hearing_close_ = false;
  // A held close clears both flags, so the next close() asks the handlers afresh.
  if (std::exchange(close_held_, false)) {
    close_queued_ = false;
    return true;
  }
  // The task carries the label and not the window, which may be destroyed by other means before
  // the task runs; destroy_window() does nothing for a label it does not find.
  const std::string label = options_.label;
  shell_->post([shell = shell_, label] { shell->destroy_window(label); });
  return true;
}

bool HeadlessWindow::hold_close() {
  if (!alive_ || !hearing_close_) return false;
  close_held_ = true;
  return true;
}

std::vector<std::shared_ptr<View>> HeadlessWindow::views() const {
  return {views_.begin(), views_.end()};
}

// The answer was settled at construction from the transparent option and the shell's compositing
// at that moment.
bool HeadlessWindow::see_through() const { return alive_ && see_through_; }

// ---------------------------------------------------------------------------------------
HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {}

HeadlessShell::~HeadlessShell() {
  std::lock_guard l(queue_mutex_);
  ended_ = true;
  queue_.clear();
}

int HeadlessShell::run(std::function<void()> ready) {
  {
    std::lock_guard l(queue_mutex_);
    // The thread that calls run() becomes the main thread, whichever one built the shell. The
    // flags are reset so that a shell can run again after it ended; a quit() made before this
    // point is forgotten.
    main_thread_ = std::this_thread::get_id();
    running_ = true;
    ended_ = false;
    quit_requested_ = false;
  }
  // Runs on the main thread before the first task, and may already post or quit.
  if (ready) ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock l(queue_mutex_);
      queue_cv_.wait(l, [&] { return quit_requested_ || !queue_.empty(); });
      // A quit takes effect once the queue is empty, so tasks already waiting, and those they post
      // in turn, still run.
      if (queue_.empty() && quit_requested_) {
        // Closed in the same breath as the loop ends, so no task slips in unrun.
        running_ = false;
        ended_ = true;
        break;
      }
      // The task is taken out under the lock but run after it is released, since tasks call
      // post(), which takes the same lock.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (dispatch_observer_) dispatch_observer_();
    task();
  }
  std::lock_guard l(queue_mutex_);
  return exit_code_;
}

void HeadlessShell::quit(int code) {
  std::lock_guard l(queue_mutex_);
  exit_code_ = code;
  // Several calls before the loop ends leave the code of the last one.
  quit_requested_ = true;
  queue_cv_.notify_all();
}

bool HeadlessShell::is_main_thread() const {
  std::lock_guard l(queue_mutex_);
  return std::this_thread::get_id() == main_thread_;
}

bool HeadlessShell::post(std::function<void()> fn) {
  std::lock_guard l(queue_mutex_);
  // After the loop has ended the task is refused and will not run; callers that need an answer
  // must look at the result.
  if (ended_) return false;
  queue_.push_back(std::move(fn));
  queue_cv_.notify_all();
  return true;
}

// The delay itself is ignored: the task is queued at once, or set aside until release_delayed()
// when a test holds delayed tasks.
bool HeadlessShell::post_after(std::chrono::milliseconds, std::function<void()> fn) {
  {
    std::lock_guard l(queue_mutex_);
    if (ended_) return false;
    if (hold_delayed_) {
      delayed_.push_back(std::move(fn));
      return true;
    }
  }
  // post() locks queue_mutex_ itself, so the lock above is given up first.
  return post(std::move(fn));
}

std::size_t HeadlessShell::release_delayed() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard l(queue_mutex_);
    // Holding ends here as well, so later post_after() calls go straight to the queue.
    hold_delayed_ = false;
    due.swap(delayed_);
  }
  // The tasks are queued in the order they were given, not run; the loop or a pump still has to
  // reach them.
  for (auto& fn : due) post(std::move(fn));
  return due.size();
}

// Runs tasks until none is left, those posted along the way included, and returns how many ran. It
// neither waits nor looks at a quit, and it does not call the dispatch observer. A task that posts
// itself again each time would keep it from returning.
int HeadlessShell::pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard l(queue_mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t HeadlessShell::queued() const {
  std::lock_guard l(queue_mutex_);
  return queue_.size();
}

// Runs one task, so a test can look at the state between two steps; false means that the queue was
// empty.
bool HeadlessShell::pump_one() {
  std::function<void()> task;
  {
    std::lock_guard l(queue_mutex_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  task();
  return true;
}

std::size_t HeadlessShell::drop_queued() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard l(queue_mutex_);
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a task's captures may post or wake waiters as they go.
  return dropped.size();
}

Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowOptions& options) {
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.contains(options.label)) return fail("a window with label `{}` already exists", options.label);
  // A failure set by a test is used up by one creation. An empty or duplicate label is refused
  // earlier and leaves it for the next call.
  if (fail_window_) {
    std::string text = std::move(*fail_window_);
    fail_window_.reset();
    return fail(std::move(text));
  }
  if (!options.owner.empty() && !windows_.contains(options.owner))
    return fail("no owner window with label `{}`", options.owner);
  auto w = std::make_shared<HeadlessWindow>(this, options);
  windows_.emplace(options.label, w);
  return w;
}

std::shared_ptr<Window> HeadlessShell::find_window(std::string_view label) const { return window(label); }

std::shared_ptr<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessShell::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

Result<std::shared_ptr<View>> HeadlessShell::create_view(std::string_view window_label,
                                                         const ViewOptions& options) {
  // The view's label is unique across the whole shell, not just within its window, because views_
  // is one map for all windows.
  auto w = window(window_label);
  if (!w || !w->alive_) return fail("no window with label `{}`", window_label);
  if (options.label.empty()) return fail("a view needs a label");
  if (views_.contains(options.label)) return fail("a view with label `{}` already exists", options.label);
  // fail_view_ holds a label prefix and an error text; an empty text means no failure. With prefix
  // "tab", a view "tab-3" fails. Unlike the window failure it is not used up here.
  if (!fail_view_.second.empty() && options.label.starts_with(fail_view_.first)) return fail(fail_view_.second);
  auto v = std::make_shared<HeadlessView>(this, std::string(window_label), options);
  // The bridge script goes in front of the caller's own scripts, so those can rely on it.
  if (options.bridge) v->options_.user_scripts.insert(v->options_.user_scripts.begin(), bridge_page_script());
  views_.emplace(options.label, v);
  w->views_.push_back(v);
  return v;
}

std::shared_ptr<View> HeadlessShell::find_view(std::string_view label) const { return view(label); }

std::shared_ptr<HeadlessView> HeadlessShell::view(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second;
}

bool HeadlessShell::reparent_view(std::string_view view_label, std::string_view window_label) {
  auto v = view(view_label);
  auto to = window(window_label);
  if (!v || !to || !to->alive_) return false;
  // Taken off the old list before joining the new one, so the view is listed once even when both
  // windows are the same; in that case it just moves to the front.
  if (auto from = window(v->window_label_)) std::erase(from->views_, v);
  // The stored label has to follow the move: close(), bring_to_front() and emit_to_window() find
  // the view's window by it.
  v->window_label_ = std::string(window_label);
  to->views_.push_back(v);
  return true;
}

void HeadlessShell::on_window_destroyed(std::function<void(const std::string&)> fn) {
  destroyed_callbacks_.push_back(std::move(fn));
}

void HeadlessShell::destroy_window(const std::string& label) {
  // This reference keeps the window alive to the end of the call, after its map entry is gone.
  // HeadlessWindow::destroy() passes a label that lives inside the window, so label depends on it
  // too.
  auto w = window(label);
  if (!w) return;
  // Owned windows go with their owner, as the desktop does.
  std::vector<std::string> owned;
  // Labels are gathered first because each nested call erases from windows_, which must not happen
  // while it is being walked. The nested calls take care of windows owned by owned ones, and their
  // Destroyed events come before the owner's.
  for (auto& [l, o] : windows_)
    if (o->options_.owner == label) owned.push_back(l);
  for (auto& l : owned) destroy_window(l);
  w->alive_ = false;
  for (auto& v : w->views_) {
    // The views are marked closed directly instead of through close(), which would erase from the
    // list being walked here.
    v->alive_ = false;
    views_.erase(v->label());
    if (auto t = tab_views_.find(v->label()); t != tab_views_.end())
      if (auto tab = t->second.lock()) tab->note_closed();
  }
  w->views_.clear();
  // Erased before anyone is told, so a handler no longer finds the window and may create a new one
  // with the same label.
  windows_.erase(label);
  // Moved out so that the handlers, and whatever they captured, are released when this call ends
  // even if someone still holds the window.
  auto handlers = std::move(w->handlers_);
  w->handlers_.clear();
  for (auto& h : handlers) h({WindowEventKind::Destroyed, {}, {}, w->scale_, false});
  for (auto& cb : destroyed_callbacks_) cb(label);
}

void HeadlessShell::user_closes(std::string_view window_label) {
  // The same road as close(): CloseRequested now, the end queued.
  if (auto w = window(window_label)) w->close();
}

void HeadlessShell::set_asset_provider(AssetProvider provider) { assets_ = std::move(provider); }
void HeadlessShell::set_bridge_handler(BridgeHandler handler) { bridge_ = std::move(handler); }

std::optional<Asset> HeadlessShell::fetch_asset(const std::string& path, std::string_view view_label) const {
  if (!assets_) return std::nullopt;
  return assets_(path, view_label);
}

void HeadlessShell::fetch_asset_async(const std::string& path_and_query, std::string_view view_label,
                                      std::function<void(std::optional<Asset>)> answer) const {
  // The asynchronous provider is asked first and gets the query too; by returning true it takes
  // over the duty to answer.
  if (async_assets_ && async_assets_(path_and_query, view_label, answer)) return;
  // The plain provider gets the path without its query: "/a.js?v=2" becomes "/a.js". A path
  // without a question mark passes whole, and the answer comes before this call returns.
  answer(fetch_asset(path_and_query.substr(0, path_and_query.find('?')), view_label));
}

void HeadlessShell::set_site_icon(const std::string& profile_key, const std::string& page_url, std::string png) {
  site_icons_[{profile_key, page_url}] = std::move(png);
}

void HeadlessShell::lookup_site_icon(const std::string& profile_key, const std::string& page_url,
                                     std::function<void(std::optional<std::string>)> done) {
  icon_lookups_.emplace_back(profile_key, page_url);
  std::optional<std::string> png;
  // The icon is picked now and delivered later, so one set in between is not seen by this lookup.
  // An unknown pair of profile and page gives an empty answer.
  if (auto it = site_icons_.find({profile_key, page_url}); it != site_icons_.end()) png = it->second;
  post([done = std::move(done), png = std::move(png)] { done(png); });
}

std::vector<std::shared_ptr<HeadlessView>> HeadlessShell::bridge_views() const {
  std::vector<std::shared_ptr<HeadlessView>> out;
  for (auto& [label, v] : views_)
    if (v->options_.bridge) out.push_back(v);
  return out;
}

void HeadlessShell::record_event(HeadlessView& view, std::string_view event, const Json& payload) {
  if (!keeps_event_records_) return;
  view.events_.push_back({std::string(event), payload});
  // The delivery is recorded as a script too, so scripts_ shows event deliveries and evaluated
  // scripts in one order.
  view.scripts_.push_back(event_delivery_script(event, payload));
}

void HeadlessShell::emit_to_all(std::string_view event, const Json& payload) {
  // Noted once per emit, however many views receive it. The narrower emits below also note an
  // event that reaches no view.
  note_event(event, payload);
  for (auto& v : bridge_views()) record_event(*v, event, payload);
}

void HeadlessShell::emit_to_window(std::string_view window_label, std::string_view event,
                                   const Json& payload) {
  note_event(event, payload);
  for (auto& v : bridge_views())
    if (v->window_label_ == window_label) record_event(*v, event, payload);
}

void HeadlessShell::emit_to_view(std::string_view view_label, std::string_view event,
                                 const Json& payload) {
  note_event(event, payload);
  if (auto v = view(view_label); v && v->options_.bridge) record_event(*v, event, payload);
}

void HeadlessShell::note_event(std::string_view event, const Json& payload) {
  RecordedEvent e{std::string(event), payload};
  std::function<void(const RecordedEvent&)> observer;
  {
    std::lock_guard l(events_mutex_);
    if (keeps_event_records_) all_events_.push_back(e);
    // The observer is copied under the lock and called after it, so it may itself call
    // all_events() or set_event_observer(). It hears events even when records are switched off.
    observer = event_observer_;
  }
  if (observer) observer(e);
}

void HeadlessShell::set_event_observer(std::function<void(const RecordedEvent&)> fn) {
  std::lock_guard l(events_mutex_);
  event_observer_ = std::move(fn);
}

void HeadlessShell::set_keeps_event_records(bool keep) { keeps_event_records_ = keep; }

std::vector<RecordedEvent> HeadlessShell::all_events() const {
  std::lock_guard l(events_mutex_);
  return all_events_;
}

bool HeadlessShell::post_bridge_message(std::string_view view_label, Json body, BridgeReply reply) {
  auto v = view(view_label);
  // When this returns false the handler was not called, and the reply will not be used.
  if (!v || !v->options_.bridge || !bridge_) return false;
  // The message carries the view's address at this moment, so a redirect or a step back changes
  // what the handler sees as its source.
  bridge_(BridgeMessage{v, v->url_, std::move(body)}, std::move(reply));
  return true;
}

void HeadlessShell::set_script_responder(
    std::function<Result<Json>(const std::string&, const std::string&)> fn) {
  script_responder_ = std::move(fn);
}

bool HeadlessShell::copy_text(std::string_view text) {
  if (!has_clipboard_) return false;
  copied_ = std::string(text);
  // Both selections get the text: index 0 is Selection::Clipboard, index 1 the other one. copied_
  // remembers it so that clear_copied_text() can recognise it later.
  selections_[0] = selections_[1] = copied_;
  clipboard_changed(true);
  return true;
}

void HeadlessShell::clear_copied_text(std::function<void(bool emptied)> done) {
  bool emptied = false;
  if (copied_)
    for (auto& held : selections_)
      if (held == copied_) {
        held = std::string();
        emptied = true;
      }
  // Forgotten even when nothing was emptied, so a second call reports false.
  copied_.reset();
  if (done) done(emptied);
}

void HeadlessShell::read_clipboard_text(Selection which, std::function<void(std::optional<std::string>)> done) {
  done(selections_[which == Selection::Clipboard ? 0 : 1]);
}

void HeadlessShell::put_on_clipboard_elsewhere(Selection which, std::optional<std::string> text) {
  const bool put = text.has_value();
  selections_[which == Selection::Clipboard ? 0 : 1] = std::move(text);
  // Watchers hear of new clipboard text; a change of the other selection or a removal passes
  // silently.
  if (which == Selection::Clipboard && put) clipboard_changed(false);
}

void HeadlessShell::page_puts_on_clipboard(std::string text) {
  // copied_ is not touched, so clear_copied_text() leaves this text in place unless it equals what
  // the program copied.
  selections_[0] = std::move(text);
  clipboard_changed(true);
}

void HeadlessShell::on_clipboard_change(std::function<void(bool ours)> fn) {
  clipboard_watchers_.push_back(std::move(fn));
}

void HeadlessShell::clipboard_changed(bool ours) {
  const auto watchers = clipboard_watchers_;
  for (const auto& w : watchers) w(ours);
}

Result<void> HeadlessShell::open_with_system(const std::string& url_or_path) {
  opened_.push_back(url_or_path);
  return {};
}

std::vector<std::string> HeadlessShell::opened_with_system() const { return opened_; }

Result<void> HeadlessShell::reveal_in_folder(const std::string& path) {
  // Without a file manager the base class decides what happens, and nothing is recorded here.
  if (!file_manager_) return Shell::reveal_in_folder(path);
  std::error_code ec;
  // With an error code the check does not throw; a path that cannot be examined is treated like a
  // missing one.
  if (!std::filesystem::exists(path, ec)) return fail("cannot show {}: no such file", path);
  revealed_.push_back(path);
  return {};
}

Result<std::vector<std::string>> HeadlessShell::file_dialog(const FileDialogOptions& options) {
  dialogs_.push_back(options);
  // The same answer serves every later dialog until a test sets another.
  return dialog_answer_;
}

Result<void> HeadlessShell::message_dialog(const MessageDialogOptions& options) {
  message_dialogs_.push_back(options);
  return {};
}

void HeadlessShell::set_file_dialog_answer(std::vector<std::string> paths) { dialog_answer_ = std::move(paths); }

bool HeadlessShell::typed_as_program(const std::string& path) const {
  std::lock_guard l(program_paths_mu_);
  return std::find(program_paths_.begin(), program_paths_.end(), path) != program_paths_.end();
}

void HeadlessShell::type_as_program(std::string path) {
  std::lock_guard l(program_paths_mu_);
  program_paths_.push_back(std::move(path));
}

bool HeadlessShell::drop_files(std::string_view view_label, const std::vector<std::string>& paths) {
  auto v = view(view_label);
  // The view must have been created with both the bridge and file drops; otherwise the drop is
  // refused and nothing is delivered.
  if (!v || !v->options_.bridge || !v->options_.file_drops) return false;
  deliver_file_drop(v->label(), paths);
  return true;
}

std::string HeadlessShell::download_dir() const {
  std::lock_guard l(download_dir_mutex_);
  // An empty string means that no folder was set, and the user's own download folder is used.
  return download_dir_.empty() ? user_download_dir() : download_dir_;
}

void HeadlessShell::set_download_dir(std::string dir) {
  std::lock_guard l(download_dir_mutex_);
  download_dir_ = std::move(dir);
}

Result<InstanceClaim> HeadlessShell::acquire_single_instance(const std::string&, const std::string&,
                                                             std::function<void()> on_second) {
  on_second_ = std::move(on_second);
  // This start is reported as the first one in every case; a second start is played by
  // start_second_instance().
  return InstanceClaim::First;
}

void HeadlessShell::start_second_instance() {
  // Posted, so the callback runs on the main loop, and on_second_ is looked up when the task runs
  // rather than now.
  post([this] {
    if (on_second_) on_second_();
  });
}

std::shared_ptr<ExtensionProfile> HeadlessShell::extension_profile(const std::string& profile_key) {
  if (!runs_extensions_) return Shell::extension_profile(profile_key);
  return headless_extension_profile(profile_key);
}

std::shared_ptr<HeadlessExtensionProfile> HeadlessShell::headless_extension_profile(const std::string& profile_key) {
  // One profile per key, made on first use and kept, so the program and the test work on the same
  // extension list.
  auto& slot = extension_profiles_[profile_key];
  if (!slot) {
    slot = std::make_shared<HeadlessExtensionProfile>(
        this, [this](const std::string& folder) -> std::optional<std::string> {
          // The shell's rule is looked up at each use, so a rule set after the profile was made
          // still applies. Without a rule there is no id, and add() reports that the folder could
          // not be loaded.
          return extension_id_rule_ ? extension_id_rule_(folder) : std::nullopt;
        });
  }
  return slot;
}

}  // namespace zv::platform
