// Two edits of one record made apart, on this computer and on another of the account, over
// every synced collection and every road where they meet: a field each side changed alone is
// kept; one both changed keeps the later value and offers this computer's once when it lost.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "platform/headless/headless_platform.h"
#include "sync/account_test_support.h"
#include "sync/merge.h"
#include "sync/journal.h"
#include "sync/pull.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/replaced.h"

namespace zv::sync {
namespace {

// The rules the roads below rely on, where the two-computer cases cannot reach: no base, a
// computer's own field, a member one build lacks.
TEST(Merge, FieldByFieldAgainstTheBase) {
  struct Row {
    const char* what;
    std::optional<Json> base;
    Json mine, theirs;
    bool mine_later;
    Json merged;
    std::vector<std::string> mine_lost, theirs_lost;
  };
  const Json base{{"name", "n0"}, {"win_x", 0}, {"homepage_url", "h0"}};
  const Row rows[] = {
      {"each changed its own field", base, {{"name", "mine"}, {"win_x", 0}, {"homepage_url", "h0"}},
       {{"name", "n0"}, {"win_x", 0}, {"homepage_url", "theirs"}}, false,
       {{"name", "mine"}, {"win_x", 0}, {"homepage_url", "theirs"}}, {}, {}},
      {"both changed one, theirs later", base, {{"name", "mine"}}, {{"name", "theirs"}}, false, {{"name", "theirs"}},
       {"name"}, {}},
      {"both changed one, mine later", base, {{"name", "mine"}}, {{"name", "theirs"}}, true, {{"name", "mine"}}, {},
       {"name"}},
      {"no base: every difference is a clash", std::nullopt, {{"name", "mine"}, {"homepage_url", "h0"}},
       {{"name", "n0"}, {"homepage_url", "h0"}}, false, {{"name", "n0"}, {"homepage_url", "h0"}}, {"name"}, {}},
      {"a window's place never clashes", base, {{"win_x", 5}}, {{"win_x", 9}}, false, {{"win_x", 9}}, {}, {}},
      {"a member theirs lacks stays mine", base, {{"name", "n0"}, {"logo", "l"}}, {{"name", "n0"}}, false,
       {{"name", "n0"}, {"logo", "l"}}, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Merged m = merge("workspaces", r.base, r.mine, r.theirs, r.mine_later);
    EXPECT_EQ(m.record, r.merged);
    EXPECT_EQ(m.mine_lost, r.mine_lost);
    EXPECT_EQ(m.theirs_lost, r.theirs_lost);
  }
  EXPECT_FALSE(differs_from(Json{{"name", "n0"}, {"logo", "l"}}, Json{{"name", "n0"}}));
  EXPECT_TRUE(differs_from(Json{{"name", "n1"}}, Json{{"name", "n0"}}));
}

// The copy a change here was made from, sent again: equal to the base in every member, its
// save stamp aside when it carries this computer's. A member equal to this computer's version
// alone makes no copy the base.
TEST(Merge, ACopyIsTheBaseSentAgainOnlyWhereItHoldsTheBase) {
  const Json base{{"name", "A"}, {"phone", "1"}, {"updated_at", 1}};
  const Json mine{{"name", "B"}, {"phone", "2"}, {"updated_at", 2}};
  const struct {
    const char* what;
    Json theirs;
    bool again;
  } rows[] = {
      {"the base itself", base, true},
      {"the base with this computer's save stamp", {{"name", "A"}, {"phone", "1"}, {"updated_at", 2}}, true},
      {"this computer's name over the base", {{"name", "B"}, {"phone", "1"}, {"updated_at", 1}}, false},
      {"this computer's name and stamp over the base", {{"name", "B"}, {"phone", "1"}, {"updated_at", 2}}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(sent_again(base, mine, r.theirs), r.again) << r.what;
}

class MergeTest : public testing::SyncWorld {
 protected:
  void remote(const std::string& account, const std::vector<Json>& changes) {
    auto r = control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json(changes)}});
    ASSERT_TRUE(r["rejected"].empty()) << r.dump();
  }
  Result<std::uint64_t> pull() { return pull_changes(*app, db_state(), app->states().get<SyncSession>()); }
  std::string text(const std::string& q) {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>(q).value().value_or("<none>");
  }
  bool deleted_on_server(const std::string& collection, const std::string& id) {
    const Json records = control("GET", "/control/sync/records?collection=" + collection)["records"];
    for (const auto& r : records)
      if (r["id"] == id) return r.value("deleted", false);
    return false;
  }
  Json on_server(const std::string& collection, const std::string& id) {
    const Json records = control("GET", "/control/sync/records?collection=" + collection)["records"];
    for (const auto& r : records)
      if (r["id"] == id) return r["payload"];
    return nullptr;
  }
  // Every synced table, with two fields the screens show; tables no module made here yet
  // are made with just their key, their workspace and the columns their journal reads.
  void make_tables() {
    auto l = db_state().lock("test");
    for (const auto& t : SYNCED_TABLES) {
      if (main_table_exists(**l, t.table)) {
        ASSERT_TRUE((*l)->exec(fmt::format("ALTER TABLE \"{0}\" ADD COLUMN alpha TEXT; ALTER TABLE \"{0}\" ADD COLUMN beta TEXT",
                                           t.table)));
      } else if (t.key == "workspace_id") {
        ASSERT_TRUE((*l)->exec(fmt::format("CREATE TABLE \"{}\"(workspace_id TEXT PRIMARY KEY, alpha TEXT, beta TEXT)", t.table)));
      } else {
        ASSERT_TRUE((*l)->exec(fmt::format("CREATE TABLE \"{}\"(\"{}\" TEXT PRIMARY KEY, workspace_id TEXT, master_id TEXT, "
                                           "project_id TEXT, alpha TEXT, beta TEXT)",
                                           t.table, t.key)));
      }
    }
    ASSERT_TRUE(ensure_sync_schema(**l));
    // Columns a row cannot be without: the records carry a value for each.
    for (const auto& t : SYNCED_TABLES) {
      auto st = (*l)->prepare("SELECT name, type FROM pragma_table_info(?1) WHERE \"notnull\" = 1 AND dflt_value IS NULL "
                              "AND pk = 0");
      ASSERT_TRUE(st && st->bind(1, t.table));
      in_workspace[std::string(t.table)] =
          (*l)->query_value<std::int64_t>("SELECT 1 FROM pragma_table_info(?1) WHERE name = 'workspace_id'", t.table)
              .value()
              .has_value();
      Json& filled = required[std::string(t.table)] = Json::object();
      while (st->step().value_or(false))
        filled[st->text(0)] = st->text(1).starts_with("INT") ? Json(1) : Json("x");
    }
  }
  std::map<std::string, Json> required;
  std::map<std::string, bool> in_workspace;  // records of tables without the column live in the account
  // A record of the collection in workspace W (a workspace of its own where the record is
  // one, or is keyed by one).
  std::vector<Json> change(const SyncedTable& t, const std::string& id, const std::string& alpha,
                           const std::string& beta, std::int64_t at) {
    const bool own_workspace = t.table == "workspaces" || t.key == "workspace_id";
    Json p = required[std::string(t.table)];
    p[std::string(t.key)] = id;
    p["alpha"] = alpha;
    p["beta"] = beta;
    if (t.key != "workspace_id") p["workspace_id"] = own_workspace ? id : "W";
    std::vector<Json> out;
    if (own_workspace && t.table != "workspaces")
      out.push_back({{"collection", "workspaces"}, {"id", id}, {"workspaceId", id}, {"updatedAt", 1}, {"deleted", false},
                     {"payload", {{"id", id}, {"name", "Workspace " + id}}}});
    const Json ws = own_workspace ? Json(id) : in_workspace[std::string(t.table)] ? Json("W") : Json(nullptr);
    out.push_back({{"collection", t.collection}, {"id", id}, {"workspaceId", ws}, {"updatedAt", at},
                   {"deleted", false}, {"payload", p}});
    return out;
  }
  std::string where(const SyncedTable& t, const std::string& id) { return fmt::format("\"{}\" = '{}'", t.key, id); }
  std::int64_t stamp_here(const SyncedTable& t, const std::string& id) {
    return number(fmt::format("SELECT stamp_ms FROM sync_outbox WHERE collection = '{}' AND id = '{}'", t.collection, id));
  }
  std::size_t offers(const std::string& id) {
    std::size_t n = 0;
    const Json listed = call("sync_replaced_list").value();
    for (const auto& v : listed) n += v["id"] == id;
    return n;
  }
};

enum class MergeRoad {
  pull_first,
  push_first_stale,
  push_first_taken,
  taken_then_sent_again,
  taken_then_changed_again,
  taken_twice,
  put_back,
  keep_mine
};

struct MergeCase {
  const char* what;
  MergeRoad road;
  bool same_field;   // both changed alpha; otherwise alpha here, beta there
  bool there_later;  // the other computer's edit is the later by its stamp
  // What the record holds here and on the server in the end, and whether this computer's
  // value is offered (told once).
  const char* alpha;
  const char* beta;
  bool offered;
};

TEST_F(MergeTest, TwoEditsOfOneRecordMergeOnEveryRoadForEveryCollection) {
  const std::string me = sign_in_as("two@merge.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  make_tables();
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  const MergeCase cases[] = {
      {"pull first, there later", MergeRoad::pull_first, false, true, "here", "there", false},
      {"pull first, there earlier", MergeRoad::pull_first, false, false, "here", "there", false},
      {"pull first, one field, there later", MergeRoad::pull_first, true, true, "there", "b0", true},
      {"pull first, one field, there earlier", MergeRoad::pull_first, true, false, "here", "b0", false},
      {"stale, there later", MergeRoad::push_first_stale, false, true, "here", "there", false},
      {"stale, there earlier", MergeRoad::push_first_stale, false, false, "here", "there", false},
      {"stale, one field, there later", MergeRoad::push_first_stale, true, true, "there", "b0", true},
      {"stale, one field, there earlier", MergeRoad::push_first_stale, true, false, "here", "b0", false},
      // This computer's push went through first; the other computer's later save, made from
      // the copy before, then replaced the whole record on the server.
      {"taken first, there later", MergeRoad::push_first_taken, false, true, "here", "there", false},
      {"taken first, one field, there later", MergeRoad::push_first_taken, true, true, "there", "b0", true},
      // The merged record went out; the other computer, which met it, sent its own version
      // again, later: it stands, and this computer's value is offered instead of sent again.
      {"merged, then the copy met sent again", MergeRoad::taken_then_sent_again, false, true, "a0", "there", true},
      // The other computer saved from the copy the server took from this one, which
      // meanwhile changed the same field again: that field is this computer's alone.
      {"taken, seen there, changed again here", MergeRoad::taken_then_changed_again, false, true, "again", "there",
       false},
      {"taken, seen there, one field changed again on both", MergeRoad::taken_then_changed_again, true, true, "there",
       "b0", true},
      // The same, the change made again here taken too before the other computer's save.
      {"taken twice, the first seen there", MergeRoad::taken_twice, false, true, "again", "there", false},
      {"put back, there later", MergeRoad::put_back, false, true, "here", "there", false},
      {"put back, there earlier", MergeRoad::put_back, false, false, "here", "there", false},
      // Put back cannot tell which of two values of one field is the later: the copy here
      // stands and the kept one is offered.
      {"put back, one field, there later", MergeRoad::put_back, true, true, "there", "b0", true},
      {"put back, one field, there earlier", MergeRoad::put_back, true, false, "there", "b0", true},
      {"keep mine, against a later change there", MergeRoad::keep_mine, true, true, "here", "there", true},
  };
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  int n = 0;
  // One case: a failed step ends the case, and the next one goes on.
  auto run = [&](const SyncedTable& t, const MergeCase& c) {
      SCOPED_TRACE(fmt::format("{}: {}", t.collection, c.what));
      const std::string id = fmt::format("r{}", ++n);
      remote(me, change(t, id, "a0", "b0", 1));
      ASSERT_TRUE(pull());
      ASSERT_EQ(text(fmt::format("SELECT alpha FROM \"{}\" WHERE {}", t.table, where(t, id))), "a0");
      const std::size_t alerts_before = shown->alerts().size();
      sql(fmt::format("UPDATE \"{}\" SET alpha = 'here' WHERE {}", t.table, where(t, id)));
      const std::int64_t here_at = stamp_here(t, id);
      const std::int64_t there_at = c.there_later ? here_at + 60'000 : here_at - 1;
      const std::string there_alpha = c.same_field ? "there" : "a0";
      const std::string there_beta = c.same_field ? "b0" : "there";
      std::string file;
      if (c.road == MergeRoad::put_back) {
        // The narrowing keeps the change in a file and takes it away from here.
        auto l = db_state().lock("test");
        auto kept = unsent_record(**l, t, id, false, std::string("W"));
        ASSERT_TRUE(kept) << kept.error().message;
        ASSERT_TRUE(without_journal(**l, [&]() -> Result<void> {
          ZV_CHECK((*l)->exec(fmt::format("DELETE FROM \"{}\" WHERE {}", t.table, where(t, id))));
          return (*l)->execute("DELETE FROM sync_outbox WHERE collection = ?1 AND id = ?2", t.collection, id);
        }));
        RecoveryFile f;
        f.account_id = me;
        f.workspace_id = "W";
        f.workspace_name = "Acme";
        f.kept_at_ms = here_at;
        f.records = {*kept};
        auto path = write_recovery_file(data.path, *key, f);
        ASSERT_TRUE(path) << path.error().message;
        file = path->filename().string();
      }
      const bool from_taken = c.road == MergeRoad::taken_then_changed_again || c.road == MergeRoad::taken_twice;
      if (c.road == MergeRoad::push_first_taken || c.road == MergeRoad::taken_then_sent_again || from_taken) {
        ASSERT_TRUE(call("sync_push"));
        ASSERT_EQ(on_server(std::string(t.collection), id)["alpha"], "here");
        ASSERT_TRUE(pull());
      }
      if (from_taken) {
        // Saved there from the copy the server took first.
        sql(fmt::format("UPDATE \"{}\" SET alpha = 'again' WHERE {}", t.table, where(t, id)));
        if (c.road == MergeRoad::taken_twice) {
          ASSERT_TRUE(call("sync_push"));
          ASSERT_EQ(on_server(std::string(t.collection), id)["alpha"], "again");
        }
      }
      remote(me, change(t, id, from_taken && !c.same_field ? "here" : there_alpha, there_beta, there_at));
      switch (c.road) {
        case MergeRoad::push_first_taken:
        case MergeRoad::pull_first:
          ASSERT_TRUE(pull());
          break;
        case MergeRoad::taken_then_sent_again:
          ASSERT_TRUE(pull());
          ASSERT_TRUE(call("sync_push"));
          ASSERT_EQ(on_server(std::string(t.collection), id)["alpha"], "here");
          remote(me, change(t, id, there_alpha, there_beta, there_at + 60'000));
          ASSERT_TRUE(pull());
          break;
        case MergeRoad::taken_then_changed_again:
        case MergeRoad::taken_twice:
          ASSERT_TRUE(pull());
          break;
        case MergeRoad::push_first_stale:
          fault({{"route", "POST /v1/sync/push"},
                 {"status", 200},
                 {"json", {{"accepted", 0}, {"rejected", Json::array()}, {"stale", {{{"id", id}, {"collection", t.collection}}}}}}});
          ASSERT_TRUE(call("sync_push"));
          ASSERT_TRUE(pull());
          break;
        case MergeRoad::put_back:
          ASSERT_TRUE(pull());
          ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
          break;
        case MergeRoad::keep_mine:
          ASSERT_TRUE(pull());
          ASSERT_EQ(offers(id), 1u);
          // A later change there of another field moves what the kept version is offered against.
          remote(me, change(t, id, "there", "there", there_at + 1));
          ASSERT_TRUE(pull());
          ASSERT_EQ(offers(id), 1u);
          ASSERT_TRUE(call("sync_keep_mine", {{"collection", t.collection}, {"id", id}}));
          break;
      }
      ASSERT_TRUE(call("sync_push"));
      ASSERT_TRUE(pull());
      ASSERT_TRUE(call("sync_push"));
      EXPECT_EQ(text(fmt::format("SELECT alpha || ' ' || beta FROM \"{}\" WHERE {}", t.table, where(t, id))),
                fmt::format("{} {}", c.alpha, c.beta));
      const Json stored = on_server(std::string(t.collection), id);
      EXPECT_EQ(stored["alpha"], c.alpha) << stored.dump();
      EXPECT_EQ(stored["beta"], c.beta) << stored.dump();
      EXPECT_EQ(offers(id), c.road == MergeRoad::keep_mine ? 0u : c.offered ? 1u : 0u);
      EXPECT_EQ(shown->alerts().size() - alerts_before, c.offered ? 1u : 0u);
      if (c.road == MergeRoad::put_back) {
        // The file keeps the change until the server took it or the user chose.
        EXPECT_EQ(std::filesystem::exists(data.path / file), c.offered);
        (void)call("sync_replaced_dismiss", {{"collection", t.collection}, {"id", id}});
        (void)call("sync_unsent_discard", {{"file", file}});
      }
      (void)call("sync_replaced_dismiss", {{"collection", t.collection}, {"id", id}});
  };
  for (const auto& t : SYNCED_TABLES)
    for (const auto& c : cases) run(t, c);
}

// Sixteen values of a field the server took from here are known as this computer's: a copy
// made elsewhere from the oldest of them is no change of that field there. The seventeenth
// lets the oldest go, and a copy still holding it then meets this computer's value as a clash.
TEST_F(MergeTest, SixteenTakenValuesOfAFieldAreKnownAsThisComputersOwn) {
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, notes TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto l = db_state().lock("test");
  store::Db& db = **l;
  ASSERT_TRUE(set_record_base(db, "contacts", "c", Json{{"id", "c"}, {"notes", "v0"}}, 1));
  auto take = [&](int n) {
    ASSERT_TRUE(note_taken_version(db, "contacts", "c", Json{{"id", "c"}, {"notes", fmt::format("v{}", n)}}, 1000 + n));
  };
  // A copy made from "v1" elsewhere meets this computer's latest notes.
  auto against_v1 = [&](int latest) {
    const RecordBase kept = record_base(db, "contacts", "c");
    return merge("contacts", kept.base, Json{{"id", "c"}, {"notes", fmt::format("v{}", latest)}},
                 Json{{"id", "c"}, {"notes", "v1"}}, false, kept.taken);
  };
  for (int n = 1; n <= 16; ++n) take(n);
  Json taken = record_base(db, "contacts", "c").taken.value_or(Json::object())["notes"];
  ASSERT_EQ(taken.size(), 16u) << taken.dump();
  EXPECT_EQ(taken.front(), "v1");
  EXPECT_EQ(record_base(db, "contacts", "c").stamp, 1016);
  Merged m = against_v1(16);
  EXPECT_EQ(m.record["notes"], "v16");
  EXPECT_TRUE(m.mine_lost.empty());
  EXPECT_TRUE(m.theirs_lost.empty());

  take(17);
  taken = record_base(db, "contacts", "c").taken.value_or(Json::object())["notes"];
  ASSERT_EQ(taken.size(), 16u) << taken.dump();
  EXPECT_EQ(taken.front(), "v2");
  m = against_v1(17);
  EXPECT_EQ(m.record["notes"], "v1");
  EXPECT_EQ(m.mine_lost, std::vector<std::string>{"notes"});
}

// A version offered for Keep mine outlives its record: deleted here (waiting, or sent) or by
// a pull, it stays listed, and Keep mine makes the record again on the server.
TEST_F(MergeTest, AKeptVersionOutlivesItsRecordAndKeepMineMakesItAgain) {
  const std::string me = sign_in_as("gone@keepmine.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, phone TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto contact = [](const std::string& id, const std::string& name, std::int64_t at) {
    return Json{{"collection", "contacts"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "W"}, {"name", name}, {"phone", "100"}}}};
  };
  enum class Gone { here_waiting, here_sent, by_a_pull };
  const struct {
    const char* what;
    Gone how;
  } rows[] = {
      {"deleted here, the deletion waiting", Gone::here_waiting},
      {"deleted here, the deletion sent", Gone::here_sent},
      {"deleted on the other computer, pulled", Gone::by_a_pull},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string id = fmt::format("c{}", ++n);
    remote(me, {contact(id, "Carol", 1)});
    ASSERT_TRUE(pull());
    sql(fmt::format("UPDATE contacts SET name = 'Here' WHERE id = '{}'", id));
    const std::int64_t made = number(fmt::format("SELECT stamp_ms FROM sync_outbox WHERE id = '{}'", id));
    remote(me, {contact(id, "There", made + 60'000)});
    ASSERT_TRUE(pull());
    ASSERT_EQ(offers(id), 1u);
    switch (r.how) {
      case Gone::here_waiting:
        sql(fmt::format("DELETE FROM contacts WHERE id = '{}'", id));
        break;
      case Gone::here_sent:
        sql(fmt::format("DELETE FROM contacts WHERE id = '{}'", id));
        // Deleted after the other computer's rename, whatever this clock reads.
        sql(fmt::format("UPDATE sync_outbox SET stamp_ms = {} WHERE id = '{}'", made + 70'000, id));
        ASSERT_TRUE(call("sync_push"));
        ASSERT_TRUE(deleted_on_server("contacts", id));
        break;
      case Gone::by_a_pull:
        // Deleted there after its rename.
        remote(me, {{{"collection", "contacts"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", made + 90'000},
                     {"deleted", true}, {"payload", nullptr}}});
        ASSERT_TRUE(pull());
        break;
    }
    ASSERT_EQ(text(fmt::format("SELECT COUNT(*) FROM contacts WHERE id = '{}'", id)), "0");
    EXPECT_EQ(offers(id), 1u);
    ASSERT_TRUE(call("sync_keep_mine", {{"collection", "contacts"}, {"id", id}}));
    ASSERT_TRUE(call("sync_push"));
    EXPECT_EQ(text(fmt::format("SELECT name FROM contacts WHERE id = '{}'", id)), "Here");
    EXPECT_EQ(on_server("contacts", id)["name"], "Here") << on_server("contacts", id).dump();
    EXPECT_FALSE(deleted_on_server("contacts", id));
    EXPECT_EQ(offers(id), 0u);
  }
}

// A change put back from kept changes that meets a newer name says whose the newer name is:
// another computer's, or this computer's own, typed here after the change was kept.
TEST_F(MergeTest, APutBackThatMeetsANewerChangeSaysWhoseItIs) {
  const std::string me = sign_in_as("whose@putback.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, phone TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  auto contact = [](const std::string& id, const std::string& name, std::int64_t at) {
    return Json{{"collection", "contacts"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "W"}, {"name", name}, {"phone", "100"}}}};
  };
  const struct {
    const char* what;
    bool newer_here;
    const char* told;
  } rows[] = {
      {"renamed on the other computer", false,
       "Your change to Carol Kept made on this computer was replaced by a newer change from another computer. Your "
       "version of name is kept on this computer: \"Keep mine\" on Home sends it again."},
      {"renamed here since", true,
       "Your kept change to Carol Kept was put back over a newer change made on this computer, which stands. Your kept "
       "version of name is kept on this computer: \"Keep mine\" on Home sends it again."},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string id = fmt::format("c{}", ++n);
    remote(me, {contact(id, "Carol", 1)});
    ASSERT_TRUE(pull());
    sql(fmt::format("UPDATE contacts SET name = 'Carol Kept' WHERE id = '{}'", id));
    const std::int64_t made = number(fmt::format("SELECT stamp_ms FROM sync_outbox WHERE id = '{}'", id));
    std::string file;
    {
      // The narrowing keeps the change in a file and takes it away from here.
      auto l = db_state().lock("test");
      auto kept = unsent_record(**l, *synced_table_for_collection("contacts"), id, false, std::string("W"));
      ASSERT_TRUE(kept);
      // Refused as the access went: put back, that refusal no longer holds.
      kept->refused = "no_access";
      ASSERT_TRUE(without_journal(**l, [&]() -> Result<void> {
        return (*l)->exec(fmt::format("DELETE FROM contacts WHERE id = '{0}'; DELETE FROM sync_outbox WHERE id = '{0}'", id));
      }));
      RecoveryFile f{{}, me, "W", "Acme", made, {*kept}};
      auto path = write_recovery_file(data.path, *key, f);
      ASSERT_TRUE(path);
      file = path->filename().string();
    }
    // Back with its workspace.
    remote(me, {contact(id, "Carol", 2)});
    ASSERT_TRUE(pull());
    if (r.newer_here) {
      sql(fmt::format("UPDATE contacts SET name = 'Carol Newer' WHERE id = '{}'", id));
      ASSERT_TRUE(call("sync_push"));
    } else {
      remote(me, {contact(id, "Carol There", made + 60'000)});
      ASSERT_TRUE(pull());
    }
    const std::size_t before = shown->alerts().size();
    // The sync thread settles put-back files after each push answer; one that does so while
    // the put back is still being told must find the offered change kept, not chosen.
    bool settled_meanwhile = false;
    app->shell_.set_event_observer([&](const platform::RecordedEvent& e) {
      if (e.name != "sync-unsent-changed" || settled_meanwhile) return;
      settled_meanwhile = true;
      settle_put_back(*app, db_state(), me, {});
    });
    ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
    app->shell_.set_event_observer({});
    ASSERT_TRUE(settled_meanwhile);
    EXPECT_TRUE(std::filesystem::exists(data.path / file));
    EXPECT_EQ(text(fmt::format("SELECT name FROM contacts WHERE id = '{}'", id)),
              r.newer_here ? "Carol Newer" : "Carol There");
    ASSERT_EQ(shown->alerts().size(), before + 1);
    EXPECT_EQ(shown->alerts().back().body, r.told);
    const Json listed = call("sync_replaced_list").value();
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["newerHere"], r.newer_here);
    // The file stays until the user chooses, and says it waits for the user, not the server.
    ASSERT_TRUE(call("sync_push"));
    const Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0]["offered"], 1);
    EXPECT_EQ(files[0]["sending"], false);
    EXPECT_EQ(files[0]["refused"], 0);
    // Put back once, it is not offered to put back again.
    EXPECT_EQ(files[0]["canPutBack"], false);
    EXPECT_EQ(call("sync_unsent_list").value(), Json::array());
    (void)call("sync_replaced_dismiss", {{"collection", "contacts"}, {"id", id}});
    (void)call("sync_unsent_discard", {{"file", file}});
  }
}

// Put back of a kept contact that the server calls stale: a claim, so the change waits in its
// file. The newer copy the pull brings then meets it, and the kept name is offered; the file
// and the offer last through later copies and edits here until the user keeps it.
TEST_F(MergeTest, AStalePutBackWaitsForItsCopyAndStaysKeptUntilTheUserChooses) {
  const std::string me = sign_in_as("stale@putback.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, phone TEXT, email TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  auto contact = [](const std::string& name, const std::string& phone, std::int64_t at) {
    return Json{{"collection", "contacts"}, {"id", "c"}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", "c"}, {"workspace_id", "W"}, {"name", name}, {"phone", phone}, {"email", "c@x.test"}}}};
  };
  remote(me, {contact("Carol", "100", 1)});
  ASSERT_TRUE(pull());
  sql("UPDATE contacts SET name = 'Carol Kept' WHERE id = 'c'");
  const std::int64_t made = number("SELECT stamp_ms FROM sync_outbox WHERE id = 'c'");
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  std::string file;
  {
    auto l = db_state().lock("test");
    const auto table = synced_table_for_collection("contacts");
    auto kept = unsent_record(**l, *table, "c", false, std::string("W"));
    ASSERT_TRUE(kept);
    // The narrowing takes it away from here.
    ASSERT_TRUE(without_journal(**l, [&]() -> Result<void> {
      return (*l)->exec("DELETE FROM contacts WHERE id = 'c'; DELETE FROM sync_outbox WHERE id = 'c'");
    }));
    RecoveryFile f{{}, me, "W", "Acme", made, {*kept}};
    auto path = write_recovery_file(data.path, *key, f);
    ASSERT_TRUE(path);
    file = path->filename().string();
  }
  auto file_kept = [&] { return std::filesystem::exists(data.path / file); };
  auto kept_name = [&] {
    const Json listed = call("sync_replaced_list").value();
    return listed.size() == 1 ? listed[0]["fields"] : Json(nullptr);
  };
  // Back with its workspace: the server's copy, as the change was made from.
  remote(me, {contact("Carol", "100", 2)});
  ASSERT_TRUE(pull());
  ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
  fault({{"route", "POST /v1/sync/push"},
         {"status", 200},
         {"json", {{"accepted", 0}, {"rejected", Json::array()}, {"stale", {{{"id", "c"}, {"collection", "contacts"}}}}}}});
  ASSERT_TRUE(call("sync_push"));
  // Only claimed: nothing offered, nothing told, the change still in its file.
  EXPECT_TRUE(file_kept());
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  EXPECT_TRUE(shown->alerts().empty());
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c'"), "Carol Kept");

  // The newer copy comes: the name both changed, the later stands and the kept one is offered.
  remote(me, {contact("Carol There", "100", made + 60'000)});
  ASSERT_TRUE(call("sync_now"));
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c'"), "Carol There");
  EXPECT_EQ(kept_name(), Json({"name"}));
  EXPECT_EQ(shown->alerts().size(), 1u);
  EXPECT_TRUE(file_kept());

  // A later pulled copy, then an edit here: still offered, still in the file, told once.
  remote(me, {contact("Carol There", "200", made + 120'000)});
  ASSERT_TRUE(call("sync_now"));
  EXPECT_EQ(kept_name(), Json({"name"}));
  EXPECT_TRUE(file_kept());
  sql("UPDATE contacts SET email = 'carol@here.test' WHERE id = 'c'");
  ASSERT_TRUE(call("sync_now"));
  EXPECT_EQ(kept_name(), Json({"name"}));
  EXPECT_TRUE(file_kept());
  EXPECT_EQ(shown->alerts().size(), 1u);

  // The user keeps theirs: sent over what the contact took since, and the file has done its work.
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "contacts"}, {"id", "c"}}));
  ASSERT_TRUE(call("sync_now"));
  const Json stored = on_server("contacts", "c");
  EXPECT_EQ(stored["name"], "Carol Kept");
  EXPECT_EQ(stored["phone"], "200");
  EXPECT_EQ(stored["email"], "carol@here.test");
  EXPECT_FALSE(file_kept());
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
}

// A kind with a rule of its own is asked before any merge, on each road; what it settles
// there the road neither merges nor writes.
TEST_F(MergeTest, AKindsGuardIsAskedFirstOnEveryRoad) {
  const std::string me = sign_in_as("guard@merge.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  std::string settles;  // the road the guard settles
  std::vector<std::string> asked;
  register_merge_guard("contacts", [&](store::Db&, const Meeting& m) {
    asked.push_back(fmt::format("{} {}", m.road, m.id));
    return m.road == settles;
  });
  struct Unregister {
    ~Unregister() { register_merge_guard("contacts", {}); }
  } unregister;
  auto contact = [](const std::string& id, const std::string& name, std::int64_t at) {
    return Json{{"collection", "contacts"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "W"}, {"name", name}}}};
  };
  auto name = [&](const std::string& id) { return text("SELECT name FROM contacts WHERE id = '" + id + "'"); };
  auto waiting = [&](const std::string& id) { return number("SELECT COUNT(*) FROM sync_outbox WHERE id = '" + id + "'"); };

  // The pull: the guarded copy is not written.
  remote(me, {contact("k", "Kim", 1), contact("p", "Pat", 1)});
  ASSERT_TRUE(pull());
  settles = "pull";
  remote(me, {contact("k", "Kim from there", 2)});
  ASSERT_TRUE(pull());
  EXPECT_EQ(name("k"), "Kim");
  settles.clear();

  // Keep mine: the kept version is not written.
  sql("UPDATE contacts SET name = 'Kim here' WHERE id = 'k'");
  remote(me, {contact("k", "Kim there", number("SELECT stamp_ms FROM sync_outbox WHERE id = 'k'") + 60'000)});
  ASSERT_TRUE(pull());
  ASSERT_EQ(offers("k"), 1u);
  settles = "keep mine";
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "contacts"}, {"id", "k"}}));
  EXPECT_EQ(name("k"), "Kim there");
  EXPECT_EQ(waiting("k"), 0);

  // Put back: the kept change is not written.
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  RecoveryFile f{{}, me, "W", "Acme", 1, {UnsentRecord{"contacts", "p", false, "W",
                                                       Json{{"id", "p"}, {"workspace_id", "W"}, {"name", "Pat kept"}},
                                                       std::nullopt, std::nullopt}}};
  auto path = write_recovery_file(data.path, *key, f);
  ASSERT_TRUE(path);
  settles = "put back";
  (void)call("sync_unsent_restore", {{"file", path->filename().string()}});
  EXPECT_EQ(name("p"), "Pat");
  EXPECT_EQ(waiting("p"), 0);
  for (const char* road : {"pull k", "keep mine k", "put back p"})
    EXPECT_NE(std::find(asked.begin(), asked.end(), road), asked.end()) << road;
}

// Keep mine, then the other computer sends the version it already had once more, later: it
// stands again, and this computer's kept name is offered again rather than lost.
TEST_F(MergeTest, KeptVersionSentOverAgainIsOfferedAgain) {
  const std::string me = sign_in_as("again@keepmine.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, phone TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto contact = [](const std::string& name, std::int64_t at) {
    return Json{{"collection", "contacts"}, {"id", "c"}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", "c"}, {"workspace_id", "W"}, {"name", name}, {"phone", "100"}}}};
  };
  remote(me, {contact("Carol", 1)});
  ASSERT_TRUE(pull());
  sql("UPDATE contacts SET name = 'Here' WHERE id = 'c'");
  const std::int64_t made = number("SELECT stamp_ms FROM sync_outbox WHERE id = 'c'");
  ASSERT_TRUE(call("sync_push"));
  remote(me, {contact("There", made + 60'000)});
  ASSERT_TRUE(pull());
  ASSERT_EQ(offers("c"), 1u);
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "contacts"}, {"id", "c"}}));
  ASSERT_TRUE(call("sync_push"));
  ASSERT_EQ(on_server("contacts", "c")["name"], "Here");
  remote(me, {contact("There", made + 600'000)});
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c'"), "There");
  EXPECT_EQ(offers("c"), 1u) << call("sync_replaced_list").value().dump();
}

// The copy this computer's taken change was made from, sent again over it later: saved over
// this computer's version (with its save stamp, as Keep mine there saves it) it stands and
// this computer's title is offered; saved again with a stamp of its own, or with its linked
// calendar's fields changed (the other computer wrote back to the provider), it is a newer
// copy, merged, and the title made here goes out again.
TEST_F(MergeTest, ACopySentAgainIsTheSameCopyButForOurSaveStamp) {
  const std::string me = sign_in_as("linked@keepmine.test");
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});
  ASSERT_TRUE(pull());
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, "
                           "type TEXT NOT NULL, title TEXT NOT NULL, external_id TEXT, external_origin TEXT, etag TEXT, "
                           "sync_state TEXT, updated_at INTEGER NOT NULL DEFAULT 0)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  // Exported from Zorvane to the linked calendar, so that its link's state is its own.
  auto entry = [](const std::string& id, const Json& changed, std::int64_t at) {
    Json payload{{"id", id},           {"user_id", "local"},       {"workspace_id", "W"}, {"type", "event"},
                 {"title", "Review"},   {"external_id", "x-" + id}, {"external_origin", "local"},
                 {"etag", "t1"},        {"sync_state", "synced"},   {"updated_at", 100}};
    payload.update(changed);
    return Json{{"collection", "calendar_entries"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at},
                {"deleted", false}, {"payload", payload}};
  };
  struct Row {
    const char* what;
    Json changed;  // the members the copy sent again differs in
    const char* title;
    const char* etag;
    bool offered;
  };
  const Row rows[] = {
      {"kept over ours, so with our save stamp", {{"updated_at", 120}}, "Review", "t1", true},
      {"saved again over the old copy, with a stamp of its own", {{"updated_at", 150}}, "Review here", "t1", false},
      {"the provider's etag written back there", {{"etag", "t2"}}, "Review here", "t2", false},
      {"its link's state changed there", {{"sync_state", "dirty"}, {"updated_at", 150}}, "Review here", "t1", false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string id = fmt::format("e{}", ++n);
    auto field = [&](const char* column) {
      return text(fmt::format("SELECT {} FROM calendar_entries WHERE id = '{}'", column, id));
    };
    remote(me, {entry(id, Json::object(), 1)});
    ASSERT_TRUE(pull());
    ASSERT_EQ(field("title"), "Review");
    sql(fmt::format("UPDATE calendar_entries SET title = 'Review here', updated_at = 120 WHERE id = '{}'", id));
    const std::int64_t made = number(fmt::format("SELECT stamp_ms FROM sync_outbox WHERE id = '{}'", id));
    ASSERT_TRUE(call("sync_push"));
    ASSERT_EQ(on_server("calendar_entries", id)["title"], "Review here");
    remote(me, {entry(id, r.changed, made + 60'000)});
    ASSERT_TRUE(pull());
    ASSERT_TRUE(call("sync_push"));
    EXPECT_EQ(field("title"), r.title);
    EXPECT_EQ(field("etag"), r.etag);
    EXPECT_EQ(on_server("calendar_entries", id)["title"], r.title);
    EXPECT_EQ(offers(id), r.offered ? 1u : 0u) << call("sync_replaced_list").value().dump();
  }
}

// Two computers of one account renamed one calendar entry; the later rename stood and the
// earlier computer kept its own with Keep mine. A calendar entry carries more than its shown
// fields: its save stamps `updated_at` (whole seconds), which a kept version takes from the
// copy it was offered against. The kept title then stands on both computers, and neither is
// offered anything more: the user here chose over the other computer's title having seen it,
// which is no loss of the other computer's user.
TEST_F(MergeTest, AKeptCalendarTitleStandsOnBothComputers) {
  const std::string me = sign_in_as("a@keepmine.test");
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  // The other computer: its own data folder and account database, signed in the same way.
  zv::testing::TempDir b_data{"zv-merge-b"};
  auto b_app = std::make_unique<commands::testing::TestApp>(b_data.path);
  auto& b_state = b_app->states().emplace<store::DbState>(store::open_memory_account_db().value());
  register_account_state(b_app->states(), restore_at_start(b_state));
  account_hooks(b_app->states()).load_db_key = [this](const std::filesystem::path& dir) {
    return store::load_db_key(dir, *protector);
  };
  auto b_shown = std::make_shared<platform::HeadlessNotifier>();
  b_app->states().manage<platform::Notifier>(b_shown);
  auto b = std::make_unique<commands::Dispatcher>(2, b_app.get());
  struct Stop {
    std::unique_ptr<commands::Dispatcher>& d;
    ~Stop() { d->shutdown(); }
  } stop{b};
  register_account_commands(*b);
  register_sync_commands(*b);
  ASSERT_TRUE(b->call("sync_sign_in", {{"email", "a@keepmine.test"}, {"password", "password1"}, {"remember", true}}));
  control("POST", "/control/sync/keep-sessions", {{"accountId", me}});
  // The entry's table as the calendar keeps it, in the fields that matter here.
  for (store::DbState* db : {&db_state(), &b_state}) {
    auto l = db->lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, "
                           "type TEXT NOT NULL, title TEXT NOT NULL, notes TEXT, sync_state TEXT, "
                           "updated_at INTEGER NOT NULL DEFAULT 0)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto on = [&](store::DbState& db, const std::string& q) {
    auto l = db.lock("test");
    ASSERT_TRUE((*l)->exec(q)) << q;
  };
  auto title = [&](store::DbState& db) {
    auto l = db.lock("test");
    return (*l)->query_value<std::string>("SELECT title FROM calendar_entries WHERE id = 'e'").value().value_or("<none>");
  };
  auto round_a = [&] { ASSERT_TRUE(call("sync_now")); };
  auto round_b = [&] { ASSERT_TRUE(b->call("sync_now")); };
  auto offered = [](commands::Dispatcher& d) {
    std::vector<std::string> out;
    const Json listed = d.call("sync_replaced_list").value();
    for (const auto& v : listed) out.push_back(v["id"]);
    return out;
  };
  // Saved as the calendar's editor saves: the title and the second of the save.
  auto rename = [&](store::DbState& db, const std::string& to, int second) {
    on(db, fmt::format("UPDATE calendar_entries SET title = '{}', sync_state = 'dirty', updated_at = {} WHERE id = 'e'",
                       to, second));
  };

  on(db_state(), "INSERT INTO calendar_entries(id, user_id, workspace_id, type, title, updated_at) "
                 "VALUES('e', 'local', NULL, 'event', 'Review', 100)");
  round_a();
  round_b();
  ASSERT_EQ(title(b_state), "Review");
  rename(db_state(), "Review A", 200);
  round_a();
  round_b();
  ASSERT_EQ(title(b_state), "Review A");
  rename(b_state, "Review B2", 300);
  {
    // Made later than A's, whatever the clock's grain.
    auto l = b_state.lock("test");
    ASSERT_TRUE((*l)->execute("UPDATE sync_outbox SET stamp_ms = stamp_ms + 60000 WHERE id = 'e'"));
  }
  round_b();
  round_a();
  ASSERT_EQ(title(db_state()), "Review B2");
  ASSERT_EQ(offered(*dispatcher), std::vector<std::string>{"e"});
  ASSERT_EQ(shown->alerts().size(), 1u);

  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "calendar_entries"}, {"id", "e"}}));
  for (int i = 0; i < 3; ++i) {
    round_a();
    round_b();
  }
  EXPECT_EQ(title(db_state()), "Review A");
  EXPECT_EQ(title(b_state), "Review A");
  EXPECT_EQ(on_server("calendar_entries", "e")["title"], "Review A");
  EXPECT_EQ(offered(*dispatcher), std::vector<std::string>{});
  EXPECT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(offered(*b), std::vector<std::string>{});
  EXPECT_EQ(b_shown->alerts().size(), 0u);
}

// Two computers of one account, each with its own data folder and account database, and a
// record of each kind on both; what each computer's user is offered afterwards is what that
// user typed and lost, and nothing else.
TEST_F(MergeTest, ANoticeNamesOnlyWhatThisComputersUserTypedAndLost) {
  const std::string me = sign_in_as("notice@two.test");
  auto a_shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(a_shown);
  zv::testing::TempDir b_data{"zv-notice-b"};
  auto b_app = std::make_unique<commands::testing::TestApp>(b_data.path);
  auto& b_state = b_app->states().emplace<store::DbState>(store::open_memory_account_db().value());
  register_account_state(b_app->states(), restore_at_start(b_state));
  account_hooks(b_app->states()).load_db_key = [this](const std::filesystem::path& dir) {
    return store::load_db_key(dir, *protector);
  };
  auto b_shown = std::make_shared<platform::HeadlessNotifier>();
  b_app->states().manage<platform::Notifier>(b_shown);
  auto b = std::make_unique<commands::Dispatcher>(2, b_app.get());
  struct Stop {
    std::unique_ptr<commands::Dispatcher>& d;
    ~Stop() { d->shutdown(); }
  } stop{b};
  register_account_commands(*b);
  register_sync_commands(*b);
  ASSERT_TRUE(b->call("sync_sign_in", {{"email", "notice@two.test"}, {"password", "password1"}, {"remember", true}}));
  control("POST", "/control/sync/keep-sessions", {{"accountId", me}});
  remote(me, {{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "W"}, {"name", "Acme"}}}}});

  // Each kind with the two fields a person types in it (`typed`, `other`), as its screens keep them.
  struct Kind {
    const char* collection;
    const char* create;  // the table
    const char* insert;  // one record, id {id}
    const char* typed;
    const char* other;
  };
  const Kind kinds[] = {
      {"contacts", "CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT, phone TEXT)",
       "INSERT INTO contacts VALUES('{id}', 'W', 'v0', 'o0')", "name", "phone"},
      {"bookmarks",
       "CREATE TABLE bookmarks(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, url TEXT NOT NULL, "
       "title TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL)",
       "INSERT INTO bookmarks VALUES('{id}', 'local', 'W', 'o0', 'v0', 0, 1)", "title", "url"},
      {"invoices",
       "CREATE TABLE invoices(id TEXT PRIMARY KEY, ws_id TEXT NOT NULL, number TEXT, status TEXT NOT NULL DEFAULT "
       "'draft', notes TEXT, client_name TEXT)",
       "INSERT INTO invoices VALUES('{id}', 'W', NULL, 'draft', 'v0', 'o0')", "notes", "client_name"},
      {"invoice_lines",
       "CREATE TABLE invoice_lines(id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', "
       "group_label TEXT)",
       "INSERT INTO invoice_lines VALUES('{id}', 'i', 'v0', 'o0')", "description", "group_label"},
      {"calendar_entries",
       "CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, type TEXT NOT NULL, "
       "title TEXT NOT NULL, notes TEXT, all_day INTEGER, start_date TEXT, end_date TEXT, updated_at INTEGER NOT NULL "
       "DEFAULT 0)",
       "INSERT INTO calendar_entries VALUES('{id}', 'local', 'W', 'event', 'v0', 'o0', 1, '2027-01-20', '2027-01-21', 1)",
       "title", "notes"},
  };
  for (store::DbState* db : {&db_state(), &b_state}) {
    auto l = db->lock("test");
    for (const auto& k : kinds) ASSERT_TRUE((*l)->exec(k.create)) << k.create;
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto on = [&](store::DbState& db, const std::string& q) {
    auto l = db.lock("test");
    ASSERT_TRUE((*l)->exec(q)) << q;
  };
  auto value = [&](store::DbState& db, const Kind& k, const std::string& id, const char* column) {
    auto l = db.lock("test");
    return (*l)->query_value<std::string>(fmt::format("SELECT {} FROM \"{}\" WHERE id = '{}'", column, k.collection, id))
        .value()
        .value_or("<none>");
  };
  auto offered = [](commands::Dispatcher& d, const std::string& id) {
    std::vector<std::string> fields;
    const Json listed = d.call("sync_replaced_list").value();
    for (const auto& v : listed)
      if (v["id"] == id) fields = v["fields"].get<std::vector<std::string>>();
    return fields;
  };
  auto round_a = [&] { ASSERT_TRUE(call("sync_now")); };
  auto round_b = [&] { ASSERT_TRUE(b->call("sync_now")); };
  // The other computer's edit made a minute after this one's, whatever the clock's grain.
  auto later = [&](store::DbState& db, const Kind& k, const std::string& id) {
    on(db, fmt::format("UPDATE sync_outbox SET stamp_ms = stamp_ms + 60000 WHERE collection = '{}' AND id = '{}'",
                       k.collection, id));
  };
  auto set = [&](store::DbState& db, const Kind& k, const std::string& id, const char* column, const std::string& to) {
    on(db, fmt::format("UPDATE \"{}\" SET {} = '{}' WHERE id = '{}'", k.collection, column, to, id));
  };

  enum class Case { keep_mine, other_field, set_back };
  const struct {
    const char* what;
    Case how;
  } cases[] = {
      // Both changed one field; B's later value stood, A kept its own with Keep mine: B saw
      // A's value win by A's user's choice, and is offered nothing.
      {"Keep mine pressed on one computer", Case::keep_mine},
      // Each changed a field of its own: both stand, nobody is offered anything.
      {"each changed another field", Case::other_field},
      // A's change went out; B, having seen it, set the field back to the value before, on
      // purpose and later. The copies cannot tell that from a copy made before A's change:
      // B's later value stands, and A's, which does not, is offered to A, who typed it.
      {"set back on purpose on the other computer", Case::set_back},
  };
  int n = 0;
  for (const auto& k : kinds)
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", k.collection, c.what));
      const std::string id = fmt::format("r{}", ++n);
      on(db_state(), fmt::format(fmt::runtime(k.insert), fmt::arg("id", id)));
      round_a();
      round_b();
      ASSERT_EQ(value(b_state, k, id, k.typed), "v0");
      const std::size_t a_told = a_shown->alerts().size(), b_told = b_shown->alerts().size();
      std::string typed = "v0", other = "o0";
      std::vector<std::string> a_offered, b_offered;
      switch (c.how) {
        case Case::keep_mine:
          set(db_state(), k, id, k.typed, "vA");
          set(b_state, k, id, k.typed, "vB");
          later(b_state, k, id);
          round_a();
          round_b();
          round_a();
          ASSERT_FALSE(offered(*dispatcher, id).empty());
          ASSERT_TRUE(call("sync_keep_mine", {{"collection", k.collection}, {"id", id}}));
          typed = "vA";
          break;
        case Case::other_field:
          set(db_state(), k, id, k.other, "oA");
          set(b_state, k, id, k.typed, "vB");
          later(b_state, k, id);
          round_a();
          round_b();
          typed = "vB";
          other = "oA";
          break;
        case Case::set_back:
          set(db_state(), k, id, k.typed, "vA");
          round_a();
          round_b();
          ASSERT_EQ(value(b_state, k, id, k.typed), "vA");
          set(b_state, k, id, k.typed, "v0");
          later(b_state, k, id);
          round_b();
          a_offered = {*field_words(k.collection, k.typed)};
          break;
      }
      for (int i = 0; i < 3; ++i) {
        round_a();
        round_b();
      }
      EXPECT_EQ(value(db_state(), k, id, k.typed), typed);
      EXPECT_EQ(value(b_state, k, id, k.typed), typed);
      EXPECT_EQ(value(db_state(), k, id, k.other), other);
      EXPECT_EQ(value(b_state, k, id, k.other), other);
      EXPECT_EQ(offered(*dispatcher, id), a_offered);
      EXPECT_EQ(offered(*b, id), b_offered);
      // Keep mine was pressed on A after A was told once.
      EXPECT_EQ(a_shown->alerts().size() - a_told, c.how == Case::keep_mine ? 1u : a_offered.size());
      EXPECT_EQ(b_shown->alerts().size() - b_told, b_offered.size());
      (void)call("sync_replaced_dismiss", {{"collection", k.collection}, {"id", id}});
      (void)b->call("sync_replaced_dismiss", {{"collection", k.collection}, {"id", id}});
    }

  // Settings: the next invoice number's counter moves on with each issue, on whichever
  // computer issued, and no person types it; a setting a person types is told as any field.
  const struct {
    const char* key;
    bool typed;
  } settings[] = {{"set.invoice_next_number", false}, {"set.biz_name", true}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.key);
    auto pref = [&](store::DbState& db, const std::string& to) {
      on(db, fmt::format("INSERT INTO account_prefs(key, value, updated_at) VALUES('{0}', '{1}', 1) ON CONFLICT(key) DO "
                         "UPDATE SET value = excluded.value",
                         setting.key, to));
    };
    auto read = [&](store::DbState& db) {
      auto l = db.lock("test");
      return (*l)->query_value<std::string>("SELECT value FROM account_prefs WHERE key = ?1", setting.key).value().value_or("");
    };
    pref(db_state(), "1");
    round_a();
    round_b();
    ASSERT_EQ(read(b_state), "1");
    const std::size_t a_told = a_shown->alerts().size(), b_told = b_shown->alerts().size();
    pref(db_state(), "5");
    pref(b_state, "6");
    on(b_state, fmt::format("UPDATE sync_outbox SET stamp_ms = stamp_ms + 60000 WHERE collection = 'account_prefs' AND "
                            "id = '{}'",
                            setting.key));
    for (int i = 0; i < 3; ++i) {
      round_a();
      round_b();
    }
    EXPECT_EQ(read(db_state()), "6");
    EXPECT_EQ(read(b_state), "6");
    EXPECT_EQ(offered(*dispatcher, setting.key).empty(), !setting.typed);
    EXPECT_EQ(a_shown->alerts().size() - a_told, setting.typed ? 1u : 0u);
    EXPECT_TRUE(offered(*b, setting.key).empty());
    EXPECT_EQ(b_shown->alerts().size(), b_told);
  }
}

}  // namespace
}  // namespace zv::sync
