// The account on the real desktop layer, against the in-process stand-in of the maker's
// server: signing in through the main window's own form ends on the painted home screen,
// and connecting an accounting package runs through a real popup window on the stand-in's
// provider page, whose callback the popup watcher reports to the Settings screen.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <tuple>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "app/debug_log.h"
#include "native_press.h"
#include "signed_in.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "core/test_support.h"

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
  choose: function (sel, v) {
    var el = document.querySelector(sel);
    if (!el) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, v);
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  },
  tick: function (text) {
    var label = Array.from(document.querySelectorAll('label.check')).find(function (l) {
      return l.textContent.indexOf(text) >= 0;
    });
    var box = label && label.querySelector('input[type=checkbox]');
    if (!box) return false;
    if (!box.checked) box.click();
    return box.checked;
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
  static constexpr const char* kEmail = gtk_test::StandInAccount::kEmail;
  static constexpr const char* kPassword = gtk_test::StandInAccount::kPassword;

  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir = fs::temp_directory_path() / ("zv-account-engine-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(world.start(dir / "server"));
    start_app();
  }
  void TearDown() override {
    stop_app();
    world.stop();
    platform::gtk_test::remove_folder_when_quiet(dir);
  }

  // The program on the data folder; a second start finds what the first one left.
  void start_app() {
    shell = platform::make_gtk_shell();
    app = std::make_unique<App>(*shell, world.options(dir / "data"));
    ASSERT_TRUE(app->setup());
    world.point(*app);
  }
  void stop_app() {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  std::string mailed_code(const std::string& to) { return world.mailed_code(to); }
  std::string api() const { return world.api(); }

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
  bool until_js(platform::View& view, const std::string& expression, std::chrono::seconds limit = kHangLimit) {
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
  gtk_test::StandInAccount world;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<App> app;
};

const char* kHome = "!!window.__t.button('Add Workspace')";
// Home drawn by the page itself, not the last picture a launch starts from.
const char* kLiveHome = "!document.querySelector('.first-screen') && !!window.__t.button('Add Workspace')";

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

// The road of a new user: "Remember me" ticked, an account made with the mailed code, a
// workspace made on home; the program ends and starts again on home with the workspace,
// first as the picture home left at the end of the last run, then live.
TEST_F(AccountEngineTest, ANewUserSignsUpRememberedMakesAWorkspaceAndFindsItAfterARestart) {
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=sign-in-screen]')"));
  ASSERT_TRUE(js(*main, "window.__t.tick('Remember me on this device')"));
  ASSERT_TRUE(js(*main, "window.__t.click('Create one')"));
  ASSERT_TRUE(until_js(*main, "window.__t.fill('input[placeholder=\\'Your name\\']', 'Nina New')"));
  ASSERT_TRUE(js(*main, "window.__t.fill('input[type=email]', 'nina@engine.test')"));
  ASSERT_TRUE(js(*main, "window.__t.choose('#signup-sector', 'Law')"));
  ASSERT_TRUE(js(*main, "window.__t.fill('input[autocomplete=new-password]', 'password2')"));
  ASSERT_TRUE(js(*main, "window.__t.tick('I agree to')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Create account', document.querySelector('form'))"));

  std::string code;
  ASSERT_TRUE(pump_until([&] { return !(code = mailed_code("nina@engine.test")).empty(); })) << "no code was mailed";
  ASSERT_TRUE(until_js(*main, "window.__t.fill('input[autocomplete=one-time-code]', '" + code + "')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Verify & sign in', document.querySelector('form'))"));
  ASSERT_TRUE(until_js(*main, kHome)) << page_value(*main, "document.body.innerText").dump();

  ASSERT_TRUE(js(*main, "window.__t.click('Add Workspace')"));
  ASSERT_TRUE(until_js(*main, "window.__t.fill('[role=dialog] input[placeholder=\\'Unnamed Workspace\\']', 'Nina Desk')"));
  ASSERT_TRUE(until_js(*main, "window.__t.click('Create workspace', document.querySelector('[role=dialog]'))"));
  ASSERT_TRUE(until_js(*main, "document.querySelector('[data-testid=workspace-grid]').innerText.indexOf('Nina Desk') >= 0"));
  // Home keeps its picture once it has been quiet for a moment.
  auto picture = [&]() -> std::string {
    auto db = app->states().get<store::DbState>().lock("test");
    return db ? store::get_app_setting(**db, "home_picture").value_or("") : "";
  };
  ASSERT_TRUE(pump_until([&] { return picture().find("Nina Desk") != std::string::npos; })) << "no picture was kept";

  auto live_notes = [] {
    const std::string all = debug_dump();
    int n = 0;
    for (auto at = all.find("UI: home live"); at != std::string::npos; at = all.find("UI: home live", at + 1)) ++n;
    return n;
  };
  const int live_before = live_notes();
  stop_app();
  start_app();
  main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(until_js(*main, kLiveHome)) << "the restart did not come back signed in: "
                                          << page_value(*main, "document.body.innerText").dump();
  ASSERT_TRUE(pump_until([&] { return live_notes() > live_before; })) << "the live screen never followed a picture";
  // The page's last "home painted" before its live screen is the picture's: the live
  // screen did not claim the first paint as well.
  const std::string all = debug_dump();
  const auto first_note = all.rfind("UI: home painted", all.rfind("UI: home live"));
  ASSERT_NE(first_note, std::string::npos);
  EXPECT_EQ(all.substr(first_note, 31), "UI: home painted (last picture)") << all.substr(first_note, 200);
  EXPECT_TRUE(until_js(*main, "document.querySelector('[data-testid=workspace-grid]').innerText.indexOf('Nina Desk') >= 0"));
  EXPECT_EQ(call("sync_session", Json::object()).value().value("email", ""), "nina@engine.test");
  EXPECT_TRUE(painted("Zorvane"));
}

TEST_F(AccountEngineTest, AnAccountingPackageConnectsThroughThePopupOnTheProvidersPage) {
  ASSERT_TRUE(world.sign_in(*app));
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

// The Files page in a workspace's tab on the real engine, light and dark: the workspace's
// store with a folder and a file in it. The pictures are kept beside the test binary (or in
// ZV_SCREENSHOT_DIR) to be looked at.
TEST_F(AccountEngineTest, TheFilesTabShowsTheWorkspacesStoreLightAndDark) {
  ASSERT_TRUE(world.sign_in(*app));
  auto made = call("create_workspace", {{"input", {{"name", "Filing"}, {"colour", "#534AB7"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  auto root = call("cfm_ensure_root", {{"workspaceId", ws}, {"name", "Filing"}});
  ASSERT_TRUE(root) << root.error().message;
  const std::string root_id = (*root)["folder"]["id"].get<std::string>();
  ASSERT_TRUE(call("cfm_create_folder", {{"workspaceId", ws}, {"parentId", root_id}, {"name", "Contracts"}}));
  auto up = call("cfm_upload_bytes",
                 {{"workspaceId", ws}, {"folderId", root_id}, {"name", "notes.txt"}, {"dataBase64", "aGVsbG8gdGhlcmU="}});
  ASSERT_TRUE(up) << up.error().message;
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 1100, win_h = 700 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://files"}}));
  std::string tab_id;
  if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
    for (const auto& t : *tabs)
      if (t.value("url", "") == "zorvane://files") tab_id = t["id"].get<std::string>();
  ASSERT_FALSE(tab_id.empty());
  std::string label = "tabwv_";
  for (const char c : tab_id) label += c == '-' ? '_' : c;
  std::shared_ptr<platform::View> tab;
  ASSERT_TRUE(pump_until([&] { return (tab = shell->find_view(label)) != nullptr; }));
  ASSERT_TRUE(until_js(*tab, "document.body.innerText.indexOf('notes.txt') >= 0 && "
                             "document.body.innerText.indexOf('Contracts') >= 0", kHangLimit))
      << page_value(*tab, "document.body.innerText").dump();
  const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
  // A point of the listing's empty ground, which changes colour with the desktop's.
  auto ground = [](GtkWindow* native) {
    GdkPixbuf* shot = screenshot(native);
    auto p = pixel(shot, 550, 500);
    if (shot) g_object_unref(shot);
    return p;
  };
  std::optional<Rgb> light_ground;
  for (const bool dark : {false, true}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    ASSERT_TRUE(until_js(*tab, std::string(dark ? "" : "!") + "matchMedia('(prefers-color-scheme: dark)').matches"));
    GtkWindow* native = toplevel_titled("Filing");
    ASSERT_TRUE(native);
    EXPECT_TRUE(painted("Filing"));
    if (!dark) {
      light_ground = ground(native);
    } else {
      EXPECT_TRUE(pump_until([&] { return ground(native) != light_ground; }, kHangLimit)) << "the page never turned dark";
    }
    // Buttons fade to the new colours; the picture waits for the end of the fade.
    const std::string settled = std::string("getComputedStyle(document.querySelector('.files-add .btn-secondary')).backgroundColor === '") +
                                (dark ? "rgb(29, 28, 37)" : "rgb(255, 255, 255)") + "'";
    EXPECT_TRUE(until_js(*tab, settled));
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    if (GdkPixbuf* shot = screenshot(native)) {
      const std::string name = dark ? "files_tab_dark.png" : "files_tab_light.png";
      const std::string path = dir && *dir ? (fs::path(dir) / name).string() : name;
      EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
      g_object_unref(shot);
    }
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}


TEST_F(AccountEngineTest, TheRatesTabPaintsTheScreenLockedToItsWorkspace) {
  ASSERT_TRUE(world.sign_in(*app));
  auto made = call("create_workspace", {{"input", {{"name", "Rated"}, {"colour", "#1D9E75"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("set_rate", {{"workspaceId", ws}, {"billRate", 85.5}, {"effectiveFrom", "1970-01-01"}}));
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 1100, win_h = 760 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://rates"}}));
  std::string tab_id;
  if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
    for (const auto& t : *tabs)
      if (t.value("url", "") == "zorvane://rates") tab_id = t["id"].get<std::string>();
  ASSERT_FALSE(tab_id.empty());
  std::string label = "tabwv_";
  for (const char c : tab_id) label += c == '-' ? '_' : c;
  std::shared_ptr<platform::View> tab;
  ASSERT_TRUE(pump_until([&] { return (tab = shell->find_view(label)) != nullptr; }));
  // The screen, locked to the tab's workspace, with the band just set in its default card.
  ASSERT_TRUE(until_js(*tab,
                       "!!document.querySelector('[data-testid=rates-screen]') && !document.querySelector('select[aria-label=\"Applies to\"]')"
                       " && (document.querySelectorAll('[data-testid=rates-default] input')[1] || {}).value === '85.5'"))
      << page_value(*tab, "document.body.innerText").dump();
  EXPECT_TRUE(painted("Rated"));
  pump_until([] { return false; }, std::chrono::seconds(1));
  if (GtkWindow* native = toplevel_titled("Rated")) {
    if (GdkPixbuf* shot = screenshot(native)) {
      const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
      const std::string path = dir && *dir ? (fs::path(dir) / "rates_tab_engine.png").string() : "rates_tab_engine.png";
      EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
      g_object_unref(shot);
    }
  }
}

TEST_F(AccountEngineTest, TheInvoicesTabPaintsShowsThePdfInItsPreviewFrameAndPrints) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(world.sign_in(*app));
  auto made = call("create_workspace", {{"input", {{"name", "Billing"}, {"colour", "#1D9E75"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  Json line = {{"kind", "manual"}, {"sourceRef", nullptr}, {"description", "Workshop"}, {"quantity", 2},
               {"unitPriceMinor", 8550}, {"amountMinor", 17100}, {"taxable", true}, {"groupLabel", nullptr}};
  auto saved = call("save_invoice", {{"invoice", {{"wsId", ws}, {"currency", "GBP"}, {"taxRateBps", 0}, {"lines", Json::array({line})}}}});
  ASSERT_TRUE(saved) << saved.error().message;
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 1100, win_h = 760 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://invoices"}}));
  std::string tab_id;
  if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
    for (const auto& t : *tabs)
      if (t.value("url", "") == "zorvane://invoices") tab_id = t["id"].get<std::string>();
  ASSERT_FALSE(tab_id.empty());
  std::string label = "tabwv_";
  for (const char c : tab_id) label += c == '-' ? '_' : c;
  std::shared_ptr<platform::View> tab;
  ASSERT_TRUE(pump_until([&] { return (tab = shell->find_view(label)) != nullptr; }));
  ASSERT_TRUE(until_js(*tab, "!!document.querySelector('[data-testid=inv-list]')")) << page_value(*tab, "document.body.innerText").dump();
  EXPECT_TRUE(painted("Billing"));
  ASSERT_TRUE(evaluate(*tab, kPageHelpers));
  // A refused frame would show up as a policy violation on the page.
  ASSERT_TRUE(evaluate(*tab, "window.__csp = []; document.addEventListener('securitypolicyviolation', function (e) { window.__csp.push(e.violatedDirective + ' ' + e.blockedURI); }); 1"));
  ASSERT_TRUE(until_js(*tab, "window.__t.click('Open')"));
  ASSERT_TRUE(until_js(*tab, "!!document.querySelector('[data-testid=inv-editor]') && window.__t.click('Preview')"));
  // The frame holds the blob's document, which the engine's own viewer draws the PDF in. A
  // frame the policy refuses is left blank and sandboxed (reading it throws), as the program's
  // own frame-ancestors did to blobs, which carry the page's policy.
  const char* shown =
      "(function () { var f = document.querySelector('[data-testid=inv-preview] iframe');"
      " if (!f || f.src.indexOf('blob:') !== 0) return false;"
      " try { var d = f.contentDocument; return f.contentWindow.location.href === f.src && !!d &&"
      " !!d.querySelector('iframe[src^=\"webkit-pdfjs-viewer:\"]'); } catch (e) { return false; } })()";
  ASSERT_TRUE(until_js(*tab, shown, std::chrono::seconds(30)))
      << [&] { std::string o; for (const auto& l : log.lines()) if (l.find("nav guard") != std::string::npos) o += l + "\n"; return o; }()
      << page_value(*tab, "window.__csp").dump();
  EXPECT_EQ(page_value(*tab, "window.__csp"), Json::array());
  // The viewer draws the page: inside the frame, a white sheet with dark text on it where the
  // viewer's grey ground was (its own document cannot be read from the page).
  const Json frame = page_value(*tab, "(function () { var r = document.querySelector('[data-testid=inv-preview] iframe')"
                                      ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()");
  ASSERT_TRUE(frame.is_array() && frame.size() == 4) << frame.dump();
  GtkWidget* web = engine_widget(*tab);
  GtkWindow* native = toplevel_titled("Billing");
  ASSERT_TRUE(web && native);
  int fx = 0, fy = 0;
  gtk_widget_translate_coordinates(web, GTK_WIDGET(native), frame[0].get<double>(), frame[1].get<double>(), &fx, &fy);
  const int fw = static_cast<int>(frame[2].get<double>()), fh = static_cast<int>(frame[3].get<double>());
  const auto sheet_drawn = [&] {
    if (!js(*tab, "!!document.querySelector('[data-testid=inv-preview] iframe')")) return false;
    GdkPixbuf* shot = screenshot(native);
    if (!shot) return false;
    int white = 0, dark = 0, all = 0;
    for (int y = fy + 40; y < fy + fh - 4; y += 3)
      for (int x = fx + 4; x < fx + fw - 4; x += 3)
        if (auto p = pixel(shot, x, y)) {
          ++all;
          white += p->r >= 250 && p->g >= 250 && p->b >= 250;
          dark += p->r < 90 && p->g < 90 && p->b < 90;
        }
    g_object_unref(shot);
    return all > 0 && white * 3 > all && dark > 20;
  };
  EXPECT_TRUE(pump_until(sheet_drawn, std::chrono::seconds(60))) << "the frame never showed the invoice's page";
  if (native) {
    if (GdkPixbuf* shot = screenshot(native)) {
      const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
      const std::string path = dir && *dir ? (fs::path(dir) / "invoices_preview_engine.png").string() : "invoices_preview_engine.png";
      EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
      g_object_unref(shot);
    }
  }

  // "Print / PDF" of the finalised invoice, pressed by the user, reaches the print road: the
  // print goes to a PDF file here instead of the dialog.
  const fs::path pdfs = dir / "pdf";
  fs::create_directories(pdfs);
  ::setenv("ZORVANE_PRINT_PDF_DIR", pdfs.c_str(), 1);
  const auto printed = [&] {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& f : fs::directory_iterator(pdfs, ec))
      if (f.path().extension() == ".pdf" && fs::file_size(f.path(), ec) > 0) ++n;
    return n;
  };
  auto finalised = call("finalise_invoice", {{"id", (*saved)["id"]}});
  ASSERT_TRUE(finalised) << finalised.error().message;
  ASSERT_TRUE(evaluate(*tab, "window.__before = 1; location.reload(); 1"));
  ASSERT_TRUE(until_js(*tab, "window.__before === undefined && !!document.querySelector('[data-testid=inv-list]')"));
  ASSERT_TRUE(evaluate(*tab, kPageHelpers));
  ASSERT_TRUE(until_js(*tab, "window.__t.click('Open')"));
  ASSERT_TRUE(until_js(*tab, "!!document.querySelector('[data-testid=inv-final]') && !!window.__t.button('Print / PDF')"));
  const Json box = page_value(*tab, "(function () { var r = window.__t.button('Print / PDF').getBoundingClientRect();"
                                    " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), innerWidth]; })()");
  ASSERT_TRUE(box.is_array() && box.size() == 3) << box.dump();
  native_press_seen(*tab, box[0].get<int>(), box[1].get<int>(), 1, box[2].get<int>());
  EXPECT_TRUE(pump_until([&] { return printed() == 1; })) << "the tab's print never reached the print road";
  EXPECT_EQ(log.count("print: browser dialog requested ok tab=" + tab_id), 1);
  // A one-page invoice prints as one page with only the document on it: a small file, not
  // the screen's chrome and its ground drawn over two pages.
  for (const auto& f : fs::directory_iterator(pdfs)) {
    const auto read = [&] {
      std::ifstream in(f.path(), std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // The file grows while the print runs; it is whole once it ends its last section.
    EXPECT_TRUE(pump_until([&] { return read().find("%%EOF") != std::string::npos; })) << f.path();
    const std::string bytes = read();
    std::size_t pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1))
      pages += bytes.compare(at, 12, "/Type /Pages") != 0;
    EXPECT_EQ(pages, 1u) << f.path();
    EXPECT_LT(bytes.size(), 300u * 1024) << f.path();
    if (const char* shots = std::getenv("ZV_SCREENSHOT_DIR"); shots && *shots)
      fs::copy_file(f.path(), fs::path(shots) / "invoice_printed_engine.pdf", fs::copy_options::overwrite_existing);
  }

  // The main window's view has the same road (its pages are the program's own: no press asked).
  auto main = open_main();
  ASSERT_TRUE(main);
  ASSERT_TRUE(evaluate(*main, "window.print(); 1"));
  EXPECT_TRUE(pump_until([&] { return printed() == 2; })) << "the main window's print never reached the print road";
  EXPECT_EQ(log.count("print: view=main dialog requested ok"), 1);
  ::unsetenv("ZORVANE_PRINT_PDF_DIR");
}

}  // namespace
}  // namespace zv::app
