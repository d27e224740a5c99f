// Saved sign-ins on the real engine with loopback login pages: a sign-in saved for the
// page's exact origin fills at load, a typed and sent one is offered and, once saved,
// fills the next visit; a page's own look-alike fill function and reports change nothing.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <fstream>
#include <future>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;

constexpr const char* kLogin =
    "<!doctype html><title>outside</title><body><form id=f method=post action='/done'>"
    "<input id=u name=username autocomplete=username><input id=p type=password name=password>"
    "<button id=go type=submit>Sign in</button></form></body>";

class AutofillEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) { res.set_content(kLogin, "text/html"); });
    server.Post("/done", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>welcome", "text/html");
    });
    // A page that brings its own __zfill and posts a forged report to the handler it can see.
    server.Get("/forger", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) +
                          "<script>window.__zfill=function(){document.title='forged'};"
                          "try{webkit.messageHandlers.zviso.postMessage(JSON.stringify({t:'submit',username:'x',"
                          "password:'forged-pw'}))}catch(e){}"
                          "try{webkit.messageHandlers.zv.postMessage(JSON.stringify({t:'submit',username:'x',"
                          "password:'forged-pw'}))}catch(e){}</script>",
                      "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    std::filesystem::create_directories(dir.path / "data");
    std::ofstream(dir.path / "data" / "last_account.txt") << "acc-1\n";
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir.path / "data", .worker_threads = 1,
                                                               .protector = protector.get()});
    ASSERT_TRUE(app->setup());
    auto& s = tab_model_seams(app->states());
    s.tab_row = [](const std::string&) -> std::optional<TabRow> { return TabRow{"", "", "w1", "w1", true}; };
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.size = {900, 700};
    ASSERT_TRUE(shell->create_window(w));
    ASSERT_TRUE(call("vault_setup", {{"masterPassword", "the master password"}}));
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    if (thread.joinable()) thread.join();
  }
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::shared_ptr<platform::TabView> open(const std::string& tab, const std::string& path) {
    auto view = build_tab_webview(*app, {"ws_w1", "w1", "w1", tab, origin() + path, false, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return nullptr;
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == "outside"; })) << "page did not load";
    return *view;
  }
  std::string field(platform::TabView& v, const char* id) {
    auto r = evaluate(v, std::string("document.getElementById('") + id + "').value");
    return r && r->is_string() ? r->get<std::string>() : "<none>";
  }

  zv::testing::TempDir dir{"zv-autofill-engine"};
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
};

TEST_F(AutofillEngineTest, ASignInSavedForTheExactOriginFillsAtLoad) {
  ASSERT_TRUE(call("save_credential",
                   {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-\"1</script>"}}));
  auto view = open("t-1", "/login");
  ASSERT_TRUE(view);
  EXPECT_TRUE(pump_until([&] { return field(*view, "p") == "pw-\"1</script>"; })) << field(*view, "p");
  EXPECT_EQ(field(*view, "u"), "alice");
}

TEST_F(AutofillEngineTest, ATypedSignInIsOfferedSavedAndFilledOnTheNextVisit) {
  auto view = open("t-1", "/login");
  ASSERT_TRUE(view);
  ASSERT_TRUE(evaluate(*view,
                       "(function(){for (const [id,v] of [['u','bob'],['p','typed-pw']]){const e=document.getElementById(id);"
                       "e.value=v;e.dispatchEvent(new Event('input',{bubbles:true}));}"
                       "document.getElementById('go').click();return 1})()"));
  Json pending;
  ASSERT_TRUE(pump_until([&] {
    auto r = call("capture_pending");
    pending = r ? *r : Json();
    return !pending.is_null();
  }));
  EXPECT_EQ(pending, (Json{{"workspace_id", "w1"}, {"origin", origin()}, {"username", "bob"}}));
  ASSERT_TRUE(call("save_captured_credential", {{"scope", "personal"}}));
  auto next = open("t-2", "/login");
  ASSERT_TRUE(next);
  EXPECT_TRUE(pump_until([&] { return field(*next, "p") == "typed-pw"; })) << field(*next, "p");
  EXPECT_EQ(field(*next, "u"), "bob");
}

TEST_F(AutofillEngineTest, APagesOwnFillFunctionAndForgedReportsChangeNothing) {
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "carol"}, {"password", "real"}}));
  auto view = open("t-1", "/forger");
  ASSERT_TRUE(view);
  // Our own fill still reaches the fields; the page's function is never what runs.
  EXPECT_TRUE(pump_until([&] { return field(*view, "p") == "real"; }));
  EXPECT_EQ(view->title(), "outside");
  auto pending = call("capture_pending");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->is_null()) << pending->dump();
}

}  // namespace
}  // namespace zv::webviews
