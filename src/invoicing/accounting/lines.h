// From an invoice and the package's mapping to the package's invoice lines and values: the
// mapping record and its strict reader, the line rules (choice, description, quantity,
// tax), the dates, and amounts written as the exact decimal of their hundredths.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/invoices.h"
#include "store/db.h"

namespace zv::invoicing::accounting {

struct AcctChoice {
  std::string id;
  std::string label;
};

struct Mapping {
  std::optional<AcctChoice> time, retainer, expense, manual, tax_taxable, tax_exempt;
  bool no_tax = false;
};

inline constexpr std::size_t kLongestMapping = 64 * 1024;

std::string mapping_pref_key(AcctProvider p);
// The stored text read by the rules of the mapping record; none when unreadable.
std::optional<Mapping> parse_mapping(std::string_view text);
// The account database's mapping of the package, or the user's text.
Result<Mapping> read_mapping(store::Db& db, AcctProvider p);

// "Time", "Retainer", "Expenses", "Custom lines".
std::string_view line_kind_label(std::string_view kind);
Result<AcctChoice> line_mapping_choice(const Mapping& m, std::string_view kind, AcctProvider p);
std::string provider_line_description(const InvoiceLine& line);
struct QuantityAndUnit {
  double quantity = 1.0;
  std::int64_t unit_minor = 0;  // hundredths; the product matches the amount or quantity is 1
};
QuantityAndUnit line_quantity_and_unit(const InvoiceLine& line);
bool line_is_taxed(const InvoiceLine& line, const Invoice& invoice);
// None when no tax is mapped on purpose; an error text when the needed entry is missing.
Result<std::optional<AcctChoice>> line_tax_choice(const Mapping& m, bool taxed, AcctProvider p);

// Local calendar date of a Unix time ("%Y-%m-%d"); today's for a time out of range.
std::string local_date_of(std::int64_t seconds);
std::string local_today();
std::optional<std::string> invoice_period_text(const Invoice& invoice);
std::int64_t payment_terms_days(const Invoice& invoice, std::int64_t now_seconds);

// 123450 -> 1234.5, 5 -> 0.05, -1 -> -0.01: the decimal of the hundredths read as a number,
// never divided in floating point.
std::string amount_decimal(std::int64_t hundredths);
Json amount_json(std::int64_t hundredths);

// A currency without minor units refuses amounts with hundredths, naming the line.
Result<void> check_currency_amounts(const Invoice& invoice);

// The package's line objects in the invoice's order; the first failing line ends it.
Result<Json> provider_lines(const Invoice& invoice, const Mapping& m, AcctProvider p);

}  // namespace zv::invoicing::accounting
