// Every command that makes a window or view label from an id refuses a text that is not
// one before it looks a window up: labels write "-" as "_", so the underscore form of a
// workspace's id would otherwise reach that workspace's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/test_support.h"
#include "core/test_support.h"
#include "platform/headless/headless_shell.h"

namespace zv::app {
namespace {

// Gives real ids to a large table of commands, then repeats each call with one id argument spoilt
// and expects a refusal that leaves the screen unchanged. The fixture's screen() turns the
// headless shell's windows and views into one text, so a single string comparison stands for
// "nothing was touched". The test first opens a workspace window and a torn-off one, waits until
// that text stops changing, and only then starts the refused calls. All calls share those windows,
// so a command that got through would spoil the comparison for those after it.
class WindowIdsTest : public testing::HeadlessAppTest {
 protected:
  void TearDown() override {
    // The check covers a test whose set-up ended before there was an app to shut down.
    if (app) app->shutdown();
  }

  // What a command could touch: every window and view, and what was asked of them.
  std::string screen() {
    // Queued window work runs first, so an effect that a command only posted shows in this picture
    // and not in a later one.
    shell.pump();
    std::string out;
    for (const auto& w : shell.windows()) {
      auto h = shell.window(w->label());
      // A window without a geometry prints a default Rect, which keeps the text comparable instead
      // of failing here.
      const auto g = h->geometry().value_or(platform::Rect{});
      out += fmt::format("window {} alive={} visible={} min={} max={} full={} focused={} at {},{} {}x{}\n", h->label(),
                         h->alive(), h->is_visible(), h->is_minimized(), h->is_maximized(), h->is_fullscreen(),
                         h->focused(), g.x, g.y, g.width, g.height);
      for (const auto& v : h->views()) {
        auto hv = shell.view(v->label());
        const auto b = hv->bounds();
        // The counters matter as much as the bounds: a reload or a stop leaves size, place and
        // address as they were and shows only as a higher count.
        out += fmt::format("  view {} alive={} visible={} at {},{} {}x{} url={} zoom={} stops={} reloads={} "
                           "inspectors={} navigations={} scripts={}\n",
                           hv->label(), hv->alive(), hv->visible(), b.x, b.y, b.width, b.height, hv->url(), hv->zoom(),
                           hv->stops(), hv->reloads(), hv->inspectors(), hv->navigations().size(),
                           hv->scripts().size());
      }
    }
    return out;
  }

};

std::string upper(std::string s) {
  // The unsigned char parameter is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}
std::string underscored(std::string s) {
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

TEST_F(WindowIdsTest, TextsThatAreNotIdsAreRefusedBeforeAnyWindowIsTouched) {
  // A workspace window with two tabs, one of them torn off into a window of its own.
  auto made = call("create_workspace", {{"input", {{"name", "One"}, {"homepageUrl", "https://one.test/"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = made->at("id").get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  // The label holds the underscore form: an id "ab-cd" opens as "ws_ab_cd". This proves that the
  // window the spoilt text could reach is really there.
  ASSERT_TRUE(shell.window("ws_" + underscored(ws)));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "https://two.test/"}}));
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->size() == 2u);
  // The first tab stays in the workspace window and serves the Tab cases; the second is torn off
  // below.
  const std::string tab = (*tabs)[0].at("id").get<std::string>();
  const std::string torn_tab = (*tabs)[1].at("id").get<std::string>();
  ASSERT_TRUE(call("tear_out_tab", {{"workspaceId", ws}, {"tabId", torn_tab}}));
  std::string torn;
  for (const auto& w : shell.windows())
    if (w->label().starts_with("torn_")) torn = w->label();
  ASSERT_FALSE(torn.empty());
  // Drops the five characters of "torn_", so that the spoiling below changes the id and leaves the
  // prefix whole.
  const std::string torn_id = torn.substr(5);

  // The kind picks the id that gets spoilt, whether "torn_" goes before it, and the wording
  // expected in the refusal.
  enum Kind { Workspace, Tab, Window };
  struct Case {
    std::string command;
    Json args;        // a call with real ids
    std::string key;  // the argument spoilt
    Kind kind;
  };
  const Json w{{"workspaceId", ws}};
  // Takes the base by value, so the shared `w` is never changed; a key present in both takes its
  // value from `more`.
  auto with = [](Json a, const Json& more) {
    a.update(more);
    return a;
  };
  // One row spoils one argument, so a command with two ids, such as inherit_window_geometry, has a
  // row for each.
  const std::vector<Case> cases{
      {"list_workspace_windows", w, "workspaceId", Workspace},
      {"focus_workspace_windows", w, "workspaceId", Workspace},
      {"close_workspace", w, "workspaceId", Workspace},
      {"close_other_workspaces", w, "workspaceId", Workspace},
      {"workspace_go_back", w, "workspaceId", Workspace},
      {"workspace_go_forward", w, "workspaceId", Workspace},
      {"reveal_active_tab", w, "workspaceId", Workspace},
      {"tile_workspace_windows", w, "workspaceId", Workspace},
      {"workspace_reload", w, "workspaceId", Workspace},
      {"run_page_eyedropper", w, "workspaceId", Workspace},
      {"repair_workspace_now", w, "workspaceId", Workspace},
      {"open_workspace", {{"id", ws}}, "id", Workspace},
      {"inherit_window_geometry", {{"fromId", ws}, {"toId", ws}}, "fromId", Workspace},
      {"inherit_window_geometry", {{"fromId", ws}, {"toId", ws}}, "toId", Workspace},
      {"set_chrome_height", with(w, {{"height", 120}}), "workspaceId", Workspace},
      {"set_toolbar_expanded", with(w, {{"expanded", true}}), "workspaceId", Workspace},
      {"set_rail_expanded", with(w, {{"expanded", true}}), "workspaceId", Workspace},
      {"navigate_workspace", with(w, {{"url", "https://three.test/"}}), "workspaceId", Workspace},
      {"send_tab_to_workspace", {{"tabId", tab}, {"targetWorkspaceId", ws}}, "targetWorkspaceId", Workspace},
      {"stop_loading", {{"tabId", tab}}, "tabId", Tab},
      {"open_tab_devtools", {{"tabId", tab}}, "tabId", Tab},
      {"set_tab_muted", {{"tabId", tab}, {"muted", true}}, "tabId", Tab},
      {"media_turn_off", {{"tabId", tab}}, "tabId", Tab},
      {"clear_site_data", {{"tabId", tab}}, "tabId", Tab},
      {"set_torn_chrome_height", {{"windowId", torn}, {"height", 120}}, "windowId", Window},
      {"set_torn_toolbar_expanded", {{"windowId", torn}, {"expanded", true}}, "windowId", Window},
      {"torn_navigate", {{"windowId", torn}, {"url", "https://three.test/"}}, "windowId", Window},
      {"torn_go_back", {{"windowId", torn}}, "windowId", Window},
      {"torn_go_forward", {{"windowId", torn}}, "windowId", Window},
      {"torn_reload", {{"windowId", torn}}, "windowId", Window},
      {"reveal_torn_tab", {{"windowId", torn}}, "windowId", Window},
      {"tab_group_fullscreen_toggle", {{"group", torn}}, "group", Window},
  };
  // Commands that act on a workspace's window or on one of its torn-off windows.
  const std::vector<std::pair<std::string, Json>> windowed{
      {"create_tab", w},
      {"reopen_closed_tab", w},
      {"open_url_here", with(w, {{"url", "https://three.test/"}})},
      {"open_find", w},
      {"find_start", with(w, {{"term", "x"}})},
      {"find_step", with(w, {{"forward", true}})},
      {"find_stop", w},
      {"zoom_active_tab", with(w, {{"action", "in"}})},
      {"switch_tab", with(w, {{"tabId", tab}})},
      {"close_tab", with(w, {{"tabId", tab}})},
      {"tear_out_tab", with(w, {{"tabId", tab}})},
  };
  std::vector<Case> all = cases;
  // A command gives two cases, or three if it also takes a tab: open_find adds workspaceId and
  // windowId, switch_tab adds tabId too. With the 32 rows above and four for move_tab, that makes
  // 61 cases.
  for (const auto& [name, args] : windowed) {
    all.push_back({name, args, "workspaceId", Workspace});
    all.push_back({name, with(args, {{"windowId", torn}}), "windowId", Window});
    if (args.contains("tabId")) all.push_back({name, args, "tabId", Tab});
  }
  const Json move = with(w, {{"tabId", tab}, {"fromWindow", ws}, {"toWindow", torn}});
  for (const char* key : {"fromWindow", "toWindow"}) all.push_back({"move_tab", move, key, Window});
  all.push_back({"move_tab", move, "workspaceId", Workspace});
  all.push_back({"move_tab", move, "tabId", Tab});

  // The tear-out above still lays its window out from queued work (slowly under the
  // sanitizers): the picture to compare with is taken once nothing moves any more.
  std::string before = screen();
  // Five equal pictures in a row, 50 ms apart, count as still. A difference sets the count back to
  // 0 and becomes the new picture to match; after 100 tries, about 5 s of sleeping, the last one
  // is used.
  for (int quiet = 0, tries = 0; quiet < 5 && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string now = screen();
    quiet = now == before ? quiet + 1 : 0;
    before = std::move(now);
  }
  for (const auto& c : all) {
    const std::string id = c.kind == Tab ? tab : c.kind == Workspace ? ws : torn_id;
    const std::string prefix = c.kind == Window ? "torn_" : "";
    // For an id "ab-cd" the first three texts are "ab_cd", "AB-CD" and "{ab-cd}"; a window case
    // puts an unchanged "torn_" in front, as in "torn_AB-CD". The last three carry no prefix.
    const std::vector<std::pair<std::string, std::string>> spoilt{
        {"underscores", prefix + underscored(id)},
        {"upper case", prefix + upper(id)},
        {"braces", prefix + "{" + id + "}"},
        {"a path", "../x"},
        {"empty", ""},
        {"1,000 characters", std::string(1000, 'a')},
    };
    for (const auto& [what, text] : spoilt) {
      SCOPED_TRACE(c.command + " " + c.key + ": " + what);
      // A fresh copy for each text keeps the other arguments real, so the refusal can only be
      // about this key.
      Json args = c.args;
      args[c.key] = text;
      auto r = call(c.command, args);
      EXPECT_FALSE(r) << "taken";
      if (!r) {
        const std::string want = fmt::format("invalid args `{}` for command `{}`: not {}", c.key, c.command,
                                             c.kind == Window ? "a window id" : "an id");
        EXPECT_TRUE(r.error().message.starts_with(want)) << r.error().message;
        // The 1,000-character text could not fit in a message this short.
        EXPECT_LT(r.error().message.size(), 300u) << "the text is not repeated";
      }
      // Stops at the first change, since later comparisons with the same picture would fail as
      // well and hide which command caused it.
      ASSERT_EQ(screen(), before) << "a window or view was touched";
    }
  }
  // The workspace's own id still names its window: the table's calls were the refusals.
  ASSERT_TRUE(call("close_workspace", w));
  EXPECT_FALSE(shell.window("ws_" + underscored(ws)));
}

}  // namespace
}  // namespace zv::app
