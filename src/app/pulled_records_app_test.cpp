// Pulled records on the started program's own account database, every module's tables in
// place: one record whose field is not of its column's type is set aside alone, and every
// other record of the page is written and read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "app/test_support.h"
#include "core/test_support.h"
#include "store/db_state.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/refused.h"
#include "sync/session.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"

namespace zv::app {
namespace {

using ::zv::testing::LogCapture;

class PulledRecordsAppTest : public testing::HeadlessAppTest {
 protected:
  struct Column {
    std::string name, type;
    bool required = false;  // NOT NULL without a default
  };
  std::vector<Column> columns(store::Db& db, std::string_view table) {
    std::vector<Column> out;
    auto st = db.prepare("SELECT name, upper(type), \"notnull\" AND dflt_value IS NULL FROM pragma_table_info(?1, 'main') "
                         "ORDER BY cid")
                  .value();
    EXPECT_TRUE(st.bind(1, table));
    while (st.step().value()) out.push_back({st.text(0), st.text(1), st.int64(2) != 0});
    return out;
  }
  // A record of the table whose every field is of its column's type.
  static Json good_record(const std::vector<Column>& cols, std::string_view key, const std::string& id) {
    Json out = Json::object();
    int n = 0;
    for (const auto& c : cols) {
      ++n;
      if (c.name == key) out[c.name] = id;
      else if (c.type.find("INT") != std::string::npos) out[c.name] = n;
      else if (c.type.find("REAL") != std::string::npos) out[c.name] = n + 0.5;
      // A day kept as text is read for being one.
      else if (c.name == "date" || c.name.ends_with("_date")) out[c.name] = "2027-01-02";
      else out[c.name] = fmt::format("{}-{}", id, c.name);
    }
    return out;
  }
  sync::PullChange change(std::string_view collection, const std::string& id, Json payload) {
    sync::PullChange c;
    c.collection = std::string(collection);
    c.id = id;
    c.payload = std::move(payload);
    c.updated_at = 1'000;
    return c;
  }
  std::int64_t rows(store::Db& db, const sync::SyncedTable& t, const std::string& id) {
    return db.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM main.\"{}\" WHERE \"{}\" = ?1", t.table, t.key), id)
        .value()
        .value_or(-1);
  }
};

TEST_F(PulledRecordsAppTest, OneRecordOfTheWrongTypeIsSetAsideAloneInEverySyncedCollection) {
  auto& state = app->states().get<store::DbState>();
  auto db = state.lock("test").value();
  std::size_t tried = 0;
  for (const auto& t : sync::SYNCED_TABLES) {
    if (!sync::main_table_exists(*db, t.table)) continue;
    const auto cols = columns(*db, t.table);
    // The field made wrong: a text where a number belongs, else a number where a text does.
    const Column* wrong = nullptr;
    for (const auto& c : cols)
      if (c.name != t.key && c.type.find("INT") != std::string::npos) { wrong = &c; break; }
    if (!wrong)
      for (const auto& c : cols)
        if (c.name != t.key && c.type.find("TEXT") != std::string::npos) { wrong = &c; break; }
    ASSERT_NE(wrong, nullptr) << t.table;
    SCOPED_TRACE(fmt::format("{}.{}", t.table, wrong->name));
    ++tried;
    const std::string a = fmt::format("{}-a", t.collection), bad = fmt::format("{}-bad", t.collection),
                      b = fmt::format("{}-b", t.collection);
    Json broken = good_record(cols, t.key, bad);
    broken[wrong->name] = wrong->type.find("INT") != std::string::npos ? Json("yesterday") : Json(7);
    sync::PullResp page;
    page.changes = {change(t.collection, a, good_record(cols, t.key, a)), change(t.collection, bad, broken),
                    change(t.collection, b, good_record(cols, t.key, b))};
    LogCapture log;
    auto applied = sync::apply_page(*db, page, {});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(rows(*db, t, a), 1);
    EXPECT_EQ(rows(*db, t, b), 1);
    EXPECT_EQ(rows(*db, t, bad), 0) << "a record that does not fit is never written";
    EXPECT_EQ(log.count(fmt::format("sync: set aside {}:{} - `{}` is", t.collection, bad, wrong->name)), 1);
    // Fetched again (a backfill), it is not told twice.
    LogCapture again;
    ASSERT_TRUE(sync::apply_page(*db, page, {}));
    EXPECT_FALSE(again.contains("set aside"));
  }
  // Every module's table is here, or the table above proves little.
  EXPECT_EQ(tried, sync::SYNCED_TABLES.size());
}

// Every pulled copy is written, or set aside and listed, in every synced collection and for
// whatever reason it cannot be written: a field of another type, a column the table needs
// and the copy lacks, a rule of the table it breaks, a value out of range. Each is set aside
// alone and listed, the page's other records are written, and the cursor stored with the
// page moves past it.
TEST_F(PulledRecordsAppTest, EveryPulledCopyIsWrittenOrSetAsideAndListedInEverySyncedCollection) {
  auto& state = app->states().get<store::DbState>();
  auto db = state.lock("test").value();
  struct Fault {
    const char* name;
    // The copy made unwritable from a good one; false when the table has no such field.
    std::function<bool(const std::vector<Column>&, const sync::SyncedTable&, Json&)> spoil;
  };
  auto first = [](const std::vector<Column>& cols, const sync::SyncedTable& t, auto&& pick) -> const Column* {
    for (const auto& c : cols)
      if (c.name != t.key && c.name != "workspace_id" && pick(c)) return &c;
    return nullptr;
  };
  const Fault faults[] = {
      {"another type",
       [&](const auto& cols, const auto& t, Json& copy) {
         const Column* c = first(cols, t, [](const Column& c) { return c.type.find("INT") != std::string::npos; });
         if (c) copy[c->name] = "yesterday";
         else if ((c = first(cols, t, [](const Column& c) { return c.type.find("TEXT") != std::string::npos; })))
           copy[c->name] = 7;
         return c != nullptr;
       }},
      {"a needed column missing",
       [&](const auto& cols, const auto& t, Json& copy) {
         const Column* c = first(cols, t, [](const Column& c) { return c.required; });
         if (c) copy.erase(c->name);
         return c != nullptr;
       }},
      {"a rule of the table broken",
       [&](const auto&, const auto& t, Json& copy) {
         // A rule no copy of this id may pass, whatever else it holds.
         EXPECT_TRUE(db->exec(fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS \"rule_{0}\" BEFORE INSERT ON main.\"{0}\" "
                                          "WHEN NEW.\"{1}\" LIKE '%-ruled' BEGIN SELECT RAISE(ABORT, 'no such "
                                          "record is allowed here'); END",
                                          t.table, t.key)));
         copy[std::string(t.key)] = copy[std::string(t.key)].template get<std::string>() + "-ruled";
         return true;
       }},
      {"a value out of range",
       [&](const auto& cols, const auto& t, Json& copy) {
         const Column* c = first(cols, t, [](const Column& c) {
           return c.name.ends_with("_minor") || c.name.ends_with("_unix") || c.name == "date" || c.name.ends_with("_date");
         });
         if (!c) return false;
         if (c->type.find("INT") != std::string::npos) copy[c->name] = std::int64_t{1} << 62;
         else copy[c->name] = "2027-02-30";
         return true;
       }},
  };
  std::map<std::string, int> tried;  // per fault, the collections it was tried in
  std::int64_t cursor = 0;
  for (const auto& t : sync::SYNCED_TABLES) {
    if (!sync::main_table_exists(*db, t.table)) continue;
    const auto cols = columns(*db, t.table);
    for (const auto& fault : faults) {
      const std::string a = fmt::format("{}-a{}", t.collection, cursor), bad = fmt::format("{}-bad{}", t.collection, cursor),
                        b = fmt::format("{}-b{}", t.collection, cursor);
      Json copy = good_record(cols, t.key, bad);
      if (!fault.spoil(cols, t, copy)) continue;
      const std::string bad_id = copy[std::string(t.key)].get<std::string>();
      SCOPED_TRACE(fmt::format("{}: {}", t.table, fault.name));
      ++tried[fault.name];
      sync::PullResp page;
      page.changes = {change(t.collection, a, good_record(cols, t.key, a)), change(t.collection, bad_id, copy),
                      change(t.collection, b, good_record(cols, t.key, b))};
      sync::PageApply how;
      how.cursor = ++cursor;
      LogCapture log;
      auto applied = sync::apply_page(*db, page, how);
      ASSERT_TRUE(applied) << applied.error().message;
      EXPECT_EQ(rows(*db, t, a), 1);
      EXPECT_EQ(rows(*db, t, b), 1);
      EXPECT_EQ(rows(*db, t, bad_id), 0) << "a copy set aside leaves nothing of it";
      EXPECT_EQ(log.count(fmt::format("sync: set aside {}:{} - ", t.collection, bad_id)), 1);
      EXPECT_FALSE(log.contains("skipped"));
      EXPECT_EQ(sync::sync_state_get(*db, "cursor"), std::to_string(cursor));
      const Json listed = sync::set_aside_json(*db).value();
      EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                              [&](const Json& r) { return r["collection"] == t.collection && r["id"] == bad_id; }))
          << listed.dump();
    }
  }
  // Every collection takes the first and the third; the others where the table has such a field.
  EXPECT_EQ(tried["another type"], static_cast<int>(sync::SYNCED_TABLES.size()));
  EXPECT_EQ(tried["a rule of the table broken"], static_cast<int>(sync::SYNCED_TABLES.size()));
  EXPECT_GT(tried["a needed column missing"], 0);
  EXPECT_GT(tried["a value out of range"], 0);
}

// A pulled deletion of a tab's row meets the tab first: a live tab whose form holds the
// user's typing keeps its row on this computer only (nothing of it is journalled), one
// without typing goes as the deletion says.
TEST_F(PulledRecordsAppTest, APulledTabDeletionLeavesATabHoldingTypingOpenHere) {
  auto& rt = tabs::tab_runtime(app->states());
  auto db = app->states().get<store::DbState>().lock("test").value();
  for (const bool typing : {true, false}) {
    SCOPED_TRACE(typing ? "typing" : "nothing typed");
    const std::string id = typing ? "t-typing" : "t-plain";
    ASSERT_TRUE(db->execute("INSERT INTO main.tabs (id, workspace_id, window_id, url, title) VALUES (?1, 'W', 'W', "
                            "'https://form.test/', 'Feedback')",
                            id));
    ASSERT_TRUE(db->exec("DELETE FROM main.sync_outbox"));
    if (auto l = rt.live_tab_webviews.lock()) (*l)->insert(id);
    tabs::note_form_typing(*app, id, typing);
    sync::PullChange gone;
    gone.collection = "tabs";
    gone.id = id;
    gone.deleted = true;
    gone.payload = nullptr;
    gone.updated_at = 2'000;
    sync::PullResp page;
    page.changes = {gone};
    ASSERT_TRUE(sync::apply_page(*db, page, {}));
    EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM main.tabs WHERE id = ?1", id).value(), 0);
    EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM temp.private_tabs WHERE id = ?1 AND is_incognito = 0", id)
                  .value(),
              typing ? 1 : 0);
    EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM main.sync_outbox").value(), 0);
  }
  const auto told = tabs::take_tabs_kept_for_typing(*app);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].tab_id, "t-typing");
  EXPECT_EQ(told[0].title, "Feedback");
}

// Invoices read by the screens: a pulled invoice whose issue date is a text hides no other,
// and a row of the wrong kind written before this build hides none from the lists either.
TEST_F(PulledRecordsAppTest, AnUnreadableInvoiceHidesNoOtherFromTheLists) {
  auto invoice = [](const std::string& id, Json issue) {
    return Json{{"id", id},          {"user_id", "local"}, {"ws_id", "W"},          {"status", "finalised"},
                {"number", id},      {"issue_date", issue}, {"currency", "GBP"},    {"subtotal_minor", 100},
                {"tax_rate_bps", 0}, {"tax_amount_minor", 0}, {"total_minor", 100}, {"created_at", "2026-12-01 10:00:00"}};
  };
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    sync::PullResp page;
    page.changes = {change("invoices", "i1", invoice("i1", 1'767'000'000)),
                    change("invoices", "i2", invoice("i2", "yesterday")),
                    change("invoices", "i3", invoice("i3", 1'767'100'000))};
    ASSERT_TRUE(sync::apply_page(*db, page, {}));
    // Written by an older build as it came.
    ASSERT_TRUE(db->exec("INSERT INTO invoices(id, ws_id, status, issue_date) VALUES('old', 'W', 'finalised', 'last week')"));
  }
  auto ids = [&](const char* command, Json args) {
    auto listed = app->dispatcher().call(command, std::move(args));
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().message);
    std::vector<std::string> out;
    if (listed)
      for (const auto& i : *listed) out.push_back(i["id"]);
    return out;
  };
  LogCapture log;
  EXPECT_EQ(ids("list_invoices", {{"wsId", "W"}}), (std::vector<std::string>{"i3", "i1"}));
  EXPECT_EQ(ids("list_all_invoices", Json::object()), (std::vector<std::string>{"i3", "i1"}));
  EXPECT_EQ(log.count("invoicing: invoice old cannot be read"), 1) << "told once";
  EXPECT_TRUE(app->dispatcher().call("get_invoice", {{"id", "i1"}}));
  // The unreadable one itself still says why.
  auto broken = app->dispatcher().call("get_invoice", {{"id", "old"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Invalid column type Text at index: 6, name: issue_date");
}

}  // namespace
}  // namespace zv::app
