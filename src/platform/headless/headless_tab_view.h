// The headless twin of a tab's browser view: no engine. It keeps what the owner asked of
// it (mute, find, print, alternate pages, isolated scripts) and lets a test play the page
// and the engine: raise any event, navigate as the page would, answer or hold back the
// answers to scripts.
#pragma once
#include <deque>

#include "platform/headless/headless_shell.h"
#include "platform/tab_view.h"

namespace zv::platform {

// A permission request the test plays; it records the answer. Dropped unanswered, it is
// denied, as the engine does.
class HeadlessPermission final : public PermissionRequest {
 public:
  explicit HeadlessPermission(std::string kind) : kind_(std::move(kind)) {}
  ~HeadlessPermission() override { deny(); }
  std::string kind() const override { return kind_; }
  void allow() override { answer(true); }
  void deny() override { answer(false); }
  bool answered() const override { return answer_.has_value(); }
  // None while unanswered.
  std::optional<bool> answer() const { return answer_; }

 private:
  void answer(bool allow) {
    if (!answer_) answer_ = allow;
  }
  std::string kind_;
  std::optional<bool> answer_;
};

class HeadlessTabView final : public TabView {
 public:
  HeadlessTabView(std::shared_ptr<HeadlessView> inner, TabViewOptions options, TabViewEvents events);

  // --- View: the inner view's, except that loads pass the navigation event ---
  const std::string& label() const override { return inner_->label(); }
  std::string window_label() const override { return inner_->window_label(); }
  bool alive() const override { return inner_->alive(); }
  bool load_url(const std::string& url) override;
  bool load_html(const std::string& html, const std::string& base_url) override;
  std::string url() const override { return inner_->url(); }
  std::string title() const override { return inner_->title(); }
  bool evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) override;
  bool add_user_script(const std::string& script) override { return inner_->add_user_script(script); }
  bool set_bounds(const Rect& r) override { return inner_->set_bounds(r); }
  Rect bounds() const override { return inner_->bounds(); }
  bool set_visible(bool visible) override { return inner_->set_visible(visible); }
  bool visible() const override { return inner_->visible(); }
  bool bring_to_front() override { return inner_->bring_to_front(); }
  bool set_zoom(double factor) override;
  double zoom() const override { return inner_->zoom(); }
  bool stop() override { return inner_->stop(); }
  bool reload() override { return inner_->reload(); }
  bool go_back() override;
  bool go_forward() override;
  bool focus() override { return inner_->focus(); }
  bool close() override;

  // --- TabView ---
  TabViewKind kind() const override { return options_.kind; }
  bool set_is_muted(bool muted) override;
  bool is_muted() const override { return muted_; }
  bool is_playing_audio() const override { return playing_; }
  bool find(const std::string& term) override;
  bool find_next() override;
  bool find_previous() override;
  bool find_stop() override;
  bool print() override;
  bool load_alternate_html(const std::string& html, const std::string& url) override;
  bool terminate() override;
  bool evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) override;
  CaptureStates capture_states() const override { return capture_; }
  bool stop_capture() override;

  // --- Playing the page and the engine (main thread) ---
  const TabViewOptions& options() const { return options_; }
  TabViewEvents& events() { return events_; }
  std::shared_ptr<HeadlessView> inner() const { return inner_; }
  // The page navigates its top document: the navigation event first, then, when it is
  // allowed, the address, start, commit and end. Returns the decision.
  NavigationDecision page_navigates(const std::string& url, bool user_gesture = false, bool redirect = false);
  NavigationDecision navigate(const NavigationRequest& request);
  // A same-document change of address (history.pushState, a fragment).
  void page_changes_address(const std::string& url);
  void page_sets_title(const std::string& title);
  // The engine reports the page's favicon (PNG bytes; empty: none).
  void page_sets_favicon(const std::string& png);
  void page_plays_audio(bool playing);
  // Posts a page message in a world; none: a message that is not a text.
  void page_posts(ScriptWorld world, std::optional<std::string> text);
  // The user presses a mouse button (pointer) or a key in the view.
  void user_input(bool pointer = true);
  // Ctrl+wheel one notch; true when the view zoomed.
  bool ctrl_wheel(bool in);
  // The engine reports new capture states (the page took or let go of a device).
  void page_captures(CaptureStates states);
  // The page asks for a permission; the request goes to on_permission and is denied when
  // the view closes unanswered. The test keeps the returned request to read the answer.
  std::shared_ptr<HeadlessPermission> page_requests_permission(const std::string& kind);
  // Every answer to evaluate_script/evaluate_isolated is held until answer_held().
  void hold_script_answers(bool hold) { hold_answers_ = hold; }
  int answer_held(const Result<Json>& answer);

  // --- Records ---
  const std::vector<std::string>& find_calls() const { return find_calls_; }
  int prints() const { return prints_; }
  int terminations() const { return terminations_; }
  const std::vector<std::pair<std::string, std::string>>& alternate_pages() const { return alternates_; }
  const std::vector<std::string>& isolated_scripts_run() const { return isolated_; }

 private:
  bool commit(const std::string& url);
  void deliver(std::function<void(Result<Json>)> done, Result<Json> answer);

  std::shared_ptr<HeadlessView> inner_;
  HeadlessShell* shell_;
  TabViewOptions options_;
  TabViewEvents events_;
  bool muted_;
  bool playing_ = false;
  bool hold_answers_ = false;
  std::deque<std::function<void(Result<Json>)>> held_;
  std::vector<std::string> find_calls_;
  int prints_ = 0;
  int terminations_ = 0;
  std::vector<std::pair<std::string, std::string>> alternates_;
  std::vector<std::string> isolated_;
  CaptureStates capture_;
  std::vector<std::shared_ptr<HeadlessPermission>> permissions_;
};

}  // namespace zv::platform
