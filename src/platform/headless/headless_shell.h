// The in-process shell for tests: no display, no engine. It keeps windows and views as
// plain records, runs posted tasks in order on the thread that owns it, and lets a test
// play the page's part: post bridge messages, answer scripts, read what was emitted.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/headless/headless_extension_profile.h"
#include "platform/shell.h"
#include "platform/tab_view.h"

namespace zv::platform {

class HeadlessShell;
class HeadlessTabView;

struct RecordedEvent {
  std::string name;
  Json payload;
};

class HeadlessView final : public View, public std::enable_shared_from_this<HeadlessView> {
 public:
  HeadlessView(HeadlessShell* shell, std::string window_label, ViewOptions options);

  const std::string& label() const override { return options_.label; }
  std::string window_label() const override { return window_label_; }
  bool alive() const override { return alive_; }
  bool load_url(const std::string& url) override;
  bool load_html(const std::string& html, const std::string& base_url) override;
  std::string url() const override { return url_; }
  std::string title() const override { return title_; }
  bool evaluate_script(const std::string& script, std::function<void(Result<Json>)> done) override;
  bool add_user_script(const std::string& script) override;
  bool set_bounds(const Rect& r) override;
  Rect bounds() const override { return options_.bounds; }
  bool set_visible(bool visible) override;
  bool visible() const override { return options_.visible; }
  bool bring_to_front() override;
  bool set_zoom(double factor) override;
  double zoom() const override { return zoom_; }
  bool stop() override;
  bool reload() override;
  bool go_back() override;
  bool go_forward() override;
  bool focus() override;
  bool close() override;
  void on_navigation(std::function<void(const std::string&)> fn) override;
  void on_first_commit(std::function<void(const std::string&)> fn) override;
  void on_new_window(std::function<void(const PageWindowRequest&)> fn) override;
  void on_print(std::function<void()> fn) override;
  bool print(std::function<void(const std::string&)> ended) override;
  bool show_inspector() override;
  std::optional<Color> background_color() const override;

  // --- Playing the engine for tests ---
  // The top frame is redirected to `url` (the navigation watchers hear it).
  void redirect(const std::string& url);
  // The current document is committed (first-commit listeners hear it once).
  void commit();
  // The page asks for a new window (the new-window watchers hear it).
  void page_opens_window(const PageWindowRequest& request);
  // The page calls print() (the print watchers hear it).
  void page_prints();

  // --- Records for tests ---
  const ViewOptions& options() const { return options_; }
  int inspectors() const { return inspectors_; }
  // Print dialogs opened for the view; each ends at once, "printed".
  int prints() const { return prints_; }
  const std::vector<std::string>& navigations() const { return navigations_; }
  const std::vector<std::string>& scripts() const { return scripts_; }
  const std::vector<RecordedEvent>& events() const { return events_; }
  const std::string& html() const { return html_; }
  int stops() const { return stops_; }
  int reloads() const { return reloads_; }
  // How often the view was asked to take the keyboard.
  int focus_requests() const { return focus_requests_; }
  void set_title(std::string t) { title_ = std::move(t); }

 private:
  friend class HeadlessShell;
  friend class HeadlessTabView;
  HeadlessShell* shell_;
  std::string window_label_;
  ViewOptions options_;
  bool alive_ = true;
  std::string url_;
  std::string title_;
  std::string html_;
  double zoom_ = 1.0;
  int stops_ = 0;
  int reloads_ = 0;
  int focus_requests_ = 0;
  std::vector<std::string> navigations_;
  std::size_t history_pos_ = 0;
  std::vector<std::string> scripts_;
  std::vector<RecordedEvent> events_;
  std::vector<std::function<void(const std::string&)>> navigation_watchers_;
  std::vector<std::function<void(const PageWindowRequest&)>> window_watchers_;
  std::vector<std::function<void(const std::string&)>> commit_watchers_;
  std::vector<std::function<void()>> print_watchers_;
  bool committed_ = false;
  int inspectors_ = 0;
  int prints_ = 0;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell* shell, WindowOptions options);
  const std::string& label() const override { return options_.label; }
  bool alive() const override { return alive_; }
  bool show() override { return set(visible_, true); }
  bool hide() override { return set(visible_, false); }
  bool is_visible() const override { return alive_ && visible_; }
  bool set_focus() override;
  bool minimize() override { return set(minimized_, true); }
  bool unminimize() override { return set(minimized_, false); }
  bool is_minimized() const override { return alive_ && minimized_; }
  bool maximize() override { return set(maximized_, true); }
  bool unmaximize() override { return set(maximized_, false); }
  bool is_maximized() const override { return alive_ && maximized_; }
  bool set_fullscreen(bool on) override { return set(fullscreen_, on); }
  bool is_fullscreen() const override { return alive_ && fullscreen_; }
  bool set_title(const std::string& title) override;
  bool start_dragging() override;
  std::optional<Rect> geometry() const override;
  bool set_geometry(const Rect& r) override;
  double scale_factor() const override { return scale_; }
  bool set_dark_background(bool dark) override { return set(dark_, dark); }
  bool close() override;
  bool hold_close() override;
  bool destroy() override;
  bool set_position(Point p) override;
  bool set_size(Size s) override;
  bool is_active() const override { return alive_ && focused_; }
  std::optional<Monitor> monitor() const override;
  std::string owner() const override { return options_.owner; }
  void add_event_handler(WindowEventHandler handler) override;
  std::vector<std::shared_ptr<View>> views() const override;
  bool see_through() const override;

  // --- Playing the desktop for tests (each tells the window's handlers) ---
  void user_resizes(Size inner);
  void user_moves(Point outer);
  void change_scale(double scale, Size inner);
  void focus_changes(bool focused);
  // Whether geometry() and monitor() can be read, and whether move, size, maximise and
  // focus requests succeed.
  void set_geometry_readable(bool readable) { geometry_readable_ = readable; }
  void set_requests_fail(bool fail) { requests_fail_ = fail; }

  // --- Records for tests ---
  const WindowOptions& options() const { return options_; }
  bool focused() const { return focused_; }
  bool dark_background() const { return dark_; }
  int drags() const { return drags_; }
  bool close_queued() const { return close_queued_; }
  void set_scale_factor(double s) { scale_ = s; }

 private:
  friend class HeadlessShell;
  friend class HeadlessView;
  bool set(bool& field, bool value) {
    if (!alive_ || requests_fail_) return false;
    field = value;
    return true;
  }
  HeadlessShell* shell_;
  WindowOptions options_;
  bool alive_ = true;
  bool visible_;
  bool minimized_ = false;
  bool maximized_;
  bool fullscreen_ = false;
  bool focused_ = false;
  bool dark_;
  bool see_through_;
  bool close_queued_ = false;
  bool hearing_close_ = false;
  bool close_held_ = false;
  int drags_ = 0;
  double scale_ = 1.0;
  Rect geometry_;
  bool geometry_readable_ = true;
  bool requests_fail_ = false;
  std::vector<WindowEventHandler> handlers_;
  std::vector<std::shared_ptr<HeadlessView>> views_;  // bottom to top
  void tell(const WindowEvent& e);
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  int run(std::function<void()> ready) override;
  void quit(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> fn) override;
  // Without a clock of its own: queued as post() does, unless a test holds delayed tasks.
  bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> find_window(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  Result<std::shared_ptr<View>> create_view(std::string_view window_label,
                                            const ViewOptions& options) override;
  Result<std::shared_ptr<TabView>> create_tab_view(std::string_view window_label, const TabViewOptions& options,
                                                   TabViewEvents events) override;
  std::shared_ptr<View> find_view(std::string_view label) const override;
  bool reparent_view(std::string_view view_label, std::string_view window_label) override;
  void read_session_cookies(const WebProfile& profile,
                            std::function<void(Result<std::vector<SessionCookie>>)> done) override;
  void add_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                           std::function<void(int added)> done) override;
  void set_notification_permissions(const std::string& profile_key, std::vector<std::string> allowed,
                                    std::vector<std::string> denied) override {
    notification_permissions_[profile_key] = {std::move(allowed), std::move(denied)};
  }
  // Recorded; the profile's session cookies go, as they go with the engine's context.
  void release_profile(const std::string& profile_key) override {
    released_profiles_.push_back(profile_key);
    if (auto it = cookie_stores_.find(profile_key); it != cookie_stores_.end())
      std::erase_if(it->second, [](const StoredCookie& c) { return c.session; });
  }
  // Recorded: the headless shell has no engine processes to start.
  void prepare_profile(const WebProfile& profile) override { prepared_profiles_.push_back(profile); }
  void on_window_destroyed(std::function<void(const std::string&)> fn) override;
  std::vector<Monitor> monitors() const override { return monitors_; }
  bool places_windows_where_asked() const override { return places_windows_; }
  // Plays a Wayland desktop (false): the desktop, not the program, places new windows.
  void set_places_windows_where_asked(bool on) { places_windows_ = on; }
  // Plays a screen without a compositor (false): windows asked to be see-through are not.
  void set_compositing(bool on) { compositing_ = on; }
  bool compositing() const { return compositing_; }
  // A profile that runs extensions, one per key; an engine without them after
  // set_runs_extensions(false).
  std::shared_ptr<ExtensionProfile> extension_profile(const std::string& profile_key) override;

  void set_asset_provider(AssetProvider provider) override;
  void set_bridge_handler(BridgeHandler handler) override;
  void emit_to_all(std::string_view event, const Json& payload) override;
  void emit_to_window(std::string_view window_label, std::string_view event,
                      const Json& payload) override;
  void emit_to_view(std::string_view view_label, std::string_view event,
                    const Json& payload) override;

  Result<void> open_with_system(const std::string& url_or_path) override;
  Result<void> reveal_in_folder(const std::string& path) override;
  Result<std::vector<std::string>> file_dialog(const FileDialogOptions& options) override;
  // Recorded and answered at once, as if the user pressed OK.
  Result<void> message_dialog(const MessageDialogOptions& options) override;
  Result<InstanceClaim> acquire_single_instance(const std::string& instance_name, const std::string& lock_dir,
                                                std::function<void()> on_second) override;
  bool copy_text(std::string_view text) override;
  void clear_copied_text(std::function<void(bool emptied)> done) override;
  void read_clipboard_text(Selection which, std::function<void(std::optional<std::string>)> done) override;
  void on_clipboard_change(std::function<void(bool ours)> fn) override;
  std::string engine_version() const override { return "headless"; }
  std::string download_dir() const override;
  void set_dispatch_observer(std::function<void()> fn) override { dispatch_observer_ = std::move(fn); }

  // --- Playing the page and the desktop for tests (main thread unless noted) ---
  // How the headless engine gives an added extension folder its id (none: it refuses it).
  void set_extension_id_rule(HeadlessExtensionProfile::IdRule rule) { extension_id_rule_ = std::move(rule); }
  // False: extension_profile answers as an engine without extensions.
  void set_runs_extensions(bool runs) { runs_extensions_ = runs; }
  // The headless profile of that key, made on first use.
  std::shared_ptr<HeadlessExtensionProfile> headless_extension_profile(const std::string& profile_key);
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  // The next create_window fails with `text`.
  void fail_next_window(std::string text) { fail_window_ = std::move(text); }
  // Every create_view of a label beginning with `prefix` fails with `text` ("" stops it).
  void fail_views(std::string prefix, std::string text) { fail_view_ = {std::move(prefix), std::move(text)}; }
  // While held, tasks posted with a delay wait until release_delayed() queues them: the
  // test says when their time has come.
  void hold_delayed() {
    std::lock_guard l(queue_mutex_);
    hold_delayed_ = true;
  }
  // Queues the held tasks and stops holding. Returns how many there were.
  std::size_t release_delayed();
  // Runs queued tasks until none is left. Returns how many ran.
  int pump();
  // Tasks queued and not yet run (any thread).
  std::size_t queued() const;
  // Runs the oldest queued task, if any.
  bool pump_one();
  // Destroys every queued task unrun, as a loop torn down with work left does. Returns how
  // many were dropped.
  std::size_t drop_queued();
  // A page in the view posts a bridge message; `reply` gets the one answer as the backend
  // gave it (its text() is what the desktop shell would hand the page; a reply taking a Json
  // reads it as a value). False when the view does not exist or has no bridge (the message
  // never reaches the backend).
  bool post_bridge_message(std::string_view view_label, Json body, BridgeReply reply);
  // Fetches an asset the way the engine would for a page of the program's scheme.
  std::optional<Asset> fetch_asset(const std::string& path, std::string_view view_label = {}) const;
  // The same through the answer-later routes first (the query kept); `answer` runs on the
  // main thread, now or once the route answers.
  void fetch_asset_async(const std::string& path_and_query, std::string_view view_label,
                         std::function<void(std::optional<Asset>)> answer) const;
  // The engine's stored icons: (profile key, page address) to PNG; look-ups are recorded.
  void clear_profile_site_cache(const std::string& profile_key, const std::string& host) override {
    profile_cache_clears_.push_back(profile_key + " " + host);
  }
  // Each clear_profile_site_cache as "{profile key} {host}".
  const std::vector<std::string>& profile_cache_clears() const { return profile_cache_clears_; }
  void set_site_icon(const std::string& profile_key, const std::string& page_url, std::string png);
  std::vector<std::pair<std::string, std::string>> site_icon_lookups() const { return icon_lookups_; }
  void lookup_site_icon(const std::string& profile_key, const std::string& page_url,
                        std::function<void(std::optional<std::string> png)> done) override;
  // Decides what evaluate_script answers (default: null for every script).
  void set_script_responder(std::function<Result<Json>(const std::string& view_label,
                                                        const std::string& script)> fn);
  // The user closes a window with the title-bar button (same road as close()).
  void user_closes(std::string_view window_label);
  // Another program puts text on a selection (none: empties it); what copy_text put there is
  // no longer there.
  void put_on_clipboard_elsewhere(Selection which, std::optional<std::string> text);
  // A page of one of the program's views writes the clipboard.
  void page_puts_on_clipboard(std::string text);
  // Plays a desktop without a clipboard (false): copy_text takes nothing.
  void set_has_clipboard(bool on) { has_clipboard_ = on; }
  // A second start of the program (thread-safe): runs the first instance's callback.
  void start_second_instance();
  std::vector<std::string> opened_with_system() const;
  // Files the stand-in file manager was asked to show; with no file manager (the switch
  // off) the file's folder is opened with the system instead.
  std::vector<std::string> revealed_in_folder() const { return revealed_; }
  void set_file_manager_available(bool on) { file_manager_ = on; }
  void set_file_dialog_answer(std::vector<std::string> paths);
  // The engine shows PDFs unless told otherwise; files named here are typed as programs.
  bool engine_shows(std::string_view mime_type) override { return mime_type == "application/pdf" && shows_pdf_; }
  void set_engine_shows_pdf(bool on) { shows_pdf_ = on; }
  bool typed_as_program(const std::string& path) const override;
  void type_as_program(std::string path);
  // Files dropped from the desktop on a view, as the desktop shell hands them over: ignored
  // unless the view takes file drops; false then.
  bool drop_files(std::string_view view_label, const std::vector<std::string>& paths);
  const std::vector<FileDialogOptions>& file_dialogs() const { return dialogs_; }
  const std::vector<MessageDialogOptions>& message_dialogs() const { return message_dialogs_; }
  // The download folder the shell reports (any thread); empty: the user's own.
  void set_download_dir(std::string dir);
  std::shared_ptr<HeadlessView> view(std::string_view label) const;
  std::shared_ptr<HeadlessWindow> window(std::string_view label) const;
  // The live tab view of that label (the engine side a test plays).
  std::shared_ptr<HeadlessTabView> tab_view(std::string_view label) const;
  // The cookie store of each web profile (by key). A cookie without `session` has an
  // expiry. Cookies whose name is refused are not taken by add_session_cookies.
  struct StoredCookie {
    SessionCookie cookie;
    bool session = true;
  };
  std::vector<StoredCookie> profile_cookies(std::string_view key) const;
  void set_profile_cookies(std::string key, std::vector<StoredCookie> cookies);
  void refuse_cookies_named(std::string name) { refused_cookies_.push_back(std::move(name)); }
  // The profiles add_session_cookies and read_session_cookies were asked for, in order.
  const std::vector<std::string>& cookie_calls() const { return cookie_calls_; }
  // The notification origins a profile was last given: allowed, denied; none: never given.
  using NotificationOrigins = std::pair<std::vector<std::string>, std::vector<std::string>>;
  std::optional<NotificationOrigins> notification_permissions(const std::string& key) const {
    auto it = notification_permissions_.find(key);
    if (it == notification_permissions_.end()) return std::nullopt;
    return it->second;
  }
  // The profiles release_profile was asked to release, in order.
  const std::vector<std::string>& released_profiles() const { return released_profiles_; }
  // The profiles prepare_profile was asked to start, in order.
  const std::vector<WebProfile>& prepared_profiles() const { return prepared_profiles_; }
  // Every event emitted to any target, in order (thread-safe copy).
  std::vector<RecordedEvent> all_events() const;
  // Called for every emitted event, on the emitting thread.
  void set_event_observer(std::function<void(const RecordedEvent&)> fn);
  // Off: emitted events reach the observer only, kept neither in all_events() nor in the
  // views' events() and scripts(). For a long-lived program that streams its events out,
  // where the records grow by one entry per event for its whole life.
  void set_keeps_event_records(bool keep);

 private:
  friend class HeadlessView;
  friend class HeadlessWindow;
  friend class HeadlessTabView;
  void note_event(std::string_view event, const Json& payload);
  void record_event(HeadlessView& view, std::string_view event, const Json& payload);
  void destroy_window(const std::string& label);
  std::vector<std::shared_ptr<HeadlessView>> bridge_views() const;

  std::thread::id main_thread_;
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> delayed_;  // held while hold_delayed_
  bool hold_delayed_ = false;
  bool running_ = false;
  bool ended_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;

  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<HeadlessView>, std::less<>> views_;
  std::map<std::string, std::weak_ptr<HeadlessTabView>, std::less<>> tab_views_;
  std::vector<std::function<void(const std::string&)>> destroyed_callbacks_;
  AssetProvider assets_;
  BridgeHandler bridge_;
  std::function<Result<Json>(const std::string&, const std::string&)> script_responder_;
  std::function<void()> on_second_;
  std::vector<std::string> opened_;
  std::optional<std::string> selections_[2];
  std::vector<std::function<void(bool ours)>> clipboard_watchers_;
  void clipboard_changed(bool ours);
  std::optional<std::string> copied_;
  bool has_clipboard_ = true;
  std::vector<std::string> revealed_;
  std::map<std::pair<std::string, std::string>, std::string> site_icons_;
  std::vector<std::pair<std::string, std::string>> icon_lookups_;
  std::vector<std::string> profile_cache_clears_;
  bool file_manager_ = true;
  std::vector<std::string> dialog_answer_;
  bool shows_pdf_ = true;
  bool places_windows_ = true;
  bool compositing_ = true;
  std::vector<std::string> program_paths_;
  mutable std::mutex program_paths_mu_;
  std::vector<FileDialogOptions> dialogs_;
  std::vector<MessageDialogOptions> message_dialogs_;
  mutable std::mutex download_dir_mutex_;
  std::string download_dir_;
  mutable std::mutex events_mutex_;
  std::vector<RecordedEvent> all_events_;
  std::function<void(const RecordedEvent&)> event_observer_;
  std::atomic<bool> keeps_event_records_{true};
  std::function<void()> dispatch_observer_;
  std::vector<Monitor> monitors_;
  std::map<std::string, NotificationOrigins> notification_permissions_;
  std::optional<std::string> fail_window_;
  HeadlessExtensionProfile::IdRule extension_id_rule_;
  bool runs_extensions_ = true;
  std::map<std::string, std::shared_ptr<HeadlessExtensionProfile>, std::less<>> extension_profiles_;
  std::pair<std::string, std::string> fail_view_;
  std::map<std::string, std::vector<StoredCookie>, std::less<>> cookie_stores_;
  std::vector<std::string> refused_cookies_;
  std::vector<std::string> cookie_calls_;
  std::vector<std::string> released_profiles_;
  std::vector<WebProfile> prepared_profiles_;
};

}  // namespace zv::platform
