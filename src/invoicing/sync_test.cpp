// Two computers of one account finalise offline under the same number, then sync through
// the stand-in: each keeps the number it issued, both hold both invoices, and the next
// number either computer issues is free.
#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "invoicing/finalise.h"
#include "invoicing/invoicing.h"
#include "invoicing/issued_guard.h"
#include "notices/alerts.h"
#include "store/settings.h"
#include "sync/account.h"
#include "sync/account_test_support.h"
#include "sync/push.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace zv::invoicing {
namespace {

class TwoDevicesTest : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    register_invoicing_schema_steps();
    SyncWorld::SetUp();
    register_invoicing_module(*dispatcher);
    register_invoicing_sync_hooks(app->states());
  }
  void TearDown() override {
    set_invoicing_clock(nullptr);
    if (other_dispatcher) other_dispatcher->shutdown();
    other_dispatcher.reset();
    other.reset();
    SyncWorld::TearDown();
  }
  // The second computer: its own data folder, signed in to the same account.
  void start_other(const std::string& email) {
    other = std::make_unique<commands::testing::TestApp>(other_data.path);
    auto& states = other->states();
    auto& state = states.emplace<store::DbState>(store::open_memory_account_db().value());
    sync::register_account_state(states, sync::restore_at_start(state));
    sync::account_hooks(states).load_db_key = [this](const std::filesystem::path& dir) {
      return store::load_db_key(dir, *protector);
    };
    other_dispatcher = std::make_unique<commands::Dispatcher>(2, other.get());
    sync::register_account_commands(*other_dispatcher);
    sync::register_sync_commands(*other_dispatcher);
    register_invoicing_module(*other_dispatcher);
    register_invoicing_sync_hooks(states);
    auto r = other_dispatcher->call("sync_sign_in", {{"email", email}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
  }
  static Json draft(const std::string& id) {
    return {{"invoice",
             {{"id", id}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0},
              {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 100}, {"taxable", true}}})}}}};
  }
  std::string finalise(commands::Dispatcher& d, const std::string& id) {
    auto saved = d.call("save_invoice", draft(id));
    EXPECT_TRUE(saved) << saved.error().message;
    auto done = d.call("finalise_invoice", {{"id", id}});
    EXPECT_TRUE(done) << done.error().message;
    return done ? (*done)["number"].get<std::string>() : "";
  }
  std::map<std::string, std::string> numbers(commands::Dispatcher& d) {
    std::map<std::string, std::string> out;
    auto all = d.call("list_all_invoices");
    EXPECT_TRUE(all);
    if (all)
      for (const auto& i : *all) out[i["id"]] = i["number"].is_null() ? "" : i["number"].get<std::string>();
    return out;
  }
  // A computer's turn online. Signing in on one computer ends the other's session, as the
  // account's single-session rule has it, so each turn signs in again first.
  void round(commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
    auto pushed = d.call("sync_push");
    EXPECT_TRUE(pushed) << pushed.error().message;
    auto pulled = d.call("sync_pull");
    EXPECT_TRUE(pulled) << pulled.error().message;
  }

  std::int64_t number_of(const std::string& q) { return number(q); }

  // A time journal for a computer, holding the entries given by id (the copies each
  // computer has of the account's time).
  void give_journal(commands::testing::TestApp& to, const std::filesystem::path& dir) {
    const auto key = store::DbKey::from_hex(std::string(64, 'e')).value();
    auto journal = timetrack::open_time_store(dir / "timer-journal.db", &key, journal_clock);
    ASSERT_TRUE(journal) << journal.error().message;
    to.states().emplace<timetrack::TimerState>(std::move(*journal), timetrack::TimerEnv{});
  }
  void entry(commands::testing::TestApp& on, const std::string& id, std::int64_t start, std::int64_t seconds) {
    auto m = timetrack::lock_timer(on.states().get<timetrack::TimerState>());
    ASSERT_TRUE(m->journal.db.execute(
        "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, synced) "
        "VALUES (?1, 'W', 'c1', ?2, ?3, 1, 1)",
        id, start, seconds));
  }
  std::string mark_of(commands::testing::TestApp& on, const std::string& id) {
    auto m = timetrack::lock_timer(on.states().get<timetrack::TimerState>());
    auto v = m->journal.db.query_value<std::string>("SELECT invoice_id FROM time_segments WHERE id = ?1", id);
    return v && *v ? **v : "<none>";
  }

  ManualClock journal_clock{1'736'942'400'000};  // 2025-01-15 12:00 UTC

  zv::testing::TempDir other_data{"zv-invoicing-other"};
  std::unique_ptr<commands::testing::TestApp> other;
  std::unique_ptr<commands::Dispatcher> other_dispatcher;
};

TEST_F(TwoDevicesTest, NumbersIssuedOfflineStayAndTheNextOneIsFree) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  // Offline: neither has pushed anything yet.
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0001");
  EXPECT_EQ(finalise(*other_dispatcher, "desk-2"), "INV-0002");
  round(*dispatcher);
  round(*other_dispatcher);
  round(*dispatcher);
  const std::map<std::string, std::string> both{{"laptop-1", "INV-0001"}, {"desk-1", "INV-0001"}, {"desk-2", "INV-0002"}};
  EXPECT_EQ(numbers(*dispatcher), both);
  EXPECT_EQ(numbers(*other_dispatcher), both);
  EXPECT_EQ(finalise(*dispatcher, "laptop-2"), "INV-0003");
  round(*dispatcher);
  round(*other_dispatcher);
  EXPECT_EQ(finalise(*other_dispatcher, "desk-3"), "INV-0004");
}

TEST_F(TwoDevicesTest, FinalisingOnlineBringsInTheOtherComputersNumbersAndSendsItsOwnAtOnce) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  // A second apart, each computer online in its turn, and no round of either in between.
  auto in = dispatcher->call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  in = other_dispatcher->call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0002");
  auto desk = other_dispatcher->call("get_invoice", {{"id", "desk-1"}});
  ASSERT_TRUE(desk);
  EXPECT_EQ((*desk)["numberedOnline"], true);
  // The server cannot be reached: the invoice is finalised from what this computer holds.
  fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(finalise(*other_dispatcher, "desk-2"), "INV-0003");
  auto away = other_dispatcher->call("get_invoice", {{"id", "desk-2"}});
  ASSERT_TRUE(away);
  EXPECT_EQ((*away)["numberedOnline"], false);
  EXPECT_EQ((*away)["status"], "finalised");
}

// The account's other computer finalises first, but its push fails; this one, online,
// numbers its own invoice without it and lands first. The number of the one that landed
// later is confirmed when its push lands, in a later round: renumbered, never two alike.
TEST_F(TwoDevicesTest, ANumberWhosePushFailedIsConfirmedWhenALaterPushLands) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0001");
  auto desk = other_dispatcher->call("get_invoice", {{"id", "desk-1"}});
  ASSERT_TRUE(desk);
  EXPECT_EQ((*desk)["numberUnconfirmed"], true);
  // A number it comes to share was not taken at one moment by two computers online.
  EXPECT_EQ((*desk)["numberedOnline"], false);

  auto in = dispatcher->call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  auto laptop = call("get_invoice", {{"id", "laptop-1"}});
  ASSERT_TRUE(laptop);
  EXPECT_EQ((*laptop)["numberUnconfirmed"], false);

  // Each computer files the PDF of what it issued once the number is confirmed.
  const auto due = [](commands::Dispatcher& d) {
    auto r = d.call("invoice_pdfs_due", {{"wsId", "W"}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  };
  EXPECT_EQ(due(*other_dispatcher), Json::array());
  EXPECT_EQ(due(*dispatcher), Json::parse(R"([{"id":"laptop-1","number":"INV-0001","filedAs":null}])"));
  ASSERT_TRUE(call("invoice_pdf_filed", {{"id", "laptop-1"}, {"number", "INV-0001"}}));
  EXPECT_EQ(due(*dispatcher), Json::array());

  // The other computer's next round: its push lands, and its number is checked.
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  round(*other_dispatcher);
  notices::focus_block_active() = false;
  const auto told = notices::held_alerts();
  notices::clear_held_alerts();
  desk = other_dispatcher->call("get_invoice", {{"id", "desk-1"}});
  ASSERT_TRUE(desk);
  EXPECT_EQ((*desk)["number"], "INV-0002");
  EXPECT_EQ((*desk)["numberUnconfirmed"], false);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].body, "INV-0001 was also issued on your other computer while both were offline: this invoice is INV-0002");
  EXPECT_EQ(due(*other_dispatcher), Json::parse(R"([{"id":"desk-1","number":"INV-0002","filedAs":null}])"));
  const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
  std::map<std::string, std::string> on_server;
  for (const auto& r : records) on_server[r["id"]] = r["payload"]["number"];
  EXPECT_EQ(on_server, (std::map<std::string, std::string>{{"desk-1", "INV-0002"}, {"laptop-1", "INV-0001"}}));
  round(*dispatcher);
  EXPECT_EQ(numbers(*dispatcher), on_server);
}

// The number's check could not read the server when its push landed; a later push with
// nothing of its own to send still makes it.
TEST_F(TwoDevicesTest, ANumberLeftUncheckedIsConfirmedByALaterPushWithNothingToSend) {
  sign_in_as("bills@user.test");
  ASSERT_TRUE(call("save_invoice", draft("laptop-1")));
  fault({{"route", "POST /v1/sync/push"}, {"delayMs", 1000}, {"times", 1}});
  const std::size_t pushes = count("POST /v1/sync/push");
  auto finalising = std::async(std::launch::async, [&] { return call("finalise_invoice", {{"id", "laptop-1"}}); });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       count("POST /v1/sync/push") == pushes && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(count("POST /v1/sync/push"), pushes) << "this computer never pushed";
  // Both reads of the check made while finalising (when the push lands, and after it).
  fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 2}});
  auto done = finalising.get();
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*done)["numberUnconfirmed"], true);
  ASSERT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox"), 0);

  auto pushed = call("sync_push");
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(*pushed, 0);
  auto stored = call("get_invoice", {{"id", "laptop-1"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["number"], "INV-0001");
  EXPECT_EQ((*stored)["numberUnconfirmed"], false);
}

// The account's other computer, as the server sees it: a push of invoice records made
// straight on the stand-in, which no run of this computer waits for.
Json other_computers_invoice(const std::string& id, const Json& fields) {
  Json payload{{"id", id}, {"ws_id", "W"}, {"status", "finalised"}, {"number", "INV-0001"}, {"currency", "GBP"}};
  payload.update(fields);
  return {{"collection", "invoices"}, {"id", id},         {"workspaceId", nullptr},
          {"updatedAt", 1'767'225'600'000}, {"deleted", false}, {"payload", payload}};
}

TEST_F(TwoDevicesTest, AnInvoiceWhoseRecordReachesTheServerAfterAnotherOfItsNumberTakesTheNextFreeOne) {
  const std::string account = sign_in_as("bills@user.test");
  struct Case {
    const char* what;
    Json arriving;  // what the other computer's push brings while this one's push is held
    const char* number;
  };
  Json deleted = other_computers_invoice("desk-gone", Json::object());
  deleted["deleted"] = true;
  deleted["payload"] = nullptr;
  const Case cases[] = {
      {"a draft, a package's own number and a deleted invoice hold no number here",
       Json::array({other_computers_invoice("desk-draft", {{"status", "draft"}, {"number", "INV-0001"}}),
                    other_computers_invoice("desk-raised", {{"provider", "xero"}, {"provider_number", " INV-0001 "}}),
                    deleted}),
       "INV-0001"},
      {"a finalised invoice of the same number came first",
       Json::array({other_computers_invoice("desk-first", {{"number", "INV-0002"}})}), "INV-0003"},
  };
  std::string id = "laptop-0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    id.back() += 1;
    auto saved = call("save_invoice", draft(id));
    ASSERT_TRUE(saved) << saved.error().message;
    fault({{"route", "POST /v1/sync/push"}, {"delayMs", 2000}, {"times", 1}});
    const std::size_t pushes = count("POST /v1/sync/push");
    auto finalising = std::async(std::launch::async, [&] { return call("finalise_invoice", {{"id", id}}); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         count("POST /v1/sync/push") == pushes && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(count("POST /v1/sync/push"), pushes) << "this computer never pushed";
    control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", c.arriving}});
    auto done = finalising.get();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ((*done)["number"], c.number);
    auto stored = call("get_invoice", {{"id", id}});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["number"], c.number);
    // The server holds the number this computer shows.
    const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
    const auto own = std::find_if(records.begin(), records.end(), [&](const Json& r) { return r["id"] == id; });
    ASSERT_NE(own, records.end());
    EXPECT_EQ((*own)["payload"]["number"], c.number);
  }
  // The counter moved past the number taken instead.
  EXPECT_EQ(finalise(*dispatcher, "laptop-next"), "INV-0004");
}

// A January draft counted here goes to the account's other computer, which issues it: there
// and here the invoice marks the entries its line counted, whatever their dates, an entry
// the other computer had not received included (here, when the issued invoice comes
// back), and never the entry typed in here after the count.
TEST_F(TwoDevicesTest, AnInvoiceIssuedOnTheOtherComputerMarksWhatItsLinesCountedOnBoth) {
  constexpr std::int64_t kJan = 1'735'689'600;
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  give_journal(*app, data.path);
  give_journal(*other, other_data.path);
  struct Row {
    const char* what;
    const char* id;
    std::int64_t start, seconds;
    bool counted, there;  // counted by the line; held by the other computer too
  } rows[] = {
      {"recorded before the count", "e-before", kJan + 86400 + 36000, 1800, true, true},
      {"dated after the count, counted", "e-later-day", kJan + 19 * 86400, 2700, true, true},
      {"not yet sent to the other computer", "e-unsent", kJan + 2 * 86400, 900, true, false},
      {"typed after the count for a day of the period", "e-typed-after", kJan + 14 * 3600, 1800, false, true},
  };
  Json counted = Json::array();
  for (const auto& r : rows) {
    entry(*app, r.id, r.start, r.seconds);
    if (r.there) entry(*other, r.id, r.start, r.seconds);
    if (r.counted) counted.push_back({{"id", r.id}, {"seconds", r.seconds}});
  }
  Json inv = draft("jan")["invoice"];
  inv["periodStart"] = kJan;
  inv["periodEnd"] = kJan + 31 * 86400;
  inv["lines"] = Json::array({{{"kind", "time"}, {"sourceRef", "c1"}, {"description", "General Work"}, {"quantity", 1.5},
                              {"unitPriceMinor", 8000}, {"amountMinor", 12000}, {"taxable", true}, {"counted", counted}}});
  ASSERT_TRUE(call("save_invoice", {{"invoice", inv}}));
  round(*dispatcher);
  round(*other_dispatcher);
  auto there = other_dispatcher->call("get_invoice", {{"id", "jan"}});
  ASSERT_TRUE(there) << there.error().message;
  EXPECT_EQ((*there)["lines"][0]["counted"], counted);
  auto issued = other_dispatcher->call("finalise_invoice", {{"id", "jan"}});
  ASSERT_TRUE(issued) << issued.error().message;
  for (const auto& r : rows)
    if (r.there) {
      EXPECT_EQ(mark_of(*other, r.id), r.counted ? "jan" : "<none>") << "there: " << r.what;
    }
  round(*other_dispatcher);
  round(*dispatcher);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices WHERE id = 'jan' AND status = 'finalised'"), 1);
  // The round's pass over what invoices issued elsewhere counted.
  mark_time_issued_elsewhere(*app);
  for (const auto& r : rows) EXPECT_EQ(mark_of(*app, r.id), r.counted ? "jan" : "<none>") << "here: " << r.what;
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoice_marks_due"), 0);
  // Another pass changes nothing.
  mark_time_issued_elsewhere(*app);
  EXPECT_EQ(mark_of(*app, "e-typed-after"), "<none>");

  // The other computer waits for the entry it never received, at each round, for a while.
  const auto due_there = [&] {
    auto l = other->states().get<store::DbState>().lock("test");
    return (*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM invoice_marks_due").value().value_or(-1);
  };
  mark_time_issued_elsewhere(*other);
  EXPECT_EQ(due_there(), 1);
  {
    auto l = other->states().get<store::DbState>().lock("test");
    ASSERT_TRUE((*l)->execute("UPDATE invoice_marks_due SET since = since - ?1", kMarksAwaitedSeconds + 60));
  }
  mark_time_issued_elsewhere(*other);
  EXPECT_EQ(due_there(), 0);
}

TEST_F(TwoDevicesTest, ADraftTheOtherComputerFinalisedIsNotIssuedAgainUnderANewNumber) {
  const std::string account = sign_in_as("bills@user.test");
  // The draft was made here and opened again (an edit waiting to go) while the account's
  // other computer finalised it as INV-0001, earlier by the clock.
  ASSERT_TRUE(call("save_invoice", draft("shared-1")));
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({other_computers_invoice("shared-1", {{"number", "INV-0001"}})})}});
  auto again = call("finalise_invoice", {{"id", "shared-1"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kAlreadyFinalised);
  auto stored = call("get_invoice", {{"id", "shared-1"}});
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["status"], "finalised");
  EXPECT_EQ((*stored)["number"], "INV-0001");
  // The server keeps the issued copy, and no number was spent on the one invoice.
  const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
  const auto own = std::find_if(records.begin(), records.end(), [](const Json& r) { return r["id"] == "shared-1"; });
  ASSERT_NE(own, records.end());
  EXPECT_EQ((*own)["payload"]["status"], "finalised");
  EXPECT_EQ(finalise(*dispatcher, "laptop-next"), "INV-0002");
}

// A draft edited here while its pushes wait, issued meanwhile on the account's other
// computer as the server held it: the issued invoice is that copy, here and on the server,
// and the edit is set aside whole to Kept changes, told by the invoice's number.
TEST_F(TwoDevicesTest, ADraftEditMeetingItsIssuedCopyIsKeptApartAndTheInvoiceIsWhatWasIssued) {
  const std::string account = sign_in_as("bills@user.test");
  const auto line = [](const char* words, std::int64_t minor) {
    return Json{{"kind", "manual"}, {"description", words}, {"amountMinor", minor}, {"taxable", true}};
  };
  const Json work = line("Work", 30000), extra = line("Extra", 25000);
  struct Case {
    const char* what;
    Json on_server;           // the draft's lines as sent, and issued elsewhere
    Json lines_here;          // as edited here since
    bool issued_before_edit;  // by the clock
    std::size_t kept;         // records set aside
    bool line_alone = false;  // only a line was edited here, the invoice's row not
  };
  const Case cases[] = {
      {"a line typed here, issued earlier by the clock", Json::array({work}), Json::array({work, extra}), true, 2},
      {"a line typed here, issued later by the clock", Json::array({work}), Json::array({work, extra}), false, 2},
      {"the issued line's words changed here", Json::array({work}), Json::array({line("Work, revised", 30000)}), true,
       2},
      {"an issued line deleted here", Json::array({work, extra}), Json::array({work}), true, 2},
      {"only an issued line's words changed here", Json::array({work}), Json::array({line("Work, by the hour", 30000)}),
       true, 1, true},
      {"an issued line of nothing deleted here", Json::array({work, line("Call", 0)}), Json::array({work}), true, 2},
  };
  int n = 0;
  // By the pull (it comes before this computer's push), and by the push's answer (the
  // invoice's row called stale, the issued copy pulled after it).
  for (const bool push_first : {false, true})
  for (const auto& c : cases) {
    // A line's change journalled alone is made by no editor.
    if (push_first && c.line_alone) continue;
    SCOPED_TRACE(std::string(c.what) + (push_first ? ", met by the push" : ", met by the pull"));
    const std::string id = "shared-" + std::to_string(++n);
    const std::string issued_number = "INV-000" + std::to_string(n);
    std::int64_t issued_total = 0;
    for (const auto& l : c.on_server) issued_total += l["amountMinor"].get<std::int64_t>();
    Json made = draft(id);
    made["invoice"]["lines"] = c.on_server;
    ASSERT_TRUE(call("save_invoice", made));
    const std::int64_t made_ms =
        number_of("SELECT MAX(stamp_ms) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')");
    ASSERT_TRUE(call("sync_push"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (c.line_alone) {
      sql("UPDATE invoice_lines SET description = " + c.lines_here[0]["description"].dump() + " WHERE invoice_id = '" +
          id + "'");
      ASSERT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices'"), 0);
    } else {
      Json edited = draft(id);
      edited["invoice"]["lines"] = c.lines_here;
      ASSERT_TRUE(call("save_invoice", edited));
    }
    if (c.line_alone) {
      // Its pushes fail meanwhile.
      fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1}});
      EXPECT_FALSE(call("sync_push"));
    } else {
      // The edit of a draft the server holds waits for a pull to show it is a draft still.
      ASSERT_TRUE(call("sync_push"));
      EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices'"), 1);
    }
    // A pull finds it a draft still: the next push goes, and meets the issue made since.
    if (push_first) {
      ASSERT_TRUE(call("sync_pull"));
    }
    const std::int64_t edit_ms =
        number_of("SELECT MAX(stamp_ms) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')");
    Json issued = other_computers_invoice(id, {{"number", issued_number},
                                               {"subtotal_minor", issued_total},
                                               {"total_minor", issued_total},
                                               {"tax_amount_minor", 0}});
    // Issued after the draft reached the server: before the edit here, or after it. The
    // push meets an issue made after the edit: its row comes back stale.
    issued["updatedAt"] = c.issued_before_edit && !push_first ? made_ms + 10 : edit_ms + 60'000;
    control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json::array({issued})}});
    if (push_first) {
      ASSERT_TRUE(call("sync_push"));
      // The draft's lines wait for the answer about their invoice.
      EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoice_lines'"),
                std::int64_t(c.kept) - 1);
    }

    const std::size_t files_before = call("sync_kept_files").value().size();
    notices::clear_held_alerts();
    notices::focus_block_active() = true;
    auto pulled = call("sync_pull");
    notices::focus_block_active() = false;
    ASSERT_TRUE(pulled) << pulled.error().message;
    const auto held = notices::held_alerts();
    notices::clear_held_alerts();

    // Here: the issued lines only, summing to the issued total.
    auto here = call("get_invoice", {{"id", id}});
    ASSERT_TRUE(here);
    EXPECT_EQ((*here)["status"], "finalised");
    EXPECT_EQ((*here)["number"], issued_number);
    EXPECT_EQ((*here)["totalMinor"], issued_total);
    std::vector<std::string> shown, issued_words;
    for (const auto& l : (*here)["lines"]) shown.push_back(l["description"].get<std::string>() + " " + l["amountMinor"].dump());
    for (const auto& l : c.on_server) issued_words.push_back(l["description"].get<std::string>() + " " + l["amountMinor"].dump());
    EXPECT_EQ(shown, issued_words);
    // Nothing of the draft waits to go onto the issued invoice, nor is offered with "Keep mine".
    EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')"), 0);
    EXPECT_EQ(call("sync_replaced_list").value(), Json::array());

    // The edit is in Kept changes, in one file, told once by the invoice's number.
    const Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), files_before + 1) << files.dump();
    const Json& kept = files.back();
    EXPECT_EQ(kept["area"], "issued");
    EXPECT_EQ(kept["changes"], c.kept);
    EXPECT_EQ(kept["canPutBack"], false);
    EXPECT_FALSE(call("sync_unsent_restore", {{"file", kept["file"]}}));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].body,
              issued_number + " was issued on your other computer; the changes you made here are kept in Kept changes");

    // The server holds the issued invoice and its issued lines only.
    ASSERT_TRUE(call("sync_push"));
    const auto invoices = control("GET", "/control/sync/records?collection=invoices")["records"];
    const auto own = std::find_if(invoices.begin(), invoices.end(), [&](const Json& r) { return r["id"] == id; });
    ASSERT_NE(own, invoices.end());
    EXPECT_EQ((*own)["payload"]["status"], "finalised");
    EXPECT_EQ((*own)["payload"]["total_minor"], issued_total);
    std::vector<std::string> on_server;
    const Json lines = control("GET", "/control/sync/records?collection=invoice_lines")["records"];
    for (const auto& r : lines)
      if (!r.value("deleted", false) && r["payload"].is_object() && r["payload"]["invoice_id"] == id)
        on_server.push_back(r["payload"]["description"].get<std::string>() + " " + r["payload"]["amount_minor"].dump());
    std::sort(on_server.begin(), on_server.end());
    std::sort(issued_words.begin(), issued_words.end());
    EXPECT_EQ(on_server, issued_words) << lines.dump();
  }
}

// The account's other computer issued a draft while this one, not having seen the issue,
// edited it later by the clock. The server keeps the later stamp, so the edit must not go
// out before a pull has shown the issue: the invoice stays issued here, there and on the
// server, its lines summing to its total, and the edit is kept here, told once, never
// offered with "Keep mine". An edit of a draft nobody issued still goes in the one round.
TEST_F(TwoDevicesTest, ADraftEditLaterThanAnIssueItHadNotSeenNeverReachesTheServer) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  struct Case {
    const char* what;
    bool issued_elsewhere;
    bool offline;  // its round failed after the edit, before the one that goes through
    bool deleted = false;  // the draft deleted here, not edited
    bool pushed_alone = false;  // pushed at its save, before any pull
  };
  const Case cases[] = {
      {"edited offline, then back online", true, true},
      {"edited online before its next pull: met in the one round", true, false},
      {"edited again after its taken push, pushed alone at its save", true, false, false, true},
      {"deleted offline, then back online", true, true, true},
      {"a draft nobody issued", false, false},
  };
  const auto line = [](const char* words, std::int64_t minor) {
    return Json{{"kind", "manual"}, {"description", words}, {"amountMinor", minor}, {"taxable", true}};
  };
  const auto now_ms = [this] { return number_of("SELECT CAST(ROUND(unixepoch('now', 'subsec') * 1000) AS INTEGER)"); };
  const auto server_lines = [this](const std::string& id) {
    std::vector<std::string> out;
    const Json lines = control("GET", "/control/sync/records?collection=invoice_lines")["records"];
    for (const auto& r : lines)
      if (!r.value("deleted", false) && r["payload"].is_object() && r["payload"]["invoice_id"] == id)
        out.push_back(r["payload"]["description"].get<std::string>() + " " + r["payload"]["amount_minor"].dump());
    std::sort(out.begin(), out.end());
    return out;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "seen-" + std::to_string(++n);
    Json made = draft(id);
    made["invoice"]["lines"] = Json::array({line("Work", 30000)});
    ASSERT_TRUE(call("save_invoice", made));
    round(*dispatcher);
    if (c.pushed_alone) {
      // An edit of the draft the server holds, taken once a pull has shown it a draft still.
      made["invoice"]["notes"] = "Thank you";
      ASSERT_TRUE(call("save_invoice", made));
      ASSERT_TRUE(call("sync_now"));
      ASSERT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')"), 0);
    }
    round(*other_dispatcher);
    std::string number;
    if (c.issued_elsewhere) {
      auto issued = other_dispatcher->call("finalise_invoice", {{"id", id}});
      ASSERT_TRUE(issued) << issued.error().message;
      number = (*issued)["number"].get<std::string>();
      round(*other_dispatcher);
    }
    // This computer's edit comes later by the clock than anything the other did.
    const std::int64_t issued_by = now_ms();
    while (now_ms() <= issued_by) std::this_thread::yield();
    auto in = call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
    if (c.deleted) {
      ASSERT_TRUE(call("delete_invoice", {{"id", id}}));
    } else {
      Json edited = draft(id);
      edited["invoice"]["lines"] = Json::array({line("Work", 30000), line("Extra", 8000)});
      ASSERT_TRUE(call("save_invoice", edited));
    }
    if (c.pushed_alone) {
      ASSERT_TRUE(call("sync_push"));
      // The server's invoice is still the issued one; the edit's row waits for a pull.
      const auto invoices = control("GET", "/control/sync/records?collection=invoices")["records"];
      const auto own = std::find_if(invoices.begin(), invoices.end(), [&](const Json& r) { return r["id"] == id; });
      ASSERT_NE(own, invoices.end());
      EXPECT_EQ((*own)["payload"]["status"], "finalised");
      EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices' AND id = '" + id + "'"), 1);
    }
    if (c.offline) {
      fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 5}});
      fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 5}});
      EXPECT_FALSE(call("sync_now"));
      control("DELETE", "/control/faults");
    }

    notices::clear_held_alerts();
    notices::focus_block_active() = true;
    auto synced = call("sync_now");
    notices::focus_block_active() = false;
    ASSERT_TRUE(synced) << synced.error().message;
    const auto told = notices::held_alerts();
    notices::clear_held_alerts();

    if (!c.issued_elsewhere) {
      EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')"), 0);
      EXPECT_EQ(server_lines(id), (std::vector<std::string>{"Extra 8000", "Work 30000"}));
      EXPECT_TRUE(told.empty());
      continue;
    }
    // The server: the issued invoice, its issued line only.
    const auto invoices = control("GET", "/control/sync/records?collection=invoices")["records"];
    const auto own = std::find_if(invoices.begin(), invoices.end(), [&](const Json& r) { return r["id"] == id; });
    ASSERT_NE(own, invoices.end());
    EXPECT_EQ((*own)["payload"]["status"], "finalised");
    EXPECT_EQ((*own)["payload"]["number"], number);
    EXPECT_EQ((*own)["payload"]["total_minor"], 30000);
    EXPECT_EQ(server_lines(id), std::vector<std::string>{"Work 30000"});
    // Here: issued as it was, nothing of the edit waiting or offered; the edit kept and told once.
    auto here = call("get_invoice", {{"id", id}});
    ASSERT_TRUE(here);
    EXPECT_EQ((*here)["status"], "finalised");
    EXPECT_EQ((*here)["number"], number);
    EXPECT_EQ((*here)["totalMinor"], 30000);
    EXPECT_EQ((*here)["lines"].size(), 1u);
    EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection IN ('invoices', 'invoice_lines')"), 0);
    EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
    const Json files = call("sync_kept_files").value();
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back()["area"], "issued");
    EXPECT_EQ(files.back()["changes"], 2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].body, number + " was issued on your other computer; the changes you made here are kept in Kept changes");
    // The other computer still has what it issued.
    round(*other_dispatcher);
    auto there = other_dispatcher->call("get_invoice", {{"id", id}});
    ASSERT_TRUE(there);
    EXPECT_EQ((*there)["status"], "finalised");
    EXPECT_EQ((*there)["totalMinor"], 30000);
    EXPECT_EQ((*there)["lines"].size(), 1u);
  }
}

// The account's other computer, offline, edited the draft later by the clock than it was
// issued here, and its push put the draft on the server: the invoice stays issued here and
// goes back to the server as issued.
TEST_F(TwoDevicesTest, ADraftPulledOverAnInvoiceIssuedHereLeavesItIssued) {
  const std::string account = sign_in_as("bills@user.test");
  EXPECT_EQ(finalise(*dispatcher, "issued-1"), "INV-0001");
  Json later = other_computers_invoice("issued-1", {{"status", "draft"}, {"number", nullptr}, {"total_minor", 38000}});
  later["updatedAt"] = number_of("SELECT strftime('%s', 'now') * 1000") + 5000;
  control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json::array({later})}});
  ASSERT_TRUE(call("sync_pull"));
  auto here = call("get_invoice", {{"id", "issued-1"}});
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["status"], "finalised");
  EXPECT_EQ((*here)["number"], "INV-0001");
  ASSERT_TRUE(call("sync_push"));
  const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payload"]["status"], "finalised");
  EXPECT_EQ(records[0]["payload"]["number"], "INV-0001");
}

// The server refuses a draft's row: its lines wait with it, here, rather than stand on an
// invoice the server does not hold as this draft.
TEST_F(TwoDevicesTest, ADraftsLinesWaitWhileItsRowIsRefused) {
  sign_in_as("bills@user.test");
  ASSERT_TRUE(call("save_invoice", draft("refused-1")));
  fault({{"route", "POST /v1/sync/push"},
         {"status", 200},
         {"times", 1},
         {"json", {{"accepted", 0}, {"stale", Json::array()},
                   {"rejected", Json::array({{{"collection", "invoices"}, {"id", "refused-1"}, {"reason", "read_only"}}})}}}});
  ASSERT_TRUE(call("sync_push"));
  EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoice_lines'"), 1);
  ASSERT_TRUE(call("sync_push"));
  EXPECT_EQ(control("GET", "/control/sync/records?collection=invoice_lines")["records"].size(), 0u);
  EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoice_lines'"), 1);
}

// An invoice raised in a package and returned to draft here while offline; a pull from the
// start then brings the server's issued copy, older than the return: the return stands.
TEST_F(TwoDevicesTest, AReturnToDraftMadeHereAfterTheIssueStandsAgainstTheOlderIssuedCopy) {
  sign_in_as("bills@user.test");
  EXPECT_EQ(finalise(*dispatcher, "raised-1"), "INV-0001");
  sql("UPDATE invoices SET provider = 'xero', provider_invoice_id = 'X-1' WHERE id = 'raised-1'");
  ASSERT_TRUE(call("sync_push"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(l);
    auto back = return_invoice_to_draft(**l, *app, "raised-1");
    ASSERT_TRUE(back) << back.error().message;
  }
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1}});
  EXPECT_FALSE(call("sync_push"));
  sql("UPDATE sync_state SET value = '0' WHERE key = 'cursor'");
  ASSERT_TRUE(call("sync_pull"));
  auto here = call("get_invoice", {{"id", "raised-1"}});
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["status"], "draft");
  EXPECT_EQ((*here)["number"], nullptr);
  EXPECT_EQ(call("sync_kept_files").value().size(), 0u);
  // And the server has the draft once the push goes through.
  ASSERT_TRUE(call("sync_push"));
  const auto records = control("GET", "/control/sync/records?collection=invoices")["records"];
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["payload"]["status"], "draft");
}

TEST_F(TwoDevicesTest, TwoBandsOfOneCellAndDateKeepTheLaterWriteOnBothComputers) {
  ManualClock clock{1'735'732'800'000};
  set_invoicing_clock(&clock);
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  ASSERT_TRUE(dispatcher->call("set_rate", {{"workspaceId", "W"}, {"billRate", 80}}));
  clock.advance_ms(5000);
  ASSERT_TRUE(other_dispatcher->call("set_rate", {{"workspaceId", "W"}, {"billRate", 90}}));
  round(*dispatcher);
  round(*other_dispatcher);
  round(*dispatcher);
  for (auto* d : {dispatcher.get(), other_dispatcher.get()}) {
    auto bands = d->call("list_rates", {{"workspaceId", "W"}});
    ASSERT_TRUE(bands);
    ASSERT_EQ(bands->size(), 1u) << bands->dump();
    EXPECT_EQ((*bands)[0]["billRate"], 90.0);
  }
}

// The account's server (or its other computer) sends copies of an invoice issued here that
// change what was issued. None is written: the invoice, its lines and its PDF stay as
// issued, the copy is set aside and listed, and it is told once, however often it comes.
// A copy that changes only what may change after the issue (paid) is taken.
TEST_F(TwoDevicesTest, APulledCopyThatChangesWhatWasIssuedIsSetAsideAndTheInvoiceStaysAsIssued) {
  const std::string account = sign_in_as("bills@user.test");
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  ASSERT_TRUE(call("invoice_pdf_filed", {{"id", "laptop-1"}, {"number", "INV-0001"}}));
  const auto issued = call("get_invoice", {{"id", "laptop-1"}}).value();
  const auto on_server = [&](const char* collection) {
    const Json records = control("GET", std::string("/control/sync/records?collection=") + collection)["records"];
    for (const auto& r : records)
      if (r["payload"].is_object() && (r["id"] == "laptop-1" || r["payload"].value("invoice_id", "") == "laptop-1"))
        return r["payload"];
    return Json();
  };
  const Json row = on_server("invoices");
  const Json line = on_server("invoice_lines");
  ASSERT_TRUE(row.is_object());
  ASSERT_TRUE(line.is_object());
  const std::string line_id = line["id"];

  struct Case {
    const char* what;
    const char* collection;
    Json fields;  // over the issued copy; null: a deletion
    Json line_too = nullptr;  // the line's fields changed in the same push
  };
  const std::int64_t day = 86'400;
  const Case cases[] = {
      {"another issue day", "invoices",
       {{"issue_date", row["issue_date"].get<std::int64_t>() - day}, {"issue_day", "2020-01-01"}}},
      {"another total", "invoices", {{"total_minor", 1}, {"subtotal_minor", 1}}},
      {"another number", "invoices", {{"number", "INV-0999"}}},
      {"another period", "invoices", {{"period_start", 1'600'000'000}, {"period_start_date", "2020-09-13"}}},
      {"another client", "invoices", {{"client_name", "Someone Else"}, {"client_company", "Else Ltd"}}},
      {"another currency", "invoices", {{"currency", "USD"}}},
      {"another tax", "invoices", {{"tax_label", "VAT"}, {"tax_rate_bps", 2000}, {"tax_amount_minor", 20}}},
      {"the invoice deleted", "invoices", nullptr},
      {"a line's amount", "invoice_lines", {{"amount_minor", 1}, {"unit_price_minor", 1}}},
      {"a line's words", "invoice_lines", {{"description", "Something else"}}},
      {"a line moved to another invoice", "invoice_lines", {{"invoice_id", "laptop-other"}}},
      {"a line deleted", "invoice_lines", nullptr},
      {"a line added", "invoice_lines", {{"id", "forged-line"}, {"amount_minor", 100}}},
      {"the total and its line's amount in one push", "invoices", {{"total_minor", 1}, {"subtotal_minor", 1}},
       {{"amount_minor", 1}}},
  };
  // Each copy made after the issue, as the clock of the computer that issued it says.
  std::int64_t stamp = (issued["issueDate"].get<std::int64_t>() + 3600) * 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool is_row = std::string_view(c.collection) == "invoices";
    Json payload = is_row ? row : line;
    std::string id = is_row ? "laptop-1" : line_id;
    if (!c.fields.is_null()) payload.update(c.fields);
    if (payload.contains("id")) id = payload["id"];
    Json change{{"collection", c.collection}, {"id", id},           {"workspaceId", nullptr},
                {"updatedAt", stamp += 1000}, {"deleted", c.fields.is_null()}, {"payload", c.fields.is_null() ? Json() : payload}};
    Json changes = Json::array({change});
    if (!c.line_too.is_null()) {
      Json also = line;
      also.update(c.line_too);
      changes.push_back({{"collection", "invoice_lines"}, {"id", line_id}, {"workspaceId", nullptr},
                         {"updatedAt", stamp}, {"deleted", false}, {"payload", also}});
    }
    control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", changes}});
    // Pulled twice over: once as it comes, once more from the start.
    std::vector<notices::HeldAlert> told;
    for (int pull = 0; pull < 2; ++pull) {
      if (pull == 1) sql("UPDATE sync_state SET value = '0' WHERE key = 'cursor'");
      notices::clear_held_alerts();
      notices::focus_block_active() = true;
      auto pulled = call("sync_pull");
      notices::focus_block_active() = false;
      ASSERT_TRUE(pulled) << pulled.error().message;
      for (auto& a : notices::held_alerts()) told.push_back(std::move(a));
      notices::clear_held_alerts();
    }
    auto here = call("get_invoice", {{"id", "laptop-1"}});
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, issued);
    EXPECT_EQ(call("invoice_pdfs_due", {{"wsId", "W"}}).value(), Json::array());
    EXPECT_EQ(number_of("SELECT COUNT(*) FROM invoice_pdfs WHERE invoice_id = 'laptop-1' AND filed_as = 'INV-0001'"), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) FROM invoice_lines WHERE id = 'forged-line'"), 0);
    // Set aside, listed, and told once.
    const Json listed = call("sync_set_aside_list").value();
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const Json& r) {
      return r["collection"] == c.collection && r["id"] == id;
    })) << listed.dump();
    EXPECT_EQ(told.size(), 1u);
    if (!told.empty()) {
      EXPECT_EQ(told[0].body, refused_copy_text("INV-0001"));
    }
    EXPECT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox"), 0);
  }

  // What may change after the issue is taken, and nothing is told of it.
  Json paid = row;
  paid["paid_at"] = 1'800'000'000;
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({{{"collection", "invoices"}, {"id", "laptop-1"}, {"workspaceId", nullptr},
                                     {"updatedAt", stamp += 1000}, {"deleted", false}, {"payload", paid}}})}});
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  ASSERT_TRUE(call("sync_pull"));
  notices::focus_block_active() = false;
  EXPECT_EQ(notices::held_alerts().size(), 0u);
  notices::clear_held_alerts();
  auto here = call("get_invoice", {{"id", "laptop-1"}}).value();
  EXPECT_EQ(here["paidAt"], 1'800'000'000);
  here["paidAt"] = issued["paidAt"];
  EXPECT_EQ(here, issued);

  // A change of this computer's waits to go (marked unpaid here): a copy that changes what was
  // issued is not written, and this computer's change goes over it, nothing set aside or told.
  ASSERT_TRUE(call("set_invoice_paid", {{"id", "laptop-1"}, {"paid", false}}));
  ASSERT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices'"), 1);
  Json forged = row;
  forged["total_minor"] = 1;
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({{{"collection", "invoices"}, {"id", "laptop-1"}, {"workspaceId", nullptr},
                                     {"updatedAt", stamp += 1000}, {"deleted", false}, {"payload", forged}}})}});
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  ASSERT_TRUE(call("sync_pull"));
  ASSERT_TRUE(call("sync_push"));
  notices::focus_block_active() = false;
  EXPECT_EQ(notices::held_alerts().size(), 0u);
  notices::clear_held_alerts();
  EXPECT_EQ(call("get_invoice", {{"id", "laptop-1"}}).value(), issued);
  EXPECT_EQ(on_server("invoices")["total_minor"], issued["totalMinor"]);
  const Json listed = call("sync_set_aside_list").value();
  EXPECT_FALSE(std::any_of(listed.begin(), listed.end(), [](const Json& r) { return r["collection"] == "invoices"; }))
      << listed.dump();
}

// Two computers finalised offline under one number; the one that reached the server later
// renumbers its invoice. The other computer, holding that invoice under its first number,
// takes the renumber, and files no PDF for it (it files only what it issued).
TEST_F(TwoDevicesTest, TheOtherComputersConfirmationRenumberIsTakenOverItsIssuedCopy) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  const auto sign_in = [](commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
  };
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(finalise(*other_dispatcher, "desk-1"), "INV-0001");
  sign_in(*dispatcher);
  EXPECT_EQ(finalise(*dispatcher, "laptop-1"), "INV-0001");
  // The other computer's invoice lands, but its check cannot read the server yet.
  sign_in(*other_dispatcher);
  fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 1}});
  ASSERT_TRUE(other_dispatcher->call("sync_push"));
  ASSERT_EQ(other_dispatcher->call("get_invoice", {{"id", "desk-1"}}).value()["numberUnconfirmed"], true);
  // This computer holds it under its first number.
  sign_in(*dispatcher);
  ASSERT_TRUE(call("sync_pull"));
  EXPECT_EQ(numbers(*dispatcher), (std::map<std::string, std::string>{{"desk-1", "INV-0001"}, {"laptop-1", "INV-0001"}}));
  // The check: it reached the server after this computer's, and is renumbered.
  sign_in(*other_dispatcher);
  ASSERT_TRUE(other_dispatcher->call("sync_push"));
  ASSERT_EQ(numbers(*other_dispatcher)["desk-1"], "INV-0002");
  sign_in(*dispatcher);
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  ASSERT_TRUE(call("sync_pull"));
  notices::focus_block_active() = false;
  EXPECT_EQ(notices::held_alerts().size(), 0u);
  notices::clear_held_alerts();
  EXPECT_EQ(numbers(*dispatcher), (std::map<std::string, std::string>{{"desk-1", "INV-0002"}, {"laptop-1", "INV-0001"}}));
  EXPECT_EQ(call("sync_set_aside_list").value(), Json::array());
  EXPECT_EQ(call("invoice_pdfs_due", {{"wsId", "W"}}).value(),
            Json::parse(R"([{"id":"laptop-1","number":"INV-0001","filedAs":null}])"));
}

// The draft's line and its terms edited on both computers, this one earlier by the clock:
// its versions lose and are offered. "Keep mine" on either keeps both (a line and its draft
// are one edit), and the draft's figures are its lines' at every step, on both computers
// and on the server.
TEST_F(TwoDevicesTest, KeepMineOnADraftsLineOrItsTermsKeepsBothAndTheTotalIsItsLinesSum) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  const auto sign_in = [](commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
  };
  const auto now_ms = [this] { return number_of("SELECT CAST(ROUND(unixepoch('now', 'subsec') * 1000) AS INTEGER)"); };
  const auto edit = [](const std::string& id, std::int64_t amount, std::int64_t due) {
    Json e = draft(id);
    e["invoice"]["taxLabel"] = "VAT";
    e["invoice"]["taxRateBps"] = 2000;
    e["invoice"]["dueDate"] = due;
    e["invoice"]["lines"][0]["amountMinor"] = amount;
    return e;
  };
  // The total each computer lists and the server holds, each against its lines.
  const auto figures_hold = [&](commands::Dispatcher& d, const std::string& id, const char* where) {
    SCOPED_TRACE(where);
    auto inv = d.call("get_invoice", {{"id", id}});
    ASSERT_TRUE(inv) << inv.error().message;
    std::int64_t lines = 0;
    for (const auto& l : (*inv)["lines"]) lines += l["amountMinor"].get<std::int64_t>();
    EXPECT_EQ((*inv)["subtotalMinor"], lines);
    EXPECT_EQ((*inv)["totalMinor"], lines + lines / 5);
    auto all = d.call("list_all_invoices");
    ASSERT_TRUE(all);
    for (const auto& i : *all)
      if (i["id"] == id) {
        EXPECT_EQ(i["totalMinor"], lines + lines / 5) << "listed";
      }
  };
  const auto server_holds = [&](const std::string& id) {
    std::int64_t lines = 0;
    const Json line_records = control("GET", "/control/sync/records?collection=invoice_lines")["records"];
    for (const auto& r : line_records)
      if (!r.value("deleted", false) && r["payload"].is_object() && r["payload"]["invoice_id"] == id)
        lines += r["payload"]["amount_minor"].get<std::int64_t>();
    const Json rows = control("GET", "/control/sync/records?collection=invoices")["records"];
    for (const auto& r : rows)
      if (r["id"] == id) {
        EXPECT_EQ(r["payload"]["total_minor"], lines + lines / 5) << "on the server";
      }
  };
  // Keep mine on the line first, on the terms first (each record's own call, as an older
  // list offered them apart), or the one offer dismissed.
  for (const int order : {0, 1, 2}) {
    const bool line_first = order != 1;
    const bool dismissed = order == 2;
    SCOPED_TRACE(order == 0 ? "the line kept first" : order == 1 ? "the terms kept first" : "the offer dismissed");
    const std::string id = "kept-" + std::to_string(order);
    sign_in(*dispatcher);
    ASSERT_TRUE(call("save_invoice", edit(id, 50000, 1'800'000'000)));
    ASSERT_TRUE(call("sync_now"));
    sign_in(*other_dispatcher);
    ASSERT_TRUE(other_dispatcher->call("sync_now"));
    // Here, offline: the line and the terms.
    sign_in(*dispatcher);
    ASSERT_TRUE(call("save_invoice", edit(id, 65000, 1'800'086'400)));
    const std::string line_id = call("get_invoice", {{"id", id}}).value()["lines"][0]["id"];
    // Later by the clock, there: the same line and the terms otherwise.
    const std::int64_t mine_by = now_ms();
    while (now_ms() <= mine_by + 2) std::this_thread::yield();
    ASSERT_TRUE(other_dispatcher->call("save_invoice", edit(id, 40000, 1'800'172'800)));
    sign_in(*other_dispatcher);
    ASSERT_TRUE(other_dispatcher->call("sync_now"));
    // Back online here: both of this computer's versions lose, and are offered as one, the
    // invoice's, naming what was lost of the line too.
    sign_in(*dispatcher);
    ASSERT_TRUE(call("sync_now"));
    figures_hold(*dispatcher, id, "here, offered");
    const Json offers = call("sync_replaced_list").value();
    ASSERT_EQ(offers.size(), 1u) << offers.dump();
    EXPECT_EQ(offers[0]["collection"], "invoices");
    EXPECT_EQ(offers[0]["id"], id);
    EXPECT_EQ(offers[0]["with"], Json::array({Json::array({"invoice_lines", line_id})}));
    const auto fields = offers[0]["fields"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return f.starts_with("a line"); }))
        << offers.dump();
    const auto still_offered = [&] {
      std::set<std::vector<std::string>> out;
      const Json rows = call("sync_replaced_list").value();
      for (const auto& o : rows) {
        out.insert(std::vector<std::string>{o["collection"].get<std::string>(), o["id"].get<std::string>()});
        for (const auto& w : o["with"]) out.insert(w.get<std::vector<std::string>>());
      }
      return out;
    };
    if (dismissed) {
      auto gone = call("sync_replaced_dismiss", {{"collection", "invoices"}, {"id", id}});
      ASSERT_TRUE(gone) << gone.error().message;
      EXPECT_EQ(still_offered(), (std::set<std::vector<std::string>>{}));
      // Neither is kept any more, the line no more than its invoice.
      EXPECT_FALSE(call("sync_keep_mine", {{"collection", "invoice_lines"}, {"id", line_id}}));
      figures_hold(*dispatcher, id, "here, dismissed");
    }
    std::vector<std::vector<std::string>> each{{"invoice_lines", line_id}, {"invoices", id}};
    if (!line_first) std::swap(each[0], each[1]);
    for (const auto& o : dismissed ? std::vector<std::vector<std::string>>{} : each) {
      SCOPED_TRACE(o[0]);
      // Kept with the other already: the line and its draft are one edit.
      if (!still_offered().contains(o)) continue;
      auto kept = call("sync_keep_mine", {{"collection", o[0]}, {"id", o[1]}});
      ASSERT_TRUE(kept) << kept.error().message;
      // Kept with this one, the other is offered no more.
      EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
      figures_hold(*dispatcher, id, "here, kept");
      ASSERT_TRUE(call("sync_now"));
      figures_hold(*dispatcher, id, "here, sent");
      server_holds(id);
      sign_in(*other_dispatcher);
      ASSERT_TRUE(other_dispatcher->call("sync_now"));
      figures_hold(*other_dispatcher, id, "there");
      sign_in(*dispatcher);
    }
    // What was kept stands everywhere: this computer's line and terms, or neither.
    const std::int64_t due = dismissed ? 1'800'172'800 : 1'800'086'400;
    const std::int64_t amount = dismissed ? 40000 : 65000;
    ASSERT_TRUE(call("sync_now"));
    sign_in(*other_dispatcher);
    ASSERT_TRUE(other_dispatcher->call("sync_now"));
    sign_in(*dispatcher);
    auto here = call("get_invoice", {{"id", id}}).value();
    EXPECT_EQ(here["lines"][0]["amountMinor"], amount);
    EXPECT_EQ(here["dueDate"], due);
    auto there = other_dispatcher->call("get_invoice", {{"id", id}}).value();
    EXPECT_EQ(there["lines"][0]["amountMinor"], amount);
    EXPECT_EQ(there["dueDate"], due);
  }
}

// What an issue elsewhere replaces of this computer's draft edits is kept, each record as
// what it was: a line edited, one deleted, one added, and the draft's row; and a version of
// the row this computer's user was offered to keep with "Keep mine", offered no more. Each
// told once.
TEST_F(TwoDevicesTest, AnIssueElsewhereKeepsEveryDraftEditItReplacesKeepMineVersionsToo) {
  sign_in_as("bills@user.test");
  start_other("bills@user.test");
  const auto sign_in = [](commands::Dispatcher& d) {
    auto in = d.call("sync_sign_in", {{"email", "bills@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(in) << in.error().message;
  };
  const auto now_ms = [this] { return number_of("SELECT CAST(ROUND(unixepoch('now', 'subsec') * 1000) AS INTEGER)"); };
  const auto line = [](const char* words, std::int64_t minor) {
    return Json{{"kind", "manual"}, {"description", words}, {"amountMinor", minor}, {"taxable", true}};
  };
  const auto with = [](const std::string& id, Json lines, const char* notes) {
    Json d = draft(id);
    d["invoice"]["lines"] = std::move(lines);
    d["invoice"]["notes"] = notes;
    return d;
  };
  struct Case {
    const char* what;
    bool offered;  // only the row edited here, lost to a later edit there and offered
  };
  for (const Case c : {Case{"lines edited, deleted and added, waiting to go", false},
                       Case{"the row's edit offered with Keep mine", true}}) {
    SCOPED_TRACE(c.what);
    const std::string id = c.offered ? "kept-offered" : "kept-waiting";
    const Json first = Json::array({line("A", 100), line("B", 200), line("C", 300)});
    sign_in(*dispatcher);
    ASSERT_TRUE(call("save_invoice", with(id, first, "first")));
    ASSERT_TRUE(call("sync_now"));
    const auto ids = [&] {
      std::map<std::string, std::string> out;
      const Json lines = call("get_invoice", {{"id", id}}).value()["lines"];
      for (const auto& l : lines) out[l["description"]] = l["id"];
      return out;
    };
    const auto was = ids();
    sign_in(*other_dispatcher);
    ASSERT_TRUE(other_dispatcher->call("sync_now"));
    std::set<std::vector<std::string>> expected{{"invoices", id}};
    if (c.offered) {
      ASSERT_TRUE(call("save_invoice", with(id, first, "mine")));
      // There, later by the clock: this computer's notes lose, and are offered.
      const std::int64_t mine_by = now_ms();
      while (now_ms() <= mine_by + 2) std::this_thread::yield();
      ASSERT_TRUE(other_dispatcher->call("save_invoice", with(id, first, "theirs")));
      ASSERT_TRUE(other_dispatcher->call("sync_now"));
      sign_in(*dispatcher);
      ASSERT_TRUE(call("sync_now"));
      const Json offers = call("sync_replaced_list").value();
      ASSERT_EQ(offers.size(), 1u) << offers.dump();
      ASSERT_EQ(offers[0]["collection"], "invoices");
      ASSERT_EQ(number_of("SELECT COUNT(*) FROM sync_outbox"), 0);
    } else {
      // Here, offline: C deleted, then A edited and D added.
      ASSERT_TRUE(call("save_invoice", with(id, Json::array({line("A", 100), line("B", 200)}), "mine")));
      ASSERT_TRUE(call("save_invoice",
                       with(id, Json::array({line("A, revised", 150), line("B", 200), line("D", 400)}), "mine")));
      const auto now = ids();
      ASSERT_EQ(now.at("A, revised"), was.at("A"));
      expected.insert({"invoice_lines", was.at("A")});
      expected.insert({"invoice_lines", was.at("C")});
      expected.insert({"invoice_lines", now.at("D")});
    }
    // Issued there.
    sign_in(*other_dispatcher);
    ASSERT_TRUE(other_dispatcher->call("finalise_invoice", {{"id", id}}));
    const std::size_t files_before = call("sync_kept_files").value().size();
    sign_in(*dispatcher);
    notices::clear_held_alerts();
    notices::focus_block_active() = true;
    ASSERT_TRUE(call("sync_now"));
    notices::focus_block_active() = false;
    const auto told = notices::held_alerts();
    notices::clear_held_alerts();

    EXPECT_EQ(call("get_invoice", {{"id", id}}).value()["status"], "finalised");
    EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
    const Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), files_before + 1) << files.dump();
    std::set<std::vector<std::string>> records;
    for (const auto& r : files.back()["records"]) records.insert(r.get<std::vector<std::string>>());
    EXPECT_EQ(records, expected);
    EXPECT_EQ(files.back()["area"], "issued");
    EXPECT_EQ(told.size(), 1u);
  }
}

}  // namespace
}  // namespace zv::invoicing
