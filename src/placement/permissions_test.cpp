// Site permissions on the tab views: remembered answers per workspace, origin and kind,
// prompts routed to the tab's window, expiry and withdrawal.
#include "placement/permissions.h"
#include "webviews/page_services.h"

#include "placement/placement_test_support.h"

namespace zv::placement {
namespace {

using namespace zv::tabs;


// Checks the two tables and the origin rule as plain functions, without the fixture. The names
// prompt_kinds_of gives are the ones permission_kind_number takes.
TEST(PermissionKinds, EngineKindsBecomePromptsAndStoredNumbers) {
  struct Case {
    const char* engine;
    std::vector<std::string> prompts;
  };
  // The last two kinds are outside the table and give an empty list, which ask_site_permission
  // answers with a denial.
  for (const auto& c : std::vector<Case>{{"camera", {"camera"}},
                                         {"microphone", {"microphone"}},
                                         {"media", {"microphone", "camera"}},
                                         {"screen", {"screen"}},
                                         {"geolocation", {"location"}},
                                         {"notifications", {"notifications"}},
                                         {"downloads", {"downloads"}},
                                         {"clipboard", {}},
                                         {"pointer-lock", {}}})
    EXPECT_EQ(prompt_kinds_of(c.engine), c.prompts) << c.engine;
  EXPECT_EQ(permission_kind_number("microphone"), 1);
  EXPECT_EQ(permission_kind_number("camera"), 2);
  EXPECT_EQ(permission_kind_number("location"), 3);
  EXPECT_EQ(permission_kind_number("notifications"), 4);
  EXPECT_EQ(permission_kind_number("downloads"), 7);
  EXPECT_EQ(permission_kind_number("screen"), 0);  // asked every time
  // The host is lowercased and the port kept; path, query and fragment are dropped.
  EXPECT_EQ(permission_origin("https://H.example:8443/p?q=1#f"), "https://h.example:8443");
  // A file address has no site origin, so the whole address becomes the key.
  EXPECT_EQ(permission_origin("file:///tmp/a.html"), "file:///tmp/a.html");
}

// Drives requests from a tab's page through to the stored row. Prompt ids start at 0 in each test,
// which is why the tests can name them directly.
class PermissionsTest : public PlacementFixture {
 protected:
  // Pumps the shell after the request so that queued work has run; the returned object then shows
  // whether the page has its answer.
  std::shared_ptr<platform::HeadlessPermission> ask(const std::string& tab, const std::string& kind) {
    auto r = tab_view(tab)->page_requests_permission(kind);
    app.shell_.pump();
    return r;
  }
  // Goes through the command rather than the function, so the reading of the arguments is covered
  // too.
  Result<Json> respond(std::uint64_t id, bool allow, bool remember = true) {
    return invoke("respond_permission", {{"id", id}, {"allow", allow}, {"remember", remember}});
  }
  // Empty when there is no row, 0 for a stored denial and 1 for a stored yes.
  std::optional<std::int64_t> stored(const std::string& ws, const std::string& origin, int kind) {
    return query<std::int64_t>(
        "SELECT allow FROM site_permissions WHERE user_id = 'local' AND workspace_id = ?1 AND origin = ?2 AND kind = ?3",
        ws, origin, static_cast<std::int64_t>(kind));
  }
};

TEST_F(PermissionsTest, AnswersAreRememberedPerWorkspaceOriginAndKind) {
  const auto tab = new_tab("https://meet.example:8443/room?x=1");
  auto first = ask(tab, "camera");
  auto prompts = events("permission-request-" + kW);
  ASSERT_EQ(prompts.size(), 1u);
  // The path and query of the room address are gone and the port stays: this origin is also the
  // key of the stored row.
  EXPECT_EQ(prompts[0].payload, (Json{{"id", 0}, {"origin", "https://meet.example:8443"}, {"kind", "camera"}}));
  EXPECT_FALSE(first->answered());
  ASSERT_TRUE(respond(0, true));
  EXPECT_EQ(first->answer(), true);
  EXPECT_EQ(stored(kW, "https://meet.example:8443", 2), 1);

  // Same site and kind: granted without a prompt. The microphone is another kind.
  auto again = ask(tab, "camera");
  // The test sends no response here: the stored yes takes the single part from 1 to 0, which
  // answers the request.
  EXPECT_EQ(again->answer(), true);
  EXPECT_EQ(events("permission-request-" + kW).size(), 1u);
  auto mic = ask(tab, "microphone");
  EXPECT_FALSE(mic->answered());
  EXPECT_EQ(events("permission-request-" + kW).size(), 2u);

  // The same origin in another workspace is asked again.
  open_window(kW2);
  const auto other = new_tab("https://meet.example:8443/", kW2);
  auto elsewhere = ask(other, "camera");
  EXPECT_FALSE(elsewhere->answered());
  EXPECT_EQ(events("permission-request-" + kW2).size(), 1u);
}

TEST_F(PermissionsTest, TwiceAnsweredNotRememberedAndBadIds) {
  const auto tab = new_tab("https://a.example/");
  auto req = ask(tab, "geolocation");
  // With remember off the denial reaches the page but leaves no row under 3, the number of
  // "location".
  ASSERT_TRUE(respond(0, false, false));
  EXPECT_EQ(req->answer(), false);
  EXPECT_FALSE(stored(kW, "https://a.example", 3));
  // Answered once: the second answer finds nothing and changes nothing.
  zv::testing::LogCapture log;
  // The first response removed the entry, so this one returns null before the code that stores
  // answers, although it asks to remember.
  EXPECT_EQ(respond(0, true).value(), Json(nullptr));
  EXPECT_TRUE(log.contains("perm respond id=0 allow=true found=false"));
  EXPECT_FALSE(stored(kW, "https://a.example", 3));
  // remember false: the next request prompts again.
  auto next = ask(tab, "geolocation");
  EXPECT_FALSE(next->answered());
  EXPECT_EQ(events("permission-request-" + kW).size(), 2u);
  // None of these can be read as an unsigned integer id, so they fail with the arguments. The 999
  // further down is well formed but unknown, and gives null.
  for (const Json& id : {Json(-1), Json(1.5), Json("1")}) {
    auto r = invoke("respond_permission", {{"id", id}, {"allow", true}, {"remember", true}});
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().message.starts_with("invalid args")) << r.error().message;
  }
  EXPECT_EQ(respond(999, true).value(), Json(nullptr));
}

TEST_F(PermissionsTest, CameraAndMicrophoneInOneRequestNeedBothAnswers) {
  const auto tab = new_tab("https://call.example/");
  auto both = ask(tab, "media");
  auto prompts = events("permission-request-" + kW);
  // One request makes two prompts: id 0 for the microphone and id 1 for the camera, in the order
  // of prompt_kinds_of.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].payload["kind"], "microphone");
  EXPECT_EQ(prompts[1].payload["kind"], "camera");
  ASSERT_TRUE(respond(0, true));
  // parts_left went from 2 to 1, so the page is still waiting.
  EXPECT_FALSE(both->answered());
  ASSERT_TRUE(respond(1, true));
  EXPECT_EQ(both->answer(), true);

  // A denied part denies the request and withdraws the other card.
  auto second = ask(tab, "media");  // both remembered: allowed at once
  EXPECT_EQ(second->answer(), true);
  const auto other = new_tab("https://other.example/");
  auto third = ask(other, "media");
  // The request before this one was answered from stored rows and used no ids, so the microphone
  // has id 2 here and the camera id 3.
  ASSERT_TRUE(respond(2, false));
  EXPECT_EQ(third->answer(), false);
  auto withdrawn = events("permission-withdrawn-" + kW);
  // Just the sibling is withdrawn; prompt 2 had left the map when it was answered.
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].payload, (Json{{"id", 3}}));
}

TEST_F(PermissionsTest, ScreenIsAskedEveryTimeAndOtherKindsStayDenied) {
  const auto tab = new_tab("https://share.example/");
  auto screen = ask(tab, "screen");
  // Asks to remember, but "screen" has the number 0 and the write is skipped, so the table is
  // still empty below.
  ASSERT_TRUE(respond(0, true));
  EXPECT_EQ(screen->answer(), true);
  auto again = ask(tab, "screen");
  EXPECT_FALSE(again->answered());
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM site_permissions"), 0);
  auto clip = ask(tab, "clipboard");
  EXPECT_EQ(clip->answer(), false);
  // Both events belong to the two screen requests; "clipboard" was denied without a prompt.
  EXPECT_EQ(events("permission-request-" + kW).size(), 2u);
}

TEST_F(PermissionsTest, PromptsExpireAfterTenMinutesAndGoWithTheirView) {
  const auto tab = new_tab("https://a.example/");
  auto req = ask(tab, "notifications");
  // One millisecond short of the deadline the prompt is still open. The next step reaches the
  // deadline exactly, which counts as expired.
  advance(kPermissionExpiryMs - 1);
  EXPECT_FALSE(req->answered());
  advance(1);
  EXPECT_EQ(req->answer(), false);
  ASSERT_EQ(events("permission-withdrawn-" + kW).size(), 1u);
  EXPECT_EQ(respond(0, true).value(), Json(nullptr));  // gone

  // The late yes stored nothing, so the same site is prompted again, now with id 1.
  auto pending = ask(tab, "notifications");
  // Closing the tab reaches the prompt through the tab_view_closed hook.
  ASSERT_TRUE(invoke("close_tab", {{"workspaceId", kW}, {"tabId", tab}}));
  EXPECT_EQ(pending->answer(), false);
  auto withdrawn = events("permission-withdrawn-" + kW);
  ASSERT_EQ(withdrawn.size(), 2u);
  EXPECT_EQ(withdrawn[1].payload, (Json{{"id", 1}}));
}

TEST_F(PermissionsTest, APromptGoesWhenItsTabMovesToAnotherSite) {
  const auto tab = new_tab("https://a.example/");
  // Both tabs show the same site, so the end of the test can tell a match by tab from a match by
  // origin alone.
  const auto other = new_tab("https://a.example/");
  std::optional<bool> decided;
  may_auto_download(app, tab, "https://a.example/page", [&](bool allow) { decided = allow; });
  auto elsewhere = ask(other, "camera");
  app.shell_.pump();
  // Calling through the seam also checks that registering the module filled it.
  auto& left = webviews::page_service_seams(app.states()).tab_left_site;
  ASSERT_TRUE(left);
  left(tab, "https://a.example");  // still the site: the prompt stays
  EXPECT_FALSE(decided.has_value());
  // The origin now differs from the one the prompt was made for, so the denial arrives within this
  // call.
  left(tab, "https://b.example");
  EXPECT_EQ(decided, false);
  ASSERT_EQ(events("permission-withdrawn-" + kW).size(), 1u);
  EXPECT_FALSE(elsewhere->answered()) << "another tab's prompt stays";
}

TEST_F(PermissionsTest, TornTabsPromptInTheirWindowAndDownloadsAreRemembered) {
  const std::string torn = "torn_0b6c1a3e-8a8e-4f65-9d1e-4a4a4a4a4a4a";
  open_torn_window(kW, torn);
  // The tab's row names the torn window, which takes precedence over the workspace id when the
  // event is addressed.
  const auto tab = new_tab("https://t.example/", kW, torn);
  auto req = ask(tab, "camera");
  EXPECT_EQ(events("permission-request-" + torn).size(), 1u);
  EXPECT_TRUE(events("permission-request-" + kW).empty());
  (void)req;

  std::optional<bool> decided;
  may_auto_download(app, tab, "https://t.example/files", [&](bool allow) { decided = allow; });
  app.shell_.pump();
  auto prompts = events("permission-request-" + torn);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].payload["kind"], "downloads");
  // The camera prompt holds id 0 and stays open, so the download prompt has id 1.
  ASSERT_TRUE(respond(1, false));
  EXPECT_EQ(decided, false);
  // A stored denial holds.
  // The page services reach it through their seam.
  decided.reset();
  auto& seam = webviews::page_service_seams(app.states()).may_auto_download;
  ASSERT_TRUE(seam);
  // Another path of the same origin finds the stored denial: the answer comes within the call, and
  // the count of prompts stays at 2.
  seam(tab, "https://t.example/other", [&](bool allow) { decided = allow; });
  EXPECT_EQ(decided, false);
  EXPECT_EQ(events("permission-request-" + torn).size(), 2u);
}

// The engine hears a workspace's notification answers before its first page and again
// after each remembered one, so a page reading the permission sees what a prompt answers.
TEST_F(PermissionsTest, TheEngineIsToldTheWorkspacesNotificationAnswers) {
  using Origins = platform::HeadlessShell::NotificationOrigins;
  open_window(kW2);
  // A notification denial and a camera yes, stored before the workspace has a view. The camera row
  // must stay out of the notification lists.
  exec(fmt::format("INSERT INTO site_permissions (user_id, workspace_id, origin, kind, allow) VALUES "
                   "('local', '{0}', 'https://old.example', 4, 0), ('local', '{0}', 'https://cam.example', 2, 1)",
                   kW2));
  // Nothing told yet, which is different from being told two empty lists.
  EXPECT_EQ(app.shell_.notification_permissions(kW2), std::nullopt);
  const auto tab = new_tab("https://chat.example/", kW2);
  EXPECT_EQ(app.shell_.notification_permissions(kW2), (Origins{{}, {"https://old.example"}}));

  // Allowed and remembered: told again. An answer not remembered changes nothing.
  auto first = ask(tab, "notifications");
  ASSERT_TRUE(respond(0, true));
  EXPECT_EQ(first->answer(), true);
  EXPECT_EQ(app.shell_.notification_permissions(kW2), (Origins{{"https://chat.example"}, {"https://old.example"}}));
  const auto other = new_tab("https://mail.example/", kW2);
  auto once = ask(other, "notifications");
  ASSERT_TRUE(respond(1, true, false));
  EXPECT_EQ(once->answer(), true);
  // Without remember there is no row and no retelling, so mail.example is in neither list although
  // its page was allowed.
  EXPECT_EQ(app.shell_.notification_permissions(kW2), (Origins{{"https://chat.example"}, {"https://old.example"}}));
  // Another workspace's answers stay its own.
  EXPECT_EQ(app.shell_.notification_permissions(kW), std::nullopt);
  (void)new_tab("https://chat.example/", kW);
  // The first view of this workspace tells the engine even with nothing stored, so both lists are
  // present and empty.
  EXPECT_EQ(app.shell_.notification_permissions(kW), (Origins{{}, {}}));
}

}  // namespace
}  // namespace zv::placement
