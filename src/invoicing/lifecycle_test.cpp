// Finalising, the paid mark, deleting and the return to draft, on the real account
// database and time journal: numbers, snapshots, stamps, and faults that must leave a draft.
#include "invoicing/finalise.h"
#include "invoicing/invoicing_test_support.h"
#include "store/settings.h"

namespace zv::invoicing {
namespace {

constexpr std::int64_t kStart = 1'735'689'600;  // 2025-01-01 00:00 UTC
constexpr std::int64_t kEnd = kStart + 31 * 86400;

class LifecycleTest : public testing::InvoicingWorld {
 protected:
  void SetUp() override {
    InvoicingWorld::SetUp();
    workspace("W", "Acme");
    workspace("C", "Acme child", "W");
    workspace("G", "Acme grandchild", "C");
    workspace("X", "Other");
  }
  void TearDown() override {
    set_invoice_number_draws(nullptr);
    InvoicingWorld::TearDown();
  }
  // A draft of W over January with the given lines.
  std::string draft(const std::string& id, Json lines = Json::array(), Json more = Json::object()) {
    Json inv = {{"id", id},          {"wsId", "W"},          {"periodStart", kStart}, {"periodEnd", kEnd},
                {"currency", "GBP"}, {"taxRateBps", 0},      {"lines", std::move(lines)}};
    for (auto& [k, v] : more.items()) inv[k] = v;
    return ok("save_invoice", {{"invoice", inv}})["id"];
  }
  static Json time_line(const std::string& categories) {
    return {{"kind", "time"}, {"sourceRef", categories}, {"description", "Time"}, {"amountMinor", 1000}, {"taxable", true}};
  }
  static Json expense_line(const std::string& id) {
    return {{"kind", "expense"}, {"sourceRef", id}, {"description", "Train"}, {"amountMinor", 4000}, {"taxable", true}};
  }
  std::string expense(const std::string& ws) {
    return ok("save_expense", {{"expense", {{"workspaceId", ws}, {"dateUnix", kStart}, {"description", "Train"},
                                            {"amountMinor", 4000}, {"billable", true}, {"currency", "GBP"}}}})["id"];
  }
  std::string expense_stamp(const std::string& id) { return text("SELECT invoice_id FROM expenses WHERE id = '" + id + "'"); }
  std::string counter() { return store::read_setting(**state->lock("test"), "invoice_next_number", "<unset>"); }
  Result<Invoice> core(const std::string& id, const std::optional<ProviderLink>& push,
                       const std::optional<std::string>& client = std::nullopt) {
    auto db = state->lock("test");
    return finalise_invoice_core(**db, *app, id, client, true, push);
  }
  void expect_draft(const std::string& id) {
    EXPECT_EQ(text("SELECT status FROM invoices WHERE id = '" + id + "'"), "draft");
    EXPECT_EQ(text("SELECT number FROM invoices WHERE id = '" + id + "'"), "<null>");
  }
};

TEST_F(LifecycleTest, NumbersFollowTheModePrefixAndCounter) {
  struct Case {
    const char* mode;
    const char* prefix;
    const char* next;
    const char* number;
    const char* counter_after;
  } cases[] = {
      {"sequential", "INV-", "7", "INV-0007", "8"},
      {"sequential", "INV-", "12345", "INV-12345", "12346"},
      {"sequential", "", "1", "0001", "2"},
      {"Random", "N", "3", "N0003", "4"},
      {"", "N", "5", "N0005", "6"},
      {"random", "R-", "9", "R-800000", "9"},  // the clock's milliseconds modulo a million
  };
  int n = 0;
  for (const auto& c : cases) {
    setting("invoice_number_mode", c.mode);
    setting("invoice_prefix", c.prefix);
    setting("invoice_next_number", c.next);
    const auto id = draft("n" + std::to_string(++n));
    EXPECT_EQ(ok("finalise_invoice", {{"id", id}})["number"], c.number) << c.mode << " " << c.next;
    EXPECT_EQ(counter(), c.counter_after);
  }
}

TEST_F(LifecycleTest, TheCounterIsTheLargerCopyAndANumberAlreadyHeldIsPassedOver) {
  {
    auto db = state->lock("test");
    ASSERT_TRUE(store::set_app_setting(**db, "invoice_next_number", "3"));
    ASSERT_TRUE(store::put_account_pref(**db, "set.invoice_next_number", "9"));
  }
  // An invoice another device finalised under INV-0009 while this one was offline.
  sql("INSERT INTO invoices (id, ws_id, number, status) VALUES ('peer', 'W', 'INV-0009', 'finalised')");
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("a")}})["number"], "INV-0010");
  EXPECT_EQ(counter(), "11");
  EXPECT_EQ(store::get_app_setting(**state->lock("test"), "invoice_next_number"), "11");
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("b")}})["number"], "INV-0011");
}

TEST_F(LifecycleTest, RandomNumbersAreDrawnAgainUntilFreeAndGiveUpAfterTwentyTries) {
  setting("invoice_number_mode", "random");
  sql("INSERT INTO invoices (id, ws_id, number, status) VALUES ('x1', 'W', 'INV-800000', 'finalised'),"
      "('x2', 'W', 'INV-000123', 'finalised')");
  std::vector<std::uint32_t> draws{1'000'123, 2'000'456};
  set_invoice_number_draws([&, i = std::size_t{0}]() mutable { return draws[std::min(i++, draws.size() - 1)]; });
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("a")}})["number"], "INV-000456");
  draws = {123};
  const auto id = draft("b");
  EXPECT_EQ(err("finalise_invoice", {{"id", id}}), kNoFreeNumber);
  expect_draft(id);
}

TEST_F(LifecycleTest, SnapshotsAreCompactSortedJsonAndTheClientFollowsItsRules) {
  setting("biz_name", "Me Ltd");
  const auto a = ok("finalise_invoice", {{"id", draft("a")}});
  EXPECT_EQ(a["businessSnapshot"],
            R"({"address":"","email":"","footer":"","logo":"","name":"Me Ltd","paymentDetails":"","paymentTerms":"Net 30","phone":"","regNumber":"","taxNumber":""})");
  EXPECT_EQ(a["clientSnapshot"], R"({"address":null,"company":"Acme","name":null})");
  EXPECT_EQ(a["issueDate"], 1'735'732'800);
  EXPECT_EQ(a["status"], "finalised");
  EXPECT_FALSE(a["finalisedAt"].is_null());
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("b")}, {"clientName", ""}})["clientSnapshot"],
            R"({"address":null,"company":null,"name":""})");
  EXPECT_EQ(ok("finalise_invoice",
               {{"id", draft("c", Json::array(), {{"clientName", "Ann"}, {"clientAddress", "1 Road\nTown"}, {"clientCompany", " "}})}})
                ["clientSnapshot"],
            R"({"address":"1 Road\nTown","company":null,"name":"Ann"})");
  EXPECT_EQ(err("finalise_invoice", {{"id", "a"}}), kAlreadyFinalised);
  EXPECT_EQ(counter(), "4");
  EXPECT_EQ(err("finalise_invoice", {{"id", "nope"}}), "Query returned no rows");
}

TEST_F(LifecycleTest, ARaisedInvoiceTakesThePackagesNumberTrimmedAndLeavesTheCounterAlone) {
  // Two finalised here first, then raises: the package's number is the invoice's.
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("here-1")}})["number"], "INV-0001");
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("here-2")}})["number"], "INV-0002");
  EXPECT_EQ(counter(), "3");
  draft("a");
  auto pushed = core("a", ProviderLink{"xero", "x-1", " 1042 ", "AUTHORISED", "https://go.xero.com/1"});
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->number, "1042");
  EXPECT_EQ(pushed->provider_number, " 1042 ");
  EXPECT_EQ(pushed->pushed_at, 1'735'732'800);
  EXPECT_EQ(counter(), "3");
  // A package that gives no number (or only blanks) leaves the numbering to the settings.
  struct Case {
    const char* id;
    std::optional<std::string> provider_number;
    const char* number;
  };
  for (const Case& c : {Case{"b", "   ", "INV-0003"}, Case{"c", std::nullopt, "INV-0004"}, Case{"d", "", "INV-0005"}}) {
    draft(c.id);
    auto raised = core(c.id, ProviderLink{"xero", std::string("x-") + c.id, c.provider_number, std::nullopt, std::nullopt});
    ASSERT_TRUE(raised) << c.id << ": " << raised.error().message;
    EXPECT_EQ(raised->number, c.number) << c.id;
    EXPECT_EQ(raised->provider_number, c.provider_number) << c.id;
  }
  EXPECT_EQ(counter(), "6");
  // The package's number is not ours to step past: the next one finalised here goes on.
  EXPECT_EQ(ok("finalise_invoice", {{"id", draft("here-3")}})["number"], "INV-0006");
  EXPECT_EQ(counter(), "7");
}

TEST_F(LifecycleTest, FinalisingStampsTheFamilysTimeInThePeriodAndItsOwnUnbilledExpenses) {
  const auto at_start = segment("W", "c1", kStart, 600);
  const auto at_end = segment("W", "c1", kEnd, 600);
  const auto child = segment("C", "c2", kStart + 100, 600);
  const auto grandchild = segment("G", "c1", kStart + 100, 600);
  const auto other_category = segment("W", "c3", kStart + 100, 600);
  const auto billed = segment("W", "c1", kStart + 200, 600);
  journal_sql("UPDATE time_segments SET invoice_id = 'older' WHERE id = '" + billed + "'");
  const auto mine = expense("W");
  const auto foreign = expense("X");
  const auto id = draft("a", Json::array({time_line("c1, ,c2"), expense_line(mine), expense_line(foreign)}));
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  EXPECT_EQ(stamp_of(at_start), "a");
  EXPECT_EQ(stamp_of(child), "a");
  EXPECT_EQ(stamp_of(at_end), "<none>");
  EXPECT_EQ(stamp_of(grandchild), "<none>");
  EXPECT_EQ(stamp_of(other_category), "<none>");
  EXPECT_EQ(stamp_of(billed), "older");
  EXPECT_EQ(expense_stamp(mine), "a");
  EXPECT_EQ(expense_stamp(foreign), "<null>");

  // Without stamping nothing is marked, but the number is still taken.
  const auto loose = segment("W", "c1", kStart + 300, 60);
  const auto e2 = expense("W");
  ok("finalise_invoice", {{"id", draft("b", Json::array({time_line("c1"), expense_line(e2)}))}, {"stampSources", false}});
  EXPECT_EQ(stamp_of(loose), "<none>");
  EXPECT_EQ(expense_stamp(e2), "<null>");
  EXPECT_EQ(counter(), "3");
  // Without a period: the expense is stamped, the time is not.
  ok("finalise_invoice", {{"id", draft("c", Json::array({time_line("c1"), expense_line(e2)}), {{"periodStart", nullptr}})}});
  EXPECT_EQ(stamp_of(loose), "<none>");
  EXPECT_EQ(expense_stamp(e2), "c");
  // An expense already billed elsewhere is not taken over.
  const auto id_d = draft("d", Json::array({expense_line(mine)}));
  EXPECT_EQ(err("finalise_invoice", {{"id", id_d}}),
            "An expense on this invoice is already billed on INV-0001 - remove its line first.");
  expect_draft(id_d);
  EXPECT_EQ(expense_stamp(mine), "a");
}

// The draft counted its time; more of the category was recorded after, and the timer still
// runs: finalising marks the time the lines bill, and the rest waits for a later invoice.
TEST_F(LifecycleTest, AnInvoiceMarksTheTimeItsLinesCountedAndNoMore) {
  const std::int64_t counted_at = clock.now_ms() / 1000;
  segment("W", "c1", kStart + 3600, 1800);
  segment("C", "c1", kStart + 7200, 1200);
  Json line = time_line("c1");
  line["quantity"] = 3000.0 / 3600;
  const auto id = draft("a", Json::array({line}));
  clock.advance_ms(27 * 60 * 1000);
  const auto later = segment("W", "c1", counted_at + 60, 1200);
  journal_sql(fmt::format("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, "
                          "closed) VALUES ('running', 'W', 'c1', {}, 300, 0)",
                          counted_at + 1320));
  auto marked = [&](const std::string& invoice) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    return m->journal.db
        .query_value<std::int64_t>("SELECT COALESCE(SUM(duration_seconds), 0) FROM time_segments WHERE invoice_id = ?1",
                                   invoice)
        .value()
        .value_or(-1);
  };
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  EXPECT_EQ(marked("a"), 3000);
  EXPECT_EQ(stamp_of(later), "<none>");
  EXPECT_EQ(stamp_of("running"), "<none>");
  // The next invoice counts it.
  ok("finalise_invoice", {{"id", draft("b", Json::array({time_line("c1")}))}});
  EXPECT_EQ(stamp_of(later), "b");
  EXPECT_EQ(stamp_of("running"), "<none>");
}

// A time line as the line builder makes it: the entries it counted, with their seconds.
Json counted_line(const std::string& category, const std::vector<std::pair<std::string, std::int64_t>>& entries) {
  Json line = {{"kind", "time"}, {"sourceRef", category}, {"description", "General Work"}, {"amountMinor", 14000},
               {"taxable", true}, {"counted", Json::array()}};
  for (const auto& [id, seconds] : entries) line["counted"].push_back({{"id", id}, {"seconds", seconds}});
  return line;
}

// A January draft counted on the 15th at noon; each entry of the table as it stands to the
// count. The invoice marks exactly the seconds its lines counted, and the next draft is
// offered exactly the rest, each second once.
TEST_F(LifecycleTest, TheSecondsAnInvoiceMarksAreTheSecondsItsLinesCounted) {
  const std::int64_t count_at = kStart + 14 * 86400 + 12 * 3600;
  clock.advance_ms(count_at * 1000 - clock.now_ms());
  struct Row {
    const char* what;
    bool exists_at_count;  // recorded (or typed) before the lines were counted
    std::int64_t start, seconds;
    bool counted;  // the lines counted it
  } rows[] = {
      {"recorded before the count", true, kStart + 86400 + 36000, 1800, true},
      {"typed after the count for a day of the period", false, kStart + 14 * 3600, 1800, false},
      {"dated after the count, counted", true, kStart + 19 * 86400 + 36000, 2700, true},
      {"ending the very second of the count", true, count_at - 600, 600, true},
      {"recorded after the count, later in the period", false, count_at + 86400, 900, false},
  };
  std::vector<std::string> ids(std::size(rows));
  std::vector<std::pair<std::string, std::int64_t>> counted;
  std::int64_t billed = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (rows[i].exists_at_count) ids[i] = segment("W", "c1", rows[i].start, rows[i].seconds);
  // The timer runs at the count: the builder leaves its entry out, and says so.
  journal_sql(fmt::format("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, "
                          "duration_seconds, closed) VALUES ('running', 'W', 'c1', {}, 181, 0)",
                          count_at - 181));
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (rows[i].counted) {
      counted.emplace_back(ids[i], rows[i].seconds);
      billed += rows[i].seconds;
    }
  const auto id = draft("a", Json::array({counted_line("c1", counted)}));
  clock.advance_ms(3600 * 1000);
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (!rows[i].exists_at_count) ids[i] = segment("W", "c1", rows[i].start, rows[i].seconds);
  journal_sql("UPDATE time_segments SET duration_seconds = 3781, closed = 1 WHERE id = 'running'");

  const auto marked_seconds = [&](const std::string& invoice) {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    return m->journal.db
        .query_value<std::int64_t>("SELECT COALESCE(SUM(duration_seconds), 0) FROM time_segments WHERE invoice_id = ?1",
                                   invoice)
        .value()
        .value_or(-1);
  };
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  EXPECT_EQ(marked_seconds("a"), billed);
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(stamp_of(ids[i]), rows[i].counted ? "a" : "<none>") << rows[i].what;
  EXPECT_EQ(stamp_of("running"), "<none>");

  // The next draft counts what is left, the whole of the entry that was running included.
  std::vector<std::pair<std::string, std::int64_t>> rest{{"running", 3781}};
  std::int64_t rest_seconds = 3781;
  {
    auto m = timetrack::lock_timer(app->states().get<timetrack::TimerState>());
    auto left = m->journal.db.query_value<std::int64_t>(
        "SELECT COALESCE(SUM(duration_seconds), 0) FROM time_segments WHERE invoice_id IS NULL AND closed = 1");
    ASSERT_TRUE(left);
    for (std::size_t i = 0; i < std::size(rows); ++i)
      if (!rows[i].counted) {
        rest.emplace_back(ids[i], rows[i].seconds);
        rest_seconds += rows[i].seconds;
      }
    EXPECT_EQ(left->value_or(-1), rest_seconds);
  }
  ok("finalise_invoice", {{"id", draft("b", Json::array({counted_line("c1", rest)}))}});
  EXPECT_EQ(marked_seconds("b"), rest_seconds);
  EXPECT_EQ(marked_seconds("a"), billed);
}

// One person's minutes recorded on two computers count once: the later of two overlapping
// entries counts from where the earlier ends, and its line counted that. The issue marks both
// as counted, not as changed since the count.
TEST_F(LifecycleTest, OverlappingEntriesAreIssuedAsTheTimesheetCountedThem) {
  const std::int64_t at = kStart + 2 * 86400 + 36000;
  // Recorded by timers (entries typed by hand are counted whole).
  const std::string first = "desk", second = "laptop";
  for (const auto& [entry, from] : {std::pair{first, at}, std::pair{second, at + 600}})
    journal_sql(fmt::format("INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, "
                            "duration_seconds, closed, close_reason) VALUES ('{}', 'W', 'c1', {}, 1800, 1, 'user')",
                            entry, from));
  const auto id = draft("a", Json::array({counted_line("c1", {{first, 1800}, {second, 600}})}));
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  EXPECT_EQ(stamp_of(first), "a");
  EXPECT_EQ(stamp_of(second), "a");
}

// Time lines kept by an older version name no entries: they mark their categories' closed
// time of the period that had ended when they were counted, the entry that ended in that
// very second included.
TEST_F(LifecycleTest, ALineThatKeptNoCountMarksTheTimeThatHadEndedWhenItWasCounted) {
  const std::int64_t count_at = clock.now_ms() / 1000;
  struct Row {
    const char* what;
    std::int64_t end;  // from the count
    const char* stamp;
  } rows[] = {
      {"ended a second before the count", -1, "a"},
      {"ended in the second of the count", 0, "a"},
      {"ended a second after the count", 1, "<none>"},
  };
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(segment("W", "c1", count_at + r.end - 300, 300));
  const auto id = draft("a", Json::array({time_line("c1")}));
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(stamp_of(ids[i]), rows[i].stamp) << rows[i].what;
}

// An entry the lines counted that is no longer as counted: issuing would bill one thing and
// mark another, so the issue is refused and nothing changes; an entry deleted since is
// simply not there to mark.
TEST_F(LifecycleTest, AnEntryChangedOrBilledSinceTheCountRefusesTheIssue) {
  struct Row {
    const char* what;
    std::function<void(const std::string& entry)> change;
    std::string refusal;
  } rows[] = {
      {"made longer", [&](const std::string& e) { journal_sql("UPDATE time_segments SET duration_seconds = 2400 WHERE id = '" + e + "'"); },
       kCountedTimeChanged},
      {"made shorter", [&](const std::string& e) { journal_sql("UPDATE time_segments SET duration_seconds = 60 WHERE id = '" + e + "'"); },
       kCountedTimeChanged},
      {"billed by another invoice",
       [&](const std::string& e) {
         ok("finalise_invoice", {{"id", draft(std::string("other-") + e.substr(0, 8), Json::array({counted_line("c1", {{e, 1800}})}))}});
       },
       ""},
  };
  for (auto& r : rows) {
    const auto entry = segment("W", "c1", kStart + 3600, 1800);
    const auto id = draft(std::string("a-") + entry.substr(0, 8), Json::array({counted_line("c1", {{entry, 1800}})}));
    r.change(entry);
    const std::string other = stamp_of(entry);
    const auto refusal = err("finalise_invoice", {{"id", id}});
    if (r.refusal.empty())
      EXPECT_EQ(refusal, fmt::format(kCountedTimeBilled, text("SELECT number FROM invoices WHERE id = '" + other + "'")))
          << r.what;
    else
      EXPECT_EQ(refusal, r.refusal) << r.what;
    expect_draft(id);
    EXPECT_EQ(stamp_of(entry), other) << r.what;
  }
  const auto gone = segment("W", "c1", kStart + 7200, 600);
  const auto kept = segment("W", "c1", kStart + 9000, 600);
  const auto id = draft("deleted", Json::array({counted_line("c1", {{gone, 600}, {kept, 600}})}));
  journal_sql("DELETE FROM time_segments WHERE id = '" + gone + "'");
  ASSERT_EQ(ok("finalise_invoice", {{"id", id}})["status"], "finalised");
  EXPECT_EQ(stamp_of(kept), "deleted");
}

TEST_F(LifecycleTest, AnyFailureLeavesADraftTheCounterUnmovedAndNothingStamped) {
  setting("invoice_next_number", "5");
  const auto seg = segment("W", "c1", kStart + 10, 600);
  const auto exp = expense("W");
  const auto id = draft("a", Json::array({time_line("c1"), expense_line(exp)}));
  sql("CREATE TABLE guard_parent (id TEXT PRIMARY KEY)");
  sql("CREATE TABLE guard (x TEXT REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED)");
  struct Fault {
    const char* name;
    std::function<void()> arm, disarm;
  } faults[] = {
      {"counter write",
       [&] {
         sql("CREATE TEMP TRIGGER f1 BEFORE INSERT ON app_settings WHEN NEW.key = 'invoice_next_number' "
             "BEGIN SELECT RAISE(ABORT, 'counter refused'); END;"
             "CREATE TEMP TRIGGER f2 BEFORE UPDATE ON app_settings WHEN NEW.key = 'invoice_next_number' "
             "BEGIN SELECT RAISE(ABORT, 'counter refused'); END");
       },
       [&] { sql("DROP TRIGGER f1; DROP TRIGGER f2"); }},
      {"expense stamp",
       [&] { sql("CREATE TEMP TRIGGER f3 BEFORE UPDATE OF invoice_id ON expenses BEGIN SELECT RAISE(ABORT, 'no'); END"); },
       [&] { sql("DROP TRIGGER f3"); }},
      {"journal stamp",
       [&] { journal_sql("CREATE TEMP TRIGGER f4 BEFORE UPDATE ON time_segments BEGIN SELECT RAISE(ABORT, 'no'); END"); },
       [&] { journal_sql("DROP TRIGGER f4"); }},
      {"release",
       [&] {
         sql("PRAGMA foreign_keys = ON");
         sql("CREATE TEMP TRIGGER f5 AFTER UPDATE OF status ON invoices BEGIN INSERT INTO guard VALUES ('x'); END");
       },
       [&] { sql("DROP TRIGGER f5"); }},
  };
  for (const auto& f : faults) {
    f.arm();
    EXPECT_FALSE(call("finalise_invoice", {{"id", id}})) << f.name;
    f.disarm();
    expect_draft(id);
    EXPECT_EQ(counter(), "5") << f.name;
    EXPECT_EQ(stamp_of(seg), "<none>") << f.name;
    EXPECT_EQ(expense_stamp(exp), "<null>") << f.name;
  }
  EXPECT_EQ(ok("finalise_invoice", {{"id", id}})["number"], "INV-0005");
  EXPECT_EQ(stamp_of(seg), "a");
}

TEST_F(LifecycleTest, PaidDeleteAndTheirRefusals) {
  const auto id = draft("a", Json::array({time_line("c1")}));
  EXPECT_EQ(err("set_invoice_paid", {{"id", id}, {"paid", true}}), kNotFinalised);
  EXPECT_NE(err("set_invoice_paid", {{"id", id}, {"paid", "yes"}}).find("invalid args `paid`"), std::string::npos);
  ok("finalise_invoice", {{"id", id}});
  EXPECT_TRUE(ok("set_invoice_paid", {{"id", id}, {"paid", false}})["paidAt"].is_null());
  EXPECT_EQ(ok("set_invoice_paid", {{"id", id}, {"paid", true}})["paidAt"], 1'735'732'800);
  EXPECT_EQ(err("delete_invoice", {{"id", id}}), kFinalisedCantDelete);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = 'a'"), 1);
  EXPECT_TRUE(ok("delete_invoice", {{"id", "unknown"}}).is_null());
  draft("b", Json::array({time_line("c1")}));
  EXPECT_TRUE(ok("delete_invoice", {{"id", "b"}}).is_null());
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE id = 'b'") + number("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = 'b'"), 0);
  EXPECT_NE(err("delete_invoice", {{"id", "bad id"}}).find("invalid args `id`"), std::string::npos);
}

// The PDFs this computer files: each invoice finalised here whose PDF is not filed under
// the number it holds now, once that number is confirmed; one renumbered after its PDF was
// filed is due again, with the number its PDF was filed under.
TEST_F(LifecycleTest, APdfIsDueUntilFiledUnderTheConfirmedNumberTheInvoiceHoldsNow) {
  struct Case {
    const char* what;
    bool filed;        // under the number it was finalised with
    bool renumbered;   // after that
    bool unconfirmed;  // the number it holds now is still checked
    bool due;
  };
  const Case cases[] = {
      {"never filed", false, false, false, true},
      {"filed under its number", true, false, false, false},
      {"filed, then renumbered", true, true, false, true},
      {"renumbered before it was ever filed", false, true, false, true},
      {"filed, renumbered, the new number not confirmed yet", true, true, true, false},
      {"never filed, its number not confirmed yet", false, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "pdf-" + std::to_string(++n);
    draft(id, Json::array({time_line("c1")}));
    const std::string first = ok("finalise_invoice", {{"id", id}})["number"];
    const std::string now = c.renumbered ? first + "-2" : first;
    if (c.filed) ok("invoice_pdf_filed", {{"id", id}, {"number", first}});
    // As the confirmation renumbers.
    if (c.renumbered) sql("UPDATE invoices SET number = '" + now + "' WHERE id = '" + id + "'");
    if (c.unconfirmed) sql("INSERT INTO invoice_number_checks (invoice_id, since) VALUES ('" + id + "', 0)");
    Json expected = Json::array();
    if (c.due) expected.push_back({{"id", id}, {"number", now}, {"filedAs", c.filed ? Json(first) : Json(nullptr)}});
    Json due = Json::array();
    for (const auto& d : ok("invoice_pdfs_due", {{"wsId", "W"}}))
      if (d["id"] == id) due.push_back(d);
    EXPECT_EQ(due, expected);
    // The program's own filing asks for every workspace's, each named by its workspace.
    Json everywhere = Json::array();
    for (const auto& d : ok("invoice_pdfs_due", Json::object()))
      if (d["id"] == id) everywhere.push_back(d);
    for (auto& d : expected) {
      d["wsId"] = "W";
      d["wsName"] = "Acme";
    }
    EXPECT_EQ(everywhere, expected);
    // Filed as it is due, it is due no more.
    for (const auto& d : due) ok("invoice_pdf_filed", {{"id", d["id"]}, {"number", d["number"]}});
    for (const auto& d : ok("invoice_pdfs_due", {{"wsId", "W"}})) EXPECT_NE(d["id"], id);
  }
  // Another workspace's invoices are filed by its own.
  EXPECT_EQ(ok("invoice_pdfs_due", {{"wsId", "X"}}), Json::array());
}

// Each window that files PDFs takes what is due: a PDF taken by one is not handed to
// another while it is being filed, and is handed again once that filing has had long
// enough to fail. Filed, it is due no more.
TEST_F(LifecycleTest, APdfBeingFiledIsHandedToOneFilerAtATime) {
  draft("taken", Json::array({time_line("c1")}));
  const std::string number = ok("finalise_invoice", {{"id", "taken"}})["number"];
  const Json due = Json::parse(R"([{"id":"taken","filedAs":null,"wsId":"W","wsName":"Acme"}])");
  Json expected = due;
  expected[0]["number"] = number;
  EXPECT_EQ(ok("invoice_pdfs_due", {{"take", true}}), expected);
  EXPECT_EQ(ok("invoice_pdfs_due", {{"take", true}}), Json::array());
  EXPECT_EQ(ok("invoice_pdfs_due", {{"wsId", "W"}, {"take", true}}), Json::array());
  // Still due for what a screen shows of it.
  EXPECT_EQ(ok("invoice_pdfs_due", Json::object()), expected);
  clock.advance_ms(119'000);
  EXPECT_EQ(ok("invoice_pdfs_due", {{"take", true}}), Json::array());
  clock.advance_ms(1'000);
  EXPECT_EQ(ok("invoice_pdfs_due", {{"take", true}}), expected);
  ok("invoice_pdf_filed", {{"id", "taken"}, {"number", number}});
  clock.advance_ms(200'000);
  EXPECT_EQ(ok("invoice_pdfs_due", {{"take", true}}), Json::array());
}

TEST_F(LifecycleTest, ReturnToDraftUnstampsEverythingOrNothing) {
  const auto seg = segment("C", "c1", kStart + 10, 600);
  const auto exp = expense("W");
  draft("a", Json::array({time_line("c1"), expense_line(exp)}));
  ASSERT_TRUE(core("a", std::nullopt));
  const auto back = [&] {
    auto db = state->lock("test");
    return return_invoice_to_draft(**db, *app, "a");
  };
  auto refused = back();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNotRaisedInProvider);
  EXPECT_EQ(stamp_of(seg), "a");
  sql("UPDATE invoices SET provider = 'xero', provider_invoice_id = 'x', paid_at = 5 WHERE id = 'a'");

  // A journal that refuses the clearing: nothing changes.
  journal_sql("CREATE TEMP TRIGGER f BEFORE UPDATE ON time_segments BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto failed = back();
  journal_sql("DROP TRIGGER f");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kCouldNotReleaseTime);
  EXPECT_EQ(text("SELECT status FROM invoices WHERE id = 'a'"), "finalised");
  EXPECT_EQ(expense_stamp(exp), "a");
  EXPECT_EQ(stamp_of(seg), "a");

  // A release that fails puts the time's stamps back.
  sql("CREATE TABLE guard_parent (id TEXT PRIMARY KEY)");
  sql("CREATE TABLE guard (x TEXT REFERENCES guard_parent(id) DEFERRABLE INITIALLY DEFERRED)");
  sql("PRAGMA foreign_keys = ON");
  sql("CREATE TEMP TRIGGER g AFTER UPDATE OF status ON invoices BEGIN INSERT INTO guard VALUES ('x'); END");
  EXPECT_FALSE(back());
  sql("DROP TRIGGER g");
  EXPECT_EQ(text("SELECT status FROM invoices WHERE id = 'a'"), "finalised");
  EXPECT_EQ(stamp_of(seg), "a");
  EXPECT_EQ(expense_stamp(exp), "a");

  auto drafted = back();
  ASSERT_TRUE(drafted) << drafted.error().message;
  EXPECT_EQ(drafted->status, "draft");
  EXPECT_FALSE(drafted->number || drafted->paid_at || drafted->provider || drafted->business_snapshot);
  EXPECT_EQ(drafted->lines.size(), 2u);
  EXPECT_EQ(stamp_of(seg), "<none>");
  EXPECT_EQ(expense_stamp(exp), "<null>");
  EXPECT_EQ(counter(), "2");
  // Finalised again, it takes a new number.
  EXPECT_EQ(ok("finalise_invoice", {{"id", "a"}})["number"], "INV-0002");
}

}  // namespace
}  // namespace zv::invoicing
