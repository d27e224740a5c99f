// The workspace window's toolbar on the real engine: its strip is drawn in the chrome
// colour of the workspace, the tab page starts right below the height the toolbar
// reported, and the tab's favicon comes from the engine (the page's own icon over
// loopback), kept by the program for its strip.
#include "loopback_app.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "store/db_state.h"
#include "webviews/tab_views.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// 16×16 orange PNG.
constexpr const char* kIconBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGP438NAEiJN9aiGUQ1DSgMA/YOLELHsQkgAAAAASUVORK5CYII=";

class ChromeViewTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-chrome-view");
    if (IsSkipped()) return;
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>page</title><link rel=icon href=/icon.png>"
          "<body style='margin:0;background:#c81e8c'></body>",
          "text/html");
    });
    server.Get("/icon.png", [](const httplib::Request&, httplib::Response& res) {
      gsize n = 0;
      guchar* bytes = g_base64_decode(kIconBase64, &n);
      res.set_content(std::string(reinterpret_cast<const char*>(bytes), n), "image/png");
      g_free(bytes);
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  }
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
};

bool near(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3; }

TEST_F(ChromeViewTest, TheStripHasTheChromeColourThePageStartsBelowItAndTheFaviconComesFromTheEngine) {
  auto made = call("create_workspace",
                   {{"input", {{"name", "Chromed"}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/page"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 900, win_h = 640 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && !tabs->empty());
  const std::string tab_id = (*tabs)[0]["id"].get<std::string>();
  auto tab = shell->find_view(label("tabwv_", tab_id));
  auto rail = shell->find_view(label("rail_", ws));
  ASSERT_TRUE(tab && rail);
  ASSERT_TRUE(pump_until([&] { return tab->title() == "page"; }, kHangLimit)) << tab->url();
  // Strip 40 + navigation 46 + border 2, and the bookmarks bar (30) the home page shows.
  ASSERT_TRUE(pump_until([&] { return rail->bounds().y == 118; }, kHangLimit))
      << "the toolbar reported " << rail->bounds().y;
  EXPECT_EQ(tab->bounds().y, 118);

  // The favicon the page declared, as the engine loaded it.
  ASSERT_TRUE(pump_until([&] { return webviews::tab_favicon(app->states(), tab_id).has_value(); },
                         kHangLimit))
      << "no favicon from the engine";
  EXPECT_EQ(webviews::tab_favicon(app->states(), tab_id)->substr(1, 3), "PNG");

  GtkWindow* native = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && std::string_view(t).find("Chromed") != std::string_view::npos) native = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  ASSERT_NE(native, nullptr);
  const Rgb chrome{0x2c, 0x27, 0x63};
  const Rgb page{0xc8, 0x1e, 0x8c};
  std::optional<Rgb> strip, below;
  const bool drawn = pump_until(
      [&] {
        GdkPixbuf* shot = screenshot(native);
        if (!shot) return false;
        strip = pixel(shot, 640, 4);  // empty strip space, above the tabs' row
        below = pixel(shot, 400, 122);  // just below the reported height, in the tab page
        g_object_unref(shot);
        return strip && below && near(*strip, chrome) && near(*below, page);
      },
      kHangLimit);
  EXPECT_TRUE(drawn) << "strip " << (strip ? fmt::format("{},{},{}", strip->r, strip->g, strip->b) : "none") << " below "
                     << (below ? fmt::format("{},{},{}", below->r, below->g, below->b) : "none");
}

// The navigation row at the widths screens have, as the engine lays it out: every control
// whole, on screen and apart from its neighbours, and "More" shown exactly when a tool
// button is left out. With ZV_SCREENSHOT_DIR set, each width's toolbar is kept there.
TEST_F(ChromeViewTest, TheToolbarRowFitsAtEachWidth) {
  auto made = call("create_workspace",
                   {{"input", {{"name", "Fitted"}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/page"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  const char* keep = std::getenv("ZV_SCREENSHOT_DIR");
  for (const int width : {1024, 1280, 1600, 1920}) {
    {
      auto db = app->states().get<store::DbState>().lock("test").value();
      ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 0, win_y = 0, win_w = ?1, win_h = 700 WHERE id = ?2", width, ws));
    }
    ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
    auto toolbar = shell->find_view(label("toolbar_", ws));
    ASSERT_TRUE(toolbar);
    // The row once its tool buttons came and the fitting settled: two equal readings.
    const std::string read = R"js((() => {
      const row = document.querySelector(".chrome-nav-row");
      if (!row || !row.querySelector(".tool-buttons > button") || !document.querySelector("[data-testid=toolbar-timer]")) return null;
      const controls = [...row.querySelectorAll("button, .address-form")].filter((e) => !(e.tagName === "BUTTON" && e.closest(".address-form")) && e.getClientRects().length > 0);
      const boxes = controls.map((e) => { const r = e.getBoundingClientRect(); const c = e.closest(".tool-buttons"); const k = c && c.getBoundingClientRect();
        return { name: e.getAttribute("aria-label") || e.getAttribute("data-tool") || e.className, x: r.x, w: r.width, y: r.y, h: r.height, cx: k ? k.x : null, cw: k ? k.width : null }; });
      const problems = [];
      for (const b of boxes) {
        if (b.x < -0.5 || b.x + b.w > innerWidth + 0.5) problems.push(b.name + " off screen");
        if (b.cx !== null && (b.x < b.cx - 0.5 || b.x + b.w > b.cx + b.cw + 0.5)) problems.push(b.name + " clipped");
      }
      for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
        const [p, q] = [boxes[i], boxes[j]];
        if (p.x < q.x + q.w - 0.5 && q.x < p.x + p.w - 0.5 && p.y < q.y + q.h - 0.5 && q.y < p.y + p.h - 0.5) problems.push(p.name + " over " + q.name);
      }
      const tools = [...row.querySelectorAll(".tool-buttons > button[data-tool]")].map((e) => e.getAttribute("data-tool"));
      return JSON.stringify({ width: innerWidth, tools, problems });
    })())js";
    std::string last, now;
    // Asked a few times a second, so that the page has its turns between the questions.
    auto next = std::chrono::steady_clock::now();
    const bool steady = pump_until(
        [&] {
          if (std::chrono::steady_clock::now() < next) return false;
          next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          const Json got = evaluate(*toolbar, read).value_or(Json());
          last = now;
          now = got.is_string() ? got.get<std::string>() : std::string();
          return !now.empty() && now == last && Json::parse(now)["width"] == width;
        },
        kHangLimit);
    ASSERT_TRUE(steady) << "the row at " << width << ": " << now;
    const Json row = Json::parse(now);
    EXPECT_TRUE(row["problems"].empty()) << width << ": " << row.dump();
    const auto& tools = row["tools"];
    EXPECT_EQ(width == 1920, std::find(tools.begin(), tools.end(), "more") == tools.end()) << width << ": " << row.dump();
    if (keep) {
      GtkWindow* native = nullptr;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* it = toplevels; it; it = it->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
        if (t && std::string_view(t).find("Fitted") != std::string_view::npos) native = GTK_WINDOW(it->data);
      }
      g_list_free(toplevels);
      if (GdkPixbuf* shot = native ? screenshot(native) : nullptr) {
        const std::string path = fmt::format("{}/engine-toolbar-{}.png", keep, width);
        gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
      }
    }
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", ws}}));
    ASSERT_TRUE(pump_until([&] { return !shell->find_view(label("toolbar_", ws)); }, kHangLimit));
  }
}

}  // namespace
}  // namespace zv::app
