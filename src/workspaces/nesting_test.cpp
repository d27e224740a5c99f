/*
 * Sends "nest_workspace" through a dispatcher on a temporary account database and checks what it
 * leaves behind: parent, search engine, pins, extension folders, log lines and change events. The
 * fixture seeds a family of workspaces in different states, and its helpers send the command's
 * JSON and read the results back with SQL or from disk. Each test gets a fresh fixture, but within
 * a test the steps build on one another: parents and event counts carry over, so reordering calls
 * changes what later lines should see.
 */
#include "workspaces/nesting.h"

#include <gtest/gtest.h>

#include <map>

#include "commands/dispatcher.h"
#include "workspaces/commands.h"
#include "workspaces/extension_ids.h"
#include "workspaces/profile.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"

namespace zv::workspaces {
namespace {

using namespace testing;

class NestingTest : public ::testing::Test {
 protected:
  // The data folder lies one level below the temporary folder, so a test can put files outside the
  // app's data and see whether a copy reaches them.
  NestingTest() : app_(dir_.path / "data"), dispatcher_(1, &app_) {
    state_ = &app_.states().emplace<store::DbState>(account_db());
    register_workspaces_module(dispatcher_, app_.states());
    // The rows differ in what the rules look at: "top" has the live sub "sub", "lone" has just the
    // archived "old-sub", and "dflt" is the default workspace by its account_prefs entry, stored
    // here as bare text.
    exec(*state_,
         "INSERT INTO workspaces (id, name, search_engine) VALUES ('parent', 'P', 'bing'), ('child', 'C', 'google'),"
         "('top', 'T', 'google'), ('other-top', 'O', 'ecosia'), ('lone', 'L', 'google'), ('dflt', 'D', 'google'),"
         "('../../outside', 'Crafted', 'google');"
         "INSERT INTO workspaces (id, name, parent_id) VALUES ('sub', 'S', 'top'), ('old-sub', 'OS', 'lone');"
         "UPDATE workspaces SET archived_at = datetime('now') WHERE id = 'old-sub';"
         "INSERT INTO workspaces (id, name, archived_at) VALUES ('archived-top', 'A', datetime('now'));"
         "INSERT INTO account_prefs (key, value, updated_at) VALUES ('org_workspace_id', 'dflt', 0)");
  }
  // The destructor's body runs before any member is destroyed, so the dispatcher stops while app_
  // and the states its commands use still exist.
  ~NestingTest() override { dispatcher_.shutdown(); }

  // The parent is Json rather than a string so that a test can send null, which takes the
  // workspace out of its parent.
  Result<Json> nest(const std::string& id, const Json& parent) {
    return dispatcher_.call("nest_workspace", {{"id", id}, {"parentId", parent}});
  }
  // A null parent_id comes back as nullopt, which the tests read as "top level".
  std::optional<std::string> parent_of(const std::string& id) {
    return query<std::string>(*state_, "SELECT parent_id FROM workspaces WHERE id = ?1", id);
  }
  std::optional<std::string> engine_of(const std::string& id) {
    return query<std::string>(*state_, "SELECT search_engine FROM workspaces WHERE id = ?1", id);
  }
  // Returns a set so that comparisons don't depend on row order. The database lock is held until
  // the function returns.
  std::set<std::string> pins_of(const std::string& id) {
    std::set<std::string> pins;
    auto db = state_->lock("test").value();
    auto stmt = db->prepare("SELECT extension_id FROM extension_pins WHERE workspace_id = ?1").value();
    EXPECT_TRUE(stmt.bind(1, id));
    while (stmt.step().value()) pins.insert(stmt.text(0));
    return pins;
  }
  // ASSERT_TRUE needs a void function; when it fails it leaves this helper alone, and the calling
  // test runs on with the failure recorded.
  void pin(const std::string& ws, const std::string& ext) {
    auto db = state_->lock("test").value();
    ASSERT_TRUE(db->execute("INSERT INTO extension_pins (workspace_id, extension_id) VALUES (?1, ?2)", ws, ext));
  }
  fs::path ext_dir(const std::string& id) { return workspace_extensions_dir(app_, id).value(); }
  // Counts from the start of the test, not since the last call, so expected numbers grow with each
  // accepted command.
  std::size_t changed_events() { return app_.events(kWorkspacesChangedEvent).size(); }

  TempDir dir_;
  TestApp app_;
  // Declared after app_ because it is built with that object's address and must be destroyed
  // before it.
  commands::Dispatcher dispatcher_;
  // Points into app_.states(), which owns the database state.
  store::DbState* state_;
};

TEST_F(NestingTest, RefusesWhatWouldBreakTheOneLevelRule) {
  struct Case {
    const char* id;
    const char* parent;
    const char* error;
  };
  // All of these workspaces start at the top level, so a null parent after each refusal shows that
  // nothing was written. "top" is refused because "sub" is live under it.
  const Case refused[] = {
      {"child", "child", kCannotContainItself},
      {"child", "sub", kParentIsSub},
      {"top", "parent", kHasOwnSubs},
      {"dflt", "parent", kDefaultStaysTopLevel},
      {"child", "no-such-workspace", "Query returned no rows"},
  };
  for (const auto& c : refused) {
    const auto r = nest(c.id, c.parent);
    ASSERT_FALSE(r) << c.id << " into " << c.parent;
    EXPECT_EQ(r.error().message, c.error) << c.id << " into " << c.parent;
    EXPECT_EQ(parent_of(c.id), std::nullopt);
  }
  // The default workspace may also be stored as a JSON string.
  exec(*state_, "UPDATE account_prefs SET value = '\"lone\"' WHERE key = 'org_workspace_id'");
  // The preference now names "lone" with JSON quotes around it. The refusal shows that they are
  // taken off before the ids are compared, and "dflt" may be nested from here on.
  EXPECT_EQ(nest("lone", "parent").error().message, kDefaultStaysTopLevel);
  EXPECT_EQ(nest("dflt", "parent"), Json(nullptr)) << "no longer the default";
  // Seven calls so far and one accepted: refusals send no event.
  EXPECT_EQ(changed_events(), 1u);

  // "child" was never nested here, so clearing an empty parent counts as success. value_or turns a
  // failure into "x", which can't equal null.
  EXPECT_EQ(nest("child", Json()).value_or(Json("x")), Json(nullptr)) << "un-nesting skips every check";
  // The poison outlasts this temporary lock and makes later locks fail, so it has to stay the last
  // database step of the test.
  state_->lock("test").value().poison();
  EXPECT_EQ(nest("child", "parent").error().message, "poisoned lock: another task failed inside");
}

TEST_F(NestingTest, ArchivedSubsDoNotCountAndArchivedParentsAreAccepted) {
  // Without the preference no workspace is the default, and nesting must still work.
  exec(*state_, "DELETE FROM account_prefs");
  EXPECT_TRUE(nest("lone", "parent"));
  EXPECT_EQ(parent_of("lone"), "parent");
  EXPECT_TRUE(nest("child", "archived-top"));
  EXPECT_EQ(parent_of("child"), "archived-top");
  // Moving an already nested workspace under another parent replaces the parent.
  EXPECT_TRUE(nest("child", "other-top"));
  EXPECT_EQ(parent_of("child"), "other-top");
  // The search engine follows the newest parent: "ecosia" belongs to "other-top".
  EXPECT_EQ(engine_of("child"), "ecosia");
  EXPECT_EQ(changed_events(), 3u);
}

TEST_F(NestingTest, NestingCopiesExtensionsAndPinsAndUnnestingKeepsThem) {
  // Has to exist before the command runs, since the log lines are counted further down.
  LogCapture log;
  const auto from = ext_dir("parent");
  const auto to = ext_dir("child");
  write_file(from / "store_keyed" / "manifest.json", R"({"name":"Keyed","key":"TWFu"})");
  write_file(from / "store_keyed" / "js" / "bg.js", "keyed code");
  write_file(from / "store_plain" / "manifest.json", R"({"name":"Plain"})");
  write_file(from / "store_unpinned" / "manifest.json", R"({"name":"Unpinned","key":"TWE="})");
  write_file(from / "store_existing" / "manifest.json", R"({"name":"Parent's"})");
  write_file(from / "_meta" / "store_plain.json", R"({"by":"folder"})");
  write_file(from / "_staging" / "x.crx", "package");
  write_file(from / "loose.txt", "not an extension");
  write_file(dir_.path / "elsewhere" / "manifest.json", "{}");
  // The link has a "store_" name and leads to a folder with a manifest, so being a link is all
  // that sets it apart from the folders that are copied.
  fs::create_symlink(dir_.path / "elsewhere", from / "store_link");
  write_file(to / "store_existing" / "manifest.json", R"({"name":"Child's own"})");

  // Worked out after the manifests are written, because a "key" in the manifest decides the id.
  // "store_keyed" therefore has the same id under both workspaces, while "store_plain" gets
  // another one in the child's folder.
  const auto keyed_id = extension_id_of(from / "store_keyed").value();
  const auto plain_id = extension_id_of(from / "store_plain").value();
  write_file(from / "_meta" / (keyed_id + ".json"), R"({"by":"id"})");
  pin("parent", keyed_id);
  pin("parent", plain_id);
  pin("parent", extension_id_of(from / "store_existing").value());

  ASSERT_EQ(nest("child", "parent"), Json(nullptr));
  EXPECT_EQ(parent_of("child"), "parent");
  EXPECT_EQ(engine_of("child"), "bing");
  EXPECT_EQ(changed_events(), 1u);

  EXPECT_EQ(read_file(to / "store_keyed" / "js" / "bg.js"), "keyed code");
  EXPECT_TRUE(fs::exists(to / "store_plain" / "manifest.json"));
  EXPECT_TRUE(fs::exists(to / "store_unpinned" / "manifest.json"));
  EXPECT_EQ(read_file(to / "store_existing" / "manifest.json"), R"({"name":"Child's own"})");
  for (const char* never : {"_staging", "loose.txt", "store_link"}) EXPECT_FALSE(fs::exists(to / never)) << never;
  // Records travel by extension id only.
  EXPECT_FALSE(fs::exists(to / "_meta" / "store_plain.json"));
  EXPECT_EQ(read_file(to / "_meta" / (keyed_id + ".json")), R"({"by":"id"})");

  // The parent's "store_existing" is another extension than the child's folder of that
  // name: it is copied beside it under a new name, and both stay.
  std::optional<fs::path> existing_copy;
  // The copy's new name isn't fixed by this test, so the folder is found by its manifest text.
  for (const auto& e : fs::directory_iterator(to))
    if (e.path().filename().string().starts_with("store_") && read_file(e.path() / "manifest.json") == R"({"name":"Parent's"})")
      existing_copy = e.path();
  ASSERT_TRUE(existing_copy);
  EXPECT_NE(existing_copy->filename(), "store_existing");

  const auto plain_copy_id = extension_id_of(to / "store_plain").value();
  EXPECT_NE(plain_copy_id, plain_id) << "a folder without a key is known by its path";
  // Pins follow the extension, not the old id: the keyed id stays, and the other two become the
  // ids of the copied folders. "store_unpinned" was copied as well but gains no pin.
  EXPECT_EQ(pins_of("child"), (std::set<std::string>{keyed_id, plain_copy_id, extension_id_of(*existing_copy).value()}));
  EXPECT_EQ(log.count("nest: pin inherited store_plain -> store_plain (" + plain_copy_id + ")"), 1);
  EXPECT_EQ(log.count("nest: pin inherited"), 3);

  // Nesting again copies nothing twice: the same extensions are already there.
  ASSERT_EQ(nest("child", "parent"), Json(nullptr));
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(to)) folders += e.path().filename().string().starts_with("store_");
  // The five are keyed, plain, unpinned, the child's own "store_existing" and the renamed copy of
  // the parent's. A second round of copying would raise the number.
  EXPECT_EQ(folders, 5u);

  // Un-nesting leaves the engine, the copies and the pins as they are.
  exec(*state_, "UPDATE workspaces SET search_engine = 'duckduckgo' WHERE id = 'parent'");
  // The parent's engine now differs from the child's, so an engine copied again at this point
  // would show up as "duckduckgo".
  ASSERT_EQ(nest("child", Json()), Json(nullptr));
  EXPECT_EQ(parent_of("child"), std::nullopt);
  EXPECT_EQ(engine_of("child"), "bing");
  EXPECT_EQ(pins_of("child").size(), 3u);
  EXPECT_TRUE(fs::exists(to / "store_keyed"));
  // Nesting, nesting again and un-nesting send one event each, even when no folder is copied.
  EXPECT_EQ(changed_events(), 3u);
}

TEST_F(NestingTest, ACraftedParentIdCopiesNothingFromOutside) {
  // Joined to data/workspaces, the id "../../outside" climbs two levels and ends at this folder,
  // so a plain path join would find "store_x" here.
  write_file(dir_.path / "outside" / "extensions" / "store_x" / "manifest.json", "{}");
  ASSERT_EQ(nest("child", "../../outside"), Json(nullptr)) << "the row is nested; its folders are not touched";
  EXPECT_EQ(parent_of("child"), "../../outside");
  EXPECT_FALSE(fs::exists(ext_dir("child") / "store_x"));
  // Without a parent folder at all there is nothing to copy and no failure either.
  EXPECT_EQ(nest("lone", "parent").value_or(Json("x")), Json(nullptr));
}

TEST_F(NestingTest, TeamRolesDecideBeforeAnythingIsWritten) {
  // The roles the membership cache knows; a workspace missing here is no known team.
  const std::map<std::string, std::string> roles = {
      {"parent", "owner"}, {"child", "member"}, {"lone", "admin"}, {"other-top", "owner"}, {"top", "reporting_only"}};
  // The map is captured by reference, so this seam can be called just while the test body runs.
  workspace_seams(app_.states()).team_role = [&roles](commands::AppHandle&, const std::string& id) {
    auto it = roles.find(id);
    return it == roles.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  struct Case {
    const char* id;
    std::optional<const char*> parent;  // none: taken out of its parent
    std::optional<const char*> error;
  };
  // The cases share one database and run in order. "dflt" into "lone" gets the ownership error
  // although it is also the default workspace, so roles are checked before that rule. The accepted
  // "other-top" stays under "parent" for the loop at the end.
  const Case cases[] = {
      {"child", "parent", kOnlyOwnerFilesAway},  // a member's team would move for everyone
      {"lone", "parent", kOnlyOwnerFilesAway},   // an admin's too
      {"other-top", "lone", kNestIntoOwnOnly},   // into a team the user does not own
      {"dflt", "lone", kNestIntoOwnOnly},        // no known team, into someone else's
      {"other-top", "parent", std::nullopt},     // owner into owned
      {"dflt", "parent", kDefaultStaysTopLevel},  // no known team: the other rules still hold
      {"sub", std::nullopt, std::nullopt},        // no known team: taken out freely
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " into " + (c.parent ? *c.parent : "(top level)"));
    // Kept for the refused cases, which must leave the parent exactly as it was.
    const auto before = parent_of(c.id);
    const auto r = nest(c.id, c.parent ? Json(*c.parent) : Json(nullptr));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
      EXPECT_EQ(parent_of(c.id), before);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(parent_of(c.id), c.parent ? std::optional<std::string>(*c.parent) : std::nullopt);
    }
  }
  // Taking a workspace out of its parent: the owner or an admin, nobody else.
  exec(*state_, "UPDATE workspaces SET parent_id = 'parent' WHERE id IN ('child', 'lone', 'top')");
  // "top" has a known role that is neither owner nor admin, so it is refused just like a plain
  // member. "other-top" was nested by the cases above and needs no UPDATE.
  for (const auto& [id, allowed] : std::vector<std::pair<std::string, bool>>{
           {"child", false}, {"top", false}, {"lone", true}, {"other-top", true}}) {
    SCOPED_TRACE(id);
    const auto r = nest(id, nullptr);
    EXPECT_EQ(r.has_value(), allowed);
    if (!allowed) {
      EXPECT_EQ(r.error().message, kUnnestOwnerOrAdmin);
      EXPECT_EQ(parent_of(id), "parent");
    }
  }
}

}  // namespace
}  // namespace zv::workspaces
