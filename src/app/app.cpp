#include "app/app.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/assets.h"
#include "app/debug_log.h"
#include "app/diagnostics.h"
#include "app/first_screen.h"
#include "app/startup_stages.h"
#include "app/watchdog.h"
#include "app/workspace_loss.h"
#include "browsing/commands.h"
#include "config/access.h"
#include "config/app_config.h"
#include "commands/quit_hooks.h"
#include "config/origins.h"
#include "core/log.h"
#include "store/account_db.h"
#include "store/backups.h"
#include "store/commands.h"
#include "store/crypto.h"
#include "platform/print_file.h"
#include "store/private_files.h"
#include "store/settings.h"
#include "store/workspace_commands.h"
#include "store/workspaces.h"
#include "tabs/commands.h"
#include "sync/merge.h"
#include "tabs/tab_ops.h"
#include "extensions/commands.h"
#include "placement/placement.h"
#include "webviews/commands.h"
#include "webviews/downloads.h"
#include "webviews/tab_health.h"
#include "webviews/page_service_commands.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "webviews/tabs_wiring.h"
#include "workspaces/commands.h"
#include "workspaces/profile.h"
#include "workspaces/profile_markers.h"
#include "workspaces/seams.h"
#include "workspaces/window_commands.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/loop.h"
#include "sync/purge.h"
#include "sync/pull.h"
#include "sync/push.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "sync/teams.h"
#include "vault/roaming.h"
#include "vault/schema.h"
#include "vault/sharing.h"
#include "vault/state.h"
#include "vault/vault.h"
#include "vault/autofill.h"
#include "timetrack/categories.h"
#include "timetrack/segment_sync.h"
#include "calendar/commands.h"
#include "calendar/deal_tasks.h"
#include "calendar/handover.h"
#include "calendar/planning.h"
#include "calendar/reminders.h"
#include "calendar/schema.h"
#include "calendar/services.h"
#include "extcal/link.h"
#include "extcal/pull.h"
#include "extcal/push.h"
#include "extcal/services.h"
#include "invoicing/accounting/accounting.h"
#include "invoicing/finalise.h"
#include "invoicing/invoicing.h"
#include "invoicing/overdue.h"
#include "notices/alerts.h"
#include "timetrack/categories.h"
#include "timetrack/timer_commands.h"
#include "timetrack/timer_start.h"
#include "timetrack/timer_threads.h"
#include "timetrack/billing.h"
#include "timetrack/pomodoro.h"
#include "timetrack/time_entries.h"
#include "timetrack/work_commands.h"
#include "updater/check_thread.h"
#include "updater/commands.h"
#include "files/commands.h"
#include "messaging/messaging.h"
#include "contacts/commands.h"
#include "contacts/hooks.h"
#include "contacts/records.h"

namespace zv::app {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_dir() {
  if (const char* d = std::getenv("ZORVANE_DATA_DIR"); d && *d) return fs::path(d);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
    return fs::path(x) / "zorvane";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "zorvane";
  return fail("cannot resolve the data folder: neither ZORVANE_DATA_DIR, XDG_DATA_HOME nor HOME is set");
}

std::string single_instance_name(std::string_view app_id, const fs::path& data_dir) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(data_dir, ec), ec);
  if (ec) canonical = fs::absolute(data_dir, ec).lexically_normal();
  std::string path = canonical.string();
  // "/a/b/" and "/a/b" are one folder.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return fmt::format("{}-{}", app_id, store::to_hex(store::sha256(path)).substr(0, 16));
}

// Set once a page has reported the theme in this run: from then on the page's report is
// the truth, and the stored setting read when an account database opens (say at sign-in)
// no longer overrides it.
static std::atomic<bool>& theme_reported() {
  static std::atomic<bool> reported{false};
  return reported;
}

std::atomic<bool>& native_dark() {
  static std::atomic<bool> dark{false};
  return dark;
}

App::App(platform::Shell& shell, AppOptions options)
    : shell_(shell),
      options_(std::move(options)),
      dispatcher_(options_.worker_threads, this),
      bridge_(shell_, dispatcher_),
      shell_commands_(*this),
      quit_(*this, options_.quit_pacing) {
  // Modules add their quit hooks while they register; the list exists before any of them.
  (void)commands::quit_hooks(states_);
  // An earlier program's quit in this process (tests start several) left requests cancelled.
  sync::allow_requests_again();
  bridge_.set_shell_commands(&shell_commands_);
  const auto& authority = config::program_authority();
  bridge_.set_access_check([&authority](std::string_view id, std::string_view window, std::string_view view,
                                        std::string_view url) {
    return config::check_call(authority, id, window, view, url);
  });
  shell_commands_.set_open_url_check([&authority](std::string_view url, bool with_program) {
    return config::check_open_url(authority, url, with_program);
  });
  build_steps();
}

App::~App() { shutdown(); }

void App::shutdown() {
  quit_.join();
  // However the loop ended: the threads joined below never wait on a server that does not answer.
  sync::cancel_all_requests();
  // Downloads still running end first, while the states they write to are all there.
  webviews::stop_tab_downloads(*this);
  tabs::stop_tabs_module(states_);
  webviews::stop_tab_health(states_);
  watchdog_.reset();
  sync::stop_sync_loop_thread();
  updater::stop_update_check_thread(*this);
  timetrack::stop_timer_threads(*this);
  timetrack::close_timer_at_exit(*this);
  timetrack::stop_pomodoro(*this);
  calendar::stop_due_reminders(*this);
  calendar::set_calendar_clock(nullptr);
  dispatcher_.shutdown();
}

void App::on_quit_signal(int signal) {
  if (quit_signals_++ > 0) {
    logf("quit: signal {} again - exiting at once", signal);
    if (options_.exit_at_once) options_.exit_at_once(signal);
    else std::_Exit(128 + signal);
    return;
  }
  logf("quit: signal {} - quitting as from the main window", signal);
  quit_.quit_requested();
}

void App::on_theme_changed(const Json& payload) {
  const bool dark = payload.is_boolean() && payload.get<bool>();
  native_dark() = dark;
  theme_reported() = true;
  logf("theme-changed -> native dark={}", dark);
  // Every window paints its own ground here (no shared window class), so all of them follow.
  for (auto& w : shell_.windows()) w->set_dark_background(dark);
  if (!shell_.windows().empty()) logf("native ground: class brush set dark={}", dark);
}

void App::on_second_instance() {
  // The main window was hidden at the close and stays so while the program ends.
  if (quitting()) {
    log_line("second start: the program is quitting - no window to bring forward");
    return;
  }
  // Before the start-up has shown it, the start-up shows it soon enough.
  if (!main_window_opened_) return;
  auto w = shell_.find_window(kMainWindow);
  if (!w) {
    // Never an invisible program: a main window lost on the way comes back.
    if (auto opened = open_main_window(); !opened) {
      logf("second start: the main window could not be opened again: {}", opened.error().message);
      return;
    }
    w = shell_.find_window(kMainWindow);
    if (!w) return;
  }
  // Each request may fail on its own (a window manager that refuses focus); none stops the rest.
  w->show();
  w->unminimize();
  w->set_focus();
}

std::string link_click_script() {
  return R"JS(window.addEventListener("click", function (e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  var path = e.composedPath ? e.composedPath() : [];
  var a = null;
  for (var i = 0; i < path.length; i++) {
    if (path[i] && path[i].tagName === "A") { a = path[i]; break; }
  }
  if (!a || !a.getAttribute("href")) return;
  if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
  var url;
  try { url = new URL(a.href); } catch (err) { return; }
  if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
  e.preventDefault();
  if (window.__ZV__) window.__ZV__.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
}, false);)JS";
}

void App::build_steps() {
  // The start-up, in order. Each later subsystem adds its steps here, in its place: the
  // backup snapshot, the database key and plain-text check, the account database and
  // session, the shared state objects, the time journal and the other background work.
  // What the first step did to the data folder's rights, told once the log is open.
  auto folder_note = std::make_shared<std::optional<std::string>>();
  // The time journal, from its opening to the manager that takes it over.
  auto journal = std::make_shared<std::optional<timetrack::TimeStore>>();
  steps_ = {
      {nullptr, true,
       [this, folder_note]() -> Result<void> {
         data_dir_ = options_.data_dir;
         if (data_dir_.empty()) data_dir_ = ZV_TRY(resolve_data_dir());
         *folder_note = ZV_TRY(store::make_private_folder(data_dir_));
         store::keep_new_files_private();
         platform::set_print_file_written([](const std::filesystem::path& file) { store::hand_to_user(file); });
         // Files and folders an engine or an earlier version left open to others (an engine
         // cache keeps whole addresses) are tightened before anything reads them.
         store::make_private_tree(data_dir_);
         // What the program's own pages keep in the engine follows the data folder too.
         shell_.set_shared_engine_folders((data_dir_ / "program-pages").string(),
                                          (data_dir_ / "program-pages" / "cache").string());
         // The pages' icons and the engine's HTTP cache stay in memory for the run (both file
         // whole addresses); what earlier versions kept of them in the profiles goes.
         shell_.open_engine_run_store(data_dir_.string());
         workspaces::remove_old_run_stores(data_dir_);
         return {};
       }},
      {nullptr, true,
       [this, folder_note]() -> Result<void> {
         init_debug_log(data_dir_ / "zorvane-debug.log");
         log_line("app start");
         if (*folder_note) log_line(**folder_note);
         log_webview2_version(shell_.engine_version(), shell_.engine_name());
         register_app_commands(*this);
         store::register_store_commands(dispatcher_);
         store::register_workspace_commands(dispatcher_);
         workspaces::WorkspacesModuleOptions workspace_options;
         workspace_options.windows.dark_theme = [] { return native_dark().load(); };
         workspace_options.windows.note_recent_action = [](std::string text) { note_recent_event(std::move(text)); };
         // Only the maker's broker callback page ends an outside sign-in in the web popup.
         if (!options_.api_origin.empty()) {
           workspace_options.windows.api_origin = options_.api_origin;
         } else if (const auto& origins = config::server_origins(); origins) {
           workspace_options.windows.api_origin = origins->api;
         }
         workspaces::register_workspaces_module(dispatcher_, states_, std::move(workspace_options));
         tabs::register_tabs_module(dispatcher_, *this);
         sync::register_account_commands(dispatcher_);
         sync::register_sync_commands(dispatcher_);
         sync::register_purge_command(dispatcher_);
         // The round's own slots; other modules fill theirs as they register.
         sync::register_round_steps(states_);
         sync::set_sync_loop_body(
             [](commands::AppHandle& app, std::stop_token stop) { sync::sync_loop(app, std::move(stop)); });
         sync::register_team_commands(dispatcher_, states_);
         // Leaving a team closes its windows before its data goes; nesting asks the team role.
         sync::team_services(states_).close_workspace_windows = [](commands::AppHandle& app, const std::string& id) {
           workspaces::close_workspace_windows(app, id);
         };
         // A workspace lost, removed or left: its windows and timer go, and the user is told.
         connect_workspace_loss(states_);
         workspaces::workspace_seams(states_).team_role = [](commands::AppHandle& app, const std::string& id) {
           auto* cache = app.states().try_get<sync::MembershipCache>();
           return cache ? sync::cached_workspace_role(*cache, id) : std::nullopt;
         };
         // Sign-in opens accounts with the same key the start-up opens them with.
         // Sign-out closes every window of every open workspace.
         sync::account_hooks(states_).close_all_workspace_windows = [](commands::AppHandle& app) {
           workspaces::close_all_workspace_windows(app);
         };
         sync::account_hooks(states_).load_db_key =
             [this](const fs::path& dir) -> Result<std::optional<store::DbKey>> {
           if (!options_.protector) return fail("no user-bound protection is available");
           return store::load_db_key(dir, *options_.protector);
         };
         webviews::register_webviews_module(dispatcher_, *this);
         webviews::register_page_services_module(dispatcher_, *this);
         webviews::connect_tab_model(*this, &dispatcher_.pool());
         webviews::tab_model_seams(states_).dark_theme = [] { return native_dark().load(); };
         placement::register_placement_module(dispatcher_, *this, {options_.protector});
         updater::register_updater_module(dispatcher_, states_);
         store::workspace_services(states_).copy_workspace_categories = &timetrack::copy_workspace_categories;
         browsing::register_browsing_module(dispatcher_, *this);
         {
           // The tab views write the history; the history's icons ask the tab views.
           auto history = browsing::history_writers(*this);
           auto& tab_model = webviews::tab_model_seams(states_);
           tab_model.record_history_visit = std::move(history.record_visit);
           tab_model.forget_history_visit = std::move(history.forget_visit);
           tab_model.update_history_title = std::move(history.update_title);
           browsing::browsing_seams(states_).engine_address = [this](std::string_view ws, const std::string& stored) {
             return webviews::engine_address(states_, ws, stored);
           };
         }
         extensions::register_extensions_module(dispatcher_, *this);
         files::register_files_module(dispatcher_, states_);
         messaging::register_messaging_module(dispatcher_, states_);
         notices::register_alert_commands(dispatcher_);
         timetrack::register_timer_commands(dispatcher_);
         timetrack::register_time_work_commands(dispatcher_);
         // Time entries go up in the round's time-segment step and once more at quit.
         timetrack::register_segment_sync(*this);
         calendar::register_calendar_commands(dispatcher_);
         calendar::register_planning_commands(dispatcher_);
         invoicing::register_invoicing_module(dispatcher_);
         invoicing::accounting::register_accounting_module(dispatcher_);
         if (options_.clock) invoicing::set_invoicing_clock(options_.clock);
         // Stamps an invoice left on another workspace's time are lifted after sync rounds too.
         // So is the time that invoices issued on the account's other computer counted.
         sync::sync_seams(states_).lift_foreign_invoice_stamps = [](commands::AppHandle& app) {
           invoicing::lift_foreign_invoice_stamps(app);
           invoicing::mark_time_issued_elsewhere(app);
         };
         // A number finalised online counts once a push of it lands, in whichever round.
         invoicing::register_invoicing_sync_hooks(states_);
         sync::sync_seams(states_).settle_removed_tabs = [](commands::AppHandle& app) {
           (void)tabs::settle_removed_tabs(app);
           for (const auto& kept : tabs::take_tabs_kept_for_typing(app))
             notices::alert_or_hold(app, notices::workspace_name_by_id(app, kept.workspace_id), "Tabs",
                                    tabs::kept_for_typing_text(kept), "alert");
         };
         // A tab closed elsewhere (another computer, a teammate, a forged deletion) while a
         // form of it holds the user's typing is not closed under it.
         sync::register_merge_guard("tabs", [&states = states_](store::Db& db, const sync::Meeting& m) {
           if (m.road != "pull" || m.theirs || !m.mine) return false;
           auto kept = tabs::keep_tab_holding_typing(tabs::tab_runtime(states), db, std::string(m.id));
           if (!kept) logf("tabs: a tab holding typing could not be kept open - {}", kept.error().message);
           return kept && *kept;
         });
         connect_calendar();
         extcal::register_extcal_module(dispatcher_, *this, {options_.protector});
         // Whether a roamed link can be opened now; sealing and forgetting come with roaming.
         extcal::extcal_services(states_).roaming.vault_session_key = [](commands::AppHandle& app) {
           return vault::vault_is_unlocked(app);
         };
         connect_roaming();
         // The round pulls and pushes the connected links.
         sync::sync_seams(states_).list_extcal_connections = [](store::Db& db) -> Result<std::vector<std::string>> {
           return extcal::list_extcal_connections(db);
         };
         extcal::register_extcal_pull(states_);
         extcal::register_extcal_push(states_);
         extcal::register_extcal_push_commands(dispatcher_);
         contacts::register_contacts_module(dispatcher_, states_);
         vault::register_vault_module(dispatcher_, states_);
         vault::register_sharing_round_step(states_);
         vault::register_fill_module(dispatcher_, *this);
         // Dropped files join the paths the user chose, so file commands may read them.
         shell_.set_file_drop_observer(
             [this](const std::string&, const std::vector<std::string>& paths) { files::remember_dropped_paths(*this, paths); });
         register_schema_steps();
         shell_.set_asset_provider(make_asset_provider(
             EmbeddedAssetSet::builtin(), [this](std::string_view tab) { return webviews::tab_favicon(states_, tab); },
             [this]() -> std::optional<std::string> {
               auto* db = states_.try_get<store::DbState>();
               auto* session = states_.try_get<sync::SyncSession>();
               if (!db || !session) return std::nullopt;
               // Only for the session restored at start: an account database left open
               // without one shows the sign-in screen, never that account's home.
               auto account = sync::current_account_id(*session);
               if (!account) return std::nullopt;
               return take_home_picture(*db, *account, front_end_build());
             },
             [this] { return shell_.interface_font_is_sans_serif(); }));
         bridge_.attach();
         shell_commands_.on_page_event("theme-changed", [this](const Json& p) { on_theme_changed(p); });
         return {};
       }},
      // The servers this run talks to; a refused override stops the start, naming it.
      {nullptr, true,
       []() -> Result<void> {
         const auto& origins = config::server_origins();
         if (!origins) return std::unexpected(origins.error());
         const auto& providers = config::provider_origins();
         if (!providers) return std::unexpected(providers.error());
         logf("servers: api={} identity={} bookings={} updates={} {}", origins->api, origins->identity,
              origins->bookings, origins->updates, config::provider_servers_text(*providers));
         sync::set_endpoints({origins->api, origins->identity, origins->bookings});
         return {};
       }},
      {nullptr, true, []() -> Result<void> { return start_startup_stall_monitor(); }},
      // The engine takes longer to start the main window's page process than the steps
      // below take, so the page starts loading now, in a window not yet shown; its first
      // request is answered once the start-up has handed the main thread back.
      {nullptr, true,
       [this]() -> Result<void> {
         ZV_TRY(start_main_window());
         return {};
       }},
      // Worked out while that process starts, so that its first request does not wait for it.
      {nullptr, false,
       [this]() -> Result<void> {
         logf("fonts: interface font is the plain sans-serif one: {}", shell_.interface_font_is_sans_serif());
         return {};
       }},
      {"backup snapshot", false,
       [this]() -> Result<void> {
         store::take_backup_snapshot(data_dir_);
         return {};
       }},
      {"db key (DPAPI)", false,
       [this]() -> Result<void> {
         db_key_.reset();
         db_key_failure_.reset();
         Result<std::optional<store::DbKey>> key = fail("no user-bound protection is available");
         if (options_.protector) key = store::load_db_key(data_dir_, *options_.protector);
         if (!key) {
           // Remembered: an account on disk must not be opened without its key (see below).
           if (std::filesystem::exists(data_dir_ / "db.key")) db_key_failure_ = key.error().message;
           return std::unexpected(key.error());
         }
         db_key_ = std::move(*key);
         return {};
       }},
      {"plaintext-migration check", false,
       [this]() -> Result<void> {
         if (!db_key_) return {};
         for (const char* name : {"zorvane.db", "timer-journal.db"}) {
           auto r = store::encrypt_plaintext_db(data_dir_ / name, *db_key_);
           if (!r) logf("db: {} migration — {}", name, r.error().message);
         }
         return {};
       }},
      {"open account DB", true,
       [this]() -> Result<void> {
         auto db = ZV_TRY(open_account_database());
         auto& state = states_.emplace<store::DbState>(std::move(db));
         if (auto l = state.lock("open account DB"); l && !(**l).in_memory())
           l->set_account_id(sync::read_last_account(data_dir_));
         return {};
       }},
      // Before any workspace window: a profile left flagged by an unclean end is reset and told now.
      {nullptr, false,
       [this]() -> Result<void> {
         for (const auto& repair : workspaces::repair_profiles_left_unclean(*this))
           if (auto notice = workspaces::repair_notice(repair)) notices::tell_in_program(*this, notice->title, notice->body);
         return {};
       }},
      {"restore session", true,
       [this]() -> Result<void> {
         sync::register_account_state(states_, sync::restore_at_start(states_.get<store::DbState>()));
         return {};
       }},
      {nullptr, true,
       [this]() -> Result<void> {
         vault::register_vault_state(states_, {options_.protector, options_.clock});
         states_.emplace<vault::CaptureState>();
         // Before any page loads: what the user sent in earlier runs is cut from the first.
         vault::load_sent_passwords(*this);
         return {};
       }},
      // The focus timer: its record loaded, registered and ticking before the time journal.
      {nullptr, true,
       [this]() -> Result<void> {
         timetrack::start_pomodoro(*this, options_.clock ? *options_.clock : RealClock::instance());
         return {};
       }},
      {"open timer journal", true,
       [this, journal]() -> Result<void> {
         auto opened = timetrack::open_timer_journal(data_dir_, db_key_ ? &*db_key_ : nullptr, db_key_failure_,
                                                     options_.clock ? *options_.clock : RealClock::instance());
         if (!opened) return fail("open timer journal: {}", opened.error().message);
         *journal = std::move(*opened);
         return {};
       }},
      {"timer journal recover", true,
       [this, journal]() -> Result<void> {
         auto store = std::move(**journal);
         journal->reset();
         return timetrack::start_timer(*this, std::move(store), timetrack::program_timer_env(*this));
       }},
      {nullptr, false,
       [this]() -> Result<void> {
         invoicing::lift_foreign_invoice_stamps(*this);
         invoicing::mark_time_issued_elsewhere(*this);
         return {};
       }},
      {nullptr, true,
       [this]() -> Result<void> {
         shell_.set_dispatch_observer([] { pump_counter().count_dispatch(); });
         WatchdogDeps deps;
         deps.post_to_main = [this](std::function<void()> fn) { return shell_.post(std::move(fn)); };
         deps.main_loop_waiting = [this] { return shell_.main_loop_waiting(); };
         deps.emit = [this](std::string_view event, const Json& payload) {
           shell_.post([this, e = std::string(event), payload] { shell_.emit_to_all(e, payload); });
         };
         // The watchdog names who holds the account database when the main thread freezes.
         if (auto* db = states_.try_get<store::DbState>()) {
           deps.db_lock_busy = [db] { return db->holder().has_value(); };
           deps.db_lock_holder = [db]() -> std::optional<DbLockHolder> {
             auto h = db->holder();
             if (!h) return std::nullopt;
             return DbLockHolder{h->file, h->line, h->thread, h->since_ms};
           };
         }
         auto watchdog = std::make_unique<Watchdog>(std::move(deps));
         ZV_CHECK(watchdog->start());
         watchdog_ = std::move(watchdog);
         return {};
       }},
      {"vault device-unlock", false,
       [this]() -> Result<void> {
         vault::vault_device_unlock(*this);
         vault::prune_sent_passwords(*this);
         return {};
       }},
      {"session-cookie loop", false,
       [this]() -> Result<void> {
         placement::start_placement_loops(*this);
         return {};
       }},
      {nullptr, true, [this]() -> Result<void> { return sync::spawn_sync_loop_thread(*this); }},
      {nullptr, true, [this]() -> Result<void> { return updater::start_update_check_thread(*this); }},
      {nullptr, true, [this]() -> Result<void> { return timetrack::spawn_timer_heartbeat(*this); }},
      {nullptr, true, [this]() -> Result<void> { return timetrack::spawn_integrity_watcher(*this); }},
      {nullptr, true, [this]() -> Result<void> { return calendar::spawn_due_reminders(*this); }},
      {nullptr, false,
       [this]() -> Result<void> {
         updater::sweep_staging_at_start(*this);
         return {};
       }},
  };
}

void App::register_schema_steps() {
  store::register_workspace_schema_steps();
  store::register_settings_schema_steps();
  sync::register_sync_schema_steps();
  // The vault's step also makes the teams' member-count table.
  vault::register_vault_schema_step();
  timetrack::register_categories_schema_step();
  timetrack::register_billing_schema_step();
  calendar::register_calendar_schema_step();
  contacts::register_contacts_schema_steps();
  invoicing::register_invoicing_schema_steps();
  store::register_schema_step(store::SchemaStep::native_dark, [](store::Db& db) -> Result<void> {
    if (!theme_reported()) native_dark() = store::read_bool_setting(db, "dark_mode", false);
    return {};
  });
}

void App::connect_roaming() {
  sync::pull_hooks(states_).roaming = [](commands::AppHandle& app,
                                         const std::vector<std::pair<std::string, bool>>& rows) {
    vault::apply_roaming_row(app, rows);
  };
  // Inside the deletion's transaction; the forget passes over its own failures.
  store::workspace_services(states_).forget_roamed_link = [](store::Db& db, const std::string& ws) -> Result<void> {
    vault::forget_roamed_link(db, ws);
    return {};
  };
  auto& hooks = extcal::extcal_services(states_).roaming;
  hooks.roam_mark_dirty = [](commands::AppHandle& app, const std::string& ws) { vault::roam_mark_dirty(app, ws); };
  hooks.forget_roaming_for_workspace = [](commands::AppHandle& app, const std::string& ws) {
    vault::forget_roaming_for_workspace(app, ws);
  };
  auto& seams = vault::roaming_seams(states_);
  seams.set_link_status = [](store::Db& db, const std::string& ws, const std::string& status,
                             const std::string& reason) { (void)extcal::set_extcal_status(db, ws, status, reason); };
  seams.drop_stale_queues = [](store::Db& db, const std::string& ws) { extcal::drop_stale_extcal_queues(db, ws); };
  // The token is kept sealed for this computer's user, as the link code keeps it.
  seams.read_refresh_token = [this](store::Db& db, const std::string& ws) {
    return extcal::link_secret(db, extcal::link_protector(*this), ws, "refresh_token");
  };
  seams.write_refresh_token = [this](store::Db& db, const std::string& ws, std::string_view token) {
    return extcal::put_link_secret(db, extcal::link_protector(*this), ws, "refresh_token", token);
  };
}

// The calendar meets time tracking, the alerts and the round through its seams.
void App::connect_calendar() {
  if (options_.clock) calendar::set_calendar_clock(options_.clock);
  auto& services = calendar::calendar_services(states_);
  services.timer_start_entry = [](commands::AppHandle& app, const std::string& ws, const std::string& category,
                                  const std::optional<std::string>& project) -> Result<Json> {
    return timetrack::timer_status_json(timetrack::timer_start_entry(app, ws, category, project));
  };
  services.list_time_entries_rows = [](commands::AppHandle& app, const std::string& ws, std::int64_t from,
                                       std::int64_t to) -> Result<Json> {
    if (!app.states().try_get<timetrack::TimerState>()) return Json::array();
    return timetrack::time_entry_rows_json(ZV_TRY(timetrack::list_time_entries_rows(app, ws, from, to)));
  };
  services.default_category_for_workspace = [](store::Db& db, const std::string& ws) {
    return timetrack::default_category_for_workspace(db, ws);
  };
  // Reminders wait out a focus block like every other alert; the label is the workspace's name.
  services.alert_or_hold = [](commands::AppHandle& app, const std::string& title, const std::string& body,
                              const std::optional<std::string>& label, const std::string& chime) {
    notices::alert_or_hold(app, label, title, body, chime);
  };
  // Overdue invoices are looked for after every due pass.
  services.due_pass_jobs.push_back(
      [](commands::AppHandle& app, std::int64_t now) { invoicing::check_overdue_invoices(app, now); });
  sync::sync_seams(states_).notify_calendar_invites = [](commands::AppHandle& app) {
    calendar::notify_calendar_invites(app);
  };
  // A member leaving a team hands open calendar work over before removal.
  sync::team_services(states_).reassign_departing_entries = &calendar::reassign_departing_entries;
  // A deal's next step lives on the calendar as a task; only the calendar writes its table.
  auto& deals = contacts::deal_tasks(states_);
  deals.find = [](store::Db& db, const std::string& deal_id) { return calendar::DealTasks::find(db, deal_id); };
  deals.upsert = [](store::Db& db, const std::optional<std::string>&, const std::string& deal_id,
                    const contacts::DealTaskWrite& w) -> Result<void> {
    calendar::DealTaskFields f{w.workspace_id, w.title, w.planned_date, w.deal_title, w.created_by, w.attendee};
    ZV_TRY(calendar::DealTasks::upsert(db, deal_id, f, w.now));
    return {};
  };
  deals.remove = [](store::Db& db, const std::string& deal_id) { return calendar::DealTasks::remove(db, deal_id); };
}

Result<store::Db> App::open_account_database() {
  std::string account;
  if (std::ifstream in(data_dir_ / "last_account.txt"); in) {
    std::stringstream text;
    text << in.rdbuf();
    account = text.str();
  }
  const auto first = account.find_first_not_of(" \t\r\n\f\v");
  account = first == std::string::npos ? "" : account.substr(first, account.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (account.empty()) return store::open_memory_account_db();
  // The key exists but cannot be opened now (a desktop keyring that did not answer, say).
  // Carrying on in memory would look like a working program that forgets everything the
  // user does; stopping keeps the account's data and says why.
  if (db_key_failure_) {
    return fail("the database key cannot be opened ({}); the account's data is kept unchanged", *db_key_failure_);
  }
  auto db = store::open_account_db(data_dir_, account, db_key_);
  if (!db) return fail("open account database: {}", db.error().message);
  return db;
}

Result<void> App::setup() {
  for (const auto& step : steps_) {
    if (step.stage) set_startup_stage(step.stage);
    auto r = step.run();
    if (r) continue;
    if (step.fatal) return r;
    logf("setup: {} failed: {}", step.stage ? step.stage : current_startup_stage(), r.error().message);
  }
  setup_done() = true;
  return {};
}

Result<std::shared_ptr<platform::Window>> App::start_main_window() {
  const auto& s = config::main_window_settings();
  platform::WindowOptions w;
  w.label = s.label;
  w.title = s.title;
  w.size = {static_cast<int>(s.size.width), static_cast<int>(s.size.height)};
  if (s.min_size) w.min_size = {static_cast<int>(s.min_size->width), static_cast<int>(s.min_size->height)};
  w.maximized = s.maximized;
  w.decorations = s.decorations;
  // Shown by open_main_window, once the start-up has read what its ground should be.
  w.visible = false;
  w.focus = s.focus;
  w.resizable = s.resizable;
  w.dark_background = native_dark();
  auto window = ZV_TRY(shell_.create_window(w));
  window->add_event_handler([this, weak = std::weak_ptr<platform::Window>(window)](const platform::WindowEvent& e) {
    if (auto main = weak.lock()) quit_.on_main_window_event(*main, e);
  });
  platform::ViewOptions v;
  v.label = s.label;
  v.bridge = true;
  v.file_drops = true;
  v.fill_window = true;
  // The main window's web storage ("zorvane.*" keys) lives in the data folder, so it
  // follows the folder the program runs on.
  v.data_dir = (data_dir_ / "main-webview").string();
  v.cache_dir = (data_dir_ / "main-webview" / "cache").string();
  v.user_scripts.push_back(link_click_script());
  v.plain_drawing_without_gpu = true;
  auto view = ZV_TRY(shell_.create_view(s.label, v));
  // Its screens print (an invoice's "Print / PDF") through the tab views' own road.
  webviews::give_print_road(*this, view);
  view->load_url(std::string(platform::kAppOrigin) + "/" + s.url);
  return window;
}

Result<void> App::open_main_window() {
  const auto& s = config::main_window_settings();
  auto window = shell_.find_window(s.label);
  if (!window) window = ZV_TRY(start_main_window());
  // Made before the account database was read, which holds the theme its ground follows.
  window->set_dark_background(native_dark());
  if (s.visible) window->show();
  if (s.focus) window->set_focus();
  main_window_opened_ = true;
  return {};
}

}  // namespace zv::app
