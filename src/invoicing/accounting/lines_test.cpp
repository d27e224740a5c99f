// The pure rules from an invoice to a package's lines: choices, descriptions, quantities,
// tax, dates, QuickBooks' numbers, the mapping reader and the amounts' wire text.
#include <gtest/gtest.h>

#include "invoicing/accounting/documents.h"
#include "invoicing/accounting/lines.h"
#include "core/test_support.h"
#include "invoicing/invoicing.h"

namespace zv::invoicing::accounting {
namespace {

// Fixes the process's time zone, because the period texts and dates expected below are local days
// and would shift with the computer's own setting.
class PinnedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/London", 1);
    // Makes the C library take up the changed TZ; setenv alone doesn't promise that for later
    // conversions.
    tzset();
  }
};

// Quantity, unit price and amount are set independently, so a case can hold a product that
// disagrees with its amount. Prices and amounts are in hundredths.
InvoiceLine line(std::string kind, std::string description, std::optional<double> qty, std::optional<std::int64_t> unit,
                 std::int64_t amount, bool taxable = true, std::optional<std::string> group = std::nullopt) {
  InvoiceLine l;
  l.kind = std::move(kind);
  l.description = std::move(description);
  l.quantity = qty;
  l.unit_price_minor = unit;
  l.amount_minor = amount;
  l.taxable = taxable;
  l.group_label = std::move(group);
  return l;
}

// value() throws on a text the reader refuses, so a mistyped mapping stops the test here instead
// of passing on an empty one.
Mapping mapping_of(const char* text) { return parse_mapping(text).value(); }

TEST(AccountingAmounts, GoOutAsTheExactDecimalOfTheirHundredths) {
  // The rows cover a dropped trailing zero, a kept leading one, a sign on an amount below one
  // unit, and the smallest int64, whose magnitude has no signed counterpart.
  const std::pair<std::int64_t, const char*> cases[] = {
      {123450, "1234.5"}, {5, "0.05"},  {-1, "-0.01"}, {0, "0"}, {100, "1"}, {1001, "10.01"}, {-123456, "-1234.56"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"}, {999999999999999, "9999999999999.99"}};
  for (const auto& [minor, text] : cases) {
    EXPECT_EQ(amount_decimal(minor), text) << minor;
  }
  // The JSON text is the same decimal, a whole amount with its ".0".
  const std::pair<std::int64_t, const char*> wire[] = {{123450, "1234.5"}, {5, "0.05"}, {-1, "-0.01"}, {1000, "10.0"},
                                                       {999999999999999, "9999999999999.99"}, {33, "0.33"}};
  // Fifteen significant digits survive a trip through a double, so even 999999999999999 comes back
  // digit for digit.
  for (const auto& [minor, text] : wire) EXPECT_EQ(amount_json(minor).dump(), text) << minor;
}

TEST_F(PinnedZone, LinesTakeTheirQuantityDescriptionAndTaxByTheRules) {
  // Expected values sit beside the line they belong to. 2.5 × 400 = 1000 keeps its pair, but an
  // amount of 1001, or 3 × 333 = 999 against 1000, falls back to quantity 1. So do zero, negative
  // and absent quantities. 1e300 × 1e15 overflows to infinity, which saturates in the rounding and
  // differs from 5.
  struct Case {
    InvoiceLine l;
    double qty;
    std::int64_t unit;
    const char* description;
  } cases[] = {
      {line("time", "Design", 2.5, 400, 1000), 2.5, 400, "Design"},
      {line("time", "Design", 2.5, 400, 1001), 1.0, 1001, "Design"},
      {line("time", "  Design  ", 3, 333, 1000), 1.0, 1000, "Design"},
      {line("time", "", 0, 400, 1000), 1.0, 1000, "Time"},
      {line("time", "", std::nullopt, std::nullopt, 1000, true, "Week 1"), 1.0, 1000, "Week 1 \u00b7 Time"},
      {line("expense", " ", 1, 250, 250, true, "   "), 1.0, 250, "Expenses"},
      {line("manual", "", -2, 100, -200), 1.0, -200, "Custom lines"},
      {line("discount", "Loyalty", 1e300, 1e15, 5), 1.0, 5, "Loyalty"},
  };
  for (const auto& c : cases) {
    const auto qu = line_quantity_and_unit(c.l);
    EXPECT_EQ(qu.quantity, c.qty) << c.l.description;
    EXPECT_EQ(qu.unit_minor, c.unit) << c.l.description;
    EXPECT_EQ(provider_line_description(c.l), c.description);
  }

  // The variants below change one condition at a time from this taxed invoice: the line's own
  // flag, an empty label, a zero rate. Any one of them is enough to make the line untaxed.
  Invoice taxed;
  taxed.tax_rate_bps = 2000;
  taxed.tax_label = "VAT";
  Invoice untaxed = taxed;
  untaxed.tax_label = "";
  Invoice zero = taxed;
  zero.tax_rate_bps = 0;
  EXPECT_TRUE(line_is_taxed(line("time", "", 1, 1, 1, true), taxed));
  EXPECT_FALSE(line_is_taxed(line("time", "", 1, 1, 1, false), taxed));
  EXPECT_FALSE(line_is_taxed(line("time", "", 1, 1, 1, true), untaxed));
  EXPECT_FALSE(line_is_taxed(line("time", "", 1, 1, 1, true), zero));
}

TEST_F(PinnedZone, EachPackageShapesItsLinesAndTheFirstUnmappedLineStopsTheWhole) {
  Invoice inv;
  inv.id = "i1";
  inv.currency = "GBP";
  inv.tax_rate_bps = 2000;
  inv.tax_label = "VAT";
  // The second line has no quantity and isn't taxable, so it exercises the 1 × amount fallback and
  // the exempt tax entry together.
  inv.lines = {line("time", "Design", 2.5, 400, 1000), line("expense", "Train", std::nullopt, std::nullopt, 1234, false)};
  const Mapping m = mapping_of(R"({"time":{"id":"200","label":"Sales"},"expense":{"id":"acct:9","label":"Other"},
      "taxTaxable":{"id":"T","label":"20%"},"taxExempt":{"id":"Z","label":"0%"}})");
  // Members are expected in alphabetical order, which is how the Json object writes them, not in
  // the order provider_lines adds them. The "acct:" prefix has no meaning for Xero and stays in
  // the code.
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::xero)->dump(),
            R"([{"AccountCode":"200","Description":"Design","Quantity":2.5,"TaxType":"T","UnitAmount":4.0},)"
            R"({"AccountCode":"acct:9","Description":"Train","Quantity":1.0,"TaxType":"Z","UnitAmount":12.34}])");
  // Amount and UnitPrice agree here because the fallback quantity is 1.
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::quickbooks)->at(1).dump(),
            R"({"Amount":12.34,"Description":"Train","DetailType":"SalesItemLineDetail","SalesItemLineDetail":)"
            R"({"ItemRef":{"value":"acct:9"},"Qty":1.0,"TaxCodeRef":{"value":"Z"},"UnitPrice":12.34}})");
  // The 20.0 comes from the invoice's 2000 basis points; the mapped entries "T" and "Z" don't
  // appear in FreeAgent's lines.
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::freeagent)->dump(),
            R"([{"category":"200","description":"Design","item_type":"Hours","price":4.0,"quantity":2.5,)"
            R"("sales_tax_rate":20.0,"sales_tax_status":"TAXABLE"},{"category":"acct:9","description":"Train",)"
            R"("item_type":"Expenses","price":12.34,"quantity":1.0,"sales_tax_rate":0.0,"sales_tax_status":"EXEMPT"}])");
  // The two id forms side by side: "200" is sent as an item, while "acct:9" loses its prefix and
  // brings a name along.
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::zoho)->dump(),
            R"([{"description":"Design","item_id":"200","quantity":2.5,"rate":4.0,"tax_id":"T"},)"
            R"({"account_id":"9","description":"Train","name":"Expenses","quantity":1.0,"rate":12.34,"tax_id":"Z"}])");

  // With noTax no line carries a tax member and no tax entry is needed.
  const Mapping untaxed = mapping_of(R"({"time":{"id":"200","label":"S"},"expense":{"id":"acct","label":"S"},"noTax":true})");
  // "acct" without the colon isn't the prefix, so it stays a plain item id.
  EXPECT_EQ(provider_lines(inv, untaxed, AcctProvider::zoho)->at(1).dump(),
            R"({"description":"Train","item_id":"acct","quantity":1.0,"rate":12.34})");

  // The first two lines are still mapped; the third alone turns the whole result into an error,
  // with no partial array.
  inv.lines.push_back(line("retainer", "Monthly", 1, 100, 100));
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::xero).error().message,
            "No Xero account is mapped for retainer - finish the mapping under Settings › Invoicing › Accounting.");
  // The message must use the lower-cased label "custom lines", not the stored kind "manual".
  inv.lines.back().kind = "manual";
  EXPECT_EQ(provider_lines(inv, m, AcctProvider::zoho).error().message,
            "No Zoho Books account is mapped for custom lines - finish the mapping under Settings › Invoicing › "
            "Accounting.");
  const Mapping no_exempt = mapping_of(R"({"time":{"id":"a","label":"a"},"expense":{"id":"a","label":"a"},
      "taxTaxable":{"id":"T","label":"T"}})");
  // Without the unmapped third line the account lookups succeed, so the missing exempt entry is
  // what stops the next call, on the second line.
  inv.lines.pop_back();
  EXPECT_EQ(provider_lines(inv, no_exempt, AcctProvider::quickbooks).error().message,
            "No QuickBooks tax rate is mapped for non-taxable lines - finish the mapping under Settings › Invoicing "
            "› Accounting.");
  // The same incomplete mapping works for FreeAgent, as its branch doesn't ask for a tax entry.
  EXPECT_TRUE(provider_lines(inv, no_exempt, AcctProvider::freeagent));
}

TEST(AccountingMapping, TheReaderTakesOnlyWellFormedRecords) {
  // Groups of refusals: texts that aren't an object, choices without a string id and label, a
  // noTax that isn't a boolean, trailing text, and a key repeated at the top level or inside a
  // choice.
  const char* unreadable[] = {"", "[]", "null", "\"x\"", R"({"time":{"id":"1"}})", R"({"time":{"id":1,"label":"a"}})",
                              R"({"time":"200"})", R"({"noTax":"true"})", R"({"noTax":1})", R"({} x)",
                              R"({"time":null,"time":null})", R"({"time":{"id":"1","id":"2","label":"a"}})"};
  for (const char* text : unreadable) EXPECT_FALSE(parse_mapping(text)) << text;
  // Leading blanks are valid JSON, as the next case shows, so it is the length beyond 64 * 1024
  // that refuses this one.
  EXPECT_FALSE(parse_mapping(std::string(70 * 1024, ' ') + "{}"));

  const auto empty = parse_mapping("  {}  ");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->time);
  EXPECT_FALSE(empty->no_tax);
  // Null reads like an absent entry, for a choice and for noTax, and an unknown key is ignored.
  const auto read = parse_mapping(R"({"time":null,"manual":{"id":"9","label":"Nine"},"noTax":null,"extra":[1,2]})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->time);
  EXPECT_EQ(read->manual->id, "9");
  EXPECT_EQ(read->manual->label, "Nine");
  EXPECT_FALSE(read->no_tax);
  EXPECT_TRUE(parse_mapping(R"({"noTax":true})")->no_tax);
  EXPECT_EQ(mapping_pref_key(AcctProvider::zoho), "accounting.mapping.zoho");
}

// A period made in Denver and raised from a computer in Pago Pago names its own days.
TEST(PeriodText, TheDatesAPeriodHasAreItsDaysWhereverItIsRaised) {
  zv::testing::ZoneScope pago("Pacific/Pago_Pago");
  Invoice inv;
  inv.period_start = 1796108400;  // 1 Dec 2026 00:00 in Denver
  inv.period_end = 1798786800;    // 1 Jan 2027 00:00 in Denver
  inv.period_start_date = "2026-12-01";
  inv.period_end_date = "2027-01-01";
  EXPECT_EQ(invoice_period_text(inv), "1 Dec - 31 Dec 2026");
  // The instants stay in December while the date texts move to January, which proves that the
  // texts decide.
  inv.period_start_date = "2027-01-01";
  inv.period_end_date = "2027-02-01";
  EXPECT_EQ(invoice_period_text(inv), "1 Jan - 31 Jan 2027");
  // Without them, the instants as this computer reads them.
  inv.period_start_date.reset();
  // Losing one of the two dates is enough to fall back to the instants. Pago Pago is 11 hours
  // behind UTC: the start, 07:00 UTC on 1 Dec, is 20:00 on 30 Nov there, and the end is 20:00 on
  // 31 Dec.
  EXPECT_EQ(invoice_period_text(inv), "30 Nov - 31 Dec 2026");
}

TEST_F(PinnedZone, DatesPeriodsAndPaymentTerms) {
  Invoice inv;
  EXPECT_FALSE(invoice_period_text(inv));
  inv.period_start = 1740787200;  // 1 Mar 2025 00:00 UTC
  // A start without an end gives no text, rather than an open period.
  EXPECT_FALSE(invoice_period_text(inv));
  // The stored end is exclusive: the next day's first midnight, here 1 Apr 00:00 in London
  // (31 Mar 23:00 UTC); the text names the last day.
  inv.period_end = 1743462000;
  EXPECT_EQ(invoice_period_text(inv), "1 Mar - 31 Mar 2025");
  inv.period_start = 1796083200;  // 1 Dec 2026 00:00 in London
  inv.period_end = 1798761600;    // 1 Jan 2027 00:00
  EXPECT_EQ(invoice_period_text(inv), "1 Dec - 31 Dec 2026");
  EXPECT_EQ(local_date_of(1743379200), "2025-03-31");
  EXPECT_EQ(local_date_of(1751324400), "2025-07-01");  // 30 Jun 23:00 UTC is 1 Jul in London
  // The year of this instant is beyond 9999, so today's date stands in for it.
  EXPECT_EQ(local_date_of(std::numeric_limits<std::int64_t>::max()), local_today());

  const std::int64_t now = 1'750'000'000;
  EXPECT_EQ(payment_terms_days(inv, now), 30);
  // Seconds ahead of now with the days expected. 36 hours is 1.5 days and rounds to 2, 11 hours
  // rounds down to 0, exactly half a day rounds up to 1, and three days past due is held at 0.
  const std::pair<std::int64_t, std::int64_t> terms[] = {{36 * 3600, 2}, {11 * 3600, 0}, {-86400 * 3, 0}, {12 * 3600, 1}};
  for (const auto& [ahead, days] : terms) {
    inv.due_date = now + ahead;
    EXPECT_EQ(payment_terms_days(inv, now), days) << ahead;
  }
}

TEST(AccountingQuickBooksNumbers, NextAndTakenNumbers) {
  // Trailing digits count up with their zero padding and grow when they must, as 999 to 1000; text
  // without them gains "-1". The 20-digit number gets the suffix too and loses its first digit,
  // giving 21 characters, and the accented row is shortened by whole characters.
  const std::pair<const char*, const char*> next[] = {
      {"INV-0099", "INV-0100"}, {"INV-9", "INV-10"},   {"999", "1000"},     {"2024-0042", "2024-0043"},
      {"ABC", "ABC-1"},         {"  7  ", "8"},       {"", "-1"},          {"12345678901234567890", "2345678901234567890-1"},
      {"ÉÉÉÉÉÉÉÉÉÉÉ", "ÉÉÉÉÉÉÉÉÉ-1"}};
  for (const auto& [in, out] : next) EXPECT_EQ(next_doc_number(in), out) << in;

  // A number is expected when both the duplicate message and "DocNumber=" are present with the
  // value directly after the sign. It ends before a comma, a full stop or a no-break space; a
  // blank straight after the sign gives none.
  const std::pair<const char*, std::optional<std::string>> taken[] = {
      {"QuickBooks invoice create failed (400): Duplicate Document Number Error : DocNumber=1042, is assigned", "1042"},
      {"Duplicate Document Number Error DocNumber=INV-7. More", "INV-7"},
      {"Duplicate Document Number Error DocNumber= 1042", std::nullopt},
      {"Some other error DocNumber=1042", std::nullopt},
      {"Duplicate Document Number Error without the member", std::nullopt},
      {"Duplicate Document Number DocNumber=77\u00a0next", "77"},
  };
  for (const auto& [in, out] : taken) EXPECT_EQ(taken_doc_number(in), out) << in;
}

TEST(AccountingCurrencies, AWholeUnitCurrencyRefusesHundredthsNamingTheLine) {
  Invoice inv;
  inv.currency = "JPY";
  inv.lines = {line("time", "Design", 1, 100, 100), line("manual", "Fee", std::nullopt, std::nullopt, 150)};
  EXPECT_EQ(check_currency_amounts(inv).error().message,
            "Line 2 (Fee) has an amount with decimals, which JPY doesn't have - round it to whole JPY first.");
  inv.lines.pop_back();
  EXPECT_TRUE(check_currency_amounts(inv));
  inv.currency = "GBP";
  // The same 150 passes in GBP, which has minor units, so the currency and not the amount alone
  // decides.
  inv.lines.push_back(line("manual", "Fee", std::nullopt, std::nullopt, 150));
  EXPECT_TRUE(check_currency_amounts(inv));
}

// The whole document each package receives, on a pinned day.
TEST_F(PinnedZone, EachPackageGetsItsWholeDocument) {
  ManualClock clock{1'743'422'400'000};  // 31 Mar 2025 12:00 UTC
  // The address of a local is registered here, so the reset to nullptr at the end must stay, or
  // the pointer would outlive the clock.
  set_invoicing_clock(&clock);
  Invoice inv;
  inv.id = "inv-7";
  inv.currency = "GBP";
  // Noon UTC plus 36 hours is 00:00 UTC on 2 Apr, 01:00 in London. That gives the due date
  // 2025-04-02, and 1.5 days rounds to payment terms of 2.
  inv.due_date = 1'743'422'400 + 36 * 3600;
  inv.period_start = 1740787200;
  // This end is 01:00 on 31 Mar in London, not a midnight; one second earlier is still 31 Mar, so
  // the text ends on that day.
  inv.period_end = 1743379200;
  inv.lines = {line("manual", "Fee", std::nullopt, std::nullopt, 5)};
  // noTax removes the tax members for Xero, QuickBooks and Zoho; FreeAgent still states EXEMPT
  // with rate 0.0, since it reads the invoice instead.
  const Mapping m = mapping_of(R"({"manual":{"id":"M","label":"M"},"noTax":true})");
  auto doc = [&](AcctProvider p, Json meta) {
    Json reply = {{"accessToken", "t"}, {"externalId", p == AcctProvider::xero ? "11111111-2222-4333-8444-555555555555" : "42"}, {"meta", std::move(meta)}};
    auto c = connection_from_reply(p, reply);
    return invoice_document(*c, m, inv, "C 1")->dump();
  };
  EXPECT_EQ(doc(AcctProvider::xero, Json::object()),
            R"({"Contact":{"ContactID":"C 1"},"CurrencyCode":"GBP","Date":"2025-03-31","DueDate":"2025-04-02",)"
            R"("LineAmountTypes":"Exclusive","LineItems":[{"AccountCode":"M","Description":"Fee","Quantity":1.0,"UnitAmount":0.05}],)"
            R"("Reference":"1 Mar - 31 Mar 2025","Status":"DRAFT","Type":"ACCREC"})");
  EXPECT_EQ(doc(AcctProvider::quickbooks, {{"country", "US"}}),
            R"({"CurrencyRef":{"value":"GBP"},"CustomerMemo":{"value":"1 Mar - 31 Mar 2025"},"CustomerRef":{"value":"C 1"},)"
            R"("DueDate":"2025-04-02","Line":[{"Amount":0.05,"Description":"Fee","DetailType":"SalesItemLineDetail",)"
            R"("SalesItemLineDetail":{"ItemRef":{"value":"M"},"Qty":1.0,"UnitPrice":0.05}}],"PrivateNote":"Zorvane invoice inv-7",)"
            R"("TxnDate":"2025-03-31"})");
  // FreeAgent gets the due date as a number of days from the pinned day, where the other three
  // documents carry a date.
  EXPECT_EQ(doc(AcctProvider::freeagent, Json::object()),
            R"({"comments":"1 Mar - 31 Mar 2025","contact":"C 1","currency":"GBP","dated_on":"2025-03-31",)"
            R"("invoice_items":[{"category":"M","description":"Fee","item_type":"Services","price":0.05,"quantity":1.0,)"
            R"("sales_tax_rate":0.0,"sales_tax_status":"EXEMPT"}],"payment_terms_in_days":2})");
  EXPECT_EQ(doc(AcctProvider::zoho, Json::object()),
            R"({"customer_id":"C 1","date":"2025-03-31","due_date":"2025-04-02","line_items":[{"description":"Fee",)"
            R"("item_id":"M","quantity":1.0,"rate":0.05}],"reference_number":"1 Mar - 31 Mar 2025"})");
  set_invoicing_clock(nullptr);
}

}  // namespace
}  // namespace zv::invoicing::accounting
