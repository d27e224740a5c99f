// The headless twin of a tab's browser view: no engine. It keeps what the owner asked of
// it (mute, find, print, alternate pages, isolated scripts) and lets a test play the page
// and the engine: raise any event, navigate as the page would, answer or hold back the
// answers to scripts.
#pragma once
#include <deque>

#include "platform/headless/headless_shell.h"
#include "platform/tab_view.h"

namespace zv::platform {

// A download the test plays: it starts through page_downloads(), then steps, ends or
// fails as the test says, reaching the owner's events like the engine's would.
class HeadlessDownload final : public Download {
 public:
  HeadlessDownload(std::string url, std::string name, std::int64_t total, bool gesture)
      : url_(std::move(url)), name_(std::move(name)), total_(total), gesture_(gesture) {}
  std::string url() const override { return url_; }
  std::string suggested_name() const override { return name_; }
  std::int64_t total_bytes() const override { return total_; }
  std::int64_t received_bytes() const override { return received_; }
  bool user_gesture() const override { return gesture_; }
  std::string mime_type() const override { return mime_; }
  void set_mime_type(std::string mime) { mime_ = std::move(mime); }
  bool set_destination(const std::string& path) override;
  void cancel() override;

  // The engine writes `bytes` more (into the destination file when one is set).
  void receive(std::int64_t bytes);
  void finish();
  void fail(const std::string& reason);

  const std::string& destination() const { return destination_; }
  bool cancelled() const { return cancelled_; }
  bool ended() const { return ended_; }
  // Ended through finish() (not failed, not cancelled).
  bool finished() const { return finished_; }
  DownloadEvents events;

 private:
  std::string url_, name_;
  std::string mime_;
  std::int64_t total_;
  std::int64_t received_ = 0;
  bool gesture_;
  std::string destination_;
  bool cancelled_ = false;
  bool ended_ = false;
  bool finished_ = false;
};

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

class HeadlessTabView final : public TabView, public std::enable_shared_from_this<HeadlessTabView> {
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
  bool print(std::function<void(const std::string&)> ended) override;
  bool load_alternate_html(const std::string& html, const std::string& url) override;
  bool terminate() override;
  bool evaluate_isolated(const std::string& script, std::function<void(Result<Json>)> done) override;
  bool execute_editing_command(const std::string& command, const std::string& argument) override;
  bool show_inspector() override;
  Result<void> print_in_window(PrintWindowOptions options) override;
  void clear_site_data(const std::string& origin, const std::string& host, std::function<void()> done) override;
  void clear_site_cache(const std::string& host, std::function<void()> done) override;
  // The hosts whose cache entries were cleared, in order.
  const std::vector<std::string>& cache_clears() const { return cache_clears_; }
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
  // Loads stop after their start, as a page that never answers (until the flag is off).
  void hold_loads(bool hold) { hold_loads_ = hold; }
  // The engine's parts of one load, one at a time: the main resource's response, the
  // first content, the parsed document, the end (a failure with its web error status). A
  // load that is not held runs them all at once.
  void page_responds(const std::string& url, int status = 200);
  // The main resource answers with a media type the engine shows or not and its
  // Content-Disposition. A file to save (response_is_download) goes as the engine's does:
  // the response, the view back on the page before, the load's end as cancelled, then the
  // download, with the navigation's gesture and the name from the address. None when the
  // answer stays a page (its load goes on: page_commits, page_finishes).
  std::shared_ptr<HeadlessDownload> page_responds_with(const std::string& url, const std::string& mime,
                                                       bool engine_shows, const std::string& disposition = {},
                                                       int status = 200);
  void page_commits();
  // The top document's DOM is parsed (its DOMContentLoaded), between commit and end.
  void page_document_loaded();
  void page_finishes(LoadStatus status = LoadStatus::Ok, int web_error = 0, std::string error = {});
  // The page's process failed (or stopped answering).
  void process_fails(const ProcessFailure& failure);
  // The engine reports new capture states (the page took or let go of a device).
  void page_captures(CaptureStates states);
  // The page asks for a permission; the request goes to on_permission and is denied when
  // the view closes unanswered. The test keeps the returned request to read the answer.
  std::shared_ptr<HeadlessPermission> page_requests_permission(const std::string& kind);
  // Every answer to evaluate_script/evaluate_isolated is held until answer_held().
  void hold_script_answers(bool hold) { hold_answers_ = hold; }
  int answer_held(const Result<Json>& answer);
  // The page starts a download; the owner's answer is in the returned download.
  std::shared_ptr<HeadlessDownload> page_downloads(const std::string& url, const std::string& name,
                                                   std::int64_t total = -1, bool gesture = true);
  // A native right-click the page left to the program, with the engine's proposed items:
  // the labels of the menu the program shows ("" for a separator; none when no menu).
  std::vector<std::string> user_right_clicks(const ContextMenuRequest& request);
  // The user picks the menu's entry `label`: the program's own runs; the engine's is kept
  // in engine_actions() / menu_activations(). False when the shown menu has no such entry.
  bool user_picks(const std::string& label);
  // The user closes the menu without a pick.
  void user_dismisses_menu() { menu_.clear(); }
  void page_notifies(const std::string& title);
  void page_loads_resource(const std::string& url, int status);
  // The page calls window.close(): closed when the owner lets it (or has no say).
  bool page_asks_to_close();
  // window.open from the page: with `popup_capable`, the request can become a popup window
  // (a headless window "popup_N" with one tab view in it).
  void page_opens_window(NewWindowRequest request, bool popup_capable = true);
  // Ends print window `index` as the engine would.
  bool end_print_window(std::size_t index, const std::string& outcome);
  // Runs the `done` of every clear still pending.
  int complete_site_data_clears();

  // --- Records ---
  const std::vector<std::string>& find_calls() const { return find_calls_; }
  int prints() const { return prints_; }
  // Print dialogs stay open until end_prints() (else they end at once, "printed").
  void hold_prints(bool hold) { hold_prints_ = hold; }
  // Ends every held print dialog with `outcome`; false when none was open.
  bool end_prints(const std::string& outcome);
  int terminations() const { return terminations_; }
  const std::vector<std::pair<std::string, std::string>>& alternate_pages() const { return alternates_; }
  const std::vector<std::string>& isolated_scripts_run() const { return isolated_; }
  // The engine's own items of the request (by index) the user picked.
  const std::vector<std::size_t>& menu_activations() const { return menu_activations_; }
  const std::vector<EngineAction>& engine_actions() const { return engine_actions_; }
  const std::vector<std::pair<std::string, std::string>>& editing_commands() const { return editing_; }
  int inspectors() const { return inspectors_; }
  const std::vector<PrintWindowOptions>& print_windows() const { return print_windows_; }
  const std::vector<std::pair<std::string, std::string>>& site_data_clears() const { return clears_; }
  // Popup windows opened from this view, in order.
  const std::vector<std::shared_ptr<HeadlessTabView>>& popups() const { return popups_; }
  int closes_refused() const { return closes_refused_; }

 private:
  friend class HeadlessShell;
  friend class HeadlessView;
  // Tells the owner once that the view has gone (closed, or its window destroyed).
  void note_closed();
  bool closed_told_ = false;
  bool commit(const std::string& url);
  void deliver(std::function<void(Result<Json>)> done, Result<Json> answer);

  std::shared_ptr<HeadlessView> inner_;
  HeadlessShell* shell_;
  TabViewOptions options_;
  TabViewEvents events_;
  bool muted_;
  bool playing_ = false;
  bool hold_answers_ = false;
  bool hold_loads_ = false;
  // The address before the load in flight, and whether the user started that load.
  std::string before_load_;
  bool load_gesture_ = false;
  std::deque<std::function<void(Result<Json>)>> held_;
  std::vector<std::string> find_calls_;
  int prints_ = 0;
  bool hold_prints_ = false;
  std::vector<std::function<void(const std::string&)>> held_prints_;
  int terminations_ = 0;
  std::vector<std::pair<std::string, std::string>> alternates_;
  std::vector<std::string> isolated_;
  std::vector<ContextMenuEntry> menu_;
  std::vector<std::size_t> menu_activations_;
  std::vector<EngineAction> engine_actions_;
  std::vector<std::pair<std::string, std::string>> editing_;
  int inspectors_ = 0;
  std::vector<PrintWindowOptions> print_windows_;
  std::vector<bool> print_window_open_;
  std::vector<std::pair<std::string, std::string>> clears_;
  std::vector<std::string> cache_clears_;
  std::vector<std::function<void()>> pending_clears_;
  std::vector<std::shared_ptr<HeadlessTabView>> popups_;
  int closes_refused_ = 0;
  CaptureStates capture_;
  std::vector<std::shared_ptr<HeadlessPermission>> permissions_;
};

}  // namespace zv::platform
