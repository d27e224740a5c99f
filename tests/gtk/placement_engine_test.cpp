// Tab placement on the real engine with loopback pages: a torn-off tab keeps its page,
// camera prompts answered and turned off, remembered denials, session cookies that come
// back before the first request, mute.
#include "loopback_app.h"

#include <httplib.h>

#include <fstream>
#include <future>
#include <mutex>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "store/user_protect.h"
#include "placement/media.h"
#include "placement/permissions.h"
#include "placement/session_cookies.h"
#include "webviews/tab_views.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// Each test drives a started app through named calls, then looks for the effect in the live page,
// in the app's own state or in what the loopback server received. SetUp registers the pages and
// makes the protector before the app starts; open_workspace and then active give a test its
// workspace id and the view of the current tab. Effects that arrive later are awaited with
// pump_until, which keeps the main loop turning. The server answers on threads of its own, so what
// it records is shared with the test under the mutex.
class PlacementEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-placement");
    // A skip raised inside use_folder leaves only that function, so SetUp has to look for it and
    // return before it starts anything.
    if (IsSkipped()) return;
    ::setenv("ZV_MOCK_CAPTURE_DEVICES", "1", 1);
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>field</title><body style='margin:0;background:#00ff00'>"
                      "<input id=f></body>",
                      "text/html");
    });
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      // With neither Max-Age nor Expires this is a session cookie, which the engine drops when its
      // session ends; only the snapshot can carry it into another run.
      res.set_header("Set-Cookie", "sid=abc123; Path=/; HttpOnly; SameSite=Strict");
      res.set_content("<!doctype html><title>in</title>", "text/html");
    });
    server.Get("/logout", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "sid=; Path=/; Max-Age=0");
      res.set_content("<!doctype html><title>out</title>", "text/html");
    });
    server.Get("/who", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(mutex);
        seen_cookies.push_back(req.get_header_value("Cookie"));
      }
      res.set_content("<!doctype html><title>who</title>", "text/html");
    });
    // The app gets a raw pointer, so the fixture keeps ownership, and the protector must exist
    // before start. The fixed key also lets a test unseal what the app wrote.
    protector = platform::make_key_protector(std::string(32, 'k'), "test key");
    // A fatal failure inside start returns from start alone; the wrapper makes SetUp stop there
    // too.
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2, .protector = protector.get()}));
  }
  // Creates a workspace and opens it, returning its id, or an empty string when the creation
  // failed. It uses EXPECT because gtest's ASSERT macros work only in functions that return void.
  std::string open_workspace(const std::string& homepage) {
    auto r = app->dispatcher().call("create_workspace", {{"input", {{"name", "W"}, {"homepageUrl", homepage}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    const std::string id = r ? (*r)["id"].get<std::string>() : "";
    EXPECT_TRUE(call("open_workspace", {{"id", id}}));
    return id;
  }
  // Finds the first tab marked active in that window and the view that shows it. The view's label
  // is the prefix plus the id with hyphens turned to underscores: "a1-b2" gives "tabwv_a1_b2". The
  // result is an empty id and null when the call fails or no tab is active, and the view alone may
  // be null, so callers check it.
  std::pair<std::string, std::shared_ptr<platform::View>> active(const std::string& window_id, const std::string& ws) {
    auto tabs = call("get_tabs", {{"workspaceId", ws}, {"windowId", window_id}});
    if (tabs)
      for (const auto& t : *tabs)
        if (t.value("isActive", false)) {
          std::string label = "tabwv_";
          for (char c : t.value("id", "")) label += c == '-' ? '_' : c;
          return {t.value("id", ""), shell->find_view(label)};
        }
    return {"", nullptr};
  }
  // Copies the ids out so that the lock is released before the caller pumps or answers. A failed
  // lock gives an empty list, just like no prompts.
  std::vector<std::uint64_t> pending_ids() {
    std::vector<std::uint64_t> out;
    if (auto l = placement::perm_state(app->states()).pending.lock())
      for (const auto& [id, p] : **l) out.push_back(id);
    return out;
  }

  std::mutex mutex;
  // One entry per /who request, in order of arrival; a request without the header adds an empty
  // string.
  std::vector<std::string> seen_cookies;
  std::unique_ptr<platform::Protector> protector;
};

TEST_F(PlacementEngineTest, ATornOffTabKeepsItsPageAndDocksBack) {
  // A second tab stays behind, so the workspace window needs no start page (an outside
  // address) once the page leaves.
  const std::string ws = open_workspace(origin() + "/who");
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", origin() + "/page"}}));
  // The workspace id also serves as the window id of the workspace's own window.
  auto [tab, view] = active(ws, ws);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return view->title() == "field"; }));
  // Both values live only in the loaded page. A reload on the way would turn the later "typed/42"
  // into "/undefined", so they show that the view itself moved.
  ASSERT_TRUE(evaluate(*view, "document.getElementById('f').value = 'typed'; window.__kept = 42; 1"));

  ASSERT_TRUE(call("tear_out_tab", {{"workspaceId", ws}, {"tabId", tab}})) << "tear-out failed";
  std::string torn = view->window_label();
  ASSERT_TRUE(torn.starts_with("torn_")) << torn;
  EXPECT_EQ(page_value(*view, "document.getElementById('f').value + '/' + window.__kept"), "typed/42");
  auto window = shell->find_window(torn);
  ASSERT_TRUE(window);
  auto views = window->views();
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back()->label(), "torntoolbar_" + torn) << "the torn toolbar lies on top";

  // The torn window shows the page below its toolbar, once the moved view has drawn in its
  // new window (on a busy machine that takes a while).
  GtkWindow* native = toplevel_titled("Window 1 — Zorvane");
  ASSERT_TRUE(native);
  std::optional<Rgb> px;
  const bool green = pump_until([&] {
    GdkPixbuf* shot = screenshot(native);
    if (!shot) return false;
    px = pixel(shot, 200, 400);
    if (px && px->g == 255) gdk_pixbuf_save(shot, (fs::temp_directory_path() / "zv-torn-window.png").c_str(), "png", nullptr, nullptr);
    // Each poll takes a new screenshot, released here after the pixel is read and the picture
    // saved.
    g_object_unref(shot);
    return px && px->g == 255;
  }, kHangLimit);
  EXPECT_TRUE(green) << "page green below the toolbar, got g=" << (px ? px->g : -1);

  ASSERT_TRUE(call("move_tab", {{"workspaceId", ws}, {"tabId", tab}, {"fromWindow", torn}}));
  // The window closes some time after the call returns, so its end is awaited.
  ASSERT_TRUE(pump_until([&] { return !shell->find_window(torn); })) << "the emptied torn window stays";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(view->window_label().rfind("ws_", 0), 0u);
  EXPECT_EQ(page_value(*view, "document.getElementById('f').value + '/' + window.__kept"), "typed/42");
}

TEST_F(PlacementEngineTest, ACameraPromptIsAnsweredAndTurnedOff) {
  const std::string ws = open_workspace(origin() + "/page");
  auto [tab, view] = active(ws, ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "field"; }));
  // The promise stays open until the prompt is answered, so the script ends in a plain 1 that
  // evaluate can return at once. The outcome lands in __got, and __s keeps the stream reachable
  // while the camera is on.
  ASSERT_TRUE(evaluate(*view, "window.__got = 'waiting'; navigator.mediaDevices.getUserMedia({video: true})"
                              ".then(s => { window.__s = s; window.__got = 'ok'; }, e => { window.__got = 'err:' + e.name; }); 1"));
  ASSERT_TRUE(pump_until([&] { return !pending_ids().empty(); })) << page_value(*view, "window.__got");
  ASSERT_TRUE(call("respond_permission", {{"id", pending_ids().front()}, {"allow", true}, {"remember", true}}));
  // Waits for either outcome and compares afterwards, so a refusal fails at once under its error
  // name instead of running into the time limit.
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.__got") != "waiting"; }));
  EXPECT_EQ(page_value(*view, "window.__got"), "ok");
  ASSERT_TRUE(pump_until([&] { return call("media_state", Json::object()).value().size() == 1; }));
  EXPECT_EQ(call("media_state", Json::object()).value()[0]["tabId"], tab);
  ASSERT_TRUE(call("media_turn_off", {{"tabId", tab}}));
  EXPECT_TRUE(pump_until([&] { return call("media_state", Json::object()).value().empty(); }));
}

TEST_F(PlacementEngineTest, ADeniedLocationIsRememberedAndAPendingOneGoesWithItsTab) {
  const std::string ws = open_workspace(origin() + "/page");
  auto [tab, view] = active(ws, ws);
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "field"; }));
  // Setting __geo back to 'waiting' first makes the script reusable: the second "err1" below can
  // only come from the second request. Code 1 is the geolocation standard's permission denied.
  const std::string ask =
      "window.__geo = 'waiting'; navigator.geolocation.getCurrentPosition(() => { window.__geo = 'ok'; },"
      " e => { window.__geo = 'err' + e.code; }); 1";
  ASSERT_TRUE(evaluate(*view, ask));
  ASSERT_TRUE(pump_until([&] { return !pending_ids().empty(); }));
  ASSERT_TRUE(call("respond_permission", {{"id", pending_ids().front()}, {"allow", false}, {"remember", true}}));
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.__geo") == "err1"; }));
  ASSERT_TRUE(evaluate(*view, ask));
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.__geo") == "err1"; }));
  EXPECT_TRUE(pending_ids().empty()) << "a remembered denial asks no one";

  // Another tab of another site asks and closes before anyone answers.
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "http://localhost:" + std::to_string(port) + "/page"}}));
  auto [other, other_view] = active(ws, ws);
  ASSERT_TRUE(other_view && pump_until([&] { return other_view->title() == "field"; }));
  ASSERT_TRUE(evaluate(*other_view, ask));
  ASSERT_TRUE(pump_until([&] { return !pending_ids().empty(); }));
  ASSERT_TRUE(call("close_tab", {{"workspaceId", ws}, {"tabId", other}}));
  EXPECT_TRUE(pump_until([&] { return pending_ids().empty(); }));
}

TEST_F(PlacementEngineTest, ASessionCookieIsSavedAndComesBackBeforeTheFirstRequest) {
  // One run: the site signs in with a session cookie; the snapshot holds it, sealed.
  const std::string ws = open_workspace(origin() + "/login");
  auto [tab, view] = active(ws, ws);
  // The title shows that the login response arrived, and its cookie with it, before the capture
  // begins.
  ASSERT_TRUE(view && pump_until([&] { return view->title() == "in"; }));
  placement::capture_session_cookies(*app, ws);
  const fs::path file = dir / "workspaces" / ws / "session_cookies.bin";
  ASSERT_TRUE(pump_until([&] { return fs::exists(file); }));
  std::string blob;
  {
    std::ifstream in(file, std::ios::binary);
    blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The cookie's value must not be readable in the file as stored.
  EXPECT_EQ(blob.find("abc123"), std::string::npos);
  auto plain = store::dpapi_unprotect(*protector, blob);
  ASSERT_TRUE(plain);
  auto saved = placement::cookies_from_json(plain->view());
  ASSERT_TRUE(saved && saved->size() == 1u) << plain->view();
  EXPECT_EQ((*saved)[0], (platform::SessionCookie{"sid", "abc123", "127.0.0.1", "/", false, true, 2}));

  // The next run: a profile that never saw the cookie gets it before its first request.
  const std::string next = [&] {
    // Created but not opened yet: the snapshot has to lie in the profile's folder before the
    // opening reads it.
    auto r = app->dispatcher().call("create_workspace", {{"input", {{"name", "N"}, {"homepageUrl", origin() + "/who"}}}});
    return r ? (*r)["id"].get<std::string>() : std::string();
  }();
  ASSERT_FALSE(next.empty());
  fs::create_directories(dir / "workspaces" / next);
  ASSERT_TRUE(placement::write_session_snapshot(dir / "workspaces" / next / "session_cookies.bin", *saved, *protector));
  ASSERT_TRUE(call("open_workspace", {{"id", next}}));
  // The lock is taken anew for each poll, so the server thread can record in between. The list is
  // still empty here because the first workspace loaded /login only; its front is therefore the
  // new profile's very first request, and a cookie restored too late would leave an empty string
  // there.
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard l(mutex);
    return !seen_cookies.empty();
  }));
  std::lock_guard l(mutex);
  EXPECT_EQ(seen_cookies.front(), "sid=abc123");
}

TEST_F(PlacementEngineTest, AMutedTabReportsMuted) {
  const std::string ws = open_workspace(origin() + "/page");
  auto [tab, view] = active(ws, ws);
  ASSERT_TRUE(view);
  ASSERT_TRUE(call("set_tab_muted", {{"tabId", tab}, {"muted", true}}));
  // The condition never holds, so this is a plain one-second wait with the main loop running.
  pump_until([] { return false; }, std::chrono::seconds(1));
  auto tv = webviews::find_tab_view(*app, view->label());
  ASSERT_TRUE(tv);
  EXPECT_TRUE(tv->is_muted());
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs);
  EXPECT_TRUE((*tabs)[0].value("isMuted", false));
}

}  // namespace
}  // namespace zv::app
