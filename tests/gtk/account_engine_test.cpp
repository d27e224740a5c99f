// The account on the real desktop layer, against the in-process stand-in of the maker's
// server: signing in through the main window's own form ends on the painted home screen,
// and connecting an accounting package runs through a real popup window on the stand-in's
// provider page, whose callback the popup watcher reports to the Settings screen.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <future>
#include <set>
#include <tuple>

#include "app/app.h"
#include "core/standin.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/protect.h"
#include "sync/api.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// Page-side helpers: React reads a field's value through the input event, so fields are set
// with the element's own value setter; Radix menus open on the pointer going down.
constexpr const char* kPageHelpers = R"JS(
window.__t = {
  fill: function (sel, v) {
    var el = document.querySelector(sel);
    if (!el) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  button: function (text, root) {
    return Array.from((root || document).querySelectorAll('button, [role=menuitem]')).find(function (b) {
      return b.textContent.trim() === text;
    }) || null;
  },
  click: function (text, root) {
    var b = window.__t.button(text, root);
    if (!b || b.disabled) return false;
    b.click();
    return true;
  },
  press: function (sel) {
    var el = document.querySelector(sel);
    if (!el) return false;
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, pointerType: 'mouse' }));
    return true;
  },
  text: function (sel) {
    var el = document.querySelector(sel);
    return el ? el.innerText : '';
  }
};
true
)JS";

class AccountEngineTest : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "ann@engine.test";
  static constexpr const char* kPassword = "password1";

  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-account-engine-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto started = standin::StandIn::start({.data_dir = dir / "server", .keep_alive_seconds = 1});
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
    httplib::Client control("127.0.0.1", server->control_port());
    auto made = control.Post("/control/accounts", {{"X-Control-Token", server->token()}},
                             Json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
    ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");

    protector = platform::make_key_protector(std::string(32, 'e'), "engine test key");
    shell = platform::make_gtk_shell();
    app = std::make_unique<App>(
        *shell, AppOptions{.data_dir = dir / "data", .worker_threads = 2, .protector = protector.get(), .api_origin = api()});
    ASSERT_TRUE(app->setup());
    // The build's servers give way to the stand-in's.
    sync::set_endpoints({api(), identity(), api()});
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    sync::reset_endpoints();
    server.reset();
    fs::remove_all(dir);
  }

  std::string api() const { return "http://127.0.0.1:" + std::to_string(server->api_port()); }
  std::string identity() const { return "http://127.0.0.1:" + std::to_string(server->identity_port()); }

  // A command answered while this thread plays the main loop.
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  std::shared_ptr<platform::View> open_main() {
    auto opened = app->open_main_window();
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    auto view = shell->find_view("main");
    EXPECT_TRUE(view);
    if (!view) return view;
    EXPECT_TRUE(pump_until([&] { return page_value(*view, "typeof window.__ZV__") == "object"; }));
    EXPECT_TRUE(evaluate(*view, kPageHelpers));
    return view;
  }
  bool js(platform::View& view, const std::string& expression) { return page_value(view, expression) == true; }
  bool until_js(platform::View& view, const std::string& expression, std::chrono::seconds limit = 20s) {
    return pump_until([&] { return js(view, expression); }, limit);
  }
  // The window shows the page itself: several colours, not only the plain ground.
  bool painted(std::string_view title) {
    GtkWindow* native = toplevel_titled(std::string(title));
    if (!native) return false;
    return pump_until([&] {
      GdkPixbuf* shot = screenshot(native);
      if (!shot) return false;
      std::set<std::tuple<int, int, int>> colours;
      const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
      for (int y = 4; y < h; y += 5)
        for (int x = 4; x < w; x += 7)
          if (auto p = pixel(shot, x, y)) colours.insert({p->r, p->g, p->b});
      g_object_unref(shot);
      return colours.size() >= 6;
    });
  }

  fs::path dir;
  std::unique_ptr<standin::StandIn> server;
  std::unique_ptr<platform::Protector> protector;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<App> app;
};

const char* kHome = "!!window.__t.button('Add Workspace')";

TEST_F(AccountEngineTest, SigningInThroughTheWindowsFormEndsOnThePaintedHomeScreen) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=sign-in-screen]')"))
      << "the sign-in screen never showed";
  EXPECT_FALSE(js(*main, kHome)) << "home showed before any account";

  ASSERT_TRUE(js(*main, std::string("window.__t.fill('input[type=email]', '") + kEmail + "')"));
  ASSERT_TRUE(js(*main, std::string("window.__t.fill('input[autocomplete=current-password]', '") + kPassword + "')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Sign in', document.querySelector('form'))"));

  ASSERT_TRUE(until_js(*main, kHome)) << main->url() << "\n" << page_value(*main, "document.body.innerText").dump();
  EXPECT_EQ(call("sync_session", Json::object()).value().value("email", ""), kEmail);
  EXPECT_TRUE(painted("Zorvane")) << "the window never painted the home screen";
}

TEST_F(AccountEngineTest, AnAccountingPackageConnectsThroughThePopupOnTheProvidersPage) {
  ASSERT_TRUE(call("sync_sign_in", {{"email", kEmail}, {"password", kPassword}, {"remember", false}}));
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(until_js(*main, kHome));
  evaluate(*main, "window.__landed = []; window.__ZV__.listen('broker-callback-landed', function (e) {"
                  " window.__landed.push(e.payload); }); true");

  // Account menu › Settings › Invoicing › Accounting › Xero › Connect.
  ASSERT_TRUE(until_js(*main, "window.__t.press('[aria-label=Account]')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Settings')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Accounting', document.querySelector('.settings-nav'))"));
  const std::string xero = "document.querySelector('[data-testid=accounting-xero]')";
  ASSERT_TRUE(until_js(*main, "window.__t.click('Connect', " + xero + ")"))
      << page_value(*main, "document.body.innerText").dump();
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=accounting-waiting]')"));

  // The popup shows the stand-in's provider page, without the program's bridge.
  std::shared_ptr<platform::View> page;
  ASSERT_TRUE(pump_until([&] {
    for (auto& w : shell->windows())
      if (w->label().starts_with("billing_")) page = shell->find_view(w->label() + "_page");
    return page && page->title() == "Sign in to Xero";
  })) << (page ? page->url() + " " + page->title() : "no popup");
  EXPECT_EQ(page_value(*page, "typeof window.__ZV__"), "undefined");
  EXPECT_TRUE(page->url().starts_with(api() + "/broker-provider/xero?state="));

  // The user allows it; the callback lands, the Settings screen reads the connection active
  // and closes the popup.
  ASSERT_TRUE(evaluate(*page, "document.getElementById('allow').click(); true"));
  ASSERT_TRUE(until_js(*main, xero + ".innerText.indexOf('Connected as Demo Company') >= 0"))
      << page_value(*main, xero + ".innerText").dump();
  EXPECT_TRUE(js(*main, xero + ".innerText.indexOf('● Connected') >= 0"));
  EXPECT_EQ(page_value(*main, "JSON.stringify(window.__landed)"), "[\"xero\"]") << "the popup watcher did not report";
  EXPECT_TRUE(until_js(*main, "!document.querySelector('[data-testid=accounting-waiting]')"));
  EXPECT_TRUE(pump_until([&] {
    for (auto& w : shell->windows())
      if (w->label().starts_with("billing_")) return false;
    return true;
  })) << "the popup stayed open";

  auto list = call("broker_connections", Json::object());
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["connections"].size(), 1u);
  EXPECT_EQ((*list)["connections"][0].value("provider", ""), "xero");
  EXPECT_EQ((*list)["connections"][0].value("status", ""), "active");
}

}  // namespace
}  // namespace zv::app
