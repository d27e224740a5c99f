#include "platform/headless/headless_tab_view.h"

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
  if (hold_loads_) return true;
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

bool HeadlessTabView::close() { return inner_->close(); }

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
  shell_->post([weak] {
    if (auto v = weak.lock()) v->process_fails({1, 2, -1});
  });
  return true;
}

void HeadlessTabView::page_responds(const std::string& url, int status) {
  if (alive() && events_.on_response) events_.on_response({url, "text/html", status});
}

void HeadlessTabView::page_commits() {
  if (alive() && events_.on_load) events_.on_load({LoadPhase::Committed, url()});
}

void HeadlessTabView::page_finishes(LoadStatus status, int web_error, std::string error) {
  if (!alive() || !events_.on_load) return;
  LoadEvent e{LoadPhase::Finished, url(), status, std::move(error)};
  e.web_error = web_error;
  events_.on_load(e);
}

void HeadlessTabView::process_fails(const ProcessFailure& failure) {
  if (alive() && events_.on_process_failed) events_.on_process_failed(failure);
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

}  // namespace zv::platform
