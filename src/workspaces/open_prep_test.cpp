#include "workspaces/open_prep.h"

#include <gtest/gtest.h>

#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

// The columns of the tabs subsystem's table that these steps touch.
constexpr const char* kTabsTable =
    "CREATE TABLE tabs (id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, window_id TEXT, url TEXT NOT NULL, "
    "is_active INTEGER NOT NULL DEFAULT 0)";

class OpenPrepTest : public ::testing::Test {
 protected:
  OpenPrepTest() : app_(dir_.path) {
    state_ = &app_.states().emplace<store::DbState>(account_db());
    exec(*state_, "INSERT INTO workspaces (id, name) VALUES ('ws-1', 'W'), ('ws-2', 'Other')");
  }
  // The table name is formatted into the SQL and the id is bound. A deleted row gives nullopt.
  std::optional<std::string> url_of(const char* table, const char* id) {
    return query<std::string>(*state_, fmt::format("SELECT url FROM {} WHERE id = ?1", table), std::string(id));
  }
  TempDir dir_;
  TestApp app_;
  // Owned by app_.states(), so it is valid as long as app_ is.
  store::DbState* state_;
};

TEST_F(OpenPrepTest, CleansStoredTabsAndPinnedSites) {
  LogCapture log;
  exec(*state_, kTabsTable);
  // Besides the plain matches there are near misses: "t-web" has an internal address in its query,
  // "t-like" passes the SQL filter without holding a real parameter, and the "ws-2" rows would
  // match if they belonged to "ws-1".
  exec(*state_,
       "INSERT INTO tabs (id, workspace_id, url) VALUES "
       "('t-chrome', 'ws-1', 'chrome://settings'), ('t-edge', 'ws-1', 'EDGE://flags'),"
       "('t-search', 'ws-1', 'chrome-search://local-ntp'), ('t-web', 'ws-1', 'https://a.example/?r=chrome://x'),"
       "('t-hint', 'ws-1', 'https://idp.example/cb?a=1&login_hint=me%40x.com&b=2'),"
       "('t-like', 'ws-1', 'https://h.example/?loginXhint=1'),"
       "('t-other', 'ws-2', 'chrome://version'), ('t-other-hint', 'ws-2', 'https://h/?sso_nonce=1');"
       "INSERT INTO stickies (id, workspace_id, name, url) VALUES "
       "('s-1', 'ws-1', 'Mail', 'https://mail.example/?id_token_hint=abc'),"
       "('s-2', 'ws-1', 'Docs', 'https://docs.example/')");

  // The two are "t-hint" and "s-1"; the three deleted tabs don't count as rewritten. The temporary
  // lock ends with this statement, before url_of needs it.
  EXPECT_EQ(clean_stored_pages(state_->lock("test").value().operator*(), "ws-1"), 2);
  for (const char* gone : {"t-chrome", "t-edge", "t-search"}) EXPECT_FALSE(url_of("tabs", gone)) << gone;
  EXPECT_EQ(url_of("tabs", "t-web"), "https://a.example/?r=chrome://x");
  // Parameters on either side of the removed one keep their order and separator.
  EXPECT_EQ(url_of("tabs", "t-hint"), "https://idp.example/cb?a=1&b=2");
  EXPECT_EQ(url_of("tabs", "t-like"), "https://h.example/?loginXhint=1");
  EXPECT_EQ(url_of("tabs", "t-other"), "chrome://version") << "other workspaces are left alone";
  EXPECT_EQ(url_of("tabs", "t-other-hint"), "https://h/?sso_nonce=1");
  // When the removed parameter was the only one, the question mark goes with it.
  EXPECT_EQ(url_of("stickies", "s-1"), "https://mail.example/");
  EXPECT_EQ(url_of("stickies", "s-2"), "https://docs.example/");
  EXPECT_EQ(log.count("open ws-1: stripped volatile auth params from tabs row t-hint"), 1);
  EXPECT_EQ(log.count("open ws-1: stripped volatile auth params from stickies row s-1"), 1);
  EXPECT_EQ(log.count("stripped volatile auth params"), 2);
}

TEST_F(OpenPrepTest, WithoutTheTabsTableOnlyPinnedSitesAreCleaned) {
  exec(*state_, "INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s-1', 'ws-1', 'M', 'https://m/?sso_reload=1')");
  // The count of 1 also shows that a missing tabs table doesn't stop the pinned sites from being
  // cleaned.
  EXPECT_EQ(clean_stored_pages(state_->lock("test").value().operator*(), "ws-1"), 1);
  EXPECT_EQ(url_of("stickies", "s-1"), "https://m/");
}

TEST_F(OpenPrepTest, GeometryIsAllOrNothing) {
  struct Case {
    const char* values;  // win_x, win_y, win_w, win_h, win_maximized
    StoredWindowGeometry expected;
  };
  // NULL in one column keeps the others, but a value of the wrong kind or size loses the whole
  // row. The 32-bit limits themselves are accepted and 4294967296, which is 2 to the power of 32,
  // is not. A maximized value of 7 reads as true.
  const Case cases[] = {
      {"10, 20, 800, 600, 0", {10, 20, 800, 600, false}},
      {"NULL, 20, 800, 600, 1", {std::nullopt, 20, 800, 600, true}},
      {"NULL, NULL, NULL, NULL, 0", {}},
      {"-5, -2147483648, 2147483647, 1, 7", {-5, -2147483648, 2147483647, 1, true}},
      {"10, 20, 4294967296, 600, 0", {}},
      {"10.5, 20, 800, 600, 0", {}},
      {"'ten', 20, 800, 600, 0", {}},
  };
  for (const auto& c : cases) {
    exec(*state_, fmt::format("UPDATE workspaces SET (win_x, win_y, win_w, win_h, win_maximized) = ({}) "
                              "WHERE id = 'ws-1'",
                              c.values));
    // Released at the end of each pass, so that the next exec can take the lock.
    auto db = state_->lock("test").value();
    EXPECT_EQ(read_workspace_window_geometry(*db, "ws-1"), c.expected) << c.values;
  }
  auto db = state_->lock("test").value();
  // An unknown workspace gives the same empty geometry as an unusable row.
  EXPECT_EQ(read_workspace_window_geometry(*db, "no-such-workspace"), StoredWindowGeometry{});
}

TEST_F(OpenPrepTest, PreparesFoldersTabsAndGeometry) {
  exec(*state_, "UPDATE workspaces SET win_x = 5, win_y = 6, win_w = 700, win_h = 500 WHERE id = 'ws-1'");
  std::vector<fs::path> tidied;
  std::vector<std::string> fallbacks;
  auto& seams = workspace_seams(app_.states());
  seams.tidy_extension_installs = [&](const fs::path& p) { tidied.push_back(p); };
  // Hands the homepage back as the tab's address, so the result shows that it was passed through,
  // and fails for "ws-2" to test the error path.
  seams.ensure_workspace_tabs = [&](store::Db&, const std::string& id, const std::string& fallback) -> Result<ActiveTab> {
    fallbacks.push_back(fallback);
    if (id == "ws-2") return fail("tabs said no");
    return ActiveTab{"t-1", fallback};
  };

  const auto prepared = prepare_workspace_profile(app_, *state_, "ws-1", "https://home.example/");
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_TRUE(fs::is_directory(dir_.path / "workspaces" / "ws-1" / "extensions"));
  EXPECT_EQ(prepared->paths.profile_dir, dir_.path / "workspaces" / "ws-1");
  EXPECT_EQ(prepared->active_tab, (ActiveTab{"t-1", "https://home.example/"}));
  EXPECT_EQ(prepared->geometry, (StoredWindowGeometry{5, 6, 700, 500, false}));
  // Expects exactly one entry, so it has to come before the second opening, which calls the seam
  // again.
  EXPECT_EQ(tidied, std::vector<fs::path>{dir_.path / "workspaces" / "ws-1" / "extensions"});
  // Opening again: existing folders are no error.
  EXPECT_TRUE(prepare_workspace_profile(app_, *state_, "ws-1", "https://home.example/"));

  // The seam's error reaches the caller with its text unchanged.
  EXPECT_EQ(prepare_workspace_profile(app_, *state_, "ws-2", "h").error().message, "tabs said no");

  // Without a tabs subsystem the window gets no active tab; the rest is prepared.
  seams.ensure_workspace_tabs = nullptr;
  EXPECT_FALSE(prepare_workspace_profile(app_, *state_, "ws-1", "h")->active_tab);
}

TEST_F(OpenPrepTest, FailuresBeforeAndAfterTheDatabase) {
  // A regular file at the profile's own path keeps create_directories from making the folder.
  write_file(dir_.path / "workspaces" / "ws-file", "a file where the profile should be");
  const auto blocked = prepare_workspace_profile(app_, *state_, "ws-file", "h");
  ASSERT_FALSE(blocked);
  // The rest of the message is the file system's wording, which differs between systems, so just
  // the path is looked for.
  EXPECT_NE(blocked.error().message.find("ws-file"), std::string::npos) << blocked.error().message;

  // Refused while the path is worked out, so no folder appears outside "workspaces".
  EXPECT_FALSE(prepare_workspace_profile(app_, *state_, "../escape", "h"));
  EXPECT_FALSE(fs::exists(dir_.path / "escape"));

  // Comes last because later locks on this state fail. "ws-1" had no folders in this test until
  // the call below, so finding them afterwards proves they are made before the lock is tried.
  state_->lock("test").value().poison();
  EXPECT_EQ(prepare_workspace_profile(app_, *state_, "ws-1", "h").error().message,
            "poisoned lock: another task failed inside");
  EXPECT_TRUE(fs::is_directory(dir_.path / "workspaces" / "ws-1" / "extensions")) << "folders come first";
}

}  // namespace
}  // namespace zv::workspaces
