/*
 * Runs the workspace store's functions against in-memory SQLite databases and checks both what
 * they return and which rows they leave behind. The record tests share a fixture whose DbState
 * owns a fresh database; the small SQL helpers take its lock, run their text and release the lock
 * on return, so calls to the store can alternate with them. The deletion tests build on that
 * fixture with more tables and a recording callback, then compare row totals per workspace. Many
 * failures are compared by exact message, so changing the wording of an error breaks tests here.
 * The schema, text, JSON input and repair marker tests need no fixture.
 */
#include "store/workspaces.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/test_support.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "core/log.h"
#include "core/uuid.h"
#include "store/account_db.h"

namespace zv::store {
namespace {

using zv::testing::LogCapture;
using zv::testing::TempDir;
namespace fs = std::filesystem;

// An in-memory account database whose schema includes the workspace tables. The step is
// removed again at once so that other suites see the sequence they expect.
Db workspace_db() {
  // The steps have to be registered before the database is opened, because opening is what runs
  // them.
  register_workspace_schema_steps();
  auto db = open_memory_account_db();
  // Registering an empty function for the same step takes the real one out. It comes before the
  // check so that it also happens when opening failed.
  register_schema_step(SchemaStep::create_workspace_tables, {});
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// Runs one or more statements separated by semicolons. ASSERT macros return from the function they
// stand in, so a failure here ends this helper and marks the test failed, but the calling test
// carries on.
void sql(DbState& state, const std::string& text) {
  auto l = state.lock("test");
  ASSERT_TRUE(l);
  auto r = (*l)->exec(text);
  ASSERT_TRUE(r) << text << ": " << r.error().message;
}

// There are two layers in the answer: the outer result says whether the query ran, the inner
// optional is empty for an SQL NULL. Tests use that to see whether a column such as archived_at is
// unset. A failed query also yields an empty optional, but marks the test failed first. EXPECT is
// used because ASSERT needs a function returning void.
template <typename... A>
std::optional<std::string> text_of(DbState& state, std::string_view q, const A&... args) {
  auto l = state.lock("test").value();
  auto v = l->query_value<std::string>(q, args...);
  EXPECT_TRUE(v) << q;
  return v ? *v : std::nullopt;
}

// Reads any single integer, not just counts: the tests also fetch flags and time stamps with it. A
// missing value becomes -1, which no COUNT can produce, so it cannot pass for a real total.
template <typename... A>
std::int64_t count_of(DbState& state, std::string_view q, const A&... args) {
  auto l = state.lock("test").value();
  return l->query_value<std::int64_t>(q, args...).value().value_or(-1);
}

// Inserts straight into the table, so none of the rules of create_workspace apply and ids can be
// short and readable. An empty parent or archived_at is bound as NULL, and the columns not named
// here take their schema defaults.
void add_workspace(DbState& state, std::string_view id, std::string_view name,
                   std::optional<std::string> parent = std::nullopt, std::optional<std::string> archived_at = std::nullopt) {
  auto l = state.lock("test").value();
  ASSERT_TRUE(l->execute("INSERT INTO workspaces (id, name, parent_id, archived_at) VALUES (?1, ?2, ?3, ?4)", id, name,
                         parent, archived_at));
}

// Marks the lock as poisoned, after which state.lock() returns an error. The helpers above need
// that lock too, so tests call this last and afterwards check nothing but error paths.
void poison(DbState& state) {
  auto l = state.lock("test").value();
  l.poison();
}

// ---- Schema -----------------------------------------------------------------------------

TEST(WorkspaceSchemaTest, OlderTableGainsTheLaterColumnsAndTheMigrationRunsOnce) {
  // Opened directly rather than through workspace_db(), so that no workspace step has run before
  // the old table is made.
  auto db = Db::open_memory().value();
  // This table lacks logo, the window columns, parent_id and the sharing columns. The row gets
  // 'duckduckgo' from the old column default, which gives the migration a value to change.
  ASSERT_TRUE(db.exec(
      "CREATE TABLE workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, colour TEXT NOT NULL DEFAULT '#534AB7',"
      " homepage_url TEXT NOT NULL DEFAULT 'x', company_url TEXT, search_engine TEXT NOT NULL DEFAULT 'duckduckgo',"
      " priority INTEGER NOT NULL DEFAULT 0, archived_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')),"
      " last_opened TEXT, time_today_seconds INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO workspaces (id, name) VALUES ('old', 'Old');"));
  ASSERT_TRUE(create_workspace_tables(db));
  auto row = db.prepare(
                   "SELECT logo, win_x, win_maximized, parent_id, auto_share_subs, password_sharing, search_engine "
                   "FROM workspaces WHERE id = 'old'")
                 .value();
  ASSERT_TRUE(row.step().value());
  // Added columns without a default read as NULL in the existing row; those with one read 0 or
  // 'all'.
  EXPECT_TRUE(row.is_null(0));
  EXPECT_TRUE(row.is_null(1));
  EXPECT_EQ(row.int64(2), 0);
  EXPECT_TRUE(row.is_null(3));
  EXPECT_EQ(row.int64(4), 0);
  EXPECT_EQ(row.text(5), "all");
  // The row was inserted with 'duckduckgo', so 'default' here shows that the migration rewrote the
  // stored value.
  EXPECT_EQ(row.text(6), "default");
  // The statement was stepped once and not run to its end, so it still has the table open.
  // Resetting it ends that read before the schema step runs again on the same connection.
  row.reset();

  // A later row with the old default keeps it: the migration ran once, and a second run
  // of the whole step changes nothing and fails nothing.
  ASSERT_TRUE(db.exec("INSERT INTO workspaces (id, name) VALUES ('new', 'New')"));
  ASSERT_TRUE(create_workspace_tables(db));
  EXPECT_EQ(db.query_value<std::string>("SELECT search_engine FROM workspaces WHERE id = 'new'").value(),
            "duckduckgo");
  // The old database held nothing but workspaces, so these tables must come from the step. A count
  // of 1 also shows that the second run made no duplicate.
  for (const char* table : {"pending_workspaces", "archived_team_roster", "app_settings"}) {
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", table).value(), 1)
        << table;
  }
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_workspaces_parent'")
                .value(),
            1);
}

// ---- Text rules -------------------------------------------------------------------------

TEST(WorkspaceTextTest, FaviconAddressFromCompanyAddress) {
  // The domain is given as it must appear in the query string, already percent-encoded; an empty
  // optional means that no address may be built. Outer white space and the scheme are dropped,
  // then the text is cut at the first slash. So "a&b.example#frag x/y" becomes "a&b.example#frag
  // x" and is then encoded: neither the hash sign nor the space ends the domain.
  struct Case {
    const char* address;
    std::optional<std::string> domain;
  } cases[] = {
      {"example.com/about", "example.com"},
      {"https://example.com/x", "example.com"},
      {"  http://shop.example.org  ", "shop.example.org"},
      {"example.com:8443/path", "example.com%3A8443"},
      {"a&b.example#frag x/y", "a%26b.example%23frag%20x"},
      {"https://", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = favicon_url_for(c.address);
    if (!c.domain) {
      EXPECT_FALSE(url) << c.address;
      continue;
    }
    EXPECT_EQ(url, fmt::format("https://www.google.com/s2/favicons?domain={}&sz=64", *c.domain)) << c.address;
  }
}

// The text after the last dot counts, in lower case: "archive.tar.gz" gives "gz". A leading dot
// starts a name, not an extension. Digits are allowed beside letters, as in "mp3", but the
// all-digit "2024" gives nothing, and neither do the six characters of "jpeg2k", a space, a
// non-ASCII letter or an empty ending.
TEST(WorkspaceTextTest, FileExtensionRule) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"report.PDF", "pdf"}, {"archive.tar.gz", "gz"}, {"song.Mp3", "mp3"}, {".bashrc", std::nullopt},
      {"notes", std::nullopt}, {"scan.2024", std::nullopt}, {"photo.jpeg2k", std::nullopt},
      {"a.b c", std::nullopt}, {"trailing.", std::nullopt}, {"caf\xc3\xa9.t\xc3\xa9", std::nullopt},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(file_extension(name), ext) << name;
}

TEST(WorkspaceTextTest, TrimmingSearchEngineAndLikeEscaping) {
  EXPECT_EQ(trim_white_space("\xc2\xa0 a b\t\xe3\x80\x80"), "a b");  // no-break and ideographic spaces
  EXPECT_EQ(trim_white_space("\xe3\x80"), "\xe3\x80");               // a cut sequence is kept
  EXPECT_TRUE(is_blank(" \n\xe2\x80\x83"));
  // The backslash must be escaped along with the two LIKE wildcards, otherwise one already in the
  // text would act as an escape for whatever follows it.
  EXPECT_EQ(escape_like(R"(50%_a\b)"), R"(50\%\_a\\b)");
  // Matching is exact: a capital letter or a leading space is enough to turn a known engine into
  // "default", as does a missing value.
  for (const char* kept : {"bing", "duckduckgo", "google", "ecosia"}) EXPECT_EQ(settle_search_engine(kept), kept);
  for (const auto& other : {std::optional<std::string>("Google"), std::optional<std::string>(" google"),
                            std::optional<std::string>("yahoo"), std::optional<std::string>()}) {
    EXPECT_EQ(settle_search_engine(other), "default");
  }
}

TEST(CreateWorkspaceInputTest, ReadsObjectsAndSevenElementArraysOnly) {
  // An explicit null counts as not given, and a key the type does not know is ignored.
  auto in = Json{{"name", "N"}, {"parentId", nullptr}, {"other", 5}}.get<CreateWorkspaceInput>();
  EXPECT_EQ(in.name, "N");
  EXPECT_FALSE(in.parent_id);
  EXPECT_FALSE(in.colour);

  // In the array form the position decides the field: index 1 is the colour, 4 the company
  // address, 5 the parent and 6 the search engine. Reordering the fields would therefore change
  // what such an array means.
  auto arr = Json::array({"N", "#fff", nullptr, nullptr, "c.example", "p", "bing"}).get<CreateWorkspaceInput>();
  EXPECT_EQ(arr.colour, "#fff");
  EXPECT_EQ(arr.company_url, "c.example");
  EXPECT_EQ(arr.parent_id, "p");
  EXPECT_EQ(arr.search_engine, "bing");

  // The expected texts are searched for inside the message instead of compared whole, because the
  // JSON library puts its own prefix in front of what it throws.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
      {Json{{"logo", true}}, "invalid type: boolean `true`, expected a string"},
      {Json("x"), "invalid type: string \"x\", expected struct CreateWorkspaceInput"},
      {Json::array({"a", "b"}), "invalid length 2, expected struct CreateWorkspaceInput with 7 elements"},
  };
  for (const auto& [json, text] : refused) {
    try {
      (void)json.get<CreateWorkspaceInput>();
      // Reached only if the conversion accepted the value, so a missing exception is a failure
      // too.
      ADD_FAILURE() << json.dump();
    } catch (const Json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// ---- Records ----------------------------------------------------------------------------

class WorkspaceRecordsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object per test, so rows, settings and a poisoned lock do not
  // carry over to the next one.
  DbState state{workspace_db()};
};

TEST_F(WorkspaceRecordsTest, CreateWithNothingGivenTakesTheDefaults) {
  auto created = create_workspace(state, {}, nullptr);
  ASSERT_TRUE(created) << created.error().message;
  const auto& w = created->workspace;
  EXPECT_TRUE(is_uuid_v4(w.id)) << w.id;
  EXPECT_EQ(w.name, "Unnamed Workspace");
  EXPECT_EQ(w.colour, "#534AB7");
  EXPECT_EQ(w.homepage_url, "https://www.google.com/");
  EXPECT_EQ(w.search_engine, "default");
  EXPECT_FALSE(w.logo || w.company_url || w.parent_id || w.archived_at || w.last_opened);
  EXPECT_FALSE(w.priority);
  EXPECT_EQ(w.time_today_seconds, 0);
  EXPECT_TRUE(w.created_at);
  EXPECT_FALSE(created->share_with_parent_team);

  const Json j = w;
  // Empty fields are written as null instead of being left out, so the number of keys stays at
  // thirteen even for a workspace with nothing filled in.
  EXPECT_EQ(j.size(), 13u);
  EXPECT_TRUE(j.at("logo").is_null());
  EXPECT_EQ(j.at("priority"), false);
  EXPECT_EQ(j.at("timeTodaySeconds"), 0);

  // The setting is looked up at creation: the same empty input that gave the built-in homepage
  // above now gives the stored one.
  sql(state, "INSERT INTO app_settings (key, value) VALUES ('default_homepage', 'https://start.example/')");
  EXPECT_EQ(create_workspace(state, {}, nullptr)->workspace.homepage_url, "https://start.example/");
}

TEST_F(WorkspaceRecordsTest, CreateSettlesEachField) {
  CreateWorkspaceInput in;
  // A name with visible text is stored with its outer spaces, while the blank name further down is
  // replaced. The empty colour is likewise a given value and is kept, whereas a blank homepage
  // falls back and a blank parent means none.
  in.name = "  Acme  ";
  in.colour = "";
  in.homepage_url = "  ";
  in.company_url = "acme.example:8080/about";
  in.search_engine = "Google";
  in.parent_id = " ";
  auto w = create_workspace(state, in, nullptr).value().workspace;
  EXPECT_EQ(w.name, "  Acme  ");
  EXPECT_EQ(w.colour, "");
  EXPECT_EQ(w.homepage_url, "https://www.google.com/");
  EXPECT_EQ(w.company_url, "acme.example:8080/about");
  EXPECT_EQ(w.logo, "https://www.google.com/s2/favicons?domain=acme.example%3A8080&sz=64");
  EXPECT_EQ(w.search_engine, "default");
  EXPECT_FALSE(w.parent_id);

  in = {};
  in.name = "\t";
  in.logo = "data:image/png;base64,AA";
  in.company_url = "https://";
  in.search_engine = "ecosia";
  w = create_workspace(state, in, nullptr).value().workspace;
  EXPECT_EQ(w.name, "Unnamed Workspace");
  EXPECT_EQ(w.logo, "data:image/png;base64,AA");
  EXPECT_EQ(w.company_url, "https://");
  EXPECT_EQ(w.search_engine, "ecosia");

  in = {};
  in.company_url = "https://";
  EXPECT_FALSE(create_workspace(state, in, nullptr)->workspace.logo);
}

TEST_F(WorkspaceRecordsTest, SubWorkspaceCopiesCategoriesAndLearnsTheParentsAutoShare) {
  add_workspace(state, "sharing", "Sharing");
  add_workspace(state, "plain", "Plain");
  add_workspace(state, "odd", "Odd");
  sql(state, "UPDATE workspaces SET auto_share_subs = 1 WHERE id = 'sharing'");
  // A stored 2 is used to show that the flag is on for exactly 1, not for any non-zero number.
  sql(state, "UPDATE workspaces SET auto_share_subs = 2 WHERE id = 'odd'");

  std::vector<std::pair<std::string, std::string>> copies;
  WorkspaceServices services;
  // The callback records the pair before it fails, so the list shows that it was called even
  // though its error goes no further.
  services.copy_workspace_categories = [&](Db&, const std::string& parent, const std::string& id) -> Result<void> {
    copies.emplace_back(parent, id);
    return fail("category copy broke");  // ignored
  };

  // "gone" has no row at all. The creation still succeeds and keeps that parent id; it merely
  // reports no sharing.
  const std::pair<const char*, bool> cases[] = {{"sharing", true}, {"plain", false}, {"odd", false}, {"gone", false}};
  for (const auto& [parent, shares] : cases) {
    CreateWorkspaceInput in;
    in.parent_id = parent;
    auto created = create_workspace(state, in, &services);
    ASSERT_TRUE(created) << parent;
    EXPECT_EQ(created->share_with_parent_team, shares) << parent;
    EXPECT_EQ(created->workspace.parent_id, parent);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.back(), std::make_pair(std::string(parent), created->workspace.id));
  }
  EXPECT_EQ(copies.size(), 4u);
  // No time tracking: the creation still succeeds.
  CreateWorkspaceInput in;
  in.parent_id = "plain";
  EXPECT_TRUE(create_workspace(state, in, nullptr));

  poison(state);
  // "sharing" has its flag set, so the negative answer comes from the lock and not from the row.
  // Creation, by contrast, passes the lock's error on.
  EXPECT_FALSE(parent_auto_shares(state, "sharing"));
  EXPECT_EQ(create_workspace(state, {}, nullptr).error().message, "poisoned lock: another task failed inside");
}

TEST_F(WorkspaceRecordsTest, UpdateAndRenameTrimAndRefuseBlankNames) {
  add_workspace(state, "w", "Old");
  // With no logo given, one is derived from the company address, and a missing search engine
  // settles to "default". Name and homepage are trimmed before they are stored.
  WorkspaceProps props{.id = "w",
                       .name = "  New  ",
                       .colour = "#123456",
                       .logo = std::nullopt,
                       .homepage_url = "  https://home.example/  ",
                       .company_url = "co.example",
                       .search_engine = std::nullopt};
  ASSERT_TRUE(update_workspace_props(state, props));
  auto w = get_workspace(state, "w").value();
  EXPECT_EQ(w.name, "New");
  EXPECT_EQ(w.colour, "#123456");
  EXPECT_EQ(w.homepage_url, "https://home.example/");
  EXPECT_EQ(w.company_url, "co.example");
  EXPECT_EQ(w.logo, "https://www.google.com/s2/favicons?domain=co.example&sz=64");
  EXPECT_EQ(w.search_engine, "default");

  // Blank values differ by field: the homepage returns to the default, while the company address
  // is cleared. The given logo is stored instead of one derived from an address.
  props.homepage_url = " ";
  props.logo = "https://logo.example/l.png";
  props.company_url = " ";
  props.search_engine = "bing";
  ASSERT_TRUE(update_workspace_props(state, props));
  w = get_workspace(state, "w").value();
  EXPECT_EQ(w.homepage_url, "https://www.google.com/");
  EXPECT_EQ(w.logo, "https://logo.example/l.png");
  EXPECT_FALSE(w.company_url);
  EXPECT_EQ(w.search_engine, "bing");

  ASSERT_TRUE(rename_workspace(state, "w", "\xc2\xa0Renamed "));
  EXPECT_EQ(get_workspace(state, "w")->name, "Renamed");

  // The refusals must leave the row alone, which is why the name is read again after both calls.
  props.name = " \t ";
  EXPECT_EQ(update_workspace_props(state, props).error().message, "Name is required");
  EXPECT_EQ(rename_workspace(state, "w", "").error().message, "Name is required");
  EXPECT_EQ(get_workspace(state, "w")->name, "Renamed");
  // Unknown ids change nothing and are no failure.
  EXPECT_TRUE(rename_workspace(state, "nobody", "X"));
}

TEST_F(WorkspaceRecordsTest, ArchiveAndRestoreFamilies) {
  add_workspace(state, "top", "Top");
  add_workspace(state, "a", "A", "top");
  add_workspace(state, "b", "B", "top");
  add_workspace(state, "early", "Early", "top", "2000-01-01 10:00:00");
  ASSERT_TRUE(archive_workspace(state, "top"));
  const auto stamp = text_of(state, "SELECT archived_at FROM workspaces WHERE id = 'top'");
  ASSERT_TRUE(stamp);
  // The three rows are the parent and its two live sub-workspaces, all given one common stamp.
  // "early" was archived before and must keep its own time, since restoring relies on comparing
  // these stamps.
  EXPECT_EQ(count_of(state, "SELECT COUNT(*) FROM workspaces WHERE archived_at = ?1", *stamp), 3);
  EXPECT_EQ(text_of(state, "SELECT archived_at FROM workspaces WHERE id = 'early'"), "2000-01-01 10:00:00");

  ASSERT_TRUE(unarchive_workspace(state, "top"));
  // "early" stays archived because its stamp from 2000 is nowhere near the parent's, so it counts
  // as archived on its own.
  EXPECT_EQ(count_of(state, "SELECT COUNT(*) FROM workspaces WHERE archived_at IS NULL"), 3);
  EXPECT_TRUE(text_of(state, "SELECT archived_at FROM workspaces WHERE id = 'early'"));

  // Restoring a sub-workspace leaves its archived parent archived; restoring a live one is
  // no failure.
  ASSERT_TRUE(archive_workspace(state, "top"));
  ASSERT_TRUE(unarchive_workspace(state, "a"));
  EXPECT_FALSE(text_of(state, "SELECT archived_at FROM workspaces WHERE id = 'a'"));
  EXPECT_TRUE(text_of(state, "SELECT archived_at FROM workspaces WHERE id = 'top'"));
  EXPECT_TRUE(unarchive_workspace(state, "a"));
}

TEST_F(WorkspaceRecordsTest, RestoreTakesSubWorkspacesArchivedWithinFiveSeconds) {
  add_workspace(state, "top", "Top", std::nullopt, "2024-05-01 12:00:00");
  // The distance counts in both directions and must be below five seconds: 12:00:04 and 11:59:56
  // are 4 seconds away and come back, 12:00:05 is exactly 5 away and stays archived.
  const std::pair<const char*, bool> subs[] = {
      {"2024-05-01 12:00:00", true},  {"2024-05-01 12:00:04", true},  {"2024-05-01 11:59:56", true},
      {"2024-05-01 12:00:05", false}, {"2024-05-01 12:00:06", false}, {"2024-05-01 11:59:54", false},
  };
  // The counter makes the ids s0 to s5. Both loops walk the list in the same order, so restarting
  // at zero matches the stamps with their rows again.
  int n = 0;
  for (const auto& [stamp, restored] : subs) add_workspace(state, "s" + std::to_string(n++), "S", "top", stamp);
  ASSERT_TRUE(unarchive_workspace(state, "top"));
  n = 0;
  for (const auto& [stamp, restored] : subs) {
    EXPECT_EQ(!text_of(state, "SELECT archived_at FROM workspaces WHERE id = ?1", "s" + std::to_string(n++)),
              restored)
        << stamp;
  }
}

TEST_F(WorkspaceRecordsTest, ListOrderReadErrorsAndPendingWorkspaces) {
  add_workspace(state, "1", "Banana");
  add_workspace(state, "2", "apple");
  add_workspace(state, "3", "zebra");
  add_workspace(state, "4", "Cherry", std::nullopt, "2024-01-01 00:00:00");
  sql(state, "UPDATE workspaces SET priority = 1 WHERE id = '3'");
  auto all = list_workspaces(state).value();
  std::vector<std::string> names;
  for (const auto& w : all) names.push_back(w.name);
  // Priority goes first, which lifts "zebra" to the top; the rest follow by name without regard to
  // case, or "Banana" would precede "apple". The archived "Cherry" is listed as well.
  EXPECT_EQ(names, (std::vector<std::string>{"zebra", "apple", "Banana", "Cherry"}));
  EXPECT_TRUE(all[0].priority);

  EXPECT_EQ(get_workspace(state, "nope").error().message, "Query returned no rows");
  // SQLite keeps a blob as a blob even in a TEXT column, so reading the name as text fails. One
  // such row makes the whole list fail instead of being skipped.
  sql(state, "UPDATE workspaces SET name = x'41' WHERE id = '1'");
  EXPECT_EQ(get_workspace(state, "1").error().message, "Invalid column type Blob at index: 1, name: name");
  EXPECT_EQ(list_workspaces(state).error().message, "Invalid column type Blob at index: 1, name: name");

  sql(state,
      "INSERT INTO pending_workspaces (id, name, colour, owner_name) VALUES"
      " ('2', 'Already here', NULL, NULL), ('p1', 'beta', '#111111', 'Ann'), ('p2', 'Alpha', NULL, NULL)");
  // The entry with id 2 is left out because a workspace with that id exists already. The other two
  // come back in name order, not in the order they were inserted.
  auto pending = list_pending_workspaces(state).value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(Json(pending[0]), (Json{{"id", "p2"}, {"name", "Alpha"}, {"colour", nullptr}, {"ownerName", nullptr}}));
  EXPECT_EQ(pending[1].owner_name, "Ann");
}

// ---- Permanent deletion -----------------------------------------------------------------

class DeleteWorkspaceTest : public WorkspaceRecordsTest {
 protected:
  void SetUp() override {
    // The journal, the external-calendar tables and a row-holding table of their own, as
    // those subsystems will make them.
    sql(state,
        "CREATE TABLE sync_outbox (collection TEXT, id TEXT, workspace_id TEXT);"
        "CREATE TABLE extcal_ctl (id INTEGER PRIMARY KEY, applying INTEGER NOT NULL);"
        "INSERT INTO extcal_ctl VALUES (1, 0);"
        "CREATE TABLE extcal_tombstones (workspace_id TEXT, event TEXT);"
        "CREATE TABLE extcal_writeback (workspace_id TEXT, job TEXT);"
        "CREATE TABLE \"odd \"\"name\" (workspace_id TEXT);");
    // The family to delete is a_b with s1 and s2; "deep" hangs one level lower. The id "axb"
    // differs from "a_b" just where LIKE would treat the underscore as a wildcard, and "a_b2"
    // begins with the whole id.
    add_workspace(state, "a_b", "Top");
    add_workspace(state, "s1", "Sub 1", "a_b");
    add_workspace(state, "s2", "Sub 2", "a_b");
    add_workspace(state, "deep", "Sub of sub", "s1");
    add_workspace(state, "axb", "Neighbour");
    add_workspace(state, "a_b2", "Longer id");
    // Every id gets the same set of rows, so one expected total fits them all. The table with a
    // space and a quote in its name can only be reached by a statement that quotes identifiers
    // properly.
    for (const char* ws : {"a_b", "s1", "s2", "deep", "axb", "a_b2"}) {
      auto l = state.lock("test").value();
      ASSERT_TRUE(l->execute("INSERT INTO stickies (id, workspace_id, name, url) VALUES (?1, ?1, 'n', 'u')", ws));
      ASSERT_TRUE(l->execute("INSERT INTO workspace_user_prefs VALUES ('local', ?1, 'cat')", ws));
      ASSERT_TRUE(l->execute("INSERT INTO sync_outbox VALUES ('stickies', ?1, ?1)", ws));
      ASSERT_TRUE(l->execute("INSERT INTO extcal_tombstones VALUES (?1, 'e')", ws));
      ASSERT_TRUE(l->execute("INSERT INTO \"odd \"\"name\" VALUES (?1)", ws));
      ASSERT_TRUE(l->execute("INSERT INTO archived_team_roster (workspace_id, roster_json) VALUES (?1, '[]')", ws));
      ASSERT_TRUE(l->execute("INSERT INTO app_settings VALUES ('extcal.' || ?1 || '.token', 't')", ws));
    }
    // The id is recorded before the failure is decided, so the list includes the one that failed.
    // The callback uses members of this fixture, which also owns the services holding it.
    services.forget_roamed_link = [this](Db&, const std::string& id) -> Result<void> {
      forgotten.push_back(id);
      if (id == fail_forgetting) return fail("roaming secrets broke");
      return {};
    };
  }
  // Adds up seven tables in which SetUp puts one row per workspace: 7 means untouched and 0 means
  // gone, and anything between shows a partial deletion. The journal is left out on purpose,
  // because its rows outlive the workspace.
  std::int64_t rows_of(const std::string& ws) {
    return count_of(state,
                    "SELECT (SELECT COUNT(*) FROM workspaces WHERE id = ?1) + (SELECT COUNT(*) FROM stickies WHERE "
                    "workspace_id = ?1) + (SELECT COUNT(*) FROM workspace_user_prefs WHERE workspace_id = ?1) + "
                    "(SELECT COUNT(*) FROM extcal_tombstones WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM "
                    "\"odd \"\"name\" WHERE workspace_id = ?1) + (SELECT COUNT(*) FROM archived_team_roster WHERE "
                    "workspace_id = ?1) + (SELECT COUNT(*) FROM app_settings WHERE key = 'extcal.' || ?1 || '.token')",
                    ws);
  }
  WorkspaceServices services;
  // Ids passed to the callback, in call order.
  std::vector<std::string> forgotten;
  // The id for which the callback reports an error; tests set it before they start a deletion.
  std::string fail_forgetting;
};

TEST_F(DeleteWorkspaceTest, RemovesTheWorkspaceAndItsDirectSubsEverywhereAndNothingElse) {
  ASSERT_TRUE(delete_workspace_data(state, "a_b", &services));
  for (const char* gone : {"a_b", "s1", "s2"}) EXPECT_EQ(rows_of(gone), 0) << gone;
  // The sub-sub-workspace keeps everything, its parent id included; ids that an unescaped
  // "a_b" pattern would match keep their settings.
  for (const char* kept : {"deep", "axb", "a_b2"}) EXPECT_EQ(rows_of(kept), 7) << kept;
  EXPECT_EQ(text_of(state, "SELECT parent_id FROM workspaces WHERE id = 'deep'"), "s1");
  // Six rows went in, one per workspace, and six remain: the journal keeps its entries for the
  // deleted workspaces too.
  EXPECT_EQ(count_of(state, "SELECT COUNT(*) FROM sync_outbox"), 6);
  EXPECT_EQ(count_of(state, "SELECT applying FROM extcal_ctl"), 0);
  // The lower bound covers the three family members without fixing the exact number of calls; what
  // is fixed is that the parent comes first.
  ASSERT_GE(forgotten.size(), 3u);
  EXPECT_EQ(forgotten.front(), "a_b");

  // An id with no row is no failure.
  EXPECT_TRUE(delete_workspace_data(state, "nobody", &services));
}

TEST_F(DeleteWorkspaceTest, AFailureHalfWayUndoesTheWholeFamily) {
  // The parent is handled first, so by the time s2 fails there is work to undo. All three must be
  // back at 7 rows, not just the one that failed.
  fail_forgetting = "s2";
  auto r = delete_workspace_data(state, "a_b", &services);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "roaming secrets broke");
  for (const char* kept : {"a_b", "s1", "s2"}) EXPECT_EQ(rows_of(kept), 7) << kept;
  EXPECT_EQ(count_of(state, "SELECT applying FROM extcal_ctl"), 0);

  // A failing delete statement is undone the same way, and the connection stays usable.
  sql(state,
      "CREATE TRIGGER no_sub_delete BEFORE DELETE ON stickies WHEN old.workspace_id = 's1' "
      "BEGIN SELECT RAISE(ABORT, 'sticky is held'); END;");
  // Cleared so that the trigger is the one thing left to stop the deletion. RAISE(ABORT) undoes
  // its own statement but leaves the transaction open, so the rollback of everything before it is
  // up to the deletion.
  fail_forgetting.clear();
  EXPECT_EQ(delete_workspace_data(state, "a_b", &services).error().message, "sticky is held");
  EXPECT_EQ(rows_of("a_b"), 7);
  sql(state, "DROP TRIGGER no_sub_delete");
  // The services are optional here: without them the rows are still removed.
  EXPECT_TRUE(delete_workspace_data(state, "a_b", nullptr));
  EXPECT_EQ(rows_of("a_b"), 0);
}

TEST_F(DeleteWorkspaceTest, ADeletionThatCannotBeUndonePoisonsTheLock) {
  // RAISE(ROLLBACK) ends the transaction itself, so the deletion fails and its own
  // ROLLBACK then fails too: nobody can tell what the connection holds.
  sql(state,
      "CREATE TEMP TRIGGER lose_the_transaction BEFORE DELETE ON stickies "
      "BEGIN SELECT RAISE(ROLLBACK, 'gone mid-way'); END;");
  // The error returned is the one that stopped the deletion, not the later failure of the
  // rollback.
  EXPECT_EQ(delete_workspace_data(state, "a_b", &services).error().message, "gone mid-way");
  // After this the state refuses all further use, so nothing can read or write through a
  // connection whose contents are uncertain.
  EXPECT_EQ(state.lock("later").error().message, "poisoned lock: another task failed inside");
  EXPECT_EQ(delete_workspace_data(state, "a_b", &services).error().message,
            "poisoned lock: another task failed inside");
}

// ---- Sharing flags and default category -------------------------------------------------

TEST_F(WorkspaceRecordsTest, AutoShareFlag) {
  add_workspace(state, "w", "W");
  EXPECT_EQ(read_auto_share_subs(state, "w"), false);
  ASSERT_TRUE(write_auto_share_subs(state, "w", true));
  EXPECT_EQ(read_auto_share_subs(state, "w"), true);
  EXPECT_EQ(count_of(state, "SELECT auto_share_subs FROM workspaces WHERE id = 'w'"), 1);
  // As with the parent's flag at creation, a stored value other than 1 reads as off.
  sql(state, "UPDATE workspaces SET auto_share_subs = 2");
  EXPECT_EQ(read_auto_share_subs(state, "w"), false);
  // Reading an unknown id is an error because there is no value to return; writing to one changes
  // no row and succeeds.
  EXPECT_EQ(read_auto_share_subs(state, "missing").error().message, "Query returned no rows");
  EXPECT_TRUE(write_auto_share_subs(state, "missing", true));
}

TEST_F(WorkspaceRecordsTest, PasswordSharingFailsClosed) {
  add_workspace(state, "w", "W");
  EXPECT_EQ(read_password_sharing(state, "w"), "all");  // the column's default
  // The first item is an SQL literal pasted into the UPDATE, hence the inner quotes. Nothing but
  // the exact text 'all' opens sharing; a different case, a trailing space, an empty text or a
  // number gives the stricter "approve".
  const std::pair<std::string, std::string> stored[] = {
      {"'all'", "all"},   {"'approve'", "approve"}, {"'Approve'", "approve"}, {"'all '", "approve"},
      {"'ALL'", "approve"}, {"''", "approve"},      {"1", "approve"},
  };
  for (const auto& [value, mode] : stored) {
    sql(state, "UPDATE workspaces SET password_sharing = " + value);
    EXPECT_EQ(read_password_sharing(state, "w"), mode) << value;
  }
  EXPECT_EQ(read_password_sharing(state, "missing"), "approve");
  // This database has no workspaces table, so the query itself fails, and the answer is still
  // "approve".
  auto bare = Db::open_memory().value();
  EXPECT_EQ(password_sharing_mode(bare, "w"), "approve");

  for (const char* refused : {"ALL", "", "approve ", "none"}) {
    EXPECT_EQ(set_workspace_password_sharing(state, "w", refused).error().message, "Unknown password sharing mode.");
  }
  ASSERT_TRUE(set_workspace_password_sharing(state, "w", "approve"));
  EXPECT_EQ(read_password_sharing(state, "w"), "approve");
  ASSERT_TRUE(set_workspace_password_sharing(state, "w", "all"));
  EXPECT_EQ(read_password_sharing(state, "w"), "all");
  EXPECT_TRUE(set_workspace_password_sharing(state, "missing", "all"));

  poison(state);
  // A lock that cannot be taken is reported as an error and not turned into "approve".
  EXPECT_EQ(read_password_sharing(state, "w").error().message, "poisoned lock: another task failed inside");
  // The mode is checked before the lock is taken.
  EXPECT_EQ(set_workspace_password_sharing(state, "w", "x").error().message, "Unknown password sharing mode.");
}

TEST_F(WorkspaceRecordsTest, DefaultCategoryPrefersTheAccountCopy) {
  // The account's value is asked first, and an empty one there means "cleared" and stops the
  // search: with "" and "cat-l" the result is nothing, not "cat-l". Without an account value the
  // local one is returned as stored, even when it is empty.
  struct Case {
    const char* name;
    std::optional<std::string> pref;
    std::optional<std::string> local;
    std::optional<std::string> result;
  } cases[] = {
      {"pref wins", "cat-p", "cat-l", "cat-p"},
      {"empty pref clears", "", "cat-l", std::nullopt},
      {"no pref falls back", std::nullopt, "cat-l", "cat-l"},
      {"empty local kept", std::nullopt, "", ""},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one workspace id, so rows left from the case before would decide the next
    // one.
    sql(state, "DELETE FROM account_prefs; DELETE FROM workspace_user_prefs;");
    {
      // The inner block ends the lock's life before get_default_category asks for it.
      auto l = state.lock("test").value();
      if (c.pref) {
        ASSERT_TRUE(l->execute("INSERT INTO account_prefs (key, value) VALUES ('default_task.w', ?1)", *c.pref));
      }
      // This row is inserted in every case, with NULL when no local value is given, so "nothing"
      // covers a NULL and not a missing row.
      ASSERT_TRUE(l->execute("INSERT INTO workspace_user_prefs VALUES ('local', 'w', ?1)", c.local));
    }
    EXPECT_EQ(get_default_category(state, "w").value(), c.result) << c.name;
  }

  // A clock set by hand lets the stored updated_at be compared exactly.
  ManualClock clock(1'700'000'123'456);
  ASSERT_TRUE(set_default_category(state, "w2", std::string("cat-9"), clock));
  EXPECT_EQ(get_default_category(state, "w2").value(), "cat-9");
  EXPECT_EQ(count_of(state, "SELECT updated_at FROM account_prefs WHERE key = 'default_task.w2'"), 1'700'000'123'456);
  // Clearing writes an empty text to the account copy instead of deleting the row. That row is
  // what keeps an older local value from showing through again; the local copy becomes NULL.
  ASSERT_TRUE(set_default_category(state, "w2", std::nullopt, clock));
  EXPECT_EQ(get_default_category(state, "w2").value(), std::nullopt);
  EXPECT_EQ(text_of(state, "SELECT value FROM account_prefs WHERE key = 'default_task.w2'"), "");
  EXPECT_EQ(count_of(state, "SELECT COUNT(*) FROM workspace_user_prefs WHERE workspace_id = 'w2' AND "
                            "default_category_id IS NULL"),
            1);
}

TEST_F(WorkspaceRecordsTest, CopyingDefaultCategoriesNeverOverwrites) {
  sql(state,
      "INSERT INTO workspace_user_prefs VALUES ('local', 'a', 'cat-a'), ('local', 'b', 'cat-b'),"
      " ('local', 'c', NULL), ('local', 'd', ''), ('other', 'e', 'cat-e');"
      "INSERT INTO account_prefs (key, value, updated_at) VALUES ('default_task.b', 'kept', 7);");
  ManualClock clock(1'700'000'000'999);
  // The copy function takes the database itself, so the lock is held to the end of the test and
  // the queries go through it directly instead of through the helpers.
  auto l = state.lock("test").value();
  // One of five rows qualifies: b already has an account value, c is NULL, d is empty and e
  // belongs to another user than 'local'. The second call finds a's value in place and copies
  // nothing.
  EXPECT_EQ(copy_default_categories_to_prefs(*l, clock), 1);
  EXPECT_EQ(copy_default_categories_to_prefs(*l, clock), 0);
  EXPECT_EQ(l->query_value<std::string>("SELECT value FROM account_prefs WHERE key = 'default_task.b'").value(), "kept");
  EXPECT_EQ(l->query_value<std::int64_t>("SELECT updated_at FROM account_prefs WHERE key = 'default_task.a'").value(),
            1'700'000'000'999);
  ASSERT_TRUE(l->exec("DROP TABLE workspace_user_prefs"));
  // A missing source table counts as nothing to copy and raises no error.
  EXPECT_EQ(copy_default_categories_to_prefs(*l, clock), 0);
}

// ---- Archived roster --------------------------------------------------------------------

TEST_F(WorkspaceRecordsTest, ArchivedRosterIsStoredUnchangedOnePerWorkspace) {
  EXPECT_EQ(get_archived_roster(state, "w").value(), std::nullopt);
  ASSERT_TRUE(set_archived_roster(state, "w", R"([{"email":"a@x"}])"));
  // The stamp is moved far back because two writes within the same second could carry equal
  // stamps, and the refresh by the second write would then not show.
  sql(state, "UPDATE archived_team_roster SET archived_at = '2000-01-01 00:00:00'");
  // The roster is kept as plain text and never parsed, so even this comes back unchanged. The
  // second write replaces the first, which leaves one row.
  ASSERT_TRUE(set_archived_roster(state, "w", "not json"));
  EXPECT_EQ(get_archived_roster(state, "w").value(), "not json");
  EXPECT_EQ(count_of(state, "SELECT COUNT(*) FROM archived_team_roster"), 1);
  EXPECT_NE(text_of(state, "SELECT archived_at FROM archived_team_roster"), "2000-01-01 00:00:00");
  ASSERT_TRUE(clear_archived_roster(state, "w"));
  EXPECT_EQ(get_archived_roster(state, "w").value(), std::nullopt);
  EXPECT_TRUE(clear_archived_roster(state, "w"));
}

// ---- Repair marker ----------------------------------------------------------------------

TEST(RepairSentinelTest, WritesOnlyIntoAnExistingProfileFolderOfASafeId) {
  TempDir dir;
  LogCapture log;
  const fs::path folder = dir.path / "workspaces" / "ws-1";

  // With no profile folder the call reports false and must not create the folders itself.
  EXPECT_FALSE(write_repair_sentinel(dir.path, "ws-1"));
  EXPECT_FALSE(fs::exists(dir.path / "workspaces"));

  fs::create_directories(folder);
  EXPECT_TRUE(write_repair_sentinel(dir.path, "ws-1"));
  // A repeated write succeeds and replaces the content: the file read below holds "1", not "11".
  EXPECT_TRUE(write_repair_sentinel(dir.path, "ws-1"));
  std::ifstream in(folder / "repair.pending", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
  EXPECT_EQ(log.count("sentinel ws=ws-1: repair.pending written"), 2);

  // This folder really exists at the place "../outside" leads to, so the refusal must come from
  // the id and not from a missing folder.
  fs::create_directories(dir.path / "outside");
  for (const char* unsafe : {"../outside", "..", "a/b", ""}) {
    EXPECT_FALSE(write_repair_sentinel(dir.path, unsafe)) << unsafe;
  }
  EXPECT_FALSE(fs::exists(dir.path / "outside" / "repair.pending"));
  // The total is still the two from the accepted writes, so a refused id does not log a marker as
  // written.
  EXPECT_EQ(log.count("repair.pending written"), 2);
}

}  // namespace
}  // namespace zv::store
