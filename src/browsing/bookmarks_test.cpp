/*
 * Drives the bookmark commands end to end through the fixture and compares answers, stored rows
 * and announced events with what is expected. Folders are made by command, which announces a
 * change, while bookmark rows are mostly written by plain SQL, which announces nothing; the event
 * counts below rest on that difference. Two workspaces, kW and kW2, share one database, so a row
 * of the second serves to show that an edit aimed at the first leaves it alone. Faults in the
 * middle of an operation are produced by temporary triggers.
 */
#include "browsing/bookmarks.h"

#include "browsing/test_support.h"

namespace zv::browsing {
namespace {

using testing::kW;
using testing::kW2;

// Helpers shared by the tests. Commands go through `ok`, `err` or `call`, so argument reading and
// events are exercised along with the storage functions.
class BookmarksTest : public testing::BrowsingFixture {
 protected:
  // Goes through the real command, so the parent must exist in `ws`, the position is the next free
  // one, and one event goes out under the name of `ws`.
  std::string folder(const std::string& parent, const std::string& title, const std::string& ws = kW) {
    return ok("create_bookmark_folder", {{"workspaceId", ws}, {"parentId", parent}, {"title", title}})["id"];
  }
  // Writes the row directly, which allows gaps in positions, clashes between workspaces and
  // parents the command would refuse. The title equals the id, which later checks rely on: 'x1'
  // still titled "x1" means nobody renamed it.
  void bookmark(const std::string& id, const std::string& parent, std::int64_t position,
                const std::string& url = "https://a.test/", const std::string& ws = kW) {
    sql("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) VALUES ('" +
        id + "', 'local', '" + ws + "', '" + url + "', '" + id + "', " + std::to_string(position) + ", 0, '" + parent +
        "')");
  }
  // "id@position" of the parent's children, folders and bookmarks together, in order.
  std::string children(const std::string& parent) {
    // Reads kW whatever workspace the parent belongs to, so a kW2 row under "bar" doesn't show up
    // in the result.
    auto tree = ok("list_bookmark_tree", {{"workspaceId", kW}});
    std::vector<std::pair<std::int64_t, std::string>> kids;
    for (const auto& n : tree)
      if (n["parentId"] == parent) kids.emplace_back(n["position"].get<std::int64_t>(), n["id"].get<std::string>());
    // Sorted by position alone; stable, so two children at the same position stay in the order in
    // which the tree listed them.
    std::stable_sort(kids.begin(), kids.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [p, id] : kids) out += (out.empty() ? "" : " ") + id + "@" + std::to_string(p);
    return out;
  }
  // Counts kW's events alone. Work done in kW2 is announced under another name and doesn't disturb
  // the number.
  std::size_t changed() { return events("bookmarks-changed-" + kW); }
};

TEST_F(BookmarksTest, TheSchemaRunsTwiceAndRepairsAnOlderTable) {
  auto db = store::Db::open_memory().value();
  ASSERT_TRUE(db.exec("CREATE TABLE bookmarks (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, "
                      "url TEXT NOT NULL, title TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, created_at "
                      "INTEGER NOT NULL); INSERT INTO bookmarks VALUES ('b', 'local', 'w', 'https://a/', 'A', 3, 1)"));
  // The first run has to add the missing column and fill it for row 'b'; the second meets a table
  // that already has it and must still succeed.
  ASSERT_TRUE(ensure_bookmarks_schema(db));
  ASSERT_TRUE(ensure_bookmarks_schema(db));
  EXPECT_EQ(db.query_value<std::string>("SELECT parent_id FROM bookmarks").value().value(), "bar");
  // A column added by ALTER TABLE gets the highest cid, so reading the last one shows that
  // `parent_id` was appended to the old table.
  EXPECT_EQ(db.query_value<std::string>("SELECT name FROM pragma_table_info('bookmarks') ORDER BY cid DESC LIMIT 1")
                .value()
                .value(),
            "parent_id");
  // Two indexes and the folder table make 3. A missing one would lower the count.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_bookmarks_scope', "
                                         "'idx_bookmark_folders_scope', 'bookmark_folders')")
                .value()
                .value(),
            3);
  // A failure other than the known column one fails the step.
  auto broken = store::Db::open_memory().value();
  // SQLite can neither add a column to a view nor index one, so a view under the table's name
  // makes the step fail for a reason other than a column that is already there.
  ASSERT_TRUE(broken.exec("CREATE VIEW bookmarks AS SELECT 1 AS id"));
  EXPECT_FALSE(ensure_bookmarks_schema(broken));
}

TEST_F(BookmarksTest, ListsPositionsAndRecords) {
  bookmark("b1", "bar", 0);
  bookmark("b2", "bar", 3);
  bookmark("o1", "other", 0);
  bookmark("x1", "bar", 0, "https://a.test/", kW2);
  // 'n1' has no parent and is expected among the bar's children; 'u1' belongs to another user and
  // is expected nowhere.
  sql("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) VALUES "
      "('n1', 'local', '" + kW + "', 'https://n/', 'N', 1, 0, NULL), "
      "('u1', 'someone', '" + kW + "', 'https://u/', 'U', 1, 0, 'bar')");
  // The bar holds three bookmarks, yet the folder lands at 4: the number comes from the greatest
  // position, 3, plus one, and not from a count, which would collide with b2.
  const auto f = folder("bar", "F");  // after 0, 1 and 3: position 4
  auto bar = ok("list_bookmarks", {{"workspaceId", kW}});
  ASSERT_EQ(bar.size(), 3u);
  EXPECT_EQ(bar[0]["id"], "b1");
  EXPECT_EQ(bar[1]["id"], "n1");
  EXPECT_EQ(bar[2]["id"], "b2");
  auto tree = ok("list_bookmark_tree", {{"workspaceId", kW}});
  // One folder, three bookmarks on the bar and o1 under "other". The folder comes first in the
  // list although its position, 4, is the highest, so a reader has to sort by position as
  // `children` does.
  ASSERT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree[0].dump(), Json({{"id", f}, {"kind", "folder"}, {"parentId", "bar"}, {"title", "F"}, {"url", nullptr},
                                  {"position", 4}})
                                .dump());
  EXPECT_EQ(children("bar"), "b1@0 n1@1 b2@3 " + f + "@4");
  EXPECT_EQ(ok("list_bookmark_tree", {{"workspaceId", "nobody"}}), Json::array());
  auto db = state().lock("test").value();
  EXPECT_EQ(next_bookmark_position(*db, kW, "other"), 1);
  EXPECT_EQ(next_bookmark_position(*db, kW, "empty"), 0);
}

TEST_F(BookmarksTest, TheStarTogglesEveryRowOfTheAddress) {
  for (const char* url : {"ftp://a.test/", "about:blank", "HTTPS://A.TEST/", "http:/"}) {
    EXPECT_EQ(ok("toggle_bookmark", {{"workspaceId", kW}, {"url", url}, {"title", "x"}}), false) << url;
  }
  EXPECT_EQ(changed(), 0u);
  EXPECT_EQ(ok("toggle_bookmark", {{"workspaceId", kW}, {"url", "https://a.test/"}, {"title", " \t "}}), true);
  // A title of nothing but whitespace gives way to the address. A title with text is kept as
  // typed, which " B " shows further down.
  EXPECT_EQ(text("SELECT title FROM bookmarks"), "https://a.test/");
  EXPECT_EQ(ok("is_bookmarked", {{"workspaceId", kW}, {"url", "https://a.test/"}}), true);
  // Addresses are compared as text: without the final slash it is another address.
  EXPECT_EQ(ok("is_bookmarked", {{"workspaceId", kW}, {"url", "https://a.test"}}), false);
  EXPECT_EQ(ok("is_bookmarked", {{"workspaceId", kW2}, {"url", "https://a.test/"}}), false);
  const auto f = folder("other", "F");
  bookmark("in-folder", f, 0);
  // Two rows hold the address now, one on the bar and one inside F. A single toggle removes both,
  // wherever they are filed.
  EXPECT_EQ(ok("toggle_bookmark", {{"workspaceId", kW}, {"url", "https://a.test/"}, {"title", "A"}}), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 0);
  EXPECT_EQ(ok("toggle_bookmark", {{"workspaceId", kW}, {"url", "https://b.test/"}, {"title", " B "}}), true);
  // Position 0 because the previous toggle emptied the bar.
  EXPECT_EQ(text("SELECT title || '|' || parent_id || '|' || position FROM bookmarks"), " B |bar|0");
  EXPECT_EQ(changed(), 4u);  // folder, add, remove, add
}

TEST_F(BookmarksTest, EditsMatchTheWorkspaceAndAnnounceIt) {
  bookmark("b1", "bar", 0);
  bookmark("x1", "bar", 0, "https://x/", kW2);
  const auto f = folder("other", "F");
  // Announced under kW2's name, so it isn't part of the count of 7 below.
  const auto g = folder("other", "G", kW2);
  ok("rename_bookmark", {{"workspaceId", kW}, {"id", "b1"}, {"title", ""}});
  // The id exists, but in kW2. The edit matches no row and still succeeds, and the title checks
  // below show the row untouched.
  ok("rename_bookmark", {{"workspaceId", kW}, {"id", "x1"}, {"title", "stolen"}});
  ok("rename_folder", {{"workspaceId", kW}, {"id", f}, {"title", "Renamed"}});
  ok("rename_folder", {{"workspaceId", kW}, {"id", g}, {"title", "stolen"}});
  ok("delete_bookmark", {{"workspaceId", kW}, {"id", "x1"}});
  ok("delete_bookmark", {{"workspaceId", kW}, {"id", "missing"}});
  EXPECT_EQ(text("SELECT title FROM bookmarks WHERE id = 'b1'"), "");
  EXPECT_EQ(text("SELECT title FROM bookmarks WHERE id = 'x1'"), "x1");
  EXPECT_EQ(text("SELECT title FROM bookmark_folders WHERE id = '" + f + "'"), "Renamed");
  EXPECT_EQ(text("SELECT title FROM bookmark_folders WHERE id = '" + g + "'"), "G");
  EXPECT_EQ(changed(), 7u);  // the folder and six edits, even those that matched nothing
  EXPECT_TRUE(app.events("bookmarks-changed-" + kW).back().is_null());
}

TEST_F(BookmarksTest, FolderCreation) {
  EXPECT_EQ(ok("create_bookmark_folder", {{"workspaceId", kW}, {"parentId", "other"}, {"title", "  "}})["title"],
            "New folder");
  auto f = ok("create_bookmark_folder", {{"workspaceId", kW}, {"parentId", "other"}, {"title", " A "}});
  EXPECT_EQ(f["title"], " A ");
  EXPECT_EQ(f["position"], 1);
  const std::string g = folder(f["id"], "Inner");
  EXPECT_EQ(text("SELECT parent_id FROM bookmark_folders WHERE id = '" + g + "'"), f["id"].get<std::string>());
  // Taken before the loop. The kW2 folder made inside it announces itself under kW2's name, so
  // equality at the end means the refused creations sent nothing.
  const auto before = changed();
  for (const std::string& parent : {std::string("nowhere"), std::string("b1"), folder("other", "theirs", kW2)}) {
    EXPECT_EQ(err("create_bookmark_folder", {{"workspaceId", kW}, {"parentId", parent}, {"title", "x"}}),
              kParentNotFound);
  }
  EXPECT_EQ(changed(), before);
}

TEST_F(BookmarksTest, DeletingAFolderTakesItsWholeSubtreeOnlyOnce) {
  const auto f = folder("other", "F");
  const auto f1 = folder(f, "F1");
  const auto f2 = folder(f1, "F2");
  const auto keep = folder("other", "Keep");
  // F, F1 and F2 are nested, with bookmarks at the top and the bottom. 'theirs' names F as its
  // parent but lies in kW2, so it must outlive the deletion.
  bookmark("in-f", f, 0);
  bookmark("in-f2", f2, 0);
  bookmark("elsewhere", keep, 0);
  bookmark("theirs", f, 0, "https://a.test/", kW2);
  // A cycle written by sync: the walk still ends.
  sql("UPDATE bookmark_folders SET parent_id = '" + f2 + "' WHERE id = '" + f + "'");
  ok("delete_folder", {{"workspaceId", kW}, {"id", f}});
  // The one folder left is Keep. F now hangs under F2, which closes the ring F, F1, F2, and the
  // three go together.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark_folders WHERE workspace_id = '" + kW + "'"), 1);
  EXPECT_EQ(text("SELECT group_concat(id) FROM bookmarks ORDER BY id"), "elsewhere,theirs");
}

TEST_F(BookmarksTest, AFailureHalfWayChangesNothingAndSaysNothing) {
  const auto f = folder("other", "F");
  const auto f1 = folder(f, "F1");
  bookmark("a", f, 0);
  bookmark("b", f1, 0);
  bookmark("c", "bar", 0);
  bookmark("d", "bar", 1);
  // RAISE(ABORT) undoes just the statement it hits. Rows deleted or moved by earlier statements
  // come back only if the whole operation runs in one transaction, which is what these two
  // triggers test.
  sql("CREATE TEMP TRIGGER fail_late BEFORE DELETE ON bookmark_folders WHEN old.id = '" + f1 +
      "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  sql("CREATE TEMP TRIGGER fail_renumber BEFORE UPDATE OF position ON bookmarks WHEN new.id = 'd' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = changed();
  EXPECT_EQ(err("delete_folder", {{"workspaceId", kW}, {"id", f}}), "refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmark_folders"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 4);
  // Putting 'a' at index 0 would number the bar a@0 c@1 d@2; the trigger refuses at d, after the
  // move has begun.
  EXPECT_EQ(err("move_node", {{"workspaceId", kW}, {"id", "a"}, {"kind", "bookmark"}, {"parentId", "bar"},
                              {"index", 0}}),
            "refused");
  // The folder's id followed by the position, so one comparison shows both parent and position
  // unchanged.
  EXPECT_EQ(text("SELECT parent_id || position FROM bookmarks WHERE id = 'a'"), f + "0");
  EXPECT_EQ(children("bar"), "c@0 d@1");
  EXPECT_EQ(changed(), before);
}

TEST_F(BookmarksTest, MovesRenumberTheTargetAndRefuseCycles) {
  const auto f = folder("other", "F");  // other: F@0
  bookmark("x", f, 0);
  bookmark("y", f, 1);
  bookmark("b", "bar", 0);
  bookmark("c", "bar", 5);
  auto move = [&](const std::string& id, const std::string& kind, const std::string& parent, std::int64_t index) {
    return call("move_node",
                {{"workspaceId", kW}, {"id", id}, {"kind", kind}, {"parentId", parent}, {"index", index}});
  };
  ASSERT_TRUE(move("b", "bookmark", f, 1));
  EXPECT_EQ(children(f), "x@0 b@1 y@2");
  // The parent a node leaves is not renumbered: c keeps 5 and the gap stays.
  EXPECT_EQ(children("bar"), "c@5");
  ASSERT_TRUE(move("x", "bookmark", f, 99));
  // x is taken out before the index is clamped. That leaves b and y, so 99 becomes 2, the place
  // after the last; -3 becomes 0 in the next move.
  EXPECT_EQ(children(f), "b@0 y@1 x@2");
  ASSERT_TRUE(move("x", "bookmark", f, -3));
  EXPECT_EQ(children(f), "x@0 b@1 y@2");
  // An id of no row: the others are numbered around an empty place.
  ASSERT_TRUE(move("ghost", "bookmark", f, 1));
  EXPECT_EQ(children(f), "x@0 b@2 y@3");

  const auto g = folder(f, "G");
  const auto h = folder(g, "H");
  EXPECT_EQ(move(f, "folder", f, 0).error().message, kFolderIntoItself);
  // H is two levels below F, so the check has to climb beyond the direct parent to find the cycle.
  EXPECT_EQ(move(f, "folder", h, 0).error().message, kFolderIntoItself);
  EXPECT_EQ(move(f, "folder", "nowhere", 0).error().message, kParentNotFound);
  EXPECT_EQ(move("b", "bookmark", folder("other", "theirs", kW2), 0).error().message, kParentNotFound);
  ASSERT_TRUE(move(h, "folder", "bar", 0));
  // The bar's old gap closes when it becomes a target: c goes from 5 to 1.
  EXPECT_EQ(children("bar"), h + "@0 c@1");
  // Another workspace's row is not moved, though the target is renumbered.
  bookmark("theirs", "bar", 0, "https://a.test/", kW2);
  ASSERT_TRUE(move("theirs", "bookmark", f, 0));
  EXPECT_EQ(text("SELECT parent_id FROM bookmarks WHERE id = 'theirs'"), "bar");
  // The fraction is refused while the arguments are read, before the move itself starts.
  EXPECT_NE(err("move_node", {{"workspaceId", kW}, {"id", "x"}, {"kind", "bookmark"}, {"parentId", "bar"},
                              {"index", 1.5}})
                .find("expected an integer"),
            std::string::npos);
}

}  // namespace
}  // namespace zv::browsing
