#include "platform/headless/headless_tab_view.h"

#include <algorithm>

namespace zv::platform {

HeadlessTabView::HeadlessTabView(std::shared_ptr<HeadlessView> inner, TabViewOptions options, TabViewEvents events)
    : inner_(std::move(inner)),
      shell_(inner_->shell_),
      options_(std::move(options)),
      events_(std::move(events)),
      muted_(options_.muted) {}

bool HeadlessTabView::commit(const std::string& url) {
  if (!inner_->load_url(url)) return false;
  if (events_.on_load) events_.on_load({LoadPhase::Started, url});
  if (events_.on_uri) events_.on_uri(url);
  if (events_.on_load) events_.on_load({LoadPhase::Committed, url});
  if (events_.on_load) events_.on_load({LoadPhase::Finished, url});
  return true;
}

NavigationDecision HeadlessTabView::navigate(const NavigationRequest& request) {
  if (!alive()) return NavigationDecision::Cancel;
  NavigationDecision d = NavigationDecision::Allow;
  if (events_.on_navigation) d = events_.on_navigation(request);
  if (d == NavigationDecision::Allow) commit(request.url);
  return d;
}

NavigationDecision HeadlessTabView::page_navigates(const std::string& url, bool user_gesture, bool redirect) {
  return navigate({url, user_gesture, redirect, false});
}

bool HeadlessTabView::load_url(const std::string& url) {
  if (!alive()) return false;
  navigate({url, false, false, true});
  return true;
}

bool HeadlessTabView::load_html(const std::string& html, const std::string& base_url) {
  if (!alive()) return false;
  if (navigate({base_url, false, false, true}) == NavigationDecision::Allow) inner_->html_ = html;
  return true;
}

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
  if (events_.on_zoom) events_.on_zoom(factor);
  return true;
}

bool HeadlessTabView::close() {
  const bool closed = inner_->close();
  // The engine denies what a closing page still waits for.
  for (auto& p : permissions_) p->deny();
  permissions_.clear();
  return closed;
}

bool HeadlessTabView::stop_capture() {
  if (!alive()) return false;
  page_captures({});
  return true;
}

void HeadlessTabView::page_captures(CaptureStates states) {
  if (!alive() || states == capture_) return;
  capture_ = states;
  if (events_.on_capture) events_.on_capture(capture_);
}

std::shared_ptr<HeadlessPermission> HeadlessTabView::page_requests_permission(const std::string& kind) {
  auto request = std::make_shared<HeadlessPermission>(kind);
  if (!alive()) return request;
  if (!events_.on_permission) {
    request->deny();
    return request;
  }
  permissions_.push_back(request);
  events_.on_permission(request);
  return request;
}

void HeadlessTabView::deliver(std::function<void(Result<Json>)> done, Result<Json> answer) {
  if (!done) return;
  if (hold_answers_) {
    held_.push_back(std::move(done));
    return;
  }
  shell_->post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

int HeadlessTabView::answer_held(const Result<Json>& answer) {
  auto held = std::move(held_);
  held_.clear();
  for (auto& done : held) done(answer);
  return static_cast<int>(held.size());
}

bool HeadlessTabView::evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!alive()) return false;
  inner_->scripts_.push_back(script);
  Result<Json> answer = Json(nullptr);
  if (shell_->script_responder_) answer = shell_->script_responder_(label(), script);
  deliver(std::move(done), std::move(answer));
  return true;
}

bool HeadlessTabView::evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) {
  if (!alive()) return false;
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

bool HeadlessTabView::print() {
  if (!alive()) return false;
  ++prints_;
  return true;
}

bool HeadlessTabView::load_alternate_html(const std::string& html, const std::string& url) {
  if (!alive()) return false;
  alternates_.emplace_back(html, url);
  return true;
}

bool HeadlessTabView::terminate() {
  if (!alive()) return false;
  ++terminations_;
  return true;
}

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
  if (!alive() || playing_ == playing) return;
  playing_ = playing;
  if (events_.on_audio) events_.on_audio(playing);
}

void HeadlessTabView::page_posts(ScriptWorld world, std::optional<std::string> text) {
  if (!alive()) return;
  // Built-in views have no page handlers: nothing a page posts arrives.
  if (options_.kind == TabViewKind::BuiltIn) return;
  if (events_.on_page_message) events_.on_page_message(world, std::move(text));
}

void HeadlessTabView::user_input(bool pointer) {
  if (alive() && events_.on_user_input) events_.on_user_input(pointer);
}

bool HeadlessTabView::ctrl_wheel(bool in) {
  if (!alive() || !options_.zoom_step) return false;
  return set_zoom(options_.zoom_step(zoom(), in));
}

Result<std::shared_ptr<TabView>> HeadlessShell::create_tab_view(std::string_view window_label,
                                                                const TabViewOptions& options, TabViewEvents events) {
  if (!is_main_thread()) return fail("views are created on the main thread");
  ViewOptions vo;
  vo.label = options.label;
  vo.bounds = options.bounds;
  vo.visible = options.visible;
  vo.bridge = options.kind == TabViewKind::BuiltIn;
  vo.data_dir = options.kind == TabViewKind::Web ? options.data_dir : "";
  vo.cache_dir = options.kind == TabViewKind::Web ? options.cache_dir : "";
  vo.user_scripts = options.page_scripts;
  auto created = create_view(window_label, vo);
  if (!created) return fail(created.error().message);
  auto inner = view(options.label);
  auto tab = std::make_shared<HeadlessTabView>(inner, options, std::move(events));
  tab_views_[options.label] = tab;
  if (!options.url.empty()) tab->load_url(options.url);
  return std::shared_ptr<TabView>(tab);
}

std::shared_ptr<HeadlessTabView> HeadlessShell::tab_view(std::string_view label) const {
  auto it = tab_views_.find(label);
  if (it == tab_views_.end()) return nullptr;
  auto tab = it->second.lock();
  return tab && tab->alive() ? tab : nullptr;
}

void HeadlessShell::read_session_cookies(const WebProfile& profile,
                                         std::function<void(Result<std::vector<SessionCookie>>)> done) {
  cookie_calls_.push_back("read:" + profile.key);
  std::vector<SessionCookie> out;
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
    if (std::find(refused_cookies_.begin(), refused_cookies_.end(), c.name) != refused_cookies_.end()) continue;
    std::erase_if(store, [&](const StoredCookie& s) {
      return s.cookie.name == c.name && s.cookie.domain == c.domain && s.cookie.path == c.path;
    });
    store.push_back({std::move(c), true});
    ++added;
  }
  post([done = std::move(done), added] {
    if (done) done(added);
  });
}

std::vector<HeadlessShell::StoredCookie> HeadlessShell::profile_cookies(std::string_view key) const {
  auto it = cookie_stores_.find(key);
  return it == cookie_stores_.end() ? std::vector<StoredCookie>{} : it->second;
}

void HeadlessShell::set_profile_cookies(std::string key, std::vector<StoredCookie> cookies) {
  cookie_stores_[std::move(key)] = std::move(cookies);
}

}  // namespace zv::platform
