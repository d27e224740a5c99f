/*
 * Turns an invoice into the line array that one accounting package accepts, together with the
 * dates, period text and amounts around it. Data starts at the stored mapping: read_mapping
 * fetches its text and parse_mapping accepts or refuses it as a whole. provider_lines then walks
 * the invoice and asks the small rule functions for account, tax entry, quantity and description,
 * stopping at the first failure with a message for the user. Amounts stay integer hundredths until
 * amount_json reads their decimal text. Calendar dates follow the computer's local zone.
 */
#include "invoicing/accounting/lines.h"

#include <date/date.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/zone.h"
#include "invoicing/common.h"
#include "invoicing/money.h"
#include "invoicing/periods.h"
#include "sync/http.h"

namespace zv::invoicing::accounting {

namespace {

constexpr const char* kSettingsPlace = "Settings › Invoicing › Accounting";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string unreadable(AcctProvider p) {
  return fmt::format("The {} mapping is unreadable - set it again under {}.", provider_name(p), kSettingsPlace);
}

// Whether any object of the text names a key twice (the reader would keep only the last).
bool has_duplicate_key(std::string_view text) {
  // One key set per open object, innermost last, so equal keys in different objects don't clash.
  // {"time":{"id":"1"},"manual":{"id":"2"}} passes, while a second "id" inside the same braces
  // fails its insert.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  try {
    const Json ignored = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
          open.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!open.empty()) open.pop_back();
          break;
        case Json::parse_event_t::key:
          if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) duplicate = true;
          break;
        default:
          break;
      }
      // Keeps the value and goes on; the parsed result is dropped, as the callback's record is
      // what counts.
      return true;
    });
    (void)ignored;
  } catch (const std::exception&) {
    // Text that doesn't parse counts as a duplicate, so parse_mapping refuses it too.
    return true;
  }
  return duplicate;
}

// False means malformed, not missing: an absent or null entry succeeds and leaves `out` empty. The
// user hears of a missing entry later, when a line needs it.
bool read_choice(const Json& obj, const char* key, std::optional<AcctChoice>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  auto id = it->find("id");
  auto label = it->find("label");
  if (id == it->end() || label == it->end() || !id->is_string() || !label->is_string()) return false;
  out = AcctChoice{id->get<std::string>(), label->get<std::string>()};
  return true;
}

std::optional<LocalDay> local_day_of(std::int64_t seconds) {
  const LocalDay day = local_day_parts(seconds);
  // Keeps the year within the four digits that local_date_of prints; callers put the current day
  // in place of none.
  if (day.year < 1 || day.year > 9999) return std::nullopt;
  return day;
}

std::int64_t saturating_round(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, one above the largest int64, because that maximum has no exact double.
  // Hence >= here: a value equal to the bound no longer fits the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

std::string mapping_pref_key(AcctProvider p) { return fmt::format("accounting.mapping.{}", provider_key(p)); }

std::optional<Mapping> parse_mapping(std::string_view text) {
  // Length and depth are checked on the raw text, before either of the two parses does its work.
  if (text.size() > kLongestMapping) return std::nullopt;
  if (sync::json_nested_deeper_than(text, 256)) return std::nullopt;
  auto parsed = sync::parse_reply_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Needs the raw text, since the parsed object no longer shows that a key was repeated.
  if (has_duplicate_key(text)) return std::nullopt;
  const Json& v = *parsed;
  Mapping m;
  if (!read_choice(v, "time", m.time) || !read_choice(v, "retainer", m.retainer) ||
      !read_choice(v, "expense", m.expense) || !read_choice(v, "manual", m.manual) ||
      !read_choice(v, "taxTaxable", m.tax_taxable) || !read_choice(v, "taxExempt", m.tax_exempt))
    return std::nullopt;
  // Absent and null both leave no_tax false. Another type, such as "true" in quotes or 1, refuses
  // the whole record instead of being converted.
  if (auto it = v.find("noTax"); it != v.end()) {
    if (it->is_boolean()) {
      m.no_tax = it->get<bool>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  return m;
}

Result<Mapping> read_mapping(store::Db& db, AcctProvider p) {
  auto value = db.query_value<std::string>("SELECT value FROM account_prefs WHERE key = ?1", mapping_pref_key(p));
  // Either layer of the result being empty leads to the same request to finish the mapping; stored
  // text that can't be read gets its own message below.
  if (!value || !*value)
    return fail(fmt::format("Finish the {} account mapping under {} first.", provider_name(p), kSettingsPlace));
  auto m = parse_mapping(**value);
  if (!m) return fail(unreadable(p));
  return *m;
}

std::string_view line_kind_label(std::string_view kind) {
  if (kind == "time") return "Time";
  if (kind == "retainer") return "Retainer";
  if (kind == "expense") return "Expenses";
  return "Custom lines";
}

Result<AcctChoice> line_mapping_choice(const Mapping& m, std::string_view kind, AcctProvider p) {
  // The last branch takes "manual" and unknown kinds alike, matching the "Custom lines" fallback
  // of line_kind_label. Keep the two in step, or the error text will name the wrong entry.
  const std::optional<AcctChoice>& entry =
      kind == "time" ? m.time : kind == "retainer" ? m.retainer : kind == "expense" ? m.expense : m.manual;
  if (entry) return *entry;
  std::string label(line_kind_label(kind));
  // The labels are ASCII: lower-casing them whole is Unicode lower-casing too.
  for (auto& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fail(fmt::format("No {} account is mapped for {} - finish the mapping under {}.", provider_name(p), label,
                          kSettingsPlace));
}

std::string provider_line_description(const InvoiceLine& line) {
  std::string description = trimmed(line.description);
  // The fallback comes before the group is joined, so a blank time line in group "Week 1" reads
  // "Week 1 · Time" and not a dangling separator.
  if (description.empty()) description = std::string(line_kind_label(line.kind));
  if (line.group_label) {
    const std::string group = trimmed(*line.group_label);
    if (!group.empty()) return group + " \u00b7 " + description;
  }
  return description;
}

QuantityAndUnit line_quantity_and_unit(const InvoiceLine& line) {
  if (line.quantity && line.unit_price_minor && *line.quantity > 0) {
    const double product = *line.quantity * static_cast<double>(*line.unit_price_minor);
    // The pair is kept when its rounded product gives the stored amount: 1.5 × 333 = 499.5 rounds
    // to 500 and matches 500. With 3 × 333 = 999 against 1000 the line goes out as 1 × 1000, so
    // the amount wins over the detail.
    if (saturating_round(product) == line.amount_minor) return {*line.quantity, *line.unit_price_minor};
  }
  return {1.0, line.amount_minor};
}

bool line_is_taxed(const InvoiceLine& line, const Invoice& invoice) {
  return line.taxable && invoice.tax_rate_bps >= 1 && invoice.tax_label && !invoice.tax_label->empty();
}

Result<std::optional<AcctChoice>> line_tax_choice(const Mapping& m, bool taxed, AcctProvider p) {
  // An empty optional inside a successful Result: no_tax wins even when tax entries are mapped,
  // and callers then leave the tax member out.
  if (m.no_tax) return std::optional<AcctChoice>();
  const auto& entry = taxed ? m.tax_taxable : m.tax_exempt;
  if (entry) return entry;
  return fail(fmt::format("No {} tax rate is mapped for {} lines - finish the mapping under {}.", provider_name(p),
                          taxed ? "taxable" : "non-taxable", kSettingsPlace));
}

std::string local_date_of(std::int64_t seconds) {
  auto day = local_day_of(seconds);
  if (!day) return today_local();
  return fmt::format("{:04}-{:02}-{:02}", day->year, day->month, day->day);
}

std::string local_today() { return today_local(); }

std::optional<std::string> invoice_period_text(const Invoice& invoice) {
  // Both instants are required, even when the date texts are present.
  if (!invoice.period_start || !invoice.period_end) return std::nullopt;
  // Its dates name the same days wherever it is raised; the day before the end is the last.
  if (const auto dates = checked_period_dates(invoice.period_start_date, invoice.period_end_date)) {
    const auto first = parse_day_text(dates->start), after = parse_day_text(dates->end);
    // Day arithmetic on sys_days carries over months and years: 2027-01-01 less one day is
    // 2026-12-31.
    const date::sys_days last = date::sys_days{date::year{after->year} / date::month{after->month} / date::day{after->day}} - date::days{1};
    const date::year_month_day ymd{last};
    return fmt::format("{} {} - {} {} {}", first->day, kMonths[first->month - 1], unsigned(ymd.day()),
                       kMonths[unsigned(ymd.month()) - 1], int(ymd.year()));
  }
  // The stored end is the next period's first midnight; the document names the last day.
  auto start = local_day_of(*invoice.period_start);
  // One second before an end of 1 Apr 00:00 falls on 31 Mar. An end that isn't after the start is
  // used as it stands, so the step back can't move it before the start.
  auto end = local_day_of(*invoice.period_end > *invoice.period_start ? *invoice.period_end - 1 : *invoice.period_end);
  if (!start) start = local_day_of(now_unix());
  if (!end) end = local_day_of(now_unix());
  if (!start || !end) return std::nullopt;
  return fmt::format("{} {} - {} {} {}", start->day, kMonths[start->month - 1], end->day, kMonths[end->month - 1],
                     end->year);
}

std::int64_t payment_terms_days(const Invoice& invoice, std::int64_t now_seconds) {
  if (!invoice.due_date) return 30;
  // Subtracting as doubles avoids int64 overflow for extreme dates. 36 hours ahead is 1.5 days and
  // rounds to 2, 11 hours rounds to 0, and a past due date is clamped to 0.
  const double days = (static_cast<double>(*invoice.due_date) - static_cast<double>(now_seconds)) / 86400.0;
  return std::max<std::int64_t>(0, saturating_round(days));
}

std::string amount_decimal(std::int64_t hundredths) {
  const bool negative = hundredths < 0;
  // The magnitude as unsigned so that the smallest value has one too.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
  std::string text = negative ? "-" : "";
  text += std::to_string(m / 100);
  const unsigned cents = static_cast<unsigned>(m % 100);
  if (cents != 0) {
    text += fmt::format(".{:02}", cents);
    // At most one zero can go, as cents isn't 0 here: 50 gives ".50" and then ".5", while 5 gives
    // ".05" and stays.
    if (text.back() == '0') text.pop_back();
  }
  return text;
}

Json amount_json(std::int64_t hundredths) {
  const std::string text = amount_decimal(hundredths);
  double value = 0;
  // Reads the nearest double to the decimal text, whatever the locale. Json then holds a
  // floating-point number, so 1000 is written as 10.0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return Json(value);
}

Result<void> check_currency_amounts(const Invoice& invoice) {
  if (currency_digits(invoice.currency) != 0) return {};
  for (std::size_t i = 0; i < invoice.lines.size(); ++i) {
    const auto& line = invoice.lines[i];
    const auto sent = line_quantity_and_unit(line);
    // The unit price is checked as well as the amount: 2 × 50 makes a whole 100, yet the price
    // sent would be 0.50.
    if (line.amount_minor % 100 != 0 || sent.unit_minor % 100 != 0)
      return fail(fmt::format("Line {} ({}) has an amount with decimals, which {} doesn't have - round it to whole {} "
                              "first.",
                              i + 1, provider_line_description(line), invoice.currency, invoice.currency));
  }
  return {};
}

Result<Json> provider_lines(const Invoice& invoice, const Mapping& m, AcctProvider p) {
  Json lines = Json::array();
  for (const auto& line : invoice.lines) {
    const AcctChoice choice = ZV_TRY(line_mapping_choice(m, line.kind, p));
    const bool taxed = line_is_taxed(line, invoice);
    std::optional<AcctChoice> tax;
    // FreeAgent lines carry a tax status and rate taken from the invoice, so a missing tax entry
    // must not stop them.
    if (p != AcctProvider::freeagent) tax = ZV_TRY(line_tax_choice(m, taxed, p));
    const auto qu = line_quantity_and_unit(line);
    const std::string description = provider_line_description(line);
    Json obj;
    switch (p) {
      case AcctProvider::xero:
        obj = {{"Description", description},
               {"Quantity", qu.quantity},
               {"UnitAmount", amount_json(qu.unit_minor)},
               {"AccountCode", choice.id}};
        if (tax) obj["TaxType"] = tax->id;
        break;
      case AcctProvider::quickbooks: {
        Json detail = {{"ItemRef", {{"value", choice.id}}},
                       {"Qty", qu.quantity},
                       {"UnitPrice", amount_json(qu.unit_minor)}};
        if (tax) detail["TaxCodeRef"] = {{"value", tax->id}};
        obj = {{"DetailType", "SalesItemLineDetail"},
               {"Amount", amount_json(line.amount_minor)},
               {"Description", description},
               {"SalesItemLineDetail", std::move(detail)}};
        break;
      }
      case AcctProvider::freeagent:
        obj = {{"description", description},
               {"item_type", line.kind == "time" ? "Hours" : line.kind == "expense" ? "Expenses" : "Services"},
               {"quantity", qu.quantity},
               {"price", amount_json(qu.unit_minor)},
               {"category", choice.id},
               {"sales_tax_status", taxed ? "TAXABLE" : "EXEMPT"},
               {"sales_tax_rate", taxed ? amount_json(invoice.tax_rate_bps) : Json(0.0)}};
        break;
      case AcctProvider::zoho:
        // The "acct:" prefix in the stored id selects an account over an item. "acct:9" sends
        // account_id "9" with the kind's label as name; an id without the colon, such as "acct",
        // goes out whole as item_id.
        if (choice.id.starts_with("acct:")) {
          obj["name"] = std::string(line_kind_label(line.kind));
          obj["account_id"] = choice.id.substr(5);
        } else {
          obj["item_id"] = choice.id;
        }
        obj["description"] = description;
        obj["rate"] = amount_json(qu.unit_minor);
        obj["quantity"] = qu.quantity;
        if (tax) obj["tax_id"] = tax->id;
        break;
    }
    lines.push_back(std::move(obj));
  }
  return lines;
}

}  // namespace zv::invoicing::accounting
