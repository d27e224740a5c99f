// Mute, find in page and the eyedropper on the tab views.
#include "placement/mute_find.h"

#include "placement/placement_test_support.h"

namespace zv::placement {
namespace {

using namespace zv::tabs;


class MuteFindTest : public PlacementFixture {};

TEST_F(MuteFindTest, MuteReachesTheRowTheViewAndTheAudibleList) {
  // An id without a row must fail before anything is published, hence the two empty event lists
  // below.
  EXPECT_EQ(invoke("set_tab_muted", {{"tabId", "0b6c1a3e-8a8e-4f65-9d1e-000000000000"}, {"muted", true}}).error().message,
            "Query returned no rows");
  EXPECT_TRUE(events("tabs-changed-").empty());
  EXPECT_TRUE(events("audio-workspaces-changed").empty());

  const auto tab = new_tab("https://music.example/");
  tab_view(tab)->page_plays_audio(true);
  EXPECT_TRUE(list(kW).back().is_audible);
  // Starting the audio may already have published, so the loop counts from this baseline: before +
  // 1 after the first mute, before + 2 after the second.
  const auto before = events("audio-workspaces-changed").size();
  for (int i = 0; i < 2; ++i) {  // twice: the same state, published both times
    ASSERT_TRUE(invoke("set_tab_muted", {{"tabId", tab}, {"muted", true}}));
    EXPECT_TRUE(tab_view(tab)->is_muted());
    EXPECT_TRUE(list(kW).back().is_muted);
    // The page is still playing; the mute alone makes the tab count as not audible, which also
    // empties the published workspace list.
    EXPECT_FALSE(list(kW).back().is_audible);  // the speaker mark goes off
    auto audio = events("audio-workspaces-changed");
    ASSERT_EQ(audio.size(), before + i + 1);
    EXPECT_EQ(audio.back().payload, Json::array());
  }
  ASSERT_TRUE(invoke("set_tab_muted", {{"tabId", tab}, {"muted", false}}));
  // The workspace returns without the page starting its audio again, so muting did not lose the
  // playing state.
  EXPECT_EQ(events("audio-workspaces-changed").back().payload, Json::array({kW}));
  EXPECT_FALSE(tab_view(tab)->is_muted());
}

TEST_F(MuteFindTest, ASleepingTabIsMutedWhenItsViewIsBuilt) {
  const auto tab = new_tab("https://a.example/");
  const auto other = new_tab("https://b.example/");
  // Sleeping removes the view, so the mute below can change only the row. switch_tab then builds a
  // new view, which has to take its mute from that row.
  tabs::sleep_tabs(app, {tab});
  ASSERT_FALSE(tab_view(tab));
  ASSERT_TRUE(invoke("set_tab_muted", {{"tabId", tab}, {"muted", true}}));
  ASSERT_TRUE(invoke("switch_tab", {{"workspaceId", kW}, {"tabId", tab}}));
  ASSERT_TRUE(tab_view(tab));
  EXPECT_TRUE(tab_view(tab)->is_muted());
  (void)other;
}

TEST_F(MuteFindTest, FindOpensStartsAndStops) {
  // A null windowId falls back to the workspace id, which is why the event name ends in kW.
  EXPECT_EQ(invoke("open_find", {{"workspaceId", kW}, {"windowId", nullptr}}).value(), Json(nullptr));
  EXPECT_EQ(events("find-open-" + kW).size(), 1u);
  // Ids that cannot name a window are refused and send nothing.
  for (const char* bad : {"torn_x", "a b", "torn_../../x"}) {
    EXPECT_FALSE(invoke("open_find", {{"workspaceId", bad}}));
    EXPECT_FALSE(invoke("open_find", {{"workspaceId", kW}, {"windowId", bad}}));
  }
  // Counting by the bare prefix would catch an event for any target, so the single event is still
  // the one from the first call.
  EXPECT_EQ(events("find-open-").size(), 1u);

  const auto tab = new_tab("https://doc.example/");
  auto view = tab_view(tab);
  struct Case {
    std::string term;
    std::string call;
  };
  // A term of spaces only stops the find just as an empty one does, but a term with words keeps
  // its outer spaces: blankness is tested without trimming what is searched.
  for (const auto& c : std::vector<Case>{{"needle", "find:needle"}, {"   ", "stop"}, {"", "stop"}, {" two words ", "find: two words "}}) {
    ASSERT_TRUE(invoke("find_start", {{"workspaceId", kW}, {"term", c.term}}));
    // find_start only posts its step; the view sees the call once the shell's queue has been
    // pumped.
    app.shell_.pump();
    ASSERT_FALSE(view->find_calls().empty());
    EXPECT_EQ(view->find_calls().back(), c.call) << "[" << c.term << "]";
  }
  // Counts keep arriving after the tab slept and woke: the handlers are the new view's.
  const auto other = new_tab("https://other.example/");
  tabs::sleep_tabs(app, {tab});
  ASSERT_TRUE(invoke("switch_tab", {{"workspaceId", kW}, {"tabId", tab}}));
  auto woken = tab_view(tab);
  // The woken tab must have a different view object, or the check below would say nothing about
  // handlers being attached again.
  ASSERT_TRUE(woken && woken != view);
  ASSERT_TRUE(invoke("find_start", {{"workspaceId", kW}, {"term", "x"}}));
  // Feeds a result of 4 matches into the new view's handler; it must come out as find-state with
  // count 4 and active 1 under the same tab id.
  woken->events().on_find({platform::FindOutcome::Found, 4});
  auto states = events("find-state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().payload, (Json{{"tabId", tab}, {"count", 4}, {"active", 1}}));
  (void)other;
  // No tab was opened in kW2 here, and the call still returns null, because its answer does not
  // depend on what the posted step finds.
  EXPECT_EQ(invoke("find_start", {{"workspaceId", kW2}, {"term", "x"}}).value(), Json(nullptr));
}

TEST(FindTerm, CutAtAThousandBytesNeverInsideACharacter) {
  // Exactly 1000 bytes is within the limit and passes uncut; 1500 plain letters are cut to the
  // full 1000, as no byte needs backing off.
  EXPECT_EQ(cut_find_term(std::string(1000, 'a')).size(), 1000u);
  EXPECT_EQ(cut_find_term(std::string(1500, 'a')).size(), 1000u);
  const std::string e = "\xC3\xA9";  // é
  // The two bytes of the last character sit at 999 and 1000, so a plain cut at 1000 would keep
  // half of it. The whole character goes and 999 bytes remain.
  std::string t = std::string(999, 'a') + e;
  EXPECT_EQ(cut_find_term(t), std::string(999, 'a'));
}

TEST_F(MuteFindTest, EyedropperNeedsALiveActiveTab) {
  auto none = invoke("run_page_eyedropper", {{"workspaceId", kW2}});
  EXPECT_EQ(none.error().message, "No active tab to pick from");
  const auto tab = new_tab("https://colour.example/");
  ASSERT_TRUE(invoke("run_page_eyedropper", {{"workspaceId", kW}}));
  // No pump comes before this check: the script must already have reached the view when invoke
  // returns.
  EXPECT_EQ(tab_view(tab)->inner()->scripts().back(), kEyedropperScript);
  EXPECT_NE(std::string(kEyedropperScript).find("Colour picker is not available on this page"), std::string::npos);
  // Closing the view directly leaves the tab as the workspace's active one, so a label is still
  // found and the second error appears instead of the first.
  tab_view(tab)->close();
  EXPECT_EQ(invoke("run_page_eyedropper", {{"workspaceId", kW}}).error().message, "Active tab webview not found");
}

}  // namespace
}  // namespace zv::placement
