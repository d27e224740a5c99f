// Media capture as the engine reports it: records per view, the whole list published on
// every change, page messages only as hints, records gone with their view.
#include "placement/media.h"

#include "placement/placement_test_support.h"

namespace zv::placement {
namespace {

using namespace zv::tabs;

using platform::CaptureState;
using platform::CaptureStates;

class MediaTest : public PlacementFixture {
 protected:
  std::vector<Json> published() {
    std::vector<Json> out;
    for (auto& e : events("media-capture-changed")) out.push_back(e.payload);
    return out;
  }
};

TEST_F(MediaTest, TransitionsKeepSinceAndRepeatsAreSilent) {
  const auto tab = new_tab("https://meet.example/");
  auto view = tab_view(tab);
  const std::int64_t t0 = clock.now_ms();
  struct Step {
    CaptureStates states;
    std::size_t events_after;
    bool cam, mic;
  };
  const std::vector<Step> steps{
      {{CaptureState::Active, CaptureState::Active, CaptureState::None}, 1, true, true},
      {{CaptureState::None, CaptureState::Muted, CaptureState::None}, 2, false, true},  // mic only: same record
      {{CaptureState::None, CaptureState::Active, CaptureState::None}, 2, false, true},  // active vs muted: no change
      {{CaptureState::None, CaptureState::None, CaptureState::Active}, 3, true, false},  // screen counts as cam
  };
  for (const auto& s : steps) {
    clock.advance_ms(1000);
    view->page_captures(s.states);
    auto list = published();
    ASSERT_EQ(list.size(), s.events_after);
    ASSERT_EQ(list.back().size(), 1u);
    EXPECT_EQ(list.back()[0], (Json{{"tabId", tab}, {"group", kW}, {"workspaceId", kW}, {"cam", s.cam},
                                    {"mic", s.mic}, {"since", t0 + 1000}}));
  }
  EXPECT_TRUE(any_media_capture(app));
  EXPECT_TRUE(is_tab_capturing(app, webviews::tab_webview_label(tab)));
  EXPECT_EQ(invoke("media_state", Json::object()).value(), published().back());

  // A page's own word that nothing is live ends nothing: capture follows the engine.
  view->page_posts(platform::ScriptWorld::Page, R"({"t":"zmedia","cam":false,"mic":false})");
  EXPECT_TRUE(any_media_capture(app));
  EXPECT_EQ(published().size(), 3u);

  // Turning off goes through the engine, then the page's own stop.
  ASSERT_TRUE(invoke("media_turn_off", {{"tabId", tab}}));
  EXPECT_EQ(view->capture_states(), CaptureStates{});
  EXPECT_EQ(published().back(), Json::array());
  EXPECT_FALSE(any_media_capture(app));
  EXPECT_EQ(view->inner()->scripts().back(), "window.__zmediaStop&&window.__zmediaStop()");
  EXPECT_EQ(invoke("media_turn_off", {{"tabId", tab}}).value(), Json(nullptr));
}

TEST_F(MediaTest, RecordsGoWithTheirViewAndNotifyRepeatsOnce) {
  notify_media_capture(app);
  EXPECT_TRUE(published().empty());
  const auto a = new_tab("https://a.example/");
  const auto b = new_tab("https://b.example/");
  tab_view(a)->page_captures({CaptureState::Active, CaptureState::None, CaptureState::None});
  tab_view(b)->page_captures({CaptureState::None, CaptureState::Active, CaptureState::None});
  ASSERT_EQ(published().size(), 2u);

  notify_media_capture(app);
  EXPECT_EQ(published().size(), 3u);
  advance(kMediaRenotifyMs - 1);
  EXPECT_EQ(published().size(), 3u);
  advance(1);
  EXPECT_EQ(published().size(), 4u);

  // Closing a capturing tab publishes the list without it; one without a record, nothing.
  ASSERT_TRUE(invoke("close_tab", {{"workspaceId", kW}, {"tabId", a}}));
  ASSERT_EQ(published().size(), 5u);
  EXPECT_EQ(published().back().size(), 1u);
  EXPECT_EQ(published().back()[0]["tabId"], b);
  const auto c = new_tab("https://c.example/");
  ASSERT_TRUE(invoke("close_tab", {{"workspaceId", kW}, {"tabId", c}}));
  EXPECT_EQ(published().size(), 5u);
  // The workspace window closes with its views: no record outlives them.
  app.shell_.user_closes(workspaces::workspace_window_label(kW));
  app.shell_.pump();
  if (auto& f = workspaces::workspace_seams(app.states()).forget_workspace_tab_views) f(app, kW);
  EXPECT_FALSE(any_media_capture(app));
  EXPECT_EQ(published().back(), Json::array());
}

TEST_F(MediaTest, TornCapturesNameTheirWorkspaceAndRowlessOnesStayPrivate) {
  const std::string torn = "torn_0b6c1a3e-8a8e-4f65-9d1e-4a4a4a4a4a4b";
  open_torn_window(kW, torn);
  exec("INSERT INTO torn_windows (label, workspace_id, seq) VALUES ('" + torn + "', '" + kW + "', 1)");
  const auto tab = new_tab("https://t.example/", kW, torn);
  tab_view(tab)->page_captures({CaptureState::None, CaptureState::Active, CaptureState::None});
  auto list = published().back();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["group"], torn);
  EXPECT_EQ(list[0]["workspaceId"], kW);
  // A record whose row has gone is not published, yet it still counts as live.
  exec("DELETE FROM tabs WHERE id = '" + tab + "'");
  EXPECT_EQ(media_capture_list(app), Json::array());
  EXPECT_TRUE(any_media_capture(app));
}

TEST_F(MediaTest, HookRetriesOnTheClockThenGivesUp) {
  zv::testing::LogCapture log;
  attach_media_hook(app, "tabwv_missing", "missing", 0);
  for (int wait : {200, 400, 600, 800}) {
    advance(wait);
    EXPECT_FALSE(log.contains("MEDIA hook FAILED")) << wait;
  }
  advance(1000);
  EXPECT_TRUE(log.contains("MEDIA hook FAILED tab=missing label=tabwv_missing after 5 tries - capture detection is OFF"));
}

}  // namespace
}  // namespace zv::placement
