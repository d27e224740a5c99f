// Browsing data on the real engine beside a loopback site: a visited page with a title and
// an icon becomes a history row, the history panel draws that icon from the program's own
// route with nothing fetched from outside, a site's page cannot use the route, and a closed
// workspace's icon is not found without its engine context coming back. Screenshots of the
// panel and of the new-tab page with its bar, light and dark, are kept to be looked at.
#include "loopback_app.h"

#include "engine_looks.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "app/app.h"
#include "browsing/commands.h"
#include "platform/gtk/engine_run_store.h"
#include "platform/protect.h"
#include "core/test_support.h"
#include "store/db_state.h"
#include "webviews/tab_views.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

constexpr Rgb kIcon{0xe0, 0x20, 0x20};

using testing::near;
using testing::solid_png;

// Every address a page fetched, its own included.
constexpr const char* kFetched =
    "JSON.stringify([location.href].concat(performance.getEntriesByType('resource').map(function (e) { return e.name; })))";
bool program_or_data(const std::string& url) {
  return url.starts_with("zorvane-app://") || url.starts_with("zorvane://") || url.starts_with("data:") ||
         url.starts_with("blob:") || url.starts_with("about:");
}

int network_processes() { return child_processes("WebKitNetworkProcess"); }

class BrowsingEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-browsing-engine");
    if (IsSkipped()) return;
    icon = solid_png(kIcon, 32);
    server.Get("/fav", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>Fav page</title><link rel=icon href=/icon.png><body>fav</body>",
                      "text/html");
    });
    server.Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(icon, "image/png");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
  void TearDown() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    LoopbackApp::TearDown();
  }
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  std::string make_workspace(const std::string& name, const std::string& home, int width = 900) {
    auto made = call("create_workspace", {{"input", {{"name", name}, {"colour", "#534AB7"}, {"homepageUrl", home}}}});
    EXPECT_TRUE(made) << made.error().message;
    if (!made) return {};
    const std::string ws = (*made)["id"].get<std::string>();
    auto db = app->states().get<store::DbState>().lock("test").value();
    EXPECT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = ?2, win_h = 640 WHERE id = ?1", ws,
                            width));
    return ws;
  }
  std::vector<std::string> tab_ids(const std::string& ws) {
    std::vector<std::string> ids;
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs) ids.push_back(t["id"].get<std::string>());
    return ids;
  }
  std::optional<platform::Rect> rect_in(platform::View& view, const std::string& selector) {
    auto r = evaluate(view, "(function () { var e = document.querySelector(" + Json(selector).dump() +
                                "); if (!e) return null; var b = e.getBoundingClientRect();"
                                " return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)]; })()");
    if (!r || !r->is_array()) return std::nullopt;
    return platform::Rect{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()};
  }
  // The status the page gets for `url`, or "refused".
  std::string fetch_status(platform::View& view, const std::string& url) {
    const std::string key = "__st" + std::to_string(++fetches);
    if (!evaluate(view, "window." + key + " = null; fetch(" + Json(url).dump() + ").then(function (r) { window." + key +
                            " = String(r.status); }, function () { window." + key + " = 'refused'; }); 1"))
      return "no script";
    auto v = page_value(view, "window." + key);
    return v.is_string() ? v.get<std::string>() : "no answer";
  }

  std::string icon;
  int fetches = 0;
};

TEST_F(BrowsingEngineTest, TheHistoryPanelDrawsTheEnginesIconFromTheProgramsOwnRoute) {
  zv::testing::LogCapture log;
  const std::string ws = make_workspace("Visits", origin() + "/fav?a=1");
  ASSERT_FALSE(ws.empty());
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  auto tab = shell->find_view(label("tabwv_", ids[0]));
  ASSERT_TRUE(tab);
  ASSERT_TRUE(pump_until([&] { return tab->title() == "Fav page"; }, kHangLimit)) << tab->url();
  ASSERT_TRUE(pump_until([&] { return webviews::tab_favicon(app->states(), ids[0]).has_value(); },
                         kHangLimit))
      << "no favicon from the engine";

  // The workspace's first page is a visit, with the page's own title.
  const std::string address = origin() + "/fav?a=1";
  Json rows;
  ASSERT_TRUE(pump_until([&] {
    auto r = call("list_history", {{"workspaceId", ws}});
    rows = r ? *r : Json();
    return rows.is_array() && rows.size() == 1 && rows[0]["title"] == "Fav page";
  })) << rows.dump();
  EXPECT_EQ(rows[0]["url"], address);

  // The panel shows the row with the engine's icon, drawn from the program's route.
  ASSERT_TRUE(call("open_history", {{"workspaceId", ws}}));
  const std::string panel_label = label("hist_", ws);
  std::shared_ptr<platform::View> panel;
  ASSERT_TRUE(pump_until([&] { return (panel = shell->find_view(panel_label)) != nullptr; }));
  ASSERT_TRUE(pump_until(
      [&] {
        auto done = evaluate(*panel, "(function () { var i = document.querySelector('img.site-icon');"
                                     " return !!(i && i.complete && i.naturalWidth > 0); })()");
        return done && *done == true;
      },
      kHangLimit))
      << "the panel shows no loaded icon: "
      << evaluate(*panel, "(function () { var i = document.querySelector('.site-icon'); return (i ? i.outerHTML : "
                          "document.body.innerText.slice(0, 200)) + ' ' + " + std::string(kFetched) + "; })()")
             .value_or(Json("no answer"))
             .dump();
  auto cell = rect_in(*panel, "img.site-icon");
  ASSERT_TRUE(cell);
  GtkWindow* native = toplevel_titled("History");
  ASSERT_NE(native, nullptr);
  std::optional<Rgb> drawn;
  EXPECT_TRUE(pump_until(
      [&] {
        GdkPixbuf* shot = screenshot(native);
        if (!shot) return false;
        drawn = pixel(shot, cell->x + cell->width / 2, cell->y + cell->height / 2);
        g_object_unref(shot);
        return drawn && near(*drawn, kIcon, 16);
      },
      kHangLimit))
      << "the icon's centre is " << (drawn ? fmt::format("{},{},{}", drawn->r, drawn->g, drawn->b) : "not drawn");
  testing::save_shot(native, "history_panel.png");

  // Everything the panel fetched is the program's own: no icon service, not even the site.
  auto fetched = evaluate(*panel, kFetched);
  ASSERT_TRUE(fetched && fetched->is_string());
  for (const auto& url : Json::parse(fetched->get<std::string>()))
    EXPECT_TRUE(program_or_data(url.get<std::string>())) << "the panel fetched " << url;
  auto src = evaluate(*panel, "document.querySelector('img.site-icon').src");
  ASSERT_TRUE(src && src->is_string());
  EXPECT_TRUE(src->get<std::string>().starts_with("zorvane-app://localhost/favicon/site?ws=")) << *src;

  // The site's own page cannot use the route.
  const std::string route = "zorvane-app://localhost/favicon/site?ws=" + ws + "&domain=127.0.0.1";
  EXPECT_EQ(fetch_status(*tab, route), "refused");

  // Another page's visit keeps its address without the sign-in hint.
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/fav?b=2&login_hint=ann"}}));
  EXPECT_TRUE(pump_until([&] {
    auto r = call("list_history", {{"workspaceId", ws}});
    rows = r ? *r : Json();
    return rows.is_array() && rows.size() == 2 && rows[0]["title"] == "Fav page";
  })) << rows.dump();
  EXPECT_EQ(rows[0]["url"], origin() + "/fav?b=2");

  // The program's own page gets the icon while the workspace is open; closed, the icon the
  // program kept for the host answers, and asking does not bring its engine back.
  auto main = shell->find_view("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(fetch_status(*main, "/favicon/site?ws=" + ws + "&url=" + address), "200");
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  ASSERT_TRUE(pump_until([&] { return log.contains("engine: profile of ws=" + ws + " released"); },
                         kHangLimit));
  const int before = network_processes();
  EXPECT_EQ(fetch_status(*main, "/favicon/site?ws=" + ws + "&url=" + address), "200");
  EXPECT_EQ(fetch_status(*main, "/favicon/site?ws=" + ws + "&domain=127.0.0.1"), "200");
  EXPECT_EQ(fetch_status(*main, "/favicon/site?ws=" + ws + "&domain=localhost"), "refused");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_LE(network_processes(), before) << "asking for the icon started the closed workspace's engine again";
}

// The engine keeps a run's icons in a private folder in memory, gone at quit; the program
// keeps each host's icon in the account, so the next run shows it with the site away and
// the workspace not open. An icon store an earlier version left in a profile goes at start.
TEST_F(BrowsingEngineTest, AnIconSeenInOneRunIsShownByItsHostInTheNextAndTheRunsFolderGoesAtQuit) {
  // An account kept in its file, so that the next run finds what this one kept.
  app->shutdown();
  app.reset();
  shell.reset();
  std::ofstream(dir / "last_account.txt") << "acc-1\n";
  const auto protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  ASSERT_NO_FATAL_FAILURE(start_app({.worker_threads = 2, .protector = protector.get()}));
  const std::string ws = make_workspace("Icons", origin() + "/fav");
  ASSERT_FALSE(ws.empty());
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  const auto ids = tab_ids(ws);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(pump_until([&] { return webviews::tab_favicon(app->states(), ids[0]).has_value(); }, kHangLimit))
      << "no favicon from the engine";
  const auto kept = [&] {
    auto db = app->states().get<store::DbState>().lock("test").value();
    return db->query_value<std::int64_t>("SELECT COUNT(*) FROM site_icons WHERE workspace_id = ?1 AND host = ?2", ws,
                                         "127.0.0.1")
        .value_or(std::nullopt)
        .value_or(0);
  };
  ASSERT_TRUE(pump_until([&] { return kept() == 1; }, kHangLimit)) << "the icon was not kept";
  // The engine's icons of the run: in memory, in a folder closed to others, none in the data folder.
  std::vector<fs::path> run_folders;
  const std::string name = platform::gtk_detail::run_store_name(dir);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  for (const fs::path& place : {fs::path(runtime ? runtime : "/nonexistent"), fs::path("/dev/shm"), dir / "engine-run"}) {
    const fs::path candidate = place.filename() == "engine-run" ? place : place / name;
    if (fs::exists(candidate)) run_folders.push_back(candidate);
  }
  ASSERT_EQ(run_folders.size(), 1u);
  const fs::path run = run_folders[0];
  EXPECT_TRUE(pump_until([&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == "WebpageIcons.db") return true;
    return false;
  })) << "the engine keeps its icons elsewhere";
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir / "workspaces" / ws / "webkit" / "data" / "favicons"));

  // Quit: the run's folder goes. An earlier version's icon store waits in the profile.
  app->shutdown();
  app.reset();
  shell.reset();
  EXPECT_FALSE(fs::exists(run)) << run;
  const fs::path old_store = dir / "workspaces" / ws / "webkit" / "data" / "favicons";
  fs::create_directories(old_store);
  std::ofstream(old_store / "WebpageIcons.db") << "http://127.0.0.1/landing/old-secret";

  // The next run, with the site away: the icon is the program's, by host.
  server.stop();
  ASSERT_NO_FATAL_FAILURE(start_app({.worker_threads = 2, .protector = protector.get()}));
  EXPECT_FALSE(fs::exists(old_store));
  // What the program's route answers (its pages' fetches of it are shown above).
  const auto route = [&](const std::string& ask) {
    std::optional<std::optional<platform::Asset>> got;
    EXPECT_TRUE(browsing::serve_site_icon(*app, "/favicon/site?ws=" + ws + ask,
                                          [&](std::optional<platform::Asset> a) { got = std::move(a); }));
    pump_until([&] { return got.has_value(); });
    return got && *got ? (*got)->bytes : std::string("none");
  };
  // The route never waits for a database busy with the start-up: asked again until it answers.
  // (The engine's drawing of the page's icon, as the tab showed it.)
  std::string png;
  EXPECT_TRUE(pump_until([&] { return (png = route("&domain=127.0.0.1")).starts_with("\x89PNG"); })) << png;
  EXPECT_EQ(route("&url=" + origin() + "/other"), png);
  EXPECT_EQ(route("&domain=localhost"), "none");
  EXPECT_TRUE(fs::is_empty(run)) << "the next run starts with an empty run folder";
}

TEST_F(BrowsingEngineTest, TheNewTabPageWithItsBarFolderMenuAndTilesLightAndDark) {
  for (const bool dark : {true, false}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    const std::string name = dark ? "Night tabs" : "Day tabs";
    // Narrow, so that the bar's last bookmarks go behind "»".
    const std::string ws = make_workspace(name, "zorvane://newtab", 620);
    ASSERT_FALSE(ws.empty());
    auto folder = call("create_bookmark_folder", {{"workspaceId", ws}, {"parentId", "bar"}, {"title", "Reading"}});
    ASSERT_TRUE(folder) << folder.error().message;
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(call("toggle_bookmark", {{"workspaceId", ws},
                                           {"url", origin() + "/fav?n=" + std::to_string(i)},
                                           {"title", "Bookmark number " + std::to_string(i)}}));
    ASSERT_TRUE(call("move_node", {{"workspaceId", ws},
                                   {"id", (*call("list_bookmarks", {{"workspaceId", ws}}))[0]["id"]},
                                   {"kind", "bookmark"},
                                   {"parentId", (*folder)["id"]},
                                   {"index", 0}}));
    for (const char* s : {"Mail", "Calendar", "Notes"})
      ASSERT_TRUE(call("add_sticky", {{"workspaceId", ws}, {"name", s}, {"url", origin() + "/fav?s=" + s}}));
    ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
    auto toolbar = shell->find_view(label("toolbar_", ws));
    ASSERT_TRUE(toolbar);
    const std::string query = "matchMedia('(prefers-color-scheme: dark)').matches";
    ASSERT_TRUE(pump_until([&] { return page_value(*toolbar, query) == dark; }, kHangLimit));
    ASSERT_TRUE(pump_until([&] { return rect_in(*toolbar, ".bm-bar .bm-item").has_value(); }, kHangLimit))
        << "no bookmarks bar over the new-tab page";
    GtkWindow* native = testing::window_titled_with(name);
    ASSERT_NE(native, nullptr);
    pump_until([] { return false; }, std::chrono::seconds(2));
    // The 3 pinned sites and 11 bookmarks on the bar, none with an icon in the engine, show
    // their letters, never a broken image.
    auto tab = shell->find_view(label("tabwv_", tab_ids(ws).at(0)));
    ASSERT_TRUE(tab);
    EXPECT_TRUE(pump_until([&] {
      auto letters = evaluate(*tab, "document.querySelectorAll('.sticky-letter').length + ':' + "
                                    "Array.from(document.querySelectorAll('img')).filter(function (i) {"
                                    " return i.complete && i.naturalWidth === 0; }).length");
      return letters && *letters == "14:0";
    })) << name << ": " << evaluate(*tab, "document.querySelectorAll('.sticky-letter').length").value_or(Json()).dump();
    testing::save_shot(native, dark ? "newtab_dark.png" : "newtab_light.png");

    // The folder's menu over the page.
    auto opened = evaluate(*toolbar, "(function () { var b = Array.from(document.querySelectorAll('.bm-bar button'))"
                                     ".find(function (e) { return e.textContent.indexOf('Reading') >= 0; });"
                                     " if (!b) return false; b.click(); return true; })()");
    EXPECT_TRUE(opened && *opened == true) << "no Reading folder on the bar";
    pump_until([] { return false; }, std::chrono::seconds(2));
    testing::save_shot(native, dark ? "newtab_folder_menu_dark.png" : "newtab_folder_menu_light.png");
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
  }
}

}  // namespace
}  // namespace zv::app
