// Expenses and draft invoices through the commands: windows, orders, totals by the money
// rule, the draft-only rule, and input that is refused before anything is stored.
#include "invoicing/common.h"
#include "invoicing/invoices.h"
#include "invoicing/invoicing_test_support.h"
#include "invoicing/money.h"

namespace zv::invoicing {
namespace {

// Builds an expense that would be accepted as it stands, then lays `more` over it key by key. A
// case can so add an `id` or swap one value for a wrong one. A key can't be taken away this way,
// which is why the case without a description writes its object out in full.
Json expense(const std::string& ws, std::int64_t day, std::int64_t amount, Json more = Json::object()) {
  Json e = {{"workspaceId", ws}, {"dateUnix", day}, {"description", "Train"}, {"amountMinor", amount},
            {"billable", true},  {"currency", "GBP"}};
  for (auto& [k, v] : more.items()) e[k] = v;
  return e;
}

// A manual line without quantity or unit price, so its amount stands alone. Keys in `more` replace
// the defaults or add to them.
Json line(std::int64_t amount, bool taxable = true, Json more = Json::object()) {
  Json l = {{"kind", "manual"}, {"description", "Work"}, {"amountMinor", amount}, {"taxable", taxable}};
  for (auto& [k, v] : more.items()) l[k] = v;
  return l;
}

// An invoice for workspace W with a zero tax rate and no tax label: unless `more` sets both, the
// total is the plain sum of the lines.
Json invoice(Json lines, Json more = Json::object()) {
  Json i = {{"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0}, {"lines", std::move(lines)}};
  for (auto& [k, v] : more.items()) i[k] = v;
  return i;
}

using DraftsTest = testing::InvoicingWorld;

// The window runs from 1000 up to but not including 3000. The expense on day 1000 is in, the one
// on day 3000 is out, and the one on day 1500 falls inside but belongs to workspace V.
TEST_F(DraftsTest, ExpensesListInTheirHalfOpenWindowNewestDayThenNewestCreatedFirst) {
  const auto a = ok("save_expense", {{"expense", expense("W", 1000, 100)}})["id"].get<std::string>();
  const auto b = ok("save_expense", {{"expense", expense("W", 1000, 200)}})["id"].get<std::string>();
  const auto c = ok("save_expense", {{"expense", expense("W", 2000, 300)}})["id"].get<std::string>();
  ok("save_expense", {{"expense", expense("W", 3000, 400)}});
  ok("save_expense", {{"expense", expense("V", 1500, 500)}});
  EXPECT_NE(a, b);
  // Expenses a and b share day 1000, so their order rests on the creation time alone. Setting the
  // two times five seconds apart keeps the result from hanging on how fast the saves ran.
  sql("UPDATE expenses SET created_at = '2024-01-01 10:00:00' WHERE id = '" + a + "'");
  sql("UPDATE expenses SET created_at = '2024-01-01 10:00:05' WHERE id = '" + b + "'");
  std::vector<std::string> ids;
  for (const auto& e : ok("list_expenses", {{"workspaceId", "W"}, {"startUnix", 1000}, {"endUnix", 3000}}))
    ids.push_back(e["id"]);
  // Day 2000 comes first whatever its creation time; then b, created at 10:00:05, goes before a at
  // 10:00:00.
  EXPECT_EQ(ids, (std::vector<std::string>{c, b, a}));
}

TEST_F(DraftsTest, AnEditedExpenseKeepsItsStampAndCreationTimeAndReadsPeersValuesLeniently) {
  const auto saved = ok("save_expense", {{"expense", expense("W", 1000, 100, {{"billAmountMinor", nullptr}})}});
  // The whole record is compared, so a key added to or dropped from the expense record fails here.
  // The doubled braces are how fmt writes a single one.
  EXPECT_EQ(saved, Json::parse(fmt::format(
                       R"({{"id":"{}","workspaceId":"W","projectId":null,"categoryId":null,"dateUnix":1000,
                       "description":"Train","amountMinor":100,"billable":true,"billAmountMinor":null,
                       "currency":"GBP","invoiceId":null}})",
                       saved["id"].get<std::string>())));
  const std::string id = saved["id"];
  // Written straight to the table, since a save has no way to set these: the stamp a finalised
  // invoice leaves, an old creation time, and a truth value other than 0 or 1.
  sql("UPDATE expenses SET invoice_id = 'inv-1', created_at = '2020-01-01 00:00:00', billable = 2 WHERE id = '" + id + "'");
  // The positional form, with the currency the user picked (EUR) kept as sent.
  const auto edited = ok("save_expense", {{"expense", Json::array({id, "W", nullptr, "cat", 1000, "Taxi", 250, true, 300, "EUR"})}});
  // The ten values sent hold no invoice id. It is still in the answer because the update leaves
  // that column alone and the record is read back from the row.
  EXPECT_EQ(edited["invoiceId"], "inv-1");
  EXPECT_EQ(edited["currency"], "EUR");
  EXPECT_EQ(edited["billAmountMinor"], 300);
  EXPECT_EQ(text("SELECT created_at FROM expenses WHERE id = '" + id + "'"), "2020-01-01 00:00:00");
  // The edit wrote `billable` afresh, so the 2 has to be put back before the list can show that a
  // number other than zero reads as true.
  sql("UPDATE expenses SET billable = 2 WHERE id = '" + id + "'");
  EXPECT_EQ(ok("list_expenses", {{"workspaceId", "W"}, {"startUnix", 0}, {"endUnix", 5000}})[0]["billable"], true);
  // A given id that is not stored yet creates the expense under it.
  EXPECT_EQ(ok("save_expense", {{"expense", expense("W", 1, 1, {{"id", "mine"}})}})["id"], "mine");
  EXPECT_TRUE(ok("delete_expense", {{"id", "mine"}}).is_null());
  // Deleting an id that was not stored succeeds just as a real delete does, so a repeated delete
  // is no error.
  EXPECT_TRUE(ok("delete_expense", {{"id", "never"}}).is_null());
}

// The cases cover wrong types, a positional form one value short and one too long of its ten, a
// missing key, a bad currency code, an amount off the currency's step, and text one byte over the
// limit.
TEST_F(DraftsTest, BadExpensesAreRefusedAndNothingIsStored) {
  struct Case {
    Json expense;
    // A fragment looked for anywhere in the message, so the wording around it may change without
    // touching the case.
    const char* says;
  } cases[] = {
      {expense("W", 1, 0, {{"amountMinor", 12.5}}), "invalid type"},
      {expense("W", 1, 0, {{"billable", "yes"}}), "invalid type"},
      {Json::array({nullptr, "W", nullptr, nullptr, 1, "d", 1, true, nullptr}), "invalid length 9"},
      {Json::array({nullptr, "W", nullptr, nullptr, 1, "d", 1, true, nullptr, "GBP", 1}), "invalid length 11"},
      {Json{{"workspaceId", "W"}, {"dateUnix", 1}, {"amountMinor", 1}, {"billable", true}, {"currency", "GBP"}},
       "missing field `description`"},
      {expense("W", 1, 1, {{"currency", "POUND"}}), "three-letter"},
      {expense("W", 1, 150, {{"currency", "JPY"}}), "JPY amounts are whole units"},
      {expense("W", 1, 1, {{"description", std::string(kLongestText + 1, 'x')}}), "Too much text to save."},
  };
  for (const auto& c : cases) {
    const auto e = err("save_expense", {{"expense", c.expense}});
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
  }
  // One count after the loop is enough: a row stored by any case would still be there.
  EXPECT_EQ(number("SELECT COUNT(*) FROM expenses"), 0);
}

// Tax is worked on the taxable lines and needs a label that is neither null nor empty. In the
// first case 1234 + 1 = 1235 is taxable, 20% of it is 247, and 6235 + 247 = 6482. For -8 the tax
// is -1.6, rounded to -2. JPY moves in steps of 100: 10% of 50500 is 5050, which becomes 5100.
TEST_F(DraftsTest, TotalsFollowTheMoneyRuleAndLinesKeepTheirOrder) {
  struct Case {
    const char* currency;
    Json tax_label;
    std::int64_t bps;
    std::vector<std::pair<std::int64_t, bool>> lines;
    // The expected results in minor units, set against what the save itself answers.
    std::int64_t subtotal, tax, total;
  } cases[] = {
      {"GBP", "VAT", 2000, {{1234, true}, {1, true}, {5000, false}}, 6235, 247, 6482},
      {"GBP", "", 2000, {{1234, true}}, 1234, 0, 1234},
      {"GBP", nullptr, 2000, {{1234, true}}, 1234, 0, 1234},
      {"GBP", "VAT", 0, {{1234, true}}, 1234, 0, 1234},
      {"GBP", "VAT", 2000, {{-8, true}}, -8, -2, -10},
      {"JPY", "Tax", 1000, {{50500, true}}, 50500, 5100, 55600},
      {"GBP", "VAT", 2000, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A case with no lines sends an empty array, which is accepted and gives a draft of zero;
    // leaving out the key is refused, as the bad-invoice cases show.
    Json lines = Json::array();
    for (const auto& [amount, taxable] : c.lines) lines.push_back(line(amount, taxable));
    const auto saved = ok("save_invoice", {{"invoice", invoice(lines, {{"currency", c.currency}, {"taxLabel", c.tax_label},
                                                                        {"taxRateBps", c.bps}})}});
    EXPECT_EQ(saved["subtotalMinor"], c.subtotal);
    EXPECT_EQ(saved["taxAmountMinor"], c.tax);
    EXPECT_EQ(saved["totalMinor"], c.total);
    EXPECT_EQ(saved["status"], "draft");
  }
  // Lines keep the order they were sent in; the amount is stored as sent.
  const auto saved = ok("save_invoice", {{"invoice", invoice(Json::array({
                                                                 line(1, true, {{"description", "Gamma"}}),
                                                                 line(12345, true, {{"description", "Alpha"}, {"quantity", 1.5}, {"unitPriceMinor", 10000}}),
                                                                 Json::array({"time", "c1, c2", "Beta", nullptr, nullptr, 3, false, "Sub"}),
                                                             }))}});
  const auto got = ok("get_invoice", {{"id", saved["id"]}});
  ASSERT_EQ(got["lines"].size(), 3u);
  EXPECT_EQ(got["lines"][0]["description"], "Gamma");
  // Quantity times unit price would be 1.5 x 10000 = 15000. The stored 12345 shows that the amount
  // is not worked out again from them.
  EXPECT_EQ(got["lines"][1]["amountMinor"], 12345);
  EXPECT_EQ(got["lines"][1]["quantity"], 1.5);
  // The sort order counts from 0 by place in the array sent. This line came in the positional
  // form, whose last value is the group label.
  EXPECT_EQ(got["lines"][2]["sortOrder"], 2);
  EXPECT_EQ(got["lines"][2]["groupLabel"], "Sub");
  EXPECT_EQ(got["lines"][2]["taxable"], false);
  // The save answers with the same record a later read gives, so a screen can use the answer
  // without asking again.
  EXPECT_EQ(got, saved);
  EXPECT_EQ(err("get_invoice", {{"id", "missing"}}), "Query returned no rows");
}

// Saves one draft of 100 + 200 = 300, then tries to save over it three times: once with a line the
// database refuses, once properly, and once after it is finalised.
TEST_F(DraftsTest, AFinalisedInvoiceIsNeverSavedOverAndAFailedLineInsertKeepsTheOldLines) {
  const auto saved = ok("save_invoice", {{"invoice", invoice(Json::array({line(100), line(200)}), {{"id", "inv-1"}})}});
  EXPECT_EQ(saved["id"], "inv-1");
  const auto created = text("SELECT created_at FROM invoices WHERE id = 'inv-1'");
  // A line insert that fails leaves the invoice as it was, lines included.
  sql("CREATE TEMP TRIGGER no_lines BEFORE INSERT ON invoice_lines WHEN NEW.description = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'line refused'); END");
  EXPECT_NE(err("save_invoice", {{"invoice", invoice(Json::array({line(5), line(6, true, {{"description", "boom"}})}),
                                                     {{"id", "inv-1"}})}})
                .find("line refused"),
            std::string::npos);
  // Had any of the failed save stayed, the total could read 5 + 6 = 11 or the lines be the new
  // ones. Two lines and 300 mean it was undone as a whole.
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = 'inv-1'"), 2);
  EXPECT_EQ(number("SELECT total_minor FROM invoices WHERE id = 'inv-1'"), 300);
  sql("DROP TRIGGER no_lines");
  ok("save_invoice", {{"invoice", invoice(Json::array({line(7)}), {{"id", "inv-1"}})}});
  // Saving over a draft changes its row without giving it a new creation time.
  EXPECT_EQ(text("SELECT created_at FROM invoices WHERE id = 'inv-1'"), created);
  // The status is set by hand, which is enough for the refusal below and keeps numbering and the
  // rest of finalising out of this test.
  sql("UPDATE invoices SET status = 'finalised', number = 'INV-0001' WHERE id = 'inv-1'");
  EXPECT_EQ(err("save_invoice", {{"invoice", invoice(Json::array({line(9)}), {{"id", "inv-1"}})}}), kFinalisedCantEdit);
  // 7 and one line are what the last accepted save left; the refused 9 reached neither table.
  EXPECT_EQ(number("SELECT total_minor FROM invoices WHERE id = 'inv-1'"), 7);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = 'inv-1'"), 1);
}

// Lines sent without ids are matched to the stored ones by their place, so an edit keeps the
// line's id and other computers see a change to it, not a delete and an insert.
TEST_F(DraftsTest, ASavedAgainDraftKeepsItsLinesAndJournalsOnlyWhatChanged) {
  const auto first = ok("save_invoice", {{"invoice", invoice(Json::array({line(100), line(200), line(300)}), {{"id", "inv-1"}})}});
  ASSERT_EQ(first["lines"].size(), 3u);
  // Empties the journal of the first save's rows, so that what is found below comes from the
  // second save.
  sql("DELETE FROM sync_outbox");
  const auto again = ok("save_invoice", {{"invoice", invoice(Json::array({line(100), line(250, false)}), {{"id", "inv-1"}})}});
  ASSERT_EQ(again["lines"].size(), 2u);
  EXPECT_EQ(again["lines"][0]["id"], first["lines"][0]["id"]);
  // The second line keeps its id although its amount goes from 200 to 250 and it stops being
  // taxable.
  EXPECT_EQ(again["lines"][1]["id"], first["lines"][1]["id"]);
  EXPECT_EQ(again["lines"][1]["amountMinor"], 250);
  EXPECT_EQ(again["lines"][1]["taxable"], false);
  EXPECT_EQ(again["totalMinor"], 350);
  // Reads a line's journal entry: -1 when there is none, 0 for a change, 1 for a deletion. The
  // inner select gives null when it finds no row, and COALESCE turns that into the -1.
  const auto journalled = [&](const Json& l) {
    return number(fmt::format("SELECT COALESCE((SELECT deleted FROM sync_outbox WHERE collection = 'invoice_lines' AND id = '{}'), -1)",
                            l["id"].get<std::string>()));
  };
  // The unchanged first line is not journalled, the edited one is, the dropped one leaves a tombstone.
  EXPECT_EQ(journalled(first["lines"][0]), -1);
  EXPECT_EQ(journalled(first["lines"][1]), 0);
  EXPECT_EQ(journalled(first["lines"][2]), 1);
  // The total went from 600 to 350, so the invoice row has changed too and is journalled once, as
  // a change.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices' AND id = 'inv-1' AND deleted = 0"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoice_lines WHERE invoice_id = 'inv-1'"), 2);
  // More lines than before: the new ones are added after the kept ones, in order.
  const auto longer = ok("save_invoice", {{"invoice", invoice(Json::array({line(1), line(2), line(3)}), {{"id", "inv-1"}})}});
  EXPECT_EQ(longer["lines"][1]["id"], first["lines"][1]["id"]);
  // The third place is filled again, but with a new id: the old one has been journalled as deleted
  // and is not brought back.
  EXPECT_NE(longer["lines"][2]["id"], first["lines"][2]["id"]);
  EXPECT_EQ(longer["lines"][2]["amountMinor"], 3);
  EXPECT_EQ(longer["lines"][2]["sortOrder"], 2);
}

// What a time line counted comes back with it, and a draft saved again with the same lines
// is the same draft: nothing of it journalled again.
TEST_F(DraftsTest, ATimeLineKeepsTheEntriesItCountedFromSaveToSave) {
  // The figures agree with each other: 1800 + 4500 = 6300 seconds is 1.75 hours, and at 8000 an
  // hour that makes 14000.
  const Json counted = Json::array({{{"id", "e1"}, {"seconds", 1800}}, {{"id", "e2"}, {"seconds", 4500}}});
  const Json time = {{"kind", "time"}, {"sourceRef", "c1"}, {"description", "General Work"}, {"quantity", 1.75},
                     {"unitPriceMinor", 8000}, {"amountMinor", 14000}, {"taxable", true}, {"counted", counted}};
  const auto first = ok("save_invoice", {{"invoice", invoice(Json::array({time, line(100)}), {{"id", "inv-1"}})}});
  EXPECT_EQ(first["lines"][0]["counted"], counted);
  // A manual line has no count to keep and reads as null, not as an empty list.
  EXPECT_TRUE(first["lines"][1]["counted"].is_null());
  EXPECT_EQ(ok("get_invoice", {{"id", "inv-1"}})["lines"][0]["counted"], counted);
  // With the journal emptied, an identical save must leave it without a single line entry.
  sql("DELETE FROM sync_outbox");
  ok("save_invoice", {{"invoice", invoice(Json::array({time, line(100)}), {{"id", "inv-1"}})}});
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoice_lines'"), 0);
  // Counted again, the line is a new count.
  Json recounted = time;
  // Dropping e2 changes nothing but the count, as quantity and amount stay as they were. The line
  // must still be journalled, so the comparison of old and new has to take in `counted`.
  recounted["counted"] = Json::array({{{"id", "e1"}, {"seconds", 1800}}});
  ok("save_invoice", {{"invoice", invoice(Json::array({recounted, line(100)}), {{"id", "inv-1"}})}});
  EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoice_lines' AND id = '{}'",
                               first["lines"][0]["id"].get<std::string>())),
            1);
  // The count is kept as compact JSON text in one column. This is the only invoice in the test, so
  // the sort order alone finds the line.
  EXPECT_EQ(text("SELECT counted FROM invoice_lines WHERE sort_order = 0"), R"([{"id":"e1","seconds":1800}])");
}

TEST_F(DraftsTest, BadInvoicesAreRefusedBeforeAnythingIsStored) {
  // The largest 64-bit amount: one more unit overflows the subtotal, and at 20000 basis points,
  // which is 200%, the tax on it overflows. Both must end in a refusal, not a wrapped total.
  const auto big = std::numeric_limits<std::int64_t>::max();
  Json many = Json::array();
  // Running to `<=` makes one line more than the limit allows.
  for (std::size_t i = 0; i <= kMostLines; ++i) many.push_back(line(1));
  // Apart from overflow, the cases sit close to the rules: an id of 41 characters or with a slash,
  // 12 values where the positional invoice has 13, 7 where a line has 8, and counts with seconds
  // missing, negative or fractional or an id that is empty or one character too long.
  struct Case {
    Json invoice;
    const char* says;
  } cases[] = {
      {invoice(Json::array({line(big), line(1)})), kAmountsTooLarge},
      {invoice(Json::array({line(big)}), {{"taxLabel", "VAT"}, {"taxRateBps", 20000}}), kAmountsTooLarge},
      {invoice(Json::array({line(12345)}), {{"currency", "JPY"}}), "JPY amounts are whole units"},
      {invoice(Json::array({line(1)}), {{"id", std::string(41, 'a')}}), "`id` must be"},
      {invoice(Json::array({line(1)}), {{"id", "a/b"}}), "`id` must be"},
      {invoice(Json::array({line(1)}), {{"taxRateBps", "20"}}), "invalid type"},
      {invoice(Json::array({line(1)}), {{"currency", "GB"}}), "three-letter"},
      {invoice(Json::array({line(1, true, {{"amountMinor", 12.5}})})), "invalid type"},
      {invoice(many), kTooMuchText},
      {invoice(Json::array({line(1)}), {{"notes", std::string(kLongestText + 1, 'n')}}), kTooMuchText},
      {Json::array({nullptr, "W", nullptr, nullptr, nullptr, "GBP", nullptr, 0, nullptr, nullptr, nullptr, nullptr}),
       "invalid length 12"},
      {Json::array({nullptr, "W", nullptr, nullptr, nullptr, "GBP", nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                    Json::array({Json::array({"manual", nullptr, "d", nullptr, nullptr, 1, true})})}),
       "invalid length 7"},
      {Json{{"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0}}, "missing field `lines`"},
      {invoice(Json::array({line(1, true, {{"counted", "e1"}})})), "expected a sequence for `counted`"},
      {invoice(Json::array({line(1, true, {{"counted", Json::array({{{"id", "e1"}}})}})})), "each of `counted`"},
      {invoice(Json::array({line(1, true, {{"counted", Json::array({{{"id", "e1"}, {"seconds", -1}}})}})})), "each of `counted`"},
      {invoice(Json::array({line(1, true, {{"counted", Json::array({{{"id", "e1"}, {"seconds", 1.5}}})}})})), "each of `counted`"},
      {invoice(Json::array({line(1, true, {{"counted", Json::array({{{"id", ""}, {"seconds", 1}}})}})})), "each of `counted`"},
      {invoice(Json::array({line(1, true, {{"counted", Json::array({{{"id", std::string(kLongestEntryId + 1, 'e')}, {"seconds", 1}}})}})})),
       "each of `counted`"},
  };
  for (const auto& c : cases) {
    const auto e = err("save_invoice", {{"invoice", c.invoice}});
    EXPECT_NE(e.find(c.says), std::string::npos) << e;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM invoices"), 0);
  // The positional form is taken whole.
  ok("save_invoice", {{"invoice", Json::array({"p1", "W", 10, 20, nullptr, "GBP", nullptr, 0, nullptr, nullptr, nullptr,
                                                nullptr, Json::array({Json::array({"manual", nullptr, "d", nullptr, nullptr, 1, true, nullptr})})})}});
  // The period end is the fourth value of the positional form; reading 20 and not 10 shows that
  // the values landed in their own columns.
  EXPECT_EQ(number("SELECT period_end FROM invoices WHERE id = 'p1'"), 20);
}

TEST_F(DraftsTest, ListsPutInvoicesWithoutDatesFirstThenTheNewest) {
  ok("save_invoice", {{"invoice", invoice(Json::array(), {{"id", "old"}, {"periodEnd", 100}})}});
  ok("save_invoice", {{"invoice", invoice(Json::array(), {{"id", "new"}, {"periodEnd", 200}})}});
  ok("save_invoice", {{"invoice", invoice(Json::array(), {{"id", "undated"}})}});
  ok("save_invoice", {{"invoice", invoice(Json::array(), {{"id", "elsewhere"}, {"wsId", "V"}})}});
  // Even with an issue date of 150, "old" stays behind "new", which has no issue date but a period
  // end of 200.
  sql("UPDATE invoices SET issue_date = 150 WHERE id = 'old'");
  std::vector<std::string> ids;
  for (const auto& i : ok("list_invoices", {{"wsId", "W"}})) {
    ids.push_back(i["id"]);
    EXPECT_FALSE(i.contains("lines"));
    // Pins the number of keys in a listed invoice. Adding a field to the record, or removing one,
    // means changing this count as well.
    EXPECT_EQ(i.size(), 34u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"undated", "new", "old"}));
  // This list takes no workspace: the three invoices of W and the one of V.
  EXPECT_EQ(ok("list_all_invoices").size(), 4u);
}

// The lists and the single read must give the same record. The text holds quotes, a backslash, a
// line break, a tab and letters outside ASCII, so that a slip in escaping shows up.
TEST_F(DraftsTest, TheListWritesEachInvoiceAsItsRecordReads) {
  ok("save_invoice", {{"invoice", invoice(Json::array({line(100)}), {{"id", "t"},
                                                                     {"notes", "Line 1\nLine \"2\" \\ caf\u00e9 \u20ac\t"},
                                                                     {"clientName", "Zo\u00eb"},
                                                                     {"dueDate", -5}})}});
  // 9007199254740993 is 2^53 + 1, which a double can't hold: passed through floating point it
  // would come back one less. The snapshot is JSON inside a string, so its quotes need escaping
  // once more.
  sql("UPDATE invoices SET business_snapshot = '{\"name\":\"Me\"}', pushed_at = 9007199254740993 WHERE id = 't'");
  Json record = ok("get_invoice", {{"id", "t"}});
  // Listed invoices carry no lines, so they are taken out of the record before the two are
  // compared.
  record.erase("lines");
  const Json listed = ok("list_all_invoices");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], record);
  EXPECT_EQ(listed[0].dump(), record.dump());  // the record's key order too
  // A value of the wrong kind leaves its invoice out of the lists; the record itself says why.
  sql("UPDATE invoices SET client_name = X'41' WHERE id = 't'");
  EXPECT_EQ(ok("list_all_invoices"), Json::array());
  EXPECT_EQ(ok("list_invoices", {{"wsId", "W"}}), Json::array());
  // The index is the column's place in the select, counted from 0. A column put in before
  // `client_name` moves it and changes this text.
  EXPECT_EQ(err("get_invoice", {{"id", "t"}}), "Invalid column type Blob at index: 19, name: client_name");
}

// Works on a database of its own, made with tables that lack later columns such as `paid_at`, and
// brings it up to date.
TEST_F(DraftsTest, AnOlderDatabaseGainsTheNewColumnsAndRetainerLinesAreRepaired) {
  auto db = store::Db::open(dir.path / "old.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(
      "CREATE TABLE invoices (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', ws_id TEXT NOT NULL, "
      "number TEXT, status TEXT NOT NULL DEFAULT 'draft', period_start INTEGER, period_end INTEGER, issue_date INTEGER, "
      "due_date INTEGER, currency TEXT NOT NULL DEFAULT 'GBP', subtotal_minor INTEGER NOT NULL DEFAULT 0, tax_label TEXT, "
      "tax_rate_bps INTEGER NOT NULL DEFAULT 0, tax_amount_minor INTEGER NOT NULL DEFAULT 0, total_minor INTEGER NOT NULL "
      "DEFAULT 0, notes TEXT, business_snapshot TEXT, client_snapshot TEXT, finalised_at TEXT, created_at TEXT NOT NULL "
      "DEFAULT (datetime('now')));"
      "CREATE TABLE invoice_lines (id TEXT PRIMARY KEY, invoice_id TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'manual', "
      "source_ref TEXT, description TEXT NOT NULL DEFAULT '', quantity REAL, unit_price_minor INTEGER, amount_minor "
      "INTEGER NOT NULL DEFAULT 0, taxable INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO invoices (id, ws_id) VALUES ('i', 'W');"
      "INSERT INTO invoice_lines (id, invoice_id, description, taxable) VALUES ('a', 'i', 'RETAINER for March', 2), "
      "('b', 'i', 'Monthly retainer', 1);"));
  ASSERT_TRUE(create_invoice_tables(*db));
  // The second run meets columns that are already there and lines already repaired, and must
  // succeed all the same, as it would at a later start of the program.
  ASSERT_TRUE(create_invoice_tables(*db));
  auto inv = load_invoice_lines(*db, "i");
  ASSERT_TRUE(inv) << inv.error().message;
  // The old table had no such column, so its rows read as unpaid.
  EXPECT_FALSE(inv->paid_at);
  ASSERT_EQ(inv->lines.size(), 2u);
  // A manual line whose description starts with "retainer", in capitals here, takes that kind.
  // "Monthly retainer" has the word further on and stays manual.
  EXPECT_EQ(inv->lines[0].kind, "retainer");
  EXPECT_TRUE(inv->lines[0].taxable);
  EXPECT_EQ(inv->lines[1].kind, "manual");
  // A value of the wrong kind fails the whole read.
  ASSERT_TRUE(db->exec("UPDATE invoices SET subtotal_minor = 'lots' WHERE id = 'i'"));
  EXPECT_FALSE(load_invoice_lines(*db, "i"));
}

}  // namespace
}  // namespace zv::invoicing
