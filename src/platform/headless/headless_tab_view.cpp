/*
 * Wraps a headless view as a browser tab whose page, user and engine are played by method calls,
 * with the outcome told through optional callbacks. Loads go through one gate that asks
 * on_navigation and then commits the address and sends the load phases. Script answers, cookie
 * answers, the closed notice and the end of a terminated process are posted to the shell's loop,
 * while page events run on the caller's stack. Hold flags keep loads, script answers and prints
 * waiting until they are released by hand. The shell makes the tabs, finds them by label through
 * weak pointers, and keeps cookies by profile key.
 */
#include "platform/headless/headless_tab_view.h"

#include <algorithm>
#include <cstdio>

namespace zv::platform {

// The initializers read the members and not the parameters, which have been moved from by then.
// This needs inner_ declared before shell_, and options_ before muted_.
HeadlessTabView::HeadlessTabView(std::shared_ptr<HeadlessView> inner, TabViewOptions options, TabViewEvents events)
    : inner_(std::move(inner)),
      shell_(inner_->shell_),
      options_(std::move(options)),
      events_(std::move(events)),
      muted_(options_.muted) {}

bool HeadlessTabView::commit(const std::string& url) {
  // Remembered before the address changes, so that page_responds_with can put it back when the
  // response turns out to be a download.
  before_load_ = inner_->url();
  if (!inner_->load_url(url)) return false;
  if (events_.on_load) events_.on_load({LoadPhase::Started, url});
  if (events_.on_uri) events_.on_uri(url);
  // A held load stops after Started and the new address. The remaining phases are then sent one at
  // a time with page_commits, page_document_loaded and page_finishes.
  if (hold_loads_) return true;
  if (events_.on_load) events_.on_load({LoadPhase::Committed, url});
  if (events_.on_load) events_.on_load({LoadPhase::DocumentLoaded, url});
  if (events_.on_load) events_.on_load({LoadPhase::Finished, url});
  return true;
}

NavigationDecision HeadlessTabView::navigate(const NavigationRequest& request) {
  if (!alive()) return NavigationDecision::Cancel;
  // Without an on_navigation handler, navigation is allowed. The decision is what the caller gets
  // back, not whether the load itself succeeded.
  NavigationDecision d = NavigationDecision::Allow;
  if (events_.on_navigation) d = events_.on_navigation(request);
  if (d == NavigationDecision::Allow) {
    // A redirect continues the earlier navigation and keeps its gesture. A click sets true; a
    // redirect that follows with user_gesture false leaves it true, so a download at the end still
    // counts as started by the user.
    if (!request.redirect) load_gesture_ = request.user_gesture;
    commit(request.url);
  }
  return d;
}

NavigationDecision HeadlessTabView::page_navigates(const std::string& url, bool user_gesture, bool redirect) {
  // The last field is false for navigations the page starts and true for those from load_url and
  // load_html, so the handler can tell them apart.
  return navigate({url, user_gesture, redirect, false});
}

bool HeadlessTabView::load_url(const std::string& url) {
  if (!alive()) return false;
  // The decision is dropped: true from load_url means the view was alive, not that the handler let
  // the load through.
  navigate({url, false, false, true});
  return true;
}

bool HeadlessTabView::load_html(const std::string& html, const std::string& base_url) {
  if (!alive()) return false;
  // A refused load leaves the old text in place. With an allowed one the load events have already
  // been sent when the text changes.
  if (navigate({base_url, false, false, true}) == NavigationDecision::Allow) inner_->html_ = html;
  return true;
}

// History moves do not pass through navigate: on_navigation is not asked and no load phase is
// sent, only the address is told.
bool HeadlessTabView::go_back() {
  if (!inner_->go_back()) return false;
  if (events_.on_uri) events_.on_uri(inner_->url());
  return true;
}

bool HeadlessTabView::go_forward() {
  if (!inner_->go_forward()) return false;
  if (events_.on_uri) events_.on_uri(inner_->url());
  return true;
}

bool HeadlessTabView::set_zoom(double factor) {
  if (!inner_->set_zoom(factor)) return false;
  // Told only after the inner view has taken the factor, so a refused zoom is not announced.
  if (events_.on_zoom) events_.on_zoom(factor);
  return true;
}

bool HeadlessTabView::close() {
  const bool closed = inner_->close();
  // The engine denies what a closing page still waits for.
  for (auto& p : permissions_) p->deny();
  permissions_.clear();
  if (closed) note_closed();
  return closed;
}

// Posted and not called, so the handler does not run inside close(). The flag keeps it to one
// notice however often the view is closed.
void HeadlessTabView::note_closed() {
  if (closed_told_ || !events_.on_closed) return;
  closed_told_ = true;
  shell_->post(events_.on_closed);
}

bool HeadlessTabView::stop_capture() {
  if (!alive()) return false;
  // Goes the same way as a change made by the page, so on_capture hears of it, unless nothing was
  // being captured.
  page_captures({});
  return true;
}

void HeadlessTabView::page_captures(CaptureStates states) {
  // Repeats of the current states are dropped, so the handler hears changes only.
  if (!alive() || states == capture_) return;
  capture_ = states;
  if (events_.on_capture) events_.on_capture(capture_);
}

std::shared_ptr<HeadlessPermission> HeadlessTabView::page_requests_permission(const std::string& kind) {
  auto request = std::make_shared<HeadlessPermission>(kind);
  // On a closed view the request is returned without being denied here, kept or shown to the
  // handler. On a live view with no handler it is denied at once.
  if (!alive()) return request;
  if (!events_.on_permission) {
    request->deny();
    return request;
  }
  // Kept before the handler runs, so that a close() made inside the handler denies this request
  // too.
  permissions_.push_back(request);
  events_.on_permission(request);
  return request;
}

void HeadlessTabView::deliver(std::function<void(Result<Json>)> done, Result<Json> answer) {
  if (!done) return;
  // The answer worked out for this call is dropped when answers are held; answer_held supplies its
  // own. Otherwise the callback is posted, so it does not run inside the evaluate call.
  if (hold_answers_) {
    held_.push_back(std::move(done));
    return;
  }
  shell_->post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

int HeadlessTabView::answer_held(const Result<Json>& answer) {
  // Taken out first, because a callback may evaluate another script and add to held_ during the
  // loop. With two held and one of them asking again, this returns 2 and leaves one for the next
  // call.
  auto held = std::move(held_);
  held_.clear();
  for (auto& done : held) done(answer);
  return static_cast<int>(held.size());
}

bool HeadlessTabView::evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!alive()) return false;
  inner_->scripts_.push_back(script);
  Result<Json> answer = Json(nullptr);
  // The responder runs right here, on the caller's stack; only the delivery of its answer is put
  // off. With no responder the answer is null.
  if (shell_->script_responder_) answer = shell_->script_responder_(label(), script);
  deliver(std::move(done), std::move(answer));
  return true;
}

bool HeadlessTabView::evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!alive()) return false;
  // Kept in a list of its own, apart from the inner view's scripts_. The responder gets the same
  // label and script either way and cannot tell the two kinds apart.
  isolated_.push_back(script);
  Result<Json> answer = Json(nullptr);
  if (shell_->script_responder_) answer = shell_->script_responder_(label(), script);
  deliver(std::move(done), std::move(answer));
  return true;
}

bool HeadlessTabView::set_is_muted(bool muted) {
  if (!alive()) return false;
  muted_ = muted;
  return true;
}

// The find methods write one shared list in call order: a search for "cat", a step on and a stop
// leave "find:cat", "next", "stop".
bool HeadlessTabView::find(const std::string& term) {
  if (!alive()) return false;
  find_calls_.push_back("find:" + term);
  return true;
}
bool HeadlessTabView::find_next() {
  if (!alive()) return false;
  find_calls_.push_back("next");
  return true;
}
bool HeadlessTabView::find_previous() {
  if (!alive()) return false;
  find_calls_.push_back("previous");
  return true;
}
bool HeadlessTabView::find_stop() {
  if (!alive()) return false;
  find_calls_.push_back("stop");
  return true;
}

bool HeadlessTabView::print(std::function<void(const std::string&)> ended) {
  if (!alive()) return false;
  ++prints_;
  if (hold_prints_) {
    // An empty callback is kept as well, so that end_prints can still report that a print was
    // waiting.
    held_prints_.push_back(std::move(ended));
  } else if (ended) {
    ended("printed");
  }
  return true;
}

bool HeadlessTabView::end_prints(const std::string& outcome) {
  auto held = std::move(held_prints_);
  held_prints_.clear();
  for (auto& f : held)
    if (f) f(outcome);
  // True when at least one print was held, even if none of them had a callback to tell.
  return !held.empty();
}

// Does not go through navigate or commit: on_navigation is not asked, on_uri is not told,
// before_load_ keeps its value and hold_loads_ has no effect. DocumentLoaded is not among the
// phases sent.
bool HeadlessTabView::load_alternate_html(const std::string& html, const std::string& url) {
  if (!alive()) return false;
  alternates_.emplace_back(html, url);
  // Shown in place of the address, without a history entry, through the usual load events.
  inner_->url_ = url;
  inner_->html_ = html;
  if (events_.on_load) events_.on_load({LoadPhase::Started, url});
  if (events_.on_load) events_.on_load({LoadPhase::Committed, url});
  if (events_.on_load) events_.on_load({LoadPhase::Finished, url});
  return true;
}

bool HeadlessTabView::terminate() {
  if (!alive()) return false;
  ++terminations_;
  // The engine reports the end of the process afterwards, as terminated on request.
  std::weak_ptr<HeadlessTabView> weak = shell_->tab_view(label());
  // The weak pointer keeps the queued task from prolonging the tab's life. If the tab is closed or
  // gone before the loop gets here, no failure is reported.
  shell_->post([weak] {
    if (auto v = weak.lock()) v->process_fails({1, 2, -1});
  });
  return true;
}

void HeadlessTabView::page_responds(const std::string& url, int status) {
  if (alive() && events_.on_response) events_.on_response({url, "text/html", status});
}

std::shared_ptr<HeadlessDownload> HeadlessTabView::page_responds_with(const std::string& url, const std::string& mime,
                                                                      bool engine_shows, const std::string& disposition,
                                                                      int status) {
  if (!alive()) return nullptr;
  // Built-in views do not turn a response into a download, whatever the status or disposition
  // says.
  const bool download = options_.kind != TabViewKind::BuiltIn && response_is_download(status, engine_shows, disposition);
  if (events_.on_response) events_.on_response({url, mime, status, download});
  // Checked again because on_response may have closed the view.
  if (!download || !alive()) return nullptr;
  // The file never became the view's page.
  inner_->url_ = before_load_;
  if (events_.on_uri) events_.on_uri(before_load_);
  if (events_.on_load) events_.on_load({LoadPhase::Finished, before_load_, LoadStatus::Cancelled});
  std::string name = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  auto d = std::make_shared<HeadlessDownload>(url, name.empty() ? "download" : name, -1, load_gesture_);
  d->set_mime_type(mime);
  // The address and load callbacks above may have closed the view. The download then comes back
  // already cancelled, with no events attached to hear about it.
  if (!alive() || !events_.on_download) {
    d->cancel();
    return d;
  }
  // The callbacks are attached only once the handler has returned them, so a cancel() made inside
  // the handler reaches no on_failed.
  d->events = events_.on_download(d);
  return d;
}

void HeadlessTabView::page_commits() {
  if (alive() && events_.on_load) events_.on_load({LoadPhase::Committed, url()});
}

void HeadlessTabView::page_document_loaded() {
  if (alive() && events_.on_load) events_.on_load({LoadPhase::DocumentLoaded, url()});
}

// Reports the end for the current address and does not change it, so a failed load leaves url() as
// commit set it.
void HeadlessTabView::page_finishes(LoadStatus status, int web_error, std::string error) {
  if (!alive() || !events_.on_load) return;
  LoadEvent e{LoadPhase::Finished, url(), status, std::move(error)};
  e.web_error = web_error;
  events_.on_load(e);
}

void HeadlessTabView::process_fails(const ProcessFailure& failure) {
  if (alive() && events_.on_process_failed) events_.on_process_failed(failure);
}

// Changes the address without a load: no navigation question, no load phases, and before_load_
// stays as it was.
void HeadlessTabView::page_changes_address(const std::string& url) {
  if (!alive()) return;
  inner_->url_ = url;
  if (events_.on_uri) events_.on_uri(url);
}

void HeadlessTabView::page_sets_title(const std::string& title) {
  if (!alive()) return;
  inner_->set_title(title);
  if (events_.on_title) events_.on_title(title);
}

void HeadlessTabView::page_sets_favicon(const std::string& png) {
  if (!alive()) return;
  if (events_.on_favicon) events_.on_favicon(png);
}

void HeadlessTabView::page_plays_audio(bool playing) {
  // Only changes are told: true, true, false calls the handler twice.
  if (!alive() || playing_ == playing) return;
  playing_ = playing;
  if (events_.on_audio) events_.on_audio(playing);
}

void HeadlessTabView::page_posts(ScriptWorld world, std::optional<std::string> text) {
  if (!alive()) return;
  // Built-in views have no page handlers: nothing a page posts arrives.
  if (options_.kind == TabViewKind::BuiltIn) return;
  // An absent text is passed on as it is, so the handler has to expect an empty optional.
  if (events_.on_page_message) events_.on_page_message(world, std::move(text));
}

void HeadlessTabView::user_input(bool pointer) {
  if (alive() && events_.on_user_input) events_.on_user_input(pointer);
}

bool HeadlessTabView::ctrl_wheel(bool in) {
  if (!alive() || !options_.zoom_step) return false;
  // The caller's zoom_step turns the current factor into the next one. Going through set_zoom
  // means on_zoom hears it like any other change.
  return set_zoom(options_.zoom_step(zoom(), in));
}

// --- Downloads -------------------------------------------------------------------------

bool HeadlessDownload::set_destination(const std::string& path) {
  if (ended_ || cancelled_) return false;
  // Only noted here; the file is first opened when bytes arrive.
  destination_ = path;
  return true;
}

void HeadlessDownload::cancel() {
  if (ended_) return;
  cancelled_ = true;
  // Set before the callback, so a handler that calls cancel, fail or finish again returns at once.
  // The true passed to on_failed marks a cancel; fail passes false.
  ended_ = true;
  if (events.on_failed) events.on_failed("cancelled", true);
}

void HeadlessDownload::receive(std::int64_t bytes) {
  if (ended_ || bytes <= 0) return;
  received_ += bytes;
  // Bytes that arrive before a destination is set are counted but not written. After receive(5), a
  // destination and receive(3), the file gains 3 bytes and on_progress reports 8. A file that
  // cannot be opened does not stop the count either.
  if (!destination_.empty()) {
    if (std::FILE* f = std::fopen(destination_.c_str(), "ab")) {
      // The content is filler, one x for each byte. Append mode lets each call add to what earlier
      // ones wrote.
      std::string chunk(static_cast<std::size_t>(bytes), 'x');
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      std::fclose(f);
    }
  }
  if (events.on_progress) events.on_progress(received_, total_);
}

// Ends the download whatever the received and total counts are. With no destination set,
// on_finished gets an empty path.
void HeadlessDownload::finish() {
  if (ended_) return;
  ended_ = true;
  finished_ = true;
  if (events.on_finished) events.on_finished(destination_);
}

void HeadlessDownload::fail(const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  if (events.on_failed) events.on_failed(reason, false);
}

// Starts a download with no navigation behind it, so the address and load events are untouched and
// the gesture comes from the caller.
std::shared_ptr<HeadlessDownload> HeadlessTabView::page_downloads(const std::string& url, const std::string& name,
                                                                  std::int64_t total, bool gesture) {
  auto d = std::make_shared<HeadlessDownload>(url, name, total, gesture);
  if (!alive() || !events_.on_download) {
    d->cancel();
    return d;
  }
  d->events = events_.on_download(d);
  return d;
}

// --- Context menu, editing, inspector -----------------------------------------------------

std::vector<std::string> HeadlessTabView::user_right_clicks(const ContextMenuRequest& request) {
  // Cleared even for a closed view, so entries from an earlier click do not linger.
  menu_.clear();
  if (!alive()) return {};
  user_input(true);
  if (events_.on_context_menu) menu_ = events_.on_context_menu(request);
  std::vector<std::string> labels;
  // Entries without a label show up as empty strings, which user_picks refuses.
  for (const auto& e : menu_) labels.push_back(e.label);
  return labels;
}

bool HeadlessTabView::user_picks(const std::string& label) {
  if (!alive() || label.empty()) return false;
  for (auto& e : menu_) {
    if (e.label != label) continue;
    // The menu closes with the pick, before the entry runs.
    const ContextMenuEntry picked = std::move(e);
    menu_.clear();
    // The first kind that is set decides: an engine item wins over an engine action, and run is
    // called only when neither is there.
    if (picked.engine_item) {
      menu_activations_.push_back(*picked.engine_item);
    } else if (picked.engine != EngineAction::None) {
      engine_actions_.push_back(picked.engine);
    } else if (picked.run) {
      picked.run();
    }
    // Has to leave the loop here, since clearing menu_ ended the range it walks. With equal labels
    // the first entry is the one picked.
    return true;
  }
  return false;
}

bool HeadlessTabView::execute_editing_command(const std::string& command, const std::string& argument) {
  if (!alive()) return false;
  editing_.emplace_back(command, argument);
  return true;
}

bool HeadlessTabView::show_inspector() {
  if (!alive()) return false;
  ++inspectors_;
  return true;
}

// --- Print windows, site data, notifications, resources, popups -----------------------------

Result<void> HeadlessTabView::print_in_window(PrintWindowOptions options) {
  if (!alive()) return fail("the view is closed");
  print_windows_.push_back(std::move(options));
  // Grows in step with print_windows_, so one index serves both. Neither list shrinks when a
  // window ends, and earlier indexes keep their meaning.
  print_window_open_.push_back(true);
  return {};
}

bool HeadlessTabView::end_print_window(std::size_t index, const std::string& outcome) {
  if (index >= print_windows_.size() || !print_window_open_[index]) return false;
  // Cleared before on_closed runs, so each print window ends once; a second call with the same
  // index returns false.
  print_window_open_[index] = false;
  if (print_windows_[index].on_closed) print_windows_[index].on_closed(outcome);
  return true;
}

void HeadlessTabView::clear_site_data(const std::string& origin, const std::string& host, std::function<void()> done) {
  if (!alive()) return;
  clears_.emplace_back(origin, host);
  // The callback waits for complete_site_data_clears, while clear_site_cache calls its own at
  // once. On a closed view neither one calls back.
  if (done) pending_clears_.push_back(std::move(done));
}

void HeadlessTabView::clear_site_cache(const std::string& host, std::function<void()> done) {
  if (!alive()) return;
  cache_clears_.push_back(host);
  if (done) done();
}

int HeadlessTabView::complete_site_data_clears() {
  auto pending = std::move(pending_clears_);
  pending_clears_.clear();
  for (auto& done : pending) done();
  // Counts the callbacks run, not the clears asked for: a clear without a callback is not in the
  // number.
  return static_cast<int>(pending.size());
}

void HeadlessTabView::page_notifies(const std::string& title) {
  if (alive() && events_.on_notification) events_.on_notification(title);
}

void HeadlessTabView::page_loads_resource(const std::string& url, int status) {
  if (alive() && events_.on_resource) events_.on_resource(url, status);
}

bool HeadlessTabView::page_asks_to_close() {
  if (!alive()) return false;
  // With no handler the page may close itself. A refusal is counted and the view stays open.
  if (events_.on_close_request && !events_.on_close_request()) {
    ++closes_refused_;
    return false;
  }
  // Uses the tab's own close, so waiting permissions are denied and on_closed is posted as for a
  // close by the program.
  return close();
}

void HeadlessTabView::page_opens_window(NewWindowRequest request, bool popup_capable) {
  if (!alive() || !events_.on_new_window) return;
  if (popup_capable) {
    // The handler may keep the request and open the popup later. A weak pointer lets the opener go
    // in the meantime, and the call then fails with an error.
    std::weak_ptr<HeadlessTabView> weak = weak_from_this();
    request.open_popup = [weak](const PopupOptions& o, TabViewEvents events) -> Result<std::shared_ptr<TabView>> {
      auto self = weak.lock();
      if (!self || !self->alive()) return fail("the opener is gone");
      // Shared by all tabs in the process and not reset with a new shell, so the first popup of a
      // shell need not be popup_1. A failed attempt uses up a number too.
      static int seq = 0;
      WindowOptions wo;
      wo.label = "popup_" + std::to_string(++seq);
      wo.title = "Zorvane";
      wo.size = {o.width, o.height};
      auto window = self->shell_->create_window(wo);
      if (!window) return fail(window.error().message);
      TabViewOptions to = self->options_;
      to.label = o.label.empty() ? wo.label + "_view" : o.label;
      // The popup takes over the opener's options, but with its address left in, create_tab_view
      // would load the opener's start page.
      to.url.clear();
      auto view = self->shell_->create_tab_view(wo.label, to, std::move(events));
      if (!view) return fail(view.error().message);
      // The cast holds because create_tab_view makes no other type of view.
      auto headless = std::static_pointer_cast<HeadlessTabView>(*view);
      self->popups_.push_back(headless);
      return *view;
    };
  }
  events_.on_new_window(request);
}

Result<std::shared_ptr<TabView>> HeadlessShell::create_tab_view(std::string_view window_label,
                                                                const TabViewOptions& options, TabViewEvents events) {
  if (!is_main_thread()) return fail("views are created on the main thread");
  ViewOptions vo;
  vo.label = options.label;
  vo.bounds = options.bounds;
  vo.visible = options.visible;
  // Built-in views get the bridge and file drops, Web views get the data and cache directories,
  // and a view of any other kind gets neither.
  vo.bridge = options.kind == TabViewKind::BuiltIn;
  vo.file_drops = vo.bridge;
  vo.data_dir = options.kind == TabViewKind::Web ? options.data_dir : "";
  vo.cache_dir = options.kind == TabViewKind::Web ? options.cache_dir : "";
  vo.user_scripts = options.page_scripts;
  auto created = create_view(window_label, vo);
  if (!created) return fail(created.error().message);
  auto inner = view(options.label);
  auto tab = std::make_shared<HeadlessTabView>(inner, options, std::move(events));
  // Registered before the first load, because load callbacks run inside load_url and may look the
  // tab up by label. They also run before the caller has the returned pointer.
  tab_views_[options.label] = tab;
  if (!options.url.empty()) tab->load_url(options.url);
  return std::shared_ptr<TabView>(tab);
}

std::shared_ptr<HeadlessTabView> HeadlessShell::tab_view(std::string_view label) const {
  auto it = tab_views_.find(label);
  if (it == tab_views_.end()) return nullptr;
  auto tab = it->second.lock();
  // An entry outlives its tab in the map, so a gone tab gives null here. So does a tab that is
  // closed but still held by someone.
  return tab && tab->alive() ? tab : nullptr;
}

void HeadlessShell::read_session_cookies(const WebProfile& profile,
                                         std::function<void(Result<std::vector<SessionCookie>>)> done) {
  cookie_calls_.push_back("read:" + profile.key);
  std::vector<SessionCookie> out;
  // Works on a copy made now, so cookies added before the posted answer arrives are not in it.
  // Cookies not marked as session are left out.
  for (const auto& c : profile_cookies(profile.key))
    if (c.session) out.push_back(c.cookie);
  post([done = std::move(done), out = std::move(out)] {
    if (done) done(out);
  });
}

void HeadlessShell::add_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                                        std::function<void(int)> done) {
  cookie_calls_.push_back("add:" + profile.key);
  int added = 0;
  auto& store = cookie_stores_[profile.key];
  for (auto& c : cookies) {
    // Refused names are skipped and not counted. Adding a, b and a refused c to a store that
    // already holds the same a reports 2 and leaves 2 cookies.
    if (std::find(refused_cookies_.begin(), refused_cookies_.end(), c.name) != refused_cookies_.end()) continue;
    // Name, domain and path together identify a cookie. The old one is erased first, so the new
    // value replaces it; if one call brings the same cookie twice, the later wins and both count.
    std::erase_if(store, [&](const StoredCookie& s) {
      return s.cookie.name == c.name && s.cookie.domain == c.domain && s.cookie.path == c.path;
    });
    // Moved only after the comparisons above have read its fields. The true marks it as a session
    // cookie, which is what read_session_cookies looks for.
    store.push_back({std::move(c), true});
    ++added;
  }
  post([done = std::move(done), added] {
    if (done) done(added);
  });
}

std::vector<HeadlessShell::StoredCookie> HeadlessShell::profile_cookies(std::string_view key) const {
  // Uses find and not the index operator, so asking about an unknown key creates no empty store.
  auto it = cookie_stores_.find(key);
  return it == cookie_stores_.end() ? std::vector<StoredCookie>{} : it->second;
}

void HeadlessShell::set_profile_cookies(std::string key, std::vector<StoredCookie> cookies) {
  // Replaces the whole store as given: refused names are not filtered, and the session flags are
  // the caller's.
  cookie_stores_[std::move(key)] = std::move(cookies);
}

}  // namespace zv::platform
