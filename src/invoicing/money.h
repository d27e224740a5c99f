// One money rule for every amount the invoicing subsystem computes or reads from a person.
//
// Every *_minor value is hundredths of the major unit whatever the currency: peers and the
// accounting providers read the columns so. What differs per currency is the step an
// amount lands on: a currency without a minor unit (JPY, KRW ...) counts in whole units, so
// its amounts are multiples of 100 hundredths; every other currency steps by 1. Rounding is
// integer arithmetic, halves away from zero, and refuses what does not fit 64 bits rather
// than wrapping. Only the rate bands keep floating point; a rate becomes hundredths per hour
// through its shortest decimal text, so 1.005 is 100.5 hundredths (101), not the float
// product's 100.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::invoicing {

inline constexpr const char* kAmountsTooLarge = "These amounts are too large.";

// Digits after the decimal point of the currency's minor unit (ISO 4217); 2 when unknown.
int currency_digits(std::string_view code);
// Hundredths per step: 100 for a currency without a minor unit, else 1.
std::int64_t currency_step(std::string_view code);
bool on_currency_step(std::string_view code, std::int64_t minor);

// a + b + ..., refused as soon as a partial sum leaves 64 bits.
Result<std::int64_t> checked_sum(std::span<const std::int64_t> amounts);
Result<std::int64_t> checked_add(std::int64_t a, std::int64_t b);

// Tax on a taxable base at a rate in basis points, landed on the step. For a positive base
// in a currency stepping by 1 this is (base × bps + 5000) / 10000; a negative base rounds as
// its positive counterpart does.
Result<std::int64_t> tax_minor(std::string_view currency, std::int64_t base_minor, std::int64_t bps);
// What `seconds` of work are worth at an hourly rate in hundredths, landed on the step.
Result<std::int64_t> time_value_minor(std::string_view currency, std::int64_t seconds,
                                      std::int64_t rate_minor_per_hour);
// A band's rate (major units per hour) as hundredths per hour, through its shortest decimal
// text. Refuses a value that is not finite or does not fit.
Result<std::int64_t> rate_to_minor(double rate);

// An amount a person typed: "." is the decimal mark, commas may only group thousands, an
// optional leading "-", at most the currency's digits after the point. The result lands on
// the step (a 3-digit currency's thousandths round to hundredths).
Result<std::int64_t> parse_typed_amount(std::string_view currency, std::string_view text);
// "Enter an amount like 1234.50" (or "like 1234" for a currency without a minor unit).
std::string typed_amount_hint(std::string_view currency);

}  // namespace zv::invoicing
