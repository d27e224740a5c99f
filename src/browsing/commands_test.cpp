// Pinned sites, downloads, suggestions and the panel openers through their commands.
#include <cstring>
#include <fstream>

#include <sys/stat.h>

#include "browsing/downloads.h"
#include "browsing/history.h"
#include "browsing/stickies.h"
#include "browsing/suggest.h"
#include "browsing/search_index.h"
#include "browsing/site_icons.h"
#include "browsing/test_support.h"
#include "core/secret_cut.h"
#include "core/uuid.h"
#include "store/transaction.h"
#include "webviews/tab_views.h"

namespace zv::browsing {
namespace {

using testing::kW;
using testing::kW2;

// Fixture whose database already holds the two workspaces, so pins can be added to and moved
// between them. The helpers go through the commands rather than SQL, so what a test reads back has
// passed the same checks and events as a real call.
class StickiesTest : public testing::BrowsingFixture {
 protected:
  void SetUp() override {
    BrowsingFixture::SetUp();
    // The rows must exist before any move: move_sticky refuses a target that has no row in
    // workspaces, as the last move of ReorderAndMove shows.
    sql("INSERT INTO workspaces (id, name) VALUES ('" + kW + "', 'One'), ('" + kW2 + "', 'Two')");
  }
  Json add(const std::string& name, const Json& icon = nullptr, const std::string& ws = kW) {
    Json args = {{"workspaceId", ws}, {"name", name}, {"url", "https://" + name + ".test/"}};
    // A null Json is not a discarded one, so the default argument sends an explicit "icon": null.
    // The key is left out just when the caller passes a discarded value.
    if (!icon.is_discarded()) args["icon"] = icon;
    return ok("add_sticky", args);
  }
  // Gives "name@position" in the order the command lists the pins, for example "b@1 c@2", so one
  // comparison checks both the sorting and the stored numbers, gaps included.
  std::string order(const std::string& ws = kW) {
    std::string out;
    for (const auto& s : ok("list_stickies", {{"workspaceId", ws}}))
      out += (out.empty() ? "" : " ") + s["name"].get<std::string>() + "@" + std::to_string(s["position"].get<int>());
    return out;
  }
};

TEST_F(StickiesTest, AddListUpdateDelete) {
  auto a = add("a");
  // Comparing the dumped text is stricter than comparing the values: 0 and 0.0 are equal as Json
  // but print differently.
  EXPECT_EQ(a.dump(), Json({{"id", a["id"]}, {"workspaceId", kW}, {"name", "a"}, {"url", "https://a.test/"},
                            {"icon", nullptr}, {"position", 0}})
                          .dump());
  auto b = add("b", "data:image/png;base64,AAAA");
  ok("delete_sticky", {{"id", a["id"]}});
  auto c = add("c");
  // With "a" (position 0) deleted, "b" still holds 1 and the new pin gets 2. The next position
  // follows the highest one in use, not the number of pins, which would give 1 and collide with
  // "b".
  EXPECT_EQ(c["position"], 2);
  EXPECT_EQ(order(), "b@1 c@2");
  // An update without an icon clears it.
  ok("update_sticky", {{"id", b["id"]}, {"name", ""}, {"url", ""}});
  // The update above also sent an empty name and address. Both are accepted and stored as they
  // are, so an empty string is a value here and not a request to keep the old one.
  EXPECT_EQ(ok("list_stickies", {{"workspaceId", kW}})[0]["icon"], nullptr);
  EXPECT_EQ(ok("list_stickies", {{"workspaceId", kW}})[0]["name"], "");
  // Three adds, one delete and one update make five announcements, one for each successful change.
  EXPECT_EQ(events("stickies-changed-" + kW), 5u);
  // Ids of no row: success, nothing announced.
  ok("update_sticky", {{"id", "nope"}, {"name", "x"}, {"url", "y"}, {"icon", nullptr}});
  ok("delete_sticky", {{"id", "nope"}});
  EXPECT_EQ(events("stickies-changed-" + kW), 5u);
  // A workspace id without pins, even one of no workspace, lists as an empty array and not as an
  // error.
  EXPECT_EQ(ok("list_stickies", {{"workspaceId", "nobody"}}), Json::array());
  // Equal positions fall back to the creation time.
  sql("INSERT INTO stickies (id, workspace_id, name, url, position, created_at) VALUES "
      "('late', '" + kW2 + "', 'late', 'u', 0, '2026-01-02 00:00:00'), "
      "('early', '" + kW2 + "', 'early', 'u', 0, '2026-01-01 00:00:00')");
  // "late" was inserted first, so neither insertion order nor position can put "early" in front.
  // That leaves the creation time.
  EXPECT_EQ(order(kW2), "early@0 late@0");
}

TEST_F(StickiesTest, OversizedFieldsAreRefusedAndNothingIsStored) {
  struct Case {
    std::string name, url;
    std::optional<std::string> icon;
  } cases[] = {
      {std::string(kMaxStickyNameBytes + 1, 'n'), "https://a/", std::nullopt},
      {"n", "https://a/" + std::string(kMaxUrlBytes, 'u'), std::nullopt},
      {"n", "https://a/", std::string(kMaxStickyIconBytes + 1, 'i')},
  };
  auto kept = add("kept");
  for (const auto& c : cases) {
    Json args = {{"workspaceId", kW}, {"name", c.name}, {"url", c.url}};
    if (c.icon) args["icon"] = *c.icon;
    EXPECT_FALSE(call("add_sticky", args));
    // The same oversized arguments serve the update once the workspace id is swapped for the id of
    // the existing pin. Both commands have to hold the limits, or an update could store what an
    // add refuses.
    args.erase("workspaceId");
    args["id"] = kept["id"];
    EXPECT_FALSE(call("update_sticky", args));
  }
  // A single pin at position 0 shows that no refused add left a row, and its name below shows that
  // no refused update changed it.
  EXPECT_EQ(order(), "kept@0");
  EXPECT_EQ(text("SELECT name FROM stickies"), "kept");
}

TEST_F(StickiesTest, ReorderAndMove) {
  auto a = add("a"), b = add("b"), c = add("c");
  auto theirs = add("theirs", nullptr, kW2);
  // A listed pin takes its index in the list: "c" gets 0 and "a" gets 2. Index 1 belongs to a pin
  // of the other workspace, which is left alone, and "b", not listed, keeps its old 1. The result
  // is therefore complete, with no two pins sharing a number.
  ok("reorder_stickies", {{"workspaceId", kW}, {"orderedIds", {c["id"], theirs["id"], a["id"]}}});
  EXPECT_EQ(order(), "c@0 b@1 a@2");
  EXPECT_EQ(order(kW2), "theirs@0");
  ok("reorder_stickies", {{"workspaceId", kW}, {"orderedIds", Json::array()}});
  // Three adds and two reorders. The empty list changes no position but is still announced, unlike
  // the updates of unknown ids in the test above.
  EXPECT_EQ(events("stickies-changed-" + kW), 5u);
  // Ids that are not strings are refused as a whole. The event count checked after the next
  // failure is still five, so this call announced nothing either.
  EXPECT_FALSE(call("reorder_stickies", {{"workspaceId", kW}, {"orderedIds", {1, 2}}}));

  // One update failing half-way: the whole reorder is undone.
  sql("CREATE TEMP TRIGGER fail_b BEFORE UPDATE OF position ON stickies WHEN new.id = '" + b["id"].get<std::string>() +
      "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The order asked for is a, b, c, so "a" could already have been moved to 0 when the trigger
  // stops "b". Without one transaction around the updates, "a" and "c" would then both sit at 0.
  // The trigger's own message reaches the caller as the command's error.
  EXPECT_EQ(err("reorder_stickies", {{"workspaceId", kW}, {"orderedIds", {a["id"], b["id"], c["id"]}}}), "refused");
  EXPECT_EQ(order(), "c@0 b@1 a@2");
  EXPECT_EQ(events("stickies-changed-" + kW), 5u);
  // The trigger goes before the moves, so that what follows depends on the commands' own rules
  // alone.
  sql("DROP TRIGGER temp.fail_b");

  ok("move_sticky", {{"id", a["id"]}, {"targetWorkspaceId", kW2}});
  // The moved pin goes to the end of its new workspace: "theirs" holds 0, so "a" changes from 2 to
  // 1.
  EXPECT_EQ(order(kW2), "theirs@0 a@1");
  // A move is announced to both sides, the workspace that lost the pin and the one that gained it.
  EXPECT_EQ(events("stickies-changed-" + kW), 6u);
  EXPECT_EQ(events("stickies-changed-" + kW2), 2u);
  // An id of no pin succeeds, and the target workspace is still announced, which takes its count
  // from two to three.
  ok("move_sticky", {{"id", "nope"}, {"targetWorkspaceId", kW2}});
  EXPECT_EQ(events("stickies-changed-" + kW2), 3u);
  // A well-formed id is not enough: the target must have a row in workspaces. The failed move
  // leaves "b" where it was, as the order below confirms.
  EXPECT_EQ(err("move_sticky", {{"id", b["id"]}, {"targetWorkspaceId", "33333333-3333-4333-8333-333333333333"}}),
            kTargetWorkspaceNotFound);
  EXPECT_EQ(order(), "c@0 b@1");
}

// Fixture for the downloads commands. Tests put real files in the temporary directory and rows in
// the downloads table separately, because opening depends on both: the state the row records and
// what the file on disk looks like.
class DownloadCommandsTest : public testing::BrowsingFixture {
 protected:
  // Writes the file and returns its full path. The unnamed stream closes at the end of its
  // statement, so the content is on disk before the mode is set. Setting the mode by chmod gives
  // the exact bits, which the process's umask would otherwise reduce.
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) {
    const auto p = (dir.path / name).string();
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Stores a download the way a real one goes: inserted as running, then finished with the wanted
  // state. ASSERT_TRUE returns from this helper alone, so a failed insert marks the test as failed
  // but its later lines still run.
  void row(const std::string& id, const std::string& ws, const std::string& path, const std::string& state,
           std::int64_t started) {
    // The lock lasts until the helper returns, so it is released before a test issues its next
    // command.
    auto db = state_lock();
    ASSERT_TRUE(insert_download(*db, id, ws, "https://a.test/f", "f", path, 10, started));
    // "in_progress" is the state a row has after the insert, so such a row simply skips the
    // finishing step.
    if (state != "in_progress") {
      ASSERT_TRUE(finish_download(*db, id, state, 10, path));
    }
  }
  store::DbState::Lock state_lock() { return state().lock("test").value(); }
};

TEST_F(DownloadCommandsTest, ListDeleteClear) {
  // One row more than the list gives back. The loop index is the start time, so d500 is the newest
  // and d0 the one that falls off the end.
  for (int i = 0; i < 501; ++i) row("d" + std::to_string(i), kW, "/x", "completed", i);
  row("other", kW2, "/x", "interrupted", 5);
  auto list = ok("list_downloads", {{"workspaceId", kW}});
  ASSERT_EQ(list.size(), 500u);
  // Newest first, with a start time of 500. The received bytes are 10 because finishing the row
  // wrote them.
  EXPECT_EQ(list[0].dump(), Json({{"id", "d500"}, {"url", "https://a.test/f"}, {"filename", "f"}, {"path", "/x"},
                                  {"totalBytes", 10}, {"receivedBytes", 10}, {"state", "completed"},
                                  {"startedAt", 500}})
                                .dump());
  ok("delete_download", {{"id", "other"}});
  ok("delete_download", {{"id", "nope"}});
  EXPECT_EQ(ok("list_downloads", {{"workspaceId", kW2}}), Json::array());
  row("other2", kW2, "/x", "completed", 5);
  ok("clear_downloads", {{"workspaceId", kW}});
  // The remaining row is other2, of the second workspace. Clearing therefore also removed d0,
  // which the capped list did not show: the cap of 500 applies to listing and not to clearing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM downloads"), 1);
}

TEST_F(DownloadCommandsTest, OnlyFinishedFilesOpenAndProgramsAreOnlyShown) {
  // The files differ in the one thing that decides. The PDF is a plain document; the next three
  // count as programs through a launcher file, an executable with its execute bit, and a "#!"
  // first line behind a harmless .txt name without that bit.
  const auto pdf = file("report.pdf", "%PDF");
  const auto desktop = file("evil.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  // The literal is split because a hex escape takes in all hex digits that follow it: "\x7fELF"
  // would read the E as part of the number.
  const auto program = file("tool", "\x7f" "ELF....", 0755);
  const auto script = file("notes.txt", "#!/bin/sh\necho\n", 0644);
  const auto running = file("partial.zip", "PK");
  // This file is whole on disk, but its row says "interrupted". It shows that the row's state
  // decides, not the presence of the file.
  const auto stray = file("stray.pdf", "%PDF");
  for (const auto& p : {pdf, desktop, program, script}) row(p, kW, p, "completed", 1);
  row(running, kW, running, "in_progress", 1);
  row("failed", kW, stray, "interrupted", 1);

  ok("open_download", {{"path", pdf}});
  // Opening a program succeeds from the caller's view, but the file is shown in its folder and not
  // started. Hence the single entry among the opened files below.
  for (const auto& p : {desktop, program, script}) ok("open_download", {{"path", p}});
  ok("reveal_download", {{"path", pdf}});
  EXPECT_EQ(app.shell_.opened_with_system(), (std::vector<std::string>{pdf}));
  // The first three come from open_download and the last from the explicit reveal, in the order of
  // the calls.
  EXPECT_EQ(app.shell_.revealed_in_folder(), (std::vector<std::string>{desktop, program, script, pdf}));

  // A running download, an interrupted one, a file that was not downloaded and an empty path all
  // get the same error. The commands take a path from the caller, so the match with a finished row
  // is what keeps them from opening arbitrary files.
  for (const auto& p : {running, stray, std::string("/etc/passwd"), std::string("")}) {
    EXPECT_EQ(err("open_download", {{"path", p}}), kNotFinishedDownload) << p;
    EXPECT_EQ(err("reveal_download", {{"path", p}}), kNotFinishedDownload) << p;
  }
  // A finished file that has gone: an error for both, and nothing handed to the desktop.
  std::filesystem::remove(pdf);
  EXPECT_FALSE(err("reveal_download", {{"path", pdf}}).empty());
  EXPECT_FALSE(err("open_download", {{"path", pdf}}).empty());
  // The one entry is the PDF opened while it still existed; the two failed calls added nothing.
  EXPECT_EQ(app.shell_.opened_with_system().size(), 1u);
  // Without a file manager the folder opens instead.
  app.shell_.set_file_manager_available(false);
  ok("reveal_download", {{"path", desktop}});
  // The fallback hands over the containing directory and not the file. That matters here because
  // the file is a launcher, which the desktop might otherwise run.
  EXPECT_EQ(app.shell_.opened_with_system().back(), dir.path.string());
  EXPECT_EQ(app.shell_.opened_with_system().size(), 2u);
}

// Every store that can hold what a page's address, title or download carries takes it
// through the one cut of sent passwords, whichever road writes it: the bookmark and sticky
// commands, the history, the downloads list and the tab rows.
class SecretDoorsTest : public testing::BrowsingFixture {
 protected:
  // The word that stands for the sent password. The tests place it in addresses, titles and a file
  // name, and holders() looks for it afterwards.
  static constexpr const char* kSent = "S3cret-Door";
  void SetUp() override {
    BrowsingFixture::SetUp();
    sql("INSERT INTO workspaces (id, name) VALUES ('" + kW + "', 'One')");
    // A stand-in for the vault's cut: the address ends at its host, the text loses the word.
    auto cut = std::make_shared<SecretCut>();
    // Returns none when there is nothing to cut, which differs from returning an unchanged text.
    cut->address = [](std::string_view url) -> std::optional<std::string> {
      if (url.find(kSent) == std::string_view::npos) return std::nullopt;
      return std::string(url.substr(0, url.find('/', url.find("//") + 2))) + "/";
    };
    // Titles and other texts share one function. It removes each occurrence and searches again
    // from the start, so a word formed by joining the two sides of a removal is found too.
    cut->title = cut->text = [](std::string_view text) -> std::optional<std::string> {
      std::string out(text);
      if (out.find(kSent) == std::string::npos) return std::nullopt;
      for (auto at = out.find(kSent); at != std::string::npos; at = out.find(kSent)) out.erase(at, std::strlen(kSent));
      return out;
    };
    set_secret_cut(cut);
  }
  // The cut is set through a free function and not through the fixture's app, so it would outlive
  // this test. Resetting it keeps it from altering what later tests in the process store.
  void TearDown() override { set_secret_cut(nullptr); }
  // Every text cell of every table that holds the secret, as "table.column".
  std::vector<std::string> holders() {
    // The table and column names are read from the schema, so a table added later is searched
    // without a change here.
    std::vector<std::string> out;
    auto db = state().lock("test").value();
    std::vector<std::string> tables;
    auto st = db->prepare("SELECT name FROM sqlite_master WHERE type = 'table'").value();
    while (st.step().value()) tables.push_back(st.text(0));
    for (const auto& t : tables) {
      std::vector<std::string> columns;
      auto c = db->prepare("SELECT name FROM pragma_table_info(?1)").value();
      EXPECT_TRUE(c.bind_all(t));
      while (c.step().value()) columns.push_back(c.text(0));
      for (const auto& col : columns) {
        // SQL cannot bind table or column names, so they are put into the text in quotes, while
        // the word is bound. The cast lets numbers and blobs be searched as text as well.
        auto n = db->query_value<std::int64_t>(
            fmt::format("SELECT COUNT(*) FROM \"{}\" WHERE instr(CAST(\"{}\" AS TEXT), ?1) > 0", t, col), kSent);
        if (n && n->value_or(0) > 0) out.push_back(t + "." + col);
      }
    }
    return out;
  }
};

TEST_F(SecretDoorsTest, EveryStoreKeepsWhatAPageCarriesWithoutASentPassword) {
  const std::string url = std::string("https://a.test/landing/") + kSent + "?q=1";
  const std::string title = std::string("Hello ") + kSent;
  ok("toggle_bookmark", {{"workspaceId", kW}, {"url", url}, {"title", title}});
  // The path is gone from the address and the word from the title, whose trailing space stays.
  EXPECT_EQ(text("SELECT url || '|' || title FROM bookmarks"), "https://a.test/|Hello ");
  // The question carries the uncut address while the row holds the cut one. The lookup must apply
  // the same cut, or a bookmarked page would appear as not bookmarked and a toggle would add it
  // again.
  EXPECT_EQ(ok("is_bookmarked", {{"workspaceId", kW}, {"url", url}}), true);
  const auto sticky = ok("add_sticky", {{"workspaceId", kW}, {"name", title}, {"url", url}});
  // The new values differ from those added, so the stored "Hello !" can only have come through the
  // update, which needs the cut just as the add does.
  ok("update_sticky", {{"id", sticky["id"]}, {"name", title + "!"}, {"url", url + "#x"}});
  EXPECT_EQ(text("SELECT name || '|' || url FROM stickies"), "Hello !|https://a.test/");
  {
    auto db = state().lock("test").value();
    EXPECT_TRUE(record_history_visit(*db, clock, kW, url, title));
    // The title is addressed by the cut address, since that is the one the visit was stored under.
    // Removing the word from "Hello S3cret-Door again" leaves the two spaces expected below.
    update_history_title(*db, kW, "https://a.test/", title + " again");
    EXPECT_TRUE(insert_download(*db, "d1", kW, url, std::string(kSent) + ".txt", "/tmp/x", 1, 5));
    tabs::NewTab t;
    t.id = "t-1";
    t.workspace_id = t.window_id = kW;
    t.url = url;
    t.title = title;
    EXPECT_TRUE(tabs::insert_tab(*db, t));
    // The second tab starts with an ordinary address and no title, then receives both through the
    // setters. Together the two tabs cover inserting and updating.
    t.id = "t-2";
    t.url = "https://b.test/";
    t.title = std::nullopt;
    EXPECT_TRUE(tabs::insert_tab(*db, t));
    EXPECT_TRUE(tabs::set_tab_url(*db, "t-2", url));
    EXPECT_TRUE(tabs::set_tab_title(*db, "t-2", title));
  }
  EXPECT_EQ(text("SELECT title FROM browsing_history"), "Hello  again");
  EXPECT_EQ(text("SELECT url || '|' || filename FROM downloads"), "https://a.test/|.txt");
  // The checks above read named columns; this one reads the whole schema and would also find the
  // word in a column no one thought of, such as one of a search index.
  EXPECT_EQ(holders(), std::vector<std::string>{});
}

// Fixture for the omnibox suggestions and the substring index behind the history part. Rows are
// written directly or through the history functions, suggest() asks through the command, and the
// index helpers read the index tables themselves, since a right answer alone does not prove that
// the index is right.
class SuggestTest : public testing::BrowsingFixture {
 protected:
  void bookmark(const std::string& url, const std::string& title, int position, const std::string& ws = kW) {
    // The counter is static so that the generated ids stay unique over all calls. Their actual
    // numbers depend on which tests ran earlier in the process, so no test should rely on them.
    static int n = 0;
    sql("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) VALUES ('b" +
        std::to_string(++n) + "', 'local', '" + ws + "', '" + url + "', '" + title + "', " + std::to_string(position) +
        ", 0, 'bar')");
  }
  void sticky(const std::string& url, const std::string& name, int position) {
    static int n = 0;
    sql("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES ('s" + std::to_string(++n) + "', '" + kW +
        "', '" + name + "', '" + url + "', " + std::to_string(position) + ")");
  }
  void visit(const std::string& url, const std::string& title) {
    // Moving the clock twenty seconds first gives each visit a later time than the one before, so
    // newest-first is simply the reverse of the call order.
    clock.advance_ms(20000);
    auto db = state().lock("test").value();
    record_history_visit(*db, clock, kW, url, title);
  }
  // A null title becomes SQL NULL and not an empty string. The table name is a parameter so that
  // the same columns can be written to the private tabs, which live in the temp schema.
  void tab(const std::string& id, const std::string& url, const char* title, const std::string& table = "main.tabs") {
    sql("INSERT INTO " + table + " (id, workspace_id, window_id, url, title, position, is_active) VALUES ('" + id +
        "', '" + kW + "', '" + kW + "', '" + url + "', " + (title ? "'" + std::string(title) + "'" : "NULL") +
        ", 0, 0)");
  }
  // Visits at the given times, written as any other writer would, in one transaction.
  void visits_at(const std::vector<std::pair<std::string, std::string>>& url_and_time) {
    auto db = state().lock("seed").value();
    // One transaction for all rows: the tests insert thousands, and a commit for each would be
    // slow.
    ASSERT_TRUE(store::in_transaction(*db, [&]() -> Result<void> {
      // The time is pasted into the SQL as written. That lets a caller give a negative number or,
      // with its own quotes, a text such as '2000'.
      for (const auto& [url, at] : url_and_time)
        ZV_CHECK(db->exec("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES ('" +
                          uuid_v4() + "', 'local', '" + kW + "', '" + url + "', 't', " + at + ")"));
      return {};
    }));
  }
  // 2,100 visits newer than the others: what follows is looked up in the index.
  void common_visits() {
    std::vector<std::pair<std::string, std::string>> rows;
    // The times start at 1,000,000,000 and rise by one millisecond, so the number in the address
    // also gives the age: a higher number is a newer visit.
    for (int i = 0; i < 2100; ++i) rows.emplace_back("https://common.test/" + std::to_string(i), std::to_string(1'000'000'000 + i));
    visits_at(rows);
  }
  // Enters the visits still waiting in the queue. Tests that count entries or spilled keys call it
  // first, because a visit is otherwise entered some time after it was written.
  void flush() {
    auto db = state().lock("test").value();
    ASSERT_TRUE(flush_search_index(*db, kHistorySearch));
  }
  // Meant for addresses with a single visit; with several, which row's id comes back is not
  // defined.
  std::string id_of(const std::string& url) { return text("SELECT id FROM browsing_history WHERE url = '" + url + "'"); }
  // Every visit entered once or listed to be; every entry a visit's, keyed within its
  // millisecond or spilled under its row's id.
  void expect_index_matches_rows() {
    // Keyed visits plus waiting visits must equal all visits. The join drops queue entries whose
    // row has since gone, and DISTINCT counts a visit once even if it was queued repeatedly.
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys") +
                  count("SELECT COUNT(DISTINCT q.row_id) FROM history_search_queue q JOIN browsing_history t ON t.id = "
                        "q.row_id"),
              count("SELECT COUNT(*) FROM browsing_history"));
    // The full-text table and the key table are two halves of one entry, so their sizes must
    // agree.
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search"), count("SELECT COUNT(*) FROM history_search_keys"));
    // A visit is either entered or waiting. One in both would be counted twice above and entered a
    // second time by the next batch.
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys k JOIN history_search_queue q ON q.row_id = k.row_id"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) - COUNT(DISTINCT row_id) FROM history_search_keys"), 0) << "an entry twice";
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys k WHERE NOT EXISTS (SELECT 1 FROM browsing_history t "
                    "WHERE t.id = k.row_id)"),
              0)
        << "an entry of a row that is gone";
    // A visit's key is its time in milliseconds times 4096 plus a slot from 0 to 4095. A visit at
    // 1000 thus has a key from 4,096,000 to 4,100,095, and its entry can be found from the row
    // alone. A key outside its range must be listed in the spill table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys k JOIN browsing_history t ON t.id = k.row_id WHERE NOT "
                    "(k.n BETWEEN CAST(t.visited_at AS INTEGER) * 4096 AND CAST(t.visited_at AS INTEGER) * 4096 + "
                    "4095) AND NOT EXISTS (SELECT 1 FROM history_search_spill s WHERE s.row_id = k.row_id AND s.n = "
                    "k.n)"),
              0)
        << "an entry its row's time cannot find";
    // The reverse check: a spill record that points to no entry would send a later delete to a key
    // that is free or belongs to another visit.
    EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_spill s WHERE NOT EXISTS (SELECT 1 FROM history_search_keys "
                    "k WHERE k.n = s.n AND k.row_id = s.row_id)"),
              0);
  }
  // How many entries hold the text.
  std::int64_t entries(const std::string& text) {
    // The inner double quotes make the text one phrase, so dots and slashes are not read as query
    // syntax. The tokenizer works on trigrams, so a text under three characters finds nothing.
    return count("SELECT COUNT(*) FROM history_search WHERE history_search MATCH '\"" + text + "\"'");
  }
  // "kind:url" of each suggestion.
  std::string suggest(const std::string& query) {
    std::string out;
    for (const auto& s : ok("omnibox_suggest", {{"workspaceId", kW}, {"query", query}}))
      out += (out.empty() ? "" : " ") + s["kind"].get<std::string>() + ":" + s["url"].get<std::string>();
    return out;
  }
};

TEST_F(SuggestTest, SourcesInOrderEachAddressOnce) {
  // The same address is in all four sources, twice among the bookmarks, so the test shows which
  // source keeps it.
  bookmark("https://same.test/", "Same", 0);
  bookmark("https://same.test/", "Same again", 1);
  sticky("https://same.test/", "Same", 0);
  sticky("https://pin.test/", "Pin", 1);
  visit("https://same.test/", "Same");
  visit("https://hist.test/", "old title");
  visit("https://hist.test/", "History");
  tab("t1", "https://same.test/", "Same");
  tab("t2", "https://tab.test/", "Tab");
  tab("t3", "https://untitled.test/", nullptr);
  tab("p1", "https://private.test/", "Private", "temp.private_tabs");
  // The bookmark wins and the later sources drop the address. The upper-case query still matches,
  // and neither the untitled tab nor the private one appears.
  EXPECT_EQ(suggest("TEST"), "bookmark:https://same.test/ sticky:https://pin.test/ history:https://hist.test/ "
                             "tab:https://tab.test/");
  // The query is trimmed before matching. Both visits to the address match, but they give one
  // suggestion, with the title of the newer one.
  auto all = ok("omnibox_suggest", {{"workspaceId", kW}, {"query", "  hist "}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].dump(), Json({{"kind", "history"}, {"title", "History"}, {"url", "https://hist.test/"},
                                 {"tabId", nullptr}, {"windowId", nullptr}})
                               .dump());
  auto tabs = ok("omnibox_suggest", {{"workspaceId", kW}, {"query", "tab.test"}});
  ASSERT_EQ(tabs.size(), 1u);
  // A tab suggestion carries the tab and window ids, which are null for a history suggestion, as
  // the dump above shows.
  EXPECT_EQ(tabs[0]["tabId"], "t2");
  EXPECT_EQ(tabs[0]["windowId"], kW);
  EXPECT_EQ(suggest("untitled"), "");
  EXPECT_EQ(suggest("private"), "");
  EXPECT_EQ(suggest("   "), "");
  // A query one byte over the limit gives an empty list and not an error, the same as a blank one.
  EXPECT_EQ(suggest(std::string(kMaxSuggestQueryBytes + 1, 'e')), "");
}

TEST_F(SuggestTest, CapsAndEscapedPatterns) {
  // Each source gets more rows than it may contribute: six bookmarks and six pins give four each.
  // That fills the eight places, so none of the twelve visits is shown.
  for (int i = 0; i < 6; ++i) bookmark("https://b" + std::to_string(i) + ".test/", "x", i);
  for (int i = 0; i < 6; ++i) sticky("https://s" + std::to_string(i) + ".test/", "x", i);
  for (int i = 0; i < 12; ++i) visit("https://h" + std::to_string(i) + ".test/", "x");
  EXPECT_EQ(suggest(".test"), "bookmark:https://b0.test/ bookmark:https://b1.test/ bookmark:https://b2.test/ "
                              "bookmark:https://b3.test/ sticky:https://s0.test/ sticky:https://s1.test/ "
                              "sticky:https://s2.test/ sticky:https://s3.test/");
  sql("DELETE FROM bookmarks; DELETE FROM stickies;");
  // With the other sources emptied, history fills the list, newest first. "h1" matches h1, h10 and
  // h11 as a substring.
  EXPECT_EQ(suggest("h1"), "history:https://h11.test/ history:https://h10.test/ history:https://h1.test/");
  // "%" and "_" are matched as typed.
  visit("https://a.test/my_page", "t");
  visit("https://a.test/mypage", "t");
  visit("https://a.test/50%off", "t");
  EXPECT_EQ(suggest("my_page"), "history:https://a.test/my_page");
  EXPECT_EQ(suggest("50%"), "history:https://a.test/50%off");
  // Taken as a wildcard, a lone "%" would match every address; taken as typed, it matches the one
  // that contains it.
  EXPECT_EQ(suggest("%"), "history:https://a.test/50%off");
  // Letters fold in ASCII only.
  visit("https://a.test/\xc3\xa9t\xc3\xa9", "t");
  // The query has the capital letter and the address the small one. They differ in their bytes,
  // and no folding is applied outside ASCII.
  EXPECT_EQ(suggest("\xc3\x89T\xc3\x89"), "");
  // Here the accented letters are the same bytes on both sides, and just the ASCII part needs
  // folding.
  EXPECT_EQ(suggest("A.TEST/\xc3\xa9"), "history:https://a.test/\xc3\xa9t\xc3\xa9");
}

// Past the newest two thousand visits a text is looked up in the visits' substring index;
// the answer stays the one of reading every visit, and the index follows every change.
TEST_F(SuggestTest, RareTextsBeyondTheNewestVisitsComeFromTheIndex) {
  // Capturing starts before the first visit, so the final check covers the whole test: a lookup
  // that failed and fell back to reading the rows could still give right answers, and the log
  // would be the only sign.
  zv::testing::LogCapture log;
  // These five visits come before 2,100 others, which puts them outside the newest two thousand
  // that are searched directly.
  visit("https://rare.test/", "first");
  visit("https://rare.test/", "second");
  visit("https://a.test/my_page", "t");
  visit("https://a.test/mypage", "t");
  visit("https://a.test/\xc3\xa9t\xc3\xa9", "t");
  {
    auto db = state().lock("seed").value();
    ASSERT_TRUE(store::in_transaction(*db, [&]() -> Result<void> {
      for (int i = 0; i < 2100; ++i) {
        clock.advance_ms(20000);
        record_history_visit(*db, clock, kW, "https://common.test/" + std::to_string(i), "c");
      }
      return {};
    }));
  }
  // Every visit is entered or listed to be, once.
  auto index_matches_rows = [&] { expect_index_matches_rows(); };
  EXPECT_GT(count("SELECT COUNT(*) FROM history_search_queue"), 0) << "visits are entered a batch at a time";
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"rare.test", "history:https://rare.test/"},
      {"my_page", "history:https://a.test/my_page"},  // "_" as typed, not any letter
      {"A.TEST/MY", "history:https://a.test/mypage history:https://a.test/my_page"},
      {"\xc3\x89T\xc3\x89", ""},  // the index folds it, LIKE does not
      {"\"quoted\" text", ""},
      {"qzxjvw", ""},
      {"ra", "history:https://rare.test/"},  // no trigram: every visit is read
      {"common.test/20", "history:https://common.test/2099 history:https://common.test/2098 "
                         "history:https://common.test/2097 history:https://common.test/2096 "
                         "history:https://common.test/2095 history:https://common.test/2094 "
                         "history:https://common.test/2093 history:https://common.test/2092"},
  };
  // The last case matches /20, /200 to /209 and /2000 to /2099, and the eight newest of these are
  // 2099 down to 2092. It shows that the cap and the order hold for a text with many matches.
  for (const auto& c : cases) EXPECT_EQ(suggest(c.query), c.answer) << c.query;
  // A clock set back: the visit, older than the newest ones and not entered yet, is found.
  clock.jump_wall_ms(-3'600'000'000);
  visit("https://backdated.test/", "b");
  // The jump back of 3,600,000,000 ms is far longer than the 42,000,000 ms that the 2,100 visits
  // span, so the visit is older than all of them. Going forward by more than that puts later
  // visits back at the newest end.
  clock.jump_wall_ms(3'700'000'000);
  EXPECT_EQ(suggest("backdated"), "history:https://backdated.test/");
  auto rare = ok("omnibox_suggest", {{"workspaceId", kW}, {"query", "rare.test"}});
  ASSERT_EQ(rare.size(), 1u);
  EXPECT_EQ(rare[0]["title"], "second");
  index_matches_rows();

  // A retitled visit is found by its new title; a replaced row by its new address only.
  {
    // The braces end the lock before the suggestion command runs.
    auto db = state().lock("test").value();
    update_history_title(*db, kW, "https://rare.test/", "Renamed");
  }
  EXPECT_EQ(suggest("Renamed"), "history:https://rare.test/");
  // The retitled visit lost its old entry and gained exactly one new one. The older visit to the
  // same address keeps the title "first", so a retitling touches the latest visit alone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search WHERE history_search MATCH '\"second\"'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search WHERE history_search MATCH '\"Renamed\"'"), 1);
  // SQLite runs delete triggers for a row removed by REPLACE only when recursive triggers are on.
  // The index therefore cannot count on the delete trigger here, and the old address must be
  // cleared as part of the insert.
  sql("INSERT OR REPLACE INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) SELECT id, "
      "user_id, workspace_id, 'https://moved.test/', title, visited_at FROM browsing_history WHERE url = "
      "'https://a.test/mypage'");
  EXPECT_EQ(suggest("moved.test"), "history:https://moved.test/");
  EXPECT_EQ(suggest("a.test/myp"), "");
  index_matches_rows();

  // VACUUM may renumber the visits' own row numbers; the index's keys are its own.
  sql("VACUUM");
  EXPECT_EQ(suggest("moved.test"), "history:https://moved.test/");

  // A file whose visits came before the index: its first opening indexes them, a second
  // changes nothing.
  sql("DROP TRIGGER history_search_before_insert; DROP TRIGGER history_search_after_insert; DROP TRIGGER "
      "history_search_before_update; DROP TRIGGER history_search_after_update; DROP TRIGGER history_search_after_delete; "
      "DROP TABLE history_search; DROP TABLE history_search_keys; DROP TABLE history_search_spill;");
  for (int run = 0; run < 2; ++run) {
    auto db = state().lock("test").value();
    ASSERT_TRUE(ensure_search_index(*db, kHistorySearch));
  }
  index_matches_rows();
  EXPECT_EQ(suggest("rare.test"), "history:https://rare.test/");

  // Deleted visits leave the index.
  ok("delete_history_entry", {{"id", text("SELECT id FROM browsing_history WHERE url = 'https://moved.test/'")}});
  EXPECT_EQ(suggest("moved.test"), "");
  ok("clear_history", {{"workspaceId", kW}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys"), 0);
  EXPECT_EQ(suggest("rare.test"), "");
  EXPECT_FALSE(log.contains("cannot be read")) << "the rare texts were not looked up in the index";
}

// Keys that cannot sit in their millisecond (a full one, a time out of range) still sort by
// time and follow their row through deletes, replacements and changed times and ids.
TEST_F(SuggestTest, SpilledKeysSortByTimeAndFollowTheirRow) {
  std::vector<std::pair<std::string, std::string>> rows;
  // 4,097 visits share the millisecond 1000, one more than its 4096 slots.
  for (int i = 0; i <= 4096; ++i) rows.emplace_back("https://same.test/" + std::to_string(i), "1000");
  rows.insert(rows.end(), {{"https://past.test/", "-5"},
                           {"https://ancient.test/", "-1152921504606846976"},
                           {"https://future.test/", "1152921504606846976"},
                           {"https://text.test/", "'2000'"}});
  // Of the four special times, -5 and the text 2000 give keys that fit. The other two are minus
  // and plus 2^60; times 4096 they would be 2^72 in size, beyond a 64-bit integer.
  visits_at(rows);
  common_visits();
  // The spill count below holds only once all visits have been given their keys.
  flush();
  expect_index_matches_rows();
  // One visit too many in millisecond 1000 and the two times out of range.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_spill"), 3);
  // The millisecond's 4,097th visit sits just below it.
  const std::int64_t overflow = count("SELECT n FROM history_search_spill s JOIN browsing_history t ON t.id = s.row_id "
                                      "WHERE t.visited_at = 1000");
  // The key lies in the range of millisecond 999, from 4,091,904 to 4,095,999. It still sorts
  // before everything later than 1000, so searching by key keeps the newest first.
  EXPECT_LT(overflow, 1000 * 4096);
  EXPECT_GE(overflow, 999 * 4096);
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"same.test/4096", "history:https://same.test/4096"}, {"same.test/0", "history:https://same.test/0"},
      {"past.test", "history:https://past.test/"},          {"ancient.test", "history:https://ancient.test/"},
      {"future.test", "history:https://future.test/"},      {"text.test", "history:https://text.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest(c.query), c.answer) << c.query;

  ok("delete_history_entry", {{"id", id_of("https://same.test/4096")}});
  // The replacement moves the row from an out-of-range time to 3000. Its old entry cannot be found
  // from the time, so this goes through the spill record.
  sql("INSERT OR REPLACE INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) SELECT id, user_id, "
      "workspace_id, 'https://elsewhen.test/', title, 3000 FROM browsing_history WHERE url = 'https://ancient.test/'");
  sql("UPDATE browsing_history SET visited_at = 5000 WHERE url = 'https://future.test/'");
  // Another row's id taken over: that row goes, and so does its entry.
  sql("UPDATE OR REPLACE browsing_history SET id = '" + id_of("https://text.test/") +
      "' WHERE url = 'https://past.test/'");
  // Checked both before and after the flush: first the changed rows are waiting and their old
  // entries must be gone already, then they are entered again.
  expect_index_matches_rows();
  flush();
  expect_index_matches_rows();
  // No reason to spill is left: the extra visit of the full millisecond was deleted, and the two
  // out-of-range times became 3000 and 5000, whose keys fit.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_spill"), 0);
  for (const char* gone : {"same.test/4096", "ancient", "text.test"}) EXPECT_EQ(entries(gone), 0) << gone;
  for (const char* kept : {"elsewhen", "future.test", "past.test"}) EXPECT_EQ(entries(kept), 1) << kept;
  EXPECT_EQ(suggest("elsewhen"), "history:https://elsewhen.test/");
  EXPECT_EQ(suggest("ancient"), "");

  // A row's entry is found from its time and id: a delete, an update or a replacement never
  // reads the whole index (over six thousand entries here).
  const std::string victim = id_of("https://common.test/1234");
  struct Write {
    std::string sql;
  } writes[] = {
      {"UPDATE browsing_history SET title = 'new' WHERE id = ?1"},
      {"INSERT OR REPLACE INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, "
       "'local', '" + kW + "', 'https://common.test/1234', 'again', 1000001234)"},
      {"DELETE FROM browsing_history WHERE id = ?1"},
  };
  // The order of the writes matters: all three address the same row, so the delete has to be last.
  // The replacement's time, 1,000,001,234, is the one common_visits() gave to number 1234.
  for (const auto& w : writes) {
    // Enters the row again after the previous write, so that each statement has an entry to remove
    // and not just a queue record.
    flush();
    auto db = state().lock("test").value();
    auto stmt = db->prepare(w.sql).value();
    ASSERT_TRUE(stmt.bind_all(victim));
    ASSERT_TRUE(stmt.run());
    // Triggers run as part of the statement that fires them, so these counters include their work.
    // Over six thousand entries cannot be visited in fewer than a thousand steps, so a trigger
    // that scans the index fails here even though its result would be right.
    EXPECT_EQ(sqlite3_stmt_status(stmt.raw(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0) << w.sql;
    EXPECT_LT(sqlite3_stmt_status(stmt.raw(), SQLITE_STMTSTATUS_VM_STEP, 0), 1000) << w.sql;
  }
  expect_index_matches_rows();
  EXPECT_EQ(entries("common.test/1234"), 0);
}

// A file indexed in the earlier layout (keys with a unique index of the rows' ids, and the
// triggers reading it) is rekeyed in place at its next opening: every visit stays
// searchable, and what that layout had still to do is done.
TEST_F(SuggestTest, AnIndexOfTheEarlierLayoutIsRekeyedKeepingEveryVisitSearchable) {
  // The current triggers and all four index tables go, the queue included, so that the file looks
  // as the earlier layout left it.
  sql("DROP TRIGGER history_search_before_insert; DROP TRIGGER history_search_after_insert; DROP TRIGGER "
      "history_search_before_update; DROP TRIGGER history_search_after_update; DROP TRIGGER history_search_after_delete; "
      "DROP TABLE history_search; DROP TABLE history_search_keys; DROP TABLE history_search_spill; DROP TABLE "
      "history_search_queue;");
  sql(R"sql(
CREATE TABLE history_search_keys (n INTEGER PRIMARY KEY, row_id TEXT NOT NULL UNIQUE);
CREATE VIRTUAL TABLE history_search USING fts5(url, title, content = '', contentless_delete = 1, tokenize = 'trigram');
CREATE TABLE history_search_pending (row_id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TRIGGER history_search_insert AFTER INSERT ON browsing_history BEGIN
  INSERT OR IGNORE INTO history_search_pending (row_id) VALUES (new.id);
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON browsing_history BEGIN
  DELETE FROM history_search WHERE rowid = (SELECT n FROM history_search_keys WHERE row_id = old.id);
  DELETE FROM history_search_keys WHERE row_id = old.id;
  DELETE FROM history_search_pending WHERE row_id = old.id;
END;
CREATE TRIGGER history_search_update AFTER UPDATE OF id, url, title, visited_at ON browsing_history BEGIN
  DELETE FROM history_search WHERE rowid = (SELECT n FROM history_search_keys WHERE row_id = old.id);
  DELETE FROM history_search_keys WHERE row_id = old.id;
  DELETE FROM history_search_pending WHERE row_id = old.id;
  DELETE FROM history_search WHERE rowid = (SELECT n FROM history_search_keys WHERE row_id = new.id);
  DELETE FROM history_search_keys WHERE row_id = new.id;
  INSERT OR IGNORE INTO history_search_pending (row_id) VALUES (new.id);
END;)sql");
  visits_at({{"https://rare.test/", "500000"},
             {"https://before-1970.test/", "-5"},
             {"https://replaced.test/", "600000"},
             {"https://retitled.test/", "700000"}});
  // The four visits above are older than these 2,100, so finding them later depends on the index.
  common_visits();
  // Entered as that layout did: keyed by time, a time it could not key given the next number.
  sql("INSERT INTO history_search_keys (n, row_id) SELECT CASE WHEN visited_at >= 0 THEN visited_at * 4096 + 4095 END, "
      "id FROM browsing_history ORDER BY visited_at DESC; INSERT INTO history_search (rowid, url, title) SELECT k.n, "
      "t.url, t.title FROM history_search_keys k JOIN browsing_history t ON t.id = k.row_id; DELETE FROM "
      "history_search_pending;");
  // Left for its next batch: a visit, a row replaced under its id (its old entry still
  // there), a retitled one; and an entry whose row went without its trigger.
  visits_at({{"https://late.test/", "800000"}});
  sql("INSERT OR REPLACE INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) SELECT id, user_id, "
      "workspace_id, 'https://replacement.test/', title, visited_at FROM browsing_history WHERE url = "
      "'https://replaced.test/'");
  sql("UPDATE browsing_history SET title = 'Retitled' WHERE url = 'https://retitled.test/'");
  // An entry at key 42 without a visit. No queue lists it, so the rekeying must notice by itself
  // that the row is missing.
  sql("INSERT INTO history_search_keys (n, row_id) VALUES (42, 'no-such-row'); INSERT INTO history_search (rowid, "
      "url, title) VALUES (42, 'https://gone.test/', 'gone')");
  // The late visit, the replaced one and the retitled one. This confirms that the setup left work
  // undone, without which the test would prove less.
  ASSERT_EQ(count("SELECT COUNT(*) FROM history_search_pending"), 3);

  // The first run converts the file; the second finds the current layout and must leave it
  // unchanged.
  for (int run = 0; run < 2; ++run) {
    auto db = state().lock("test").value();
    ASSERT_TRUE(ensure_search_index(*db, kHistorySearch));
  }
  // A UNIQUE constraint brings an index with it, while an INTEGER PRIMARY KEY has none of its own.
  // No index at all thus shows that the table was rebuilt without the constraint.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_index_list('history_search_keys')"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('history_search_insert', "
                  "'history_search_delete', 'history_search_update')"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'history_search_pending'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_queue"), 0);
  expect_index_matches_rows();
  // The visit at -5 had a NULL key in the old insert, for which SQLite takes the largest key plus
  // one, so the oldest visit sat at the newest end. Its proper range is -20,480 to -16,385, which
  // needs no spill.
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_spill"), 0) << "the time that layout could not key now is";
  struct Case {
    const char* query;
    const char* answer;
  } cases[] = {
      {"rare.test", "history:https://rare.test/"},
      {"before-1970", "history:https://before-1970.test/"},
      {"replacement.test", "history:https://replacement.test/"},
      {"replaced.test", ""},
      {"Retitled", "history:https://retitled.test/"},
      {"late.test", "history:https://late.test/"},
      {"gone.test", ""},
      {"common.test/17", "history:https://common.test/1799 history:https://common.test/1798 "
                         "history:https://common.test/1797 history:https://common.test/1796 "
                         "history:https://common.test/1795 history:https://common.test/1794 "
                         "history:https://common.test/1793 history:https://common.test/1792"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest(c.query), c.answer) << c.query;
  // Counted in the index itself, because an entry left without a matching visit need not show up
  // as a suggestion.
  EXPECT_EQ(entries("gone.test"), 0);
  EXPECT_EQ(entries("replaced.test"), 0);

  // The new triggers follow the rekeyed entries.
  ok("delete_history_entry", {{"id", id_of("https://rare.test/")}});
  // The deleted row's entry is found from its time, which works only if the rekeying gave it a key
  // in that time's range.
  EXPECT_EQ(entries("rare.test"), 0);
  ok("clear_history", {{"workspaceId", kW}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search_keys"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM history_search"), 0);
}

// Fixture for the site-icon route, asked through the test shell as a page would. The shell plays
// the engine: it holds icons by workspace and address and records each lookup, so tests can check
// what was asked as well as what was answered.
class SiteIconTest : public testing::BrowsingFixture {
 protected:
  void SetUp() override {
    BrowsingFixture::SetUp();
    // As the start-up does: the engine's addresses are the tab views'.
    browsing_seams(app.states()).engine_address = [this](std::string_view ws, const std::string& stored) {
      return webviews::engine_address(app.states(), ws, stored);
    };
  }
  // The answer of the route, or "404".
  std::string fetch(const std::string& path) {
    // The outer optional tells whether an answer has come, the inner one whether it holds an icon.
    // One level could not tell "not found" from "not answered yet".
    std::optional<std::optional<platform::Asset>> got;
    app.shell_.fetch_asset_async(path, "hist_x", [&got](std::optional<platform::Asset> a) { got = std::move(a); });
    // The answer may arrive after the call returns, so the shell's loop is run until it does, with
    // a limit that keeps a route that stays silent from hanging the test.
    for (int i = 0; i < 1000 && !got; ++i) app.shell_.pump();
    // Kept apart from "404", so a callback that was not called fails even the tests that expect no
    // icon.
    if (!got) return "no answer";
    if (!*got) return "404";
    EXPECT_EQ((*got)->mime, "image/png");
    return (*got)->bytes;
  }
};

TEST_F(SiteIconTest, TheEngineIconOfTheAddressOrOfTheHostsNewestVisit) {
  app.shell_.set_site_icon(kW, "https://a.test/page", "PNG-A");
  app.shell_.set_site_icon(kW, "https://b.test/", "PNG-B");
  {
    auto db = state().lock("test").value();
    record_history_visit(*db, clock, kW, "https://a.test/old", "t");
    // The gap makes /page the newest visit of the host. The icon is stored for /page and not for
    // /old, so choosing the wrong visit would give "404".
    clock.advance_ms(20000);
    record_history_visit(*db, clock, kW, "https://a.test/page", "t");
    record_history_visit(*db, clock, kW2, "https://c.test/", "t");
  }
  const std::string q = "/favicon/site?ws=" + kW;
  // This address was not visited, so its icon can only come from asking the engine for the address
  // itself.
  EXPECT_EQ(fetch(q + "&url=https%3A%2F%2Fb.test%2F"), "PNG-B");
  EXPECT_EQ(fetch(q + "&domain=a.test"), "PNG-A");
  EXPECT_EQ(fetch(q + "&url=https%3A%2F%2Fa.test%2Fother"), "PNG-A");  // the host's newest visit
  EXPECT_EQ(fetch(q + "&domain=c.test"), "404");                      // another workspace's visit
  EXPECT_EQ(fetch(q + "&domain=nowhere.test"), "404");
  EXPECT_EQ(fetch("/favicon/site?ws=" + kW2 + "&domain=a.test"), "404");
  // Addresses that are not the web, ids that are not ids, hosts with a path: nothing is asked.
  const auto asked = app.shell_.site_icon_lookups().size();
  const std::vector<std::string> bad_paths = {q + "&url=file%3A%2F%2F%2Fetc%2Fpasswd", q + "&url=javascript%3Aalert(1)",
                                             "/favicon/site?ws=a_b&domain=a.test", q + "&domain=a.test%2F..", q,
                                             "/favicon/site"};
  for (const auto& bad : bad_paths)
    EXPECT_EQ(fetch(bad), "404") << bad;
  EXPECT_EQ(app.shell_.site_icon_lookups().size(), asked);
  for (const auto& [profile, url] : app.shell_.site_icon_lookups()) EXPECT_NE(profile, "a_b");
}

TEST_F(SiteIconTest, APageOpenedWithSignInParametersShowsTheIconTheEngineKeptForIt) {
  // History holds the address without its one-time code; the engine, the one it loaded.
  app.shell_.set_site_icon(kW, "https://d.test/home?code=123&x=1", "PNG-D");
  {
    auto db = state().lock("test").value();
    record_history_visit(*db, clock, kW, "https://d.test/home?x=1", "t");
  }
  const std::string q = "/favicon/site?ws=" + kW;
  // The newest visit is found, but the engine has no icon under that stored address, since it
  // knows the page by the one with the code.
  EXPECT_EQ(fetch(q + "&domain=d.test"), "404");
  // Links the stored address to the loaded one. The same request as above now succeeds, and the
  // link belongs to one workspace, as the last check shows.
  webviews::remember_engine_address(app.states(), kW, "https://d.test/home?x=1", "https://d.test/home?code=123&x=1");
  EXPECT_EQ(fetch(q + "&domain=d.test"), "PNG-D") << "through the host's newest visit";
  EXPECT_EQ(fetch(q + "&url=https%3A%2F%2Fd.test%2Fhome%3Fx%3D1"), "PNG-D") << "asked by its stored address";
  EXPECT_EQ(fetch("/favicon/site?ws=" + kW2 + "&url=https%3A%2F%2Fd.test%2Fhome%3Fx%3D1"), "404")
      << "another workspace's pages stay its own";
}

TEST_F(SiteIconTest, TheIconKeptForTheHostComesFirstWithoutAskingTheEngine) {
  app.shell_.set_site_icon(kW, "https://a.test/page", "PNG-ENGINE");
  {
    auto db = state().lock("test").value();
    record_history_visit(*db, clock, kW, "https://a.test/page", "t");
    // The kept icon and the engine's have different bytes, so the answer tells which source it
    // came from.
    ASSERT_TRUE(remember_site_icon(*db, kW, "a.test", "PNG-KEPT", 1));
  }
  const std::string q = "/favicon/site?ws=" + kW;
  EXPECT_EQ(fetch(q + "&domain=a.test"), "PNG-KEPT");
  EXPECT_EQ(fetch(q + "&url=https%3A%2F%2Fa.test%2Fpage"), "PNG-KEPT") << "by the address's host";
  // An address without a visit or an engine icon is still answered, because the kept icon belongs
  // to the host and not to a page.
  EXPECT_EQ(fetch(q + "&url=https%3A%2F%2Fa.test%2Fnever-seen"), "PNG-KEPT");
  // The kept icon is a complete answer, so the engine is not asked even as a precaution.
  EXPECT_TRUE(app.shell_.site_icon_lookups().empty());
  EXPECT_EQ(fetch("/favicon/site?ws=" + kW2 + "&domain=a.test"), "404") << "another workspace's icons stay its own";
}

// The shared fixture is enough here: the panels need valid workspace ids, but no workspace rows.
class PanelsTest : public testing::BrowsingFixture {};

TEST_F(PanelsTest, OnePanelOfEachKindPerWorkspace) {
  ok("open_history", {{"workspaceId", kW}});
  // The second call for the same workspace must find the existing window; the label list below
  // would otherwise have a fourth entry.
  ok("open_history", {{"workspaceId", kW}});
  ok("open_downloads", {{"workspaceId", kW}});
  ok("open_history", {{"workspaceId", kW2}});
  app.shell_.pump();
  std::vector<std::string> labels;
  for (const auto& w : app.shell().windows()) labels.push_back(w->label());
  // Sorted because the test is about which windows exist and not about the order in which the
  // shell lists them.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"dl_11111111_1111_4111_8111_111111111111",
                                              "hist_11111111_1111_4111_8111_111111111111",
                                              "hist_22222222_2222_4222_8222_222222222222"}));
  // The label has the dashes of the id replaced by underscores, while the address keeps the id as
  // it is, so the page receives the real workspace id.
  EXPECT_NE(app.shell_.view("hist_11111111_1111_4111_8111_111111111111")->url().find("view=history&ws=" + kW),
            std::string::npos);
  // The last id is one character short of a full one, so a check for allowed characters alone
  // would let it through.
  for (const char* bad : {"a_b", "../x", "", "11111111-1111-4111-8111-11111111111"}) {
    EXPECT_EQ(err("open_history", {{"workspaceId", bad}}), "invalid workspace id") << bad;
    EXPECT_EQ(err("open_downloads", {{"workspaceId", bad}}), "invalid workspace id") << bad;
  }
  // The refused calls opened no window, not even one that stayed empty.
  EXPECT_EQ(app.shell().windows().size(), 3u);
}

}  // namespace
}  // namespace zv::browsing
