// The program's real start-up on the real desktop layer: the main window shows the
// embedded front end, whose script reaches the backend through the bridge; an account is
// signed in first, so the page is the home screen. A change on that screen repaints only
// itself.
#include "platform/gtk/gtk_test_support.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "native_press.h"
#include "signed_in.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// The program signed in to the stand-in, its main window open on the home screen.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    dir_ = fs::temp_directory_path() / fmt::format("zv-main-window-{}-{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(account_.start(dir_ / "server"));
    shell_ = platform::make_gtk_shell();
    app_ = std::make_unique<App>(*shell_, account_.options(dir_ / "data", 1));
    ASSERT_TRUE(app_->setup());
    account_.point(*app_);
    ASSERT_TRUE(account_.sign_in(*app_));
    auto opened = app_->open_main_window();
    ASSERT_TRUE(opened) << opened.error().message;
    view_ = shell_->find_view("main");
    ASSERT_TRUE(view_);
  }
  void TearDown() override {
    if (app_) app_->shutdown();
    view_.reset();
    app_.reset();
    shell_.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    account_.stop();
    if (!dir_.empty()) remove_folder_when_quiet(dir_);
  }

  // True once the home screen has read the workspace list: nothing is left to arrive.
  bool home_ready() {
    return pump_until([&] {
      auto r = evaluate(*view_, "!!document.querySelector('[data-testid=workspace-grid]') && "
                                "document.body.innerText.indexOf('Preparing your workspaces') < 0");
      return r && *r == true;
    });
  }

  fs::path dir_;
  gtk_test::StandInAccount account_;
  std::unique_ptr<platform::Shell> shell_;
  std::unique_ptr<App> app_;
  std::shared_ptr<platform::View> view_;
};

TEST_F(MainWindowTest, ShowsTheEmbeddedFrontEndWhichCallsTheBackend) {
  // The version text arrives only by a command round trip from the page's own script.
  Json version;
  const bool answered = pump_until([&] {
    auto r = evaluate(*view_, "(function(){var e=document.querySelector('[data-testid=version]');"
                              "return e ? e.textContent : null;})()");
    version = r ? *r : Json();
    return version == "2.1.4";
  }, kHangLimit);  // the engine's first start is slow on a busy machine
  EXPECT_TRUE(answered) << "the page showed " << version.dump() << " at " << view_->url();

  EXPECT_TRUE(home_ready()) << "the home screen never showed its workspaces; the page showed "
                            << evaluate(*view_, "document.body.innerText.slice(0, 400)").value_or(Json()).dump();
  pump_until([] { return false; }, std::chrono::seconds(1));
  // Every style sheet of the page loaded (the engine drops one silently on a bad type).
  EXPECT_EQ(evaluate(*view_, "Array.from(document.styleSheets).every(function(s){return s.cssRules.length > 0})")
                .value_or(Json(false)),
            true);

  GtkWindow* native = toplevel_titled("Zorvane");
  ASSERT_NE(native, nullptr);
  // The engine paints a moment after the page answers; wait until the window shows the
  // page itself (several colours), not only the plain ground behind it.
  GdkPixbuf* shot = nullptr;
  const bool painted = pump_until([&] {
    if (shot) g_object_unref(shot);
    shot = screenshot(native);
    if (!shot) return false;
    const int w = gdk_pixbuf_get_width(shot), h = gdk_pixbuf_get_height(shot);
    std::set<std::tuple<int, int, int>> colours;
    for (int y = 4; y < std::min(h, 200); y += 3)
      for (int x = 4; x < w; x += 7)
        if (auto p = pixel(shot, x, y)) colours.insert({p->r, p->g, p->b});
    return colours.size() >= 4;
  });
  EXPECT_TRUE(painted) << "the window never showed the page";
  ASSERT_NE(shot, nullptr);
  const char* out = std::getenv("ZV_SCREENSHOT_DIR");
  const fs::path file = fs::path(out && *out ? out : ".") / "main_window.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
  EXPECT_GT(fs::file_size(file), 0u);
}

// Without a GPU the main window's page is drawn plainly, and the engine hands over only what
// changed: a change inside the screen beside the rail must not repaint the whole screen (a
// running timer's minute did, because the screen was stretched to the row that holds it).
TEST_F(MainWindowTest, AChangeInTheScreenRepaintsOnlyWhatChanged) {
  ASSERT_TRUE(home_ready());
  GtkWidget* widget = engine_widget(*view_);
  ASSERT_NE(widget, nullptr);
  auto* web = WEBKIT_WEB_VIEW(widget);
  if (webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(web)) !=
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
    GTEST_SKIP() << "the main window draws with the GPU here, and repaints whole pictures";
  struct Drawn {
    std::vector<GdkRectangle> clips;
  } drawn;
  const gulong handler = g_signal_connect(web, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
    GdkRectangle r;
    if (gdk_cairo_get_clip_rectangle(cr, &r)) static_cast<Drawn*>(data)->clips.push_back(r);
    return FALSE;
  }), &drawn);
  // A line of its own on the home screen, drawn once before it changes.
  ASSERT_TRUE(evaluate(*view_, "(function(){var p=document.createElement('div');p.id='probe';p.textContent='0';"
                               "document.querySelector('.home').appendChild(p);return true})()"));
  const auto probe = page_value(*view_, "(function(){var r=document.getElementById('probe').getBoundingClientRect();"
                                        "var m=document.querySelector('.app-main').getBoundingClientRect();"
                                        "return [r.left,r.top,r.width,r.height,m.width*m.height]})()");
  ASSERT_TRUE(probe.is_array() && probe.size() == 5) << probe.dump();
  const auto covers = [&](const GdkRectangle& c) {
    const double x = probe[0], y = probe[1], w = probe[2], h = probe[3];
    return c.x <= x + 1 && c.y <= y + 1 && c.x + c.width >= x + w - 1 && c.y + c.height >= y + h - 1;
  };
  ASSERT_TRUE(pump_until([&] { return std::ranges::any_of(drawn.clips, covers); })) << "the new line was never drawn";
  // A frame of the change can take in another part of the screen that changed at the same
  // time; with the screen stretched every frame of a change was the whole screen.
  const double screen = probe[4];
  std::string seen;
  bool small = false;
  for (int change = 1; change <= 5 && !small; ++change) {
    drawn.clips.clear();
    ASSERT_TRUE(evaluate(*view_, fmt::format("document.getElementById('probe').textContent='{}'", change)));
    ASSERT_TRUE(pump_until([&] { return std::ranges::any_of(drawn.clips, covers); })) << "the change was never drawn";
    for (const auto& c : drawn.clips) {
      if (!covers(c)) continue;
      seen += fmt::format(" {}x{} at {},{};", c.width, c.height, c.x, c.y);
      small = small || double(c.width) * c.height < screen / 5;
    }
  }
  g_signal_handler_disconnect(web, handler);
  EXPECT_TRUE(small) << "each change of one line repainted" << seen;
}

}  // namespace
}  // namespace zv::app
