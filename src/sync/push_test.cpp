// Pushing the outbox of a signed-in account's real database to the stand-in.
#include "sync/push.h"
#include "sync/pull.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "core/test_support.h"
#include "core/uuid.h"
#include "platform/headless/headless_platform.h"
#include "store/workspaces.h"
#include "sync/account_test_support.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/runs.h"
#include "tabs/rows.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

class PushTest : public testing::SyncWorld {
 protected:
  std::int64_t outbox_size() { return number("SELECT COUNT(*) FROM sync_outbox"); }
  Result<std::uint64_t> push() { return push_outbox(*app, db_state(), app->states().get<SyncSession>()); }
  // The changes of the n-th push request the stand-in received.
  Json pushed(std::size_t n) {
    auto all = requests("POST /v1/sync/push");
    if (all.size() <= n) return nullptr;
    return Json::parse(all[n]["body"].get<std::string>())["changes"];
  }
  Json records(const std::string& query = "") {
    return control("GET", "/control/sync/records" + query)["records"];
  }
  // Waits for a condition another thread makes true; the deadline only stops a broken build.
  template <typename F>
  bool eventually(F f) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // A push left waiting in the stand-in until `delay_ms` pass; `during` runs once the
  // request has arrived.
  Result<std::uint64_t> push_while(std::int64_t delay_ms, const std::function<void()>& during) {
    const auto before = count("POST /v1/sync/push");
    fault({{"route", "POST /v1/sync/push"}, {"delayMs", delay_ms}});
    auto running = std::async(std::launch::async, [this] { return push(); });
    EXPECT_TRUE(eventually([&] { return count("POST /v1/sync/push") > before; }));
    during();
    return running.get();
  }
  // The desktop alerts the program raises from here on.
  std::shared_ptr<platform::HeadlessNotifier> alerts() {
    auto n = std::make_shared<platform::HeadlessNotifier>();
    app->states().manage<platform::Notifier>(n);
    return n;
  }
  // Another computer of the account pushes.
  void remote(const std::string& account, const std::vector<Json>& changes) {
    auto r = control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json(changes)}});
    ASSERT_TRUE(r["rejected"].empty()) << r.dump();
  }
  static Json sticky(const std::string& id, const std::string& ws, const std::string& name, std::int64_t at) {
    return {{"collection", "stickies"}, {"id", id}, {"workspaceId", ws}, {"updatedAt", at}, {"deleted", false},
            {"payload", {{"id", id}, {"workspace_id", ws}, {"name", name}, {"url", "https://x/"}}}};
  }
  void stickies(const std::string& ws, int n, const std::string& prefix = "s") {
    std::string values;
    for (int i = 0; i < n; ++i)
      values += fmt::format("{}('{}{}', '{}', 'n', 'u')", i ? ", " : "", prefix, i, ws);
    sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES " + values);
  }
};

TEST_F(PushTest, SignedOutPushesNothing) {
  auto r = call("sync_push");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(push().value(), 0u);
  EXPECT_EQ(count("POST /v1/sync/push"), 0u);
}

TEST_F(PushTest, TheOutboxReachesTheServerAndEmpties) {
  const std::string me = sign_in_as("ann@push.test");
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  stickies("W", 2);
  auto r = call("sync_push");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(outbox_size(), 0);
  auto stored = records("?workspaceId=W");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]["collection"], "workspaces");
  EXPECT_EQ(stored[0]["payload"]["name"], "Acme");
  EXPECT_EQ(stored[1]["accountId"], me);
  // Nothing left: the next push sends nothing.
  EXPECT_EQ(push().value(), 0u);
  EXPECT_EQ(count("POST /v1/sync/push"), 1u);
}

TEST_F(PushTest, BatchesOf25OrMoreAreLoggedWithTheirCollections) {
  sign_in_as("bo@push.test");
  sql("INSERT INTO workspaces(id, name) VALUES('W1', 'a'), ('W2', 'b'), ('W3', 'c'), ('W4', 'd')");
  stickies("W1", 20);
  {
    LogCapture log;
    EXPECT_EQ(push().value(), 24u);
    EXPECT_FALSE(log.contains("sync: pushing"));
  }
  sql("INSERT INTO workspaces(id, name) VALUES('W5', 'e'), ('W6', 'f'), ('W7', 'g'), ('W8', 'h'), ('W9', 'i')");
  stickies("W5", 20, "t");
  LogCapture log;
  EXPECT_EQ(push().value(), 25u);
  EXPECT_TRUE(log.contains("sync: pushing 25 records in one batch (stickies 20, workspaces 5)"));
}

TEST_F(PushTest, AFullBatchIsFollowedByAnotherRead) {
  sign_in_as("full@push.test");
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  // 500 rows: a second read follows, and finds the change made while the first was out.
  stickies("W", 499);
  auto r = push_while(700, [&] { sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('late', 'W', 'n', 'u')"); });
  EXPECT_EQ(r.value(), 501u);
  EXPECT_EQ(pushed(0).size(), 500u);
  ASSERT_EQ(pushed(1).size(), 1u);
  EXPECT_EQ(pushed(1)[0]["id"], "late");
  EXPECT_EQ(outbox_size(), 0);
  // 499 rows: no second read; the late change waits for the next push.
  stickies("W", 499, "u");
  auto short_batch = push_while(700, [&] { sql("UPDATE stickies SET name = 'again' WHERE id = 'late'"); });
  EXPECT_EQ(short_batch.value(), 499u);
  EXPECT_EQ(count("POST /v1/sync/push"), 3u);
  EXPECT_EQ(outbox_size(), 1);
}

TEST_F(PushTest, EachChangeCarriesItsRecordOrItsDeletion) {
  sign_in_as("rec@push.test");
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme');"
      "INSERT INTO stickies(id, workspace_id, name, url) VALUES('live', 'W', 'Live', 'https://l/'), ('blank', '', 'B', 'u'),"
      " ('gone', 'W', 'G', 'u'), ('vanished', 'W', 'V', 'u');"
      "DELETE FROM stickies WHERE id = 'gone';"
      "INSERT INTO member_roles(id, user_id, workspace_id, account_id, role) VALUES('mr', 'u', NULL, 'a', 'member');"
      "INSERT INTO roaming_secrets(id, kind, enc_blob, updated_at) VALUES('rs', 'k', x'00ff', 5);"
      "CREATE TABLE IF NOT EXISTS calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT, prov_title TEXT,"
      " prov_etag TEXT);");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(ensure_sync_schema(**l));
    ASSERT_TRUE(without_journal(**l, [&]() -> Result<void> { return (*l)->exec("DELETE FROM stickies WHERE id = 'vanished'"); }));
  }
  sql("INSERT INTO calendar_entries VALUES('e', 'W', 'Standup', 'Provider title', 'etag');"
      "INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id) VALUES('stickies', 'odd', 'garbage', 1, 'W');");
  std::map<std::string, std::int64_t> stamps;
  {
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT id, stamp_ms FROM sync_outbox").value();
    while (st.step().value()) stamps[st.text(0)] = st.int64(1);
  }
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  LogCapture log;
  ASSERT_EQ(push().value(), 8u);
  std::map<std::string, Json> sent;
  for (const auto& c : pushed(0)) sent[c["id"].get<std::string>()] = c;
  ASSERT_EQ(sent.size(), 8u);
  // A record with an empty id where one belongs is not sent: it waits here, told once.
  EXPECT_FALSE(sent.contains("blank"));
  EXPECT_EQ(log.count("sync: push set aside stickies:blank - its `workspaceId` is empty - not sent"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'blank'"), 1);

  struct Case {
    const char* id;
    bool deleted;
    Json workspace;
  };
  const Case cases[] = {
      {"W", false, "W"},          {"live", false, "W"},     {"gone", true, "W"},
      {"vanished", true, "W"},    {"mr", false, nullptr},   {"rs", false, nullptr}, {"e", false, "W"},
      {"odd", true, "W"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Json& change = sent[c.id];
    EXPECT_EQ(change.size(), 6u);
    EXPECT_EQ(change["deleted"], c.deleted);
    EXPECT_EQ(change["workspaceId"], c.workspace);
    if (c.deleted) {
      EXPECT_EQ(change["payload"], nullptr);
    } else {
      EXPECT_TRUE(change["payload"].is_object());
    }
    if (std::string(c.id) != "odd") {
      EXPECT_EQ(change["updatedAt"], stamps[c.id]);
    }
  }
  // A stamp nobody can read goes out as of the push.
  EXPECT_GE(sent["odd"]["updatedAt"].get<std::int64_t>(), before);
  EXPECT_EQ(sent["live"]["payload"]["url"], "https://l/");
  EXPECT_EQ(sent["live"]["payload"]["position"], 0);
  EXPECT_EQ(sent["rs"]["payload"]["enc_blob"], nullptr);  // a blob never travels
  EXPECT_EQ(sent["e"]["payload"], Json::parse(R"({"id":"e","title":"Standup","workspace_id":"W"})"));
  // Keys in byte order, in the text as sent.
  const std::string body = requests("POST /v1/sync/push")[0]["body"];
  EXPECT_NE(body.find(R"({"collection":"calendar_entries","deleted":false,"id":"e","payload":{"id":"e","title":"Standup",)"
                      R"("workspace_id":"W"},"updatedAt":)" + std::to_string(stamps["e"]) + R"(,"workspaceId":"W"})"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.rfind(R"({"changes":[)", 0), 0u);
}

// The global default rate belongs to no workspace and no category: here its cell keeps "",
// on the wire it names none, so the server never meets a workspace "" and the memberships
// read stays readable. Pulled back, it is the same cell again.
TEST_F(PushTest, TheGlobalDefaultRateGoesOutWithNoWorkspace) {
  sign_in_as("rate@push.test");
  // The table as the invoicing module makes it.
  sql("CREATE TABLE IF NOT EXISTS billing_rates (id TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
      " workspace_id TEXT NOT NULL DEFAULT '', person_id TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '',"
      " effective_from TEXT NOT NULL DEFAULT '1970-01-01', cost_rate REAL, bill_rate REAL, currency TEXT,"
      " updated_at INTEGER NOT NULL DEFAULT 0)");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  sql("INSERT INTO billing_rates(id, user_id, workspace_id, person_id, category_id, bill_rate, currency)"
      " VALUES('g', 'local', '', 'local', '', 120, 'GBP')");
  LogCapture log;
  ASSERT_EQ(push().value(), 1u);
  const Json sent = pushed(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["workspaceId"], nullptr);
  EXPECT_EQ(sent[0]["payload"]["workspace_id"], nullptr);
  EXPECT_EQ(sent[0]["payload"]["category_id"], nullptr);
  EXPECT_FALSE(log.contains("REJECTED"));
  EXPECT_EQ(outbox_size(), 0);
  // The account holds no workspace "": every entry of its memberships reads.
  const auto who = session_now(app->states().get<SyncSession>());
  ASSERT_TRUE(who);
  auto read = fetch_round_memberships(who->token);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->complete());
  for (const auto& m : read->memberships) EXPECT_FALSE(m.workspace_id.empty());

  // Gone here and pulled again from the start: the cell it had.
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(without_journal(**l, [&]() -> Result<void> { return (*l)->exec("DELETE FROM billing_rates"); }));
    ASSERT_TRUE(sync_state_set(**l, "cursor", "0"));
  }
  ASSERT_TRUE(pull_changes(*app, db_state(), app->states().get<SyncSession>()));
  EXPECT_EQ(number("SELECT COUNT(*) FROM billing_rates WHERE id = 'g' AND workspace_id = '' AND category_id = ''"
                   " AND bill_rate = 120"),
            1);
  EXPECT_FALSE(log.contains("set aside"));
}

TEST_F(PushTest, RejectionsAreLoggedEachTimeAndAnnouncedOnce) {
  const std::string theirs = make_account("owner@push.test", "password1");
  sign_in_as("member@push.test");
  control("PUT", "/control/teams/members", {{"workspaceId", "X"}, {"accountId", theirs}, {"role", "owner"}});
  const std::string tag = uuid_v4().substr(0, 8);
  stickies("X", 10, tag + "-");
  LogCapture log;
  ASSERT_EQ(push().value(), 10u);
  EXPECT_EQ(log.count("sync: REJECTED stickies " + tag + "-"), 10);
  EXPECT_TRUE(log.contains("sync: REJECTED stickies " + tag + "-3 \u2014 no_access"));
  auto telemetry = app->wait_events("sync-rejected-telemetry", 1);
  ASSERT_EQ(telemetry.size(), 1u);
  const Json& item = telemetry[0]["items"][0];
  EXPECT_EQ(telemetry[0]["items"].size(), 1u);
  EXPECT_EQ(item["collection"], "stickies");
  EXPECT_EQ(item["reason"], "no_access");
  EXPECT_EQ(item["count"], 10);
  EXPECT_EQ(item["ids"].size(), 8u);
  EXPECT_EQ(item["ids"][0], tag + "-0");
  EXPECT_EQ(app->wait_events("sync-rejected", 1), (std::vector<Json>{10}));
  // Refused changes stay this computer's, and are not sent again as they stand.
  EXPECT_EQ(outbox_size(), 10);
  ASSERT_EQ(push().value(), 0u);

  // The same record refused again: logged and counted again, announced no more.
  sql("UPDATE stickies SET name = 'again' WHERE id = '" + tag + "-0'");
  ASSERT_EQ(push().value(), 1u);
  EXPECT_EQ(log.count("sync: REJECTED stickies " + tag + "-0 \u2014 no_access"), 2);
  EXPECT_EQ(app->wait_events("sync-rejected", 2), (std::vector<Json>{10, 1}));
  EXPECT_EQ(app->events("sync-rejected-telemetry").size(), 1u);

  // Whatever the reply holds: missing texts read "?", a body that is not JSON rejects nothing.
  sql("UPDATE stickies SET name = 'third' WHERE id = '" + tag + "-1'");
  fault({{"route", "POST /v1/sync/push"}, {"status", 200},
         {"json", {{"rejected", {{{"id", tag + "-q"}}, 5}}, {"extra", true}}}});
  ASSERT_EQ(push().value(), 1u);
  EXPECT_TRUE(log.contains("sync: REJECTED ? " + tag + "-q \u2014 ?"));
  EXPECT_TRUE(log.contains("sync: REJECTED ? ? \u2014 ?"));
  EXPECT_EQ(app->wait_events("sync-rejected", 3).back(), 2);
  sql("UPDATE stickies SET name = 'fourth' WHERE id = '" + tag + "-1'");
  fault({{"route", "POST /v1/sync/push"}, {"status", 200}, {"body", "ok"}});
  ASSERT_EQ(push().value(), 1u);
  EXPECT_EQ(app->events("sync-rejected").size(), 3u);
  // The one the server took has gone; the nine it refused stay.
  EXPECT_EQ(outbox_size(), 9);
  // One of them gone from here as a purge takes it (no change of this computer): nothing of
  // it is left to keep.
  sql("UPDATE sync_ctl SET applying = 1; DELETE FROM stickies WHERE id = '" + tag + "-2'; UPDATE sync_ctl SET applying = 0");
  ASSERT_EQ(push().value(), 0u);
  EXPECT_EQ(outbox_size(), 8);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = '" + tag + "-2'"), 0);
}

TEST_F(PushTest, AFailedPushRemovesNothing) {
  sign_in_as("fail@push.test");
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  stickies("W", 2);
  struct Case {
    Json fault;
    std::string text;
    bool exact;
  };
  const Case cases[] = {
      {{{"status", 401}}, kPushAuthText, true},
      {{{"status", 426}, {"json", {{"error", "upgrade_required"}}}}, kPushUpgradeText, true},
      {{{"status", 500}}, "push failed: HTTP 500", true},
      {{{"status", 403}, {"json", {{"error", "no"}}}}, "push failed: HTTP 403", true},
      {{{"cut", true}}, "error sending request", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json f = c.fault;
    f["route"] = "POST /v1/sync/push";
    fault(f);
    auto r = push();
    ASSERT_FALSE(r);
    if (c.exact) {
      EXPECT_EQ(r.error().message, c.text);
    } else {
      EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(outbox_size(), 3);
  }
  // Through the command the text is unchanged.
  fault({{"route", "POST /v1/sync/push"}, {"status", 401}});
  auto cmd = call("sync_push");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().message, kPushAuthText);
  EXPECT_EQ(push().value(), 3u);
  EXPECT_EQ(outbox_size(), 0);
}

TEST_F(PushTest, ARecordEditedWhileItsChangeIsOutStaysQueued) {
  sign_in_as("edit@push.test");
  stickies("W", 1);
  const std::string read_stamp = [&] {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>("SELECT updated_at FROM sync_outbox").value().value();
  }();
  auto r = push_while(400, [&] {
    sql("UPDATE stickies SET name = 'edited' WHERE id = 's0'");
    // Within the same second as the read: the stamp text alone cannot tell the two apart.
    sql("UPDATE sync_outbox SET updated_at = '" + read_stamp + "'");
  });
  EXPECT_EQ(r.value(), 1u);
  EXPECT_EQ(outbox_size(), 1);
  EXPECT_EQ(push().value(), 1u);
  EXPECT_EQ(records("?collection=stickies")[0]["payload"]["name"], "edited");
  EXPECT_EQ(outbox_size(), 0);
}

TEST_F(PushTest, RowsThePushCannotSendDoNotHoldBackNewOnes) {
  sign_in_as("stuck@push.test");
  std::string rows;
  for (int i = 0; i < 600; ++i) rows += fmt::format("{}('gadgets', 'g{}', '2001-01-01 00:00:00', 0)", i ? ", " : "", i);
  sql("INSERT INTO sync_outbox(collection, id, updated_at, deleted) VALUES " + rows +
      ", ('gizmos', 'x', '2001-01-01 00:00:00', 1)");
  stickies("W", 1);
  EXPECT_EQ(push().value(), 2u);
  std::set<std::string> sent;
  for (const auto& c : pushed(0)) sent.insert(c["collection"].get<std::string>() + ":" + c["id"].get<std::string>());
  EXPECT_EQ(sent, (std::set<std::string>{"gizmos:x", "stickies:s0"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'gadgets'"), 600);
  // The server refused the deletion it cannot read: kept, and not sent again.
  EXPECT_EQ(outbox_size(), 601);
  EXPECT_EQ(push().value(), 0u);
}

TEST_F(PushTest, AnAccountSwappedDuringThePushKeepsBothOutboxes) {
  const std::string first = sign_in_as("first@push.test");
  stickies("W", 3);
  make_account("second@push.test", "password1");
  auto r = push_while(2000, [&] {
    auto adopted = call("sync_sign_in", {{"email", "second@push.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(adopted) << adopted.error().message;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kAccountChangedText);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);  // the second account's database
  auto key = store::load_db_key(data.path, *protector);
  auto kept = store::open_account_db(data.path, first, *key);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->query_value<std::int64_t>("SELECT COUNT(*) FROM sync_outbox").value(), 3);
}

TEST_F(PushTest, CallersWhileAPushIsOutShareTheNextOne) {
  const std::string me = sign_in_as("share@push.test");
  stickies("W", 1);
  std::future<Result<std::uint64_t>> second, third;
  auto first = push_while(1500, [&] {
    stickies("W", 1, "late");
    second = std::async(std::launch::async, [this] { return push(); });
    EXPECT_TRUE(eventually([&] { return account_runs().waiting(me) == 1; }));
    third = std::async(std::launch::async, [this] { return push(); });
    EXPECT_TRUE(eventually([&] { return account_runs().waiting(me) == 2; }));
  });
  EXPECT_EQ(first.value(), 1u);
  EXPECT_EQ(second.get().value(), 1u);
  EXPECT_EQ(third.get().value(), 1u);
  EXPECT_EQ(count("POST /v1/sync/push"), 2u);
  EXPECT_EQ(outbox_size(), 0);
}

// Later than any change made here: 1 January 2100.
constexpr std::int64_t kLater = 4102444800000;

// A "stale" answer is the server's claim: the push tells nothing, and the pull that brings
// the newer copy tells it, with the fields this computer's version had, once per pull.
TEST_F(PushTest, ChangesTheServerFindsStaleAreToldOnceTheirNewerCopyIsHere) {
  const std::string me = sign_in_as("stale@push.test");
  auto shown = alerts();
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  stickies("W", 5);
  ASSERT_EQ(push().value(), 6u);
  EXPECT_TRUE(shown->alerts().empty());
  auto pull = [&] { return pull_changes(*app, db_state(), app->states().get<SyncSession>()); };
  ASSERT_TRUE(pull());

  // Another computer edited s0 after this one did: the later edit stays on the server.
  remote(me, {sticky("s0", "W", "From B", kLater)});
  sql("UPDATE stickies SET name = 'Docs' WHERE id = 's0'");
  LogCapture log;
  ASSERT_EQ(push().value(), 1u);
  EXPECT_TRUE(shown->alerts().empty());
  EXPECT_EQ(log.count("sync: stickies:s0 came back stale on push - told only once a newer copy of it is here"), 1);
  EXPECT_EQ(outbox_size(), 0);
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  Json kept;
  for (const auto& r : records("?workspaceId=W&collection=stickies"))
    if (r["id"] == "s0") kept = r;
  EXPECT_EQ(kept["payload"]["name"], "From B");
  ASSERT_TRUE(pull());
  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].title, "Sync");
  EXPECT_EQ(shown->alerts()[0].body,
            "Your change to Docs made on this computer was replaced by a newer change from another computer. Your "
            "version of name is kept on this computer: \"Keep mine\" on Home sends it again.");
  EXPECT_EQ(log.count("sync: 1 change made here replaced by newer ones from another computer - stickies:s0 (stale on "
                      "push)"),
            1);

  // Four at once: one alert that names two and counts the rest, one line that lists them all.
  for (const char* id : {"s1", "s2", "s3", "s4"}) remote(me, {sticky(id, "W", "From B", kLater)});
  sql("UPDATE stickies SET name = 'Mine ' || id WHERE id IN ('s1', 's2', 's3', 's4')");
  ASSERT_EQ(push().value(), 4u);
  EXPECT_EQ(shown->alerts().size(), 1u);
  ASSERT_TRUE(pull());
  ASSERT_EQ(shown->alerts().size(), 2u);
  EXPECT_TRUE(std::regex_match(shown->alerts()[1].body,
                               std::regex("Your changes to Mine s[1-4], Mine s[1-4] and 2 other records made on this "
                                          "computer were replaced by newer changes from another computer\\. Your "
                                          "versions are kept on this computer: \"Keep mine\" on Home sends them "
                                          "again\\.")))
      << shown->alerts()[1].body;
  EXPECT_EQ(log.count("sync: 4 changes made here replaced by newer ones from another computer - stickies:s"), 1);
  for (const char* id : {"s1", "s2", "s3", "s4"})
    EXPECT_TRUE(log.contains(std::string("stickies:") + id + " (stale on push)")) << id;

  // A stale element that names nothing this push sent is passed over, and one that names
  // what it sent, with no newer copy anywhere, is never told.
  sql("UPDATE stickies SET name = 'fifth' WHERE id = 's1'");
  fault({{"route", "POST /v1/sync/push"}, {"status", 200}, {"json", {{"stale", {{{"id", "elsewhere"}}, 3, {{"id", "s1"}}}}}}});
  ASSERT_EQ(push().value(), 1u);
  EXPECT_TRUE(log.contains("sync: the push reply calls ?:elsewhere stale, which this push did not send - passed over"));
  ASSERT_TRUE(pull());
  EXPECT_EQ(shown->alerts().size(), 2u);
  // s1 changed here since its offer, which stays (against the change), and its new claim
  // takes no offer's place.
  EXPECT_EQ(call("sync_replaced_list").value().size(), 5u);

  // Accepted pushes tell nothing.
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('s9', 'W', 'new', 'u')");
  ASSERT_EQ(push().value(), 1u);
  EXPECT_EQ(shown->alerts().size(), 2u);
}

TEST_F(PushTest, SyncNowTellsAChangeThatLostOnThePushOnceWithTheFieldsItHad) {
  const std::string me = sign_in_as("now@push.test");
  auto shown = alerts();
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  stickies("W", 2);
  ASSERT_EQ(push().value(), 3u);
  const auto synced = [&]() -> Result<Json> { return call("sync_now"); };

  // Another computer renamed s0 later; this one renamed it too and presses Sync now.
  remote(me, {sticky("s0", "W", "From B", kLater)});
  sql("UPDATE stickies SET name = 'Docs', url = 'https://x/' WHERE id = 's0'");
  auto r = synced();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["up"], 1);
  EXPECT_GE((*r)["down"].get<int>(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies WHERE id = 's0' AND name = 'From B'"), 1);
  // One notice, after the pull: the newer copy is here, so the field is named.
  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].body,
            "Your change to Docs made on this computer was replaced by a newer change from another computer. Your "
            "version of name is kept on this computer: \"Keep mine\" on Home sends it again.");

  // A pull that fails after a stale push tells nothing: the newer copy is not here. The
  // next pull brings it and tells it, once.
  remote(me, {sticky("s1", "W", "From B", kLater)});
  sql("UPDATE stickies SET name = 'Mine' WHERE id = 's1'");
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}, {"json", {{"error", "boom"}}}});
  ASSERT_FALSE(synced());
  EXPECT_EQ(shown->alerts().size(), 1u);
  ASSERT_TRUE(synced());
  ASSERT_EQ(shown->alerts().size(), 2u);
  EXPECT_TRUE(shown->alerts()[1].body.starts_with("Your change to Mine made on this computer was replaced"))
      << shown->alerts()[1].body;

  // A push that fails skips the pull and tells nothing.
  sql("UPDATE stickies SET name = 'Again' WHERE id = 's1'");
  const auto pulls = count("GET /v1/sync/pull");
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"json", {{"error", "unavailable"}}}});
  ASSERT_FALSE(synced());
  EXPECT_EQ(count("GET /v1/sync/pull"), pulls);
  EXPECT_EQ(shown->alerts().size(), 2u);
}

TEST_F(PushTest, WorkLeftInTheOutboxByAForcedSignOutGoesOutAtTheNextSignIn) {
  const std::string me = sign_in_as("gone@push.test");
  const std::string token = session()->token;
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme')");
  stickies("W", 2);
  // Another computer signs in and ends this one's session: the push is refused and keeps all.
  const std::string other = other_device_token("gone@push.test", "password1");
  {
    httplib::Client c("127.0.0.1", server->api_port());
    auto r = c.Post("/v1/me/sessions/revoke-others", {{"X-Session-Token", other}}, "", "application/json");
    ASSERT_TRUE(r);
    ASSERT_LT(r->status, 300);
  }
  auto refused = push();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPushAuthText);
  EXPECT_EQ(outbox_size(), 3);
  force_sign_out(*app, token);
  ASSERT_EQ(app->wait_events("force-signed-out", 1).size(), 1u);
  EXPECT_FALSE(session());
  EXPECT_TRUE(current_db_in_memory());
  EXPECT_EQ(push().value(), 0u);  // signed out: nothing goes anywhere

  // The same account signs in again on this computer: its database holds the three
  // changes, and the next push sends them.
  auto again = call("sync_sign_in", {{"email", "gone@push.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["accountId"], me);
  EXPECT_EQ(outbox_size(), 3);
  EXPECT_EQ(push().value(), 3u);
  EXPECT_EQ(outbox_size(), 0);
  EXPECT_EQ(records("?workspaceId=W").size(), 3u);
}

}  // namespace
}  // namespace zv::sync
