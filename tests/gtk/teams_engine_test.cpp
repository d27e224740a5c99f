// Teams on the real engine, against the in-process stand-in: a workspace's "zorvane://team"
// tab paints its roster, and an invitation accepted in the main window's Alerts bell
// paints the joined workspace's card on home.
#include "platform/gtk/gtk_test_support.h"

#include <future>
#include <set>
#include <tuple>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "signed_in.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// Radix menus open on the pointer going down; buttons are found by their text.
constexpr const char* kPageHelpers = R"JS(
window.__t = {
  press: function (sel) {
    var el = document.querySelector(sel);
    if (!el) return false;
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, pointerType: 'mouse' }));
    return true;
  },
  click: function (text, root) {
    if (!root) return false;
    var b = Array.from(root.querySelectorAll('button')).find(function (x) { return x.textContent.trim() === text; });
    if (!b || b.disabled) return false;
    b.click();
    return true;
  }
};
true
)JS";

class TeamsEngineTest : public gtk_test::SignedInEngineTest {
 protected:
  TeamsEngineTest() : SignedInEngineTest("teams-engine") {}
  // The window shows a drawn picture inside `area` (window coordinates): several colours,
  // not only the ground. Kept as a PNG in ZV_SCREENSHOT_DIR when that is set.
  bool painted(const std::string& title, platform::Rect area, const std::string& shot_name) {
    GtkWindow* native = toplevel_titled(title);
    if (!native) return false;
    return pump_until([&] {
      GdkPixbuf* shot = screenshot(native);
      if (!shot) return false;
      std::set<std::tuple<int, int, int>> colours;
      // Samples a grid that starts 2 pixels in, every 5 across and 3 down. A 100 by 30 area gives
      // 20 columns and 10 rows, so 200 samples. An area without height gives none and can never
      // pass.
      for (int y = area.y + 2; y < area.y + area.height; y += 3)
        for (int x = area.x + 2; x < area.x + area.width; x += 5)
          if (auto p = pixel(shot, x, y)) colours.insert({p->r, p->g, p->b});
      // Written on every attempt under the same name, so the file left behind shows the last frame
      // tried, also when the check fails.
      if (const char* out = std::getenv("ZV_SCREENSHOT_DIR"); out && *out)
        gdk_pixbuf_save(shot, (fs::path(out) / shot_name).c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      // Exact RGB values are counted: a flat fill gives one, while smoothed text on a ground gives
      // many shades.
      return colours.size() >= 6;
    });
  }
};

TEST_F(TeamsEngineTest, TheTeamTabPaintsTheRoster) {
  auto made = call("create_workspace", {{"input", {{"name", "Engine Team"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("sync_push", Json::object()));
  const Json seeded = world.control("POST", "/control/teams",
                                    {{"workspaceId", ws},
                                     {"owner", me},
                                     {"members", Json::array({{{"email", "bo@engine.test"}, {"name", "Bo <b>Bold</b>"}},
                                                              {{"email", "cy@engine.test"}, {"role", "admin"}}})}});
  // A reply without the key yields an empty string, which differs from ws, so a refused seed stops
  // the test here with the reply printed.
  ASSERT_EQ(seeded.value("workspaceId", ""), ws) << seeded.dump();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto tab = call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://team"}});
  ASSERT_TRUE(tab) << tab.error().message;
  std::string tab_id;
  // The id is looked up in the tab list by address, and an empty tab_id means not listed yet. A
  // failed get_tabs is simply tried again.
  ASSERT_TRUE(pump_until([&] {
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (!tabs) return false;
    for (const auto& t : *tabs)
      if (t.value("url", "") == "zorvane://team") tab_id = t.value("id", "");
    return !tab_id.empty();
  }));
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view(label("tabwv_", tab_id))) != nullptr; }));
  // Three rows: the owner and the two seeded members.
  ASSERT_TRUE(until_js(*view, "document.querySelectorAll('[data-testid=roster-row]').length === 3"))
      << page_value(*view, "document.body ? document.body.innerText : ''").dump();
  // Names are text, never markup.
  EXPECT_EQ(page_value(*view, "document.querySelectorAll('[data-testid=team-screen] b').length"), 0);
  // Had the name been parsed as markup, innerText would read "Bo Bold" and this search would
  // return -1.
  EXPECT_TRUE(page_value(*view, "document.body.innerText.indexOf('Bo <b>Bold</b>') >= 0") == true);
  // The roster itself is on screen, not only the toolbar above it.
  const auto roster = element_area(*view, "[data-testid=team-screen] table");
  ASSERT_GT(roster.height, 0);
  EXPECT_TRUE(painted("Engine Team", roster, "teams-engine-team-tab.png"));
}

TEST_F(TeamsEngineTest, AcceptingInTheAlertsBellPaintsTheJoinedCard) {
  const std::string boss = world.control("POST", "/control/accounts", {{"email", "boss@engine.test"}, {"password", "password1"}})
                               .value("accountId", "");
  ASSERT_FALSE(boss.empty());
  // This workspace is not created through the app, so its id is fixed here. The change, its
  // payload and the team must all carry the same one for the invitation to lead to this workspace.
  const std::string ws = "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f";
  const Json pushed = world.control(
      "POST", "/control/sync/changes",
      {{"accountId", boss},
       {"changes", Json::array({{{"collection", "workspaces"}, {"id", ws}, {"workspaceId", ws}, {"updatedAt", 1700000000},
                                 {"deleted", false}, {"payload", {{"id", ws}, {"name", "Invited Studio"}}}}})}});
  // A missing list counts as empty, so this fails only when the reply names rejected changes.
  ASSERT_TRUE(pushed.value("rejected", Json::array()).empty()) << pushed.dump();
  const Json seeded = world.control("POST", "/control/teams",
                                    {{"workspaceId", ws},
                                     {"owner", boss},
                                     {"invitations", Json::array({{{"email", gtk_test::StandInAccount::kEmail},
                                                                   {"workspaceName", "Invited Studio"}}})}});
  ASSERT_EQ(seeded.value("workspaceId", ""), ws) << seeded.dump();

  auto opened = app->open_main_window();
  ASSERT_TRUE(opened) << opened.error().message;
  auto main = shell->find_view("main");
  ASSERT_TRUE(main);
  // The helpers live on window and would be lost if the document were replaced, so they go in only
  // after the app's own global is present.
  ASSERT_TRUE(pump_until([&] { return page_value(*main, "typeof window.__ZV__") == "object"; }));
  ASSERT_TRUE(evaluate(*main, kPageHelpers));
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=workspace-grid]')"));
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=alerts-badge]')")) << "no invitation was counted";
  // press returns false while the element is absent and true once the event is sent, so the wait
  // repeats only until the first real press.
  ASSERT_TRUE(until_js(*main, "window.__t.press('[aria-label=Alerts]')"));
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=team-invite]')"));
  // The search is limited to the invitation, so an Accept button elsewhere is not hit. A missing
  // root or a disabled button returns false and is tried again.
  ASSERT_TRUE(until_js(*main, "window.__t.click('Accept', document.querySelector('[data-testid=team-invite]'))"))
      << page_value(*main, "document.body.innerText").dump();
  ASSERT_TRUE(until_js(*main, "document.querySelector('[data-testid=workspace-grid]').innerText.indexOf('Invited Studio') >= 0"))
      << page_value(*main, "document.body.innerText").dump();
  // Closes the bell so that its panel does not cover the card in the screenshot. dispatchEvent
  // returns false when a listener prevents the default, and "|| true" keeps that from counting as
  // a failed attempt and sending the key again.
  ASSERT_TRUE(until_js(*main, "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })) || true"));
  ASSERT_TRUE(until_js(*main, "!document.querySelector('[data-testid=team-invite]')"));
  const char* card = "[data-testid=workspace-grid] [data-testid=workspace-card]";
  const auto area = element_area(*main, card);
  // Stops early on a card without height, for which painted() would take no samples and only time
  // out.
  ASSERT_GT(area.height, 0);
  EXPECT_TRUE(painted("Zorvane", area, "teams-engine-joined-card.png"));
}

}  // namespace
}  // namespace zv::app
