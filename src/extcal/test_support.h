// The calendar-link tests' world: a real account database, a signed-in session, the
// module's clock pinned, the providers' fakes in-process on loopback (their hosts handed to
// the module), a user-bound protector of the test, and a browser that follows the sign-in
// page's redirects the way the user's would.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

#include "calendar/schema.h"
#include "calendar/services.h"
#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/test_support.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "extcal/signin.h"
#include "host.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace zv::extcal::testing {

inline constexpr const char* kWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kWs2 = "22222222-2222-4222-8222-222222222222";

class ExtcalWorld : public ::testing::Test {
 protected:
  // The order matters: the schema steps are registered before the database is opened, and the
  // database and session are in the app's states before the module is registered.
  void SetUp() override {
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    sync::register_sync_schema_steps();
    calendar::register_calendar_schema_step();
    calendar::set_calendar_clock(&clock);
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    // A test that opens the database again must use this directory, name and key.
    auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
    ASSERT_TRUE(db) << db.error().message;
    // The app's states own both objects; state and session are plain pointers into them and are
    // dead once app is reset.
    state = &app->states().emplace<store::DbState>(std::move(*db));
    session = &app->states().emplace<sync::SyncSession>();
    sign_in("A");
    dispatcher = std::make_unique<commands::Dispatcher>(2, app.get());
    register_extcal_module(*dispatcher, *app, {&protector});
    auto fakes_started = providers::ProviderFakes::start({.data_dir = fakes_dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(fakes_started) << fakes_started.error().message;
    fakes = std::move(*fakes_started);
    auto built = config::provider_origins();
    ASSERT_TRUE(built);
    // The copy keeps the built-in client ids and replaces only the hosts. One port serves all
    // three Google hosts, another both Microsoft ones.
    config::ProviderOrigins o = *built;
    const std::string g = fmt::format("http://127.0.0.1:{}", fakes->google_port());
    const std::string m = fmt::format("http://127.0.0.1:{}", fakes->microsoft_port());
    o.google_accounts = o.google_oauth = o.google_api = g;
    o.microsoft_login = o.microsoft_graph = m;
    extcal_services(app->states()).origins = o;
    // The callback captures the fixture, so no listener may outlive it; TearDown stops them first.
    extcal_services(app->states()).open_browser = [this](commands::AppHandle&, const std::string& url) {
      return browse(url);
    };
    sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'Clients'), ('{}', 'Other')", kWs, kWs2));
    // Only an account with three or more calendars gets a read-only one, so Google has one here
    // and Microsoft has none.
    add_account("google", "ann@example.com", 3);
    add_account("microsoft", "ann@contoso.example", 2);
    consent("google", "allow");
    consent("microsoft", "allow");
  }
  // Listeners stop while the database, dispatcher and fakes they may be using still exist. The
  // clock and the recovery hook are global and would otherwise reach into the next test. The null
  // checks allow for a test that has already reset app or a SetUp that ended early.
  void TearDown() override {
    if (app) stop_signin_listeners(*app);
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    if (fakes) fakes->stop();
    calendar::set_calendar_clock(nullptr);
    store::register_recover_interrupted_connects({});
  }

  void sign_in(std::optional<std::string> account) {
    auto l = session->slot.lock();
    ASSERT_TRUE(l);
    if (account) **l = sync::ServerSession{"token", *account, *account + "@example.com"};
    else **l = std::nullopt;
  }

  // ---- the browser ----
  // Opens the page and follows redirects; what the loopback answered last. Off: the hand
  // over is only recorded.
  Result<void> browse(const std::string& url) {
    {
      // The lock covers only the push, so opened_urls() on another thread is not held up while the
      // redirects are followed.
      std::lock_guard l(opened_mutex);
      opened.push_back(url);
    }
    // Off is tested before refusing: with the browser off the hand over counts as a success even
    // if browser_refuses is set.
    if (!browser_on) return {};
    if (browser_refuses) return fail("no browser");
    std::string at = url;
    // At most four requests are made. If the fourth still redirects, last_page keeps its earlier
    // value.
    for (int hop = 0; hop < 4; ++hop) {
      auto r = get_url(at);
      if (!r) {
        last_page = "<no answer from " + at + ">";
        return {};
      }
      if (r->status >= 300 && r->status < 400 && r->has_header("Location")) {
        at = r->get_header_value("Location");
        continue;
      }
      last_page = r->body;
      return {};
    }
    return {};
  }
  static std::optional<httplib::Response> get_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    const auto host_end = url.find_first_of("/?", scheme_end + 3);
    const std::string origin = url.substr(0, host_end);
    std::string path = host_end == std::string::npos ? "/" : url.substr(host_end);
    if (path.starts_with("?")) path = "/" + path;
    httplib::Client c(origin);
    c.set_read_timeout(30, 0);
    // The path is already percent-encoded; encoding it again could turn %2F into %252F and change
    // the code or the state.
    c.set_url_encode(false);
    auto r = c.Get(path);
    if (!r) return std::nullopt;
    return *r;
  }

  // ---- the fakes ----
  providers::ProviderFakes& fake() { return *fakes; }
  int control(const std::string& path, const Json& body = nullptr) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    httplib::Headers h{{"X-Control-Token", fakes->token()}};
    auto r = c.Post(path, h, body.is_null() ? "" : body.dump(), "application/json");
    // 0 means no answer came. No HTTP status has that value, so the callers' checks for 200 fail
    // on it too.
    return r ? r->status : 0;
  }
  // With three calendars the ids are the email address (primary), cal-1, and cal-2 (read-only).
  void add_account(const std::string& provider, const std::string& email, int calendars) {
    Json list = Json::array();
    for (int i = 0; i < calendars; ++i) {
      list.push_back({{"id", i == 0 ? email : fmt::format("cal-{}", i)},
                      {"name", fmt::format("Calendar {}", i)},
                      {"primary", i == 0},
                      {"readOnly", i == 2}});
    }
    ASSERT_EQ(control("/control/" + provider + "/account", {{"email", email}, {"calendars", list}}), 200);
  }
  void consent(const std::string& provider, const std::string& mode) {
    ASSERT_EQ(control("/control/" + provider + "/consent", {{"mode", mode}}), 200);
  }
  void fault(const Json& f) { ASSERT_EQ(control("/control/faults", f), 200); }
  Json requests(const std::string& route) { return fakes->context().requests_json(route); }

  // ---- the database ----
  void sql(std::string_view text) {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE((*l)->exec(text)) << text << ": " << (*l)->error_text();
  }
  std::optional<std::string> setting(const std::string& ws, const std::string& name) {
    auto l = state->lock("test");
    return extcal_setting(**l, ws, name);
  }
  void put(const std::string& ws, const std::string& name, const std::string& value) {
    auto l = state->lock("test");
    put_extcal_setting(**l, ws, name, value);
  }
  void put_secret(const std::string& ws, const std::string& name, const std::string& value) {
    auto l = state->lock("test");
    // Sealed with the same protector the module was given; with another key the module could not
    // open it.
    ASSERT_TRUE(put_link_secret(**l, &protector, ws, name, value));
  }
  std::optional<std::string> secret(const std::string& ws, const std::string& name) {
    auto l = state->lock("test");
    auto s = link_secret(**l, &protector, ws, name);
    return s ? std::optional<std::string>(std::string(s->view())) : std::nullopt;
  }
  std::int64_t number(std::string_view q) {
    auto l = state->lock("test");
    return (*l)->query_value<std::int64_t>(q).value().value_or(-1);
  }

  // ---- commands ----
  Result<Json> call(std::string_view name, Json args) { return dispatcher->call(name, std::move(args)); }
  // A failure is recorded but does not stop the test; the caller then gets a null Json.
  Json ok(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : Json();
  }
  std::string err(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().message;
  }

  // A Google or Microsoft link through the real sign-in, waiting in "choose_calendar".
  void connect(const std::string& ws, const std::string& provider) {
    // Events add up over a test, so a second connect of the same workspace has to wait for one
    // more than before.
    const auto before = app->events("extcal-connected-" + ws).size();
    ASSERT_TRUE(call("extcal_connect_start", {{"workspaceId", ws}, {"provider", provider}}));
    ASSERT_EQ(app->wait_events("extcal-connected-" + ws, before + 1).size(), before + 1) << last_page;
    wait_listeners_done();
  }
  void wait_listeners_done() {
    // Real time, not the pinned clock, which moves only when a test advances it. After 30 seconds
    // the wait ends quietly and the test's own checks have to notice.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running_signin_listeners(*app) > 0 && std::chrono::steady_clock::now() < give_up) {
      app->events("");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  zv::testing::TempDir dir{"zv-extcal"};
  zv::testing::TempDir fakes_dir{"zv-extcal-fakes"};
  ManualClock clock{1'710'000'000'000};
  platform::HeadlessProtector protector{std::string(32, 'k')};
  std::unique_ptr<commands::testing::TestApp> app;
  store::DbState* state = nullptr;
  sync::SyncSession* session = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::unique_ptr<providers::ProviderFakes> fakes;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  // The addresses handed to the browser so far, waiting for the `count`th.
  std::vector<std::string> opened_urls(std::size_t count = 0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
      {
        std::lock_guard l(opened_mutex);
        // A count of 0 returns at once. After the time limit the list may be shorter than asked,
        // so callers check its size before they rely on the newest entry.
        if (opened.size() >= count || std::chrono::steady_clock::now() > give_up) return opened;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string last_page;
  bool browser_on = true;
  bool browser_refuses = false;
};

}  // namespace zv::extcal::testing
