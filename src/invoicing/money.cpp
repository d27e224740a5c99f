/*
 * Turns rates, typed text, worked seconds and tax bases into 64-bit hundredths. Tax, time and
 * typed amounts are built as an exact 128-bit fraction, and land() rounds that once onto the
 * currency's step. Rates go through decimal text instead and ignore the currency. Both paths end
 * in fit(), which refuses what 64 bits cannot hold. The functions share no state beyond the
 * constant digits table, so they can be called in any order.
 */
#include "invoicing/money.h"

#include <array>
#include <charconv>
#include <limits>

namespace zv::invoicing {

namespace {

using i128 = __int128;

constexpr i128 kMax = std::numeric_limits<std::int64_t>::max();
constexpr i128 kMin = std::numeric_limits<std::int64_t>::min();

struct Digits {
  std::string_view code;
  int digits;
};
// The currencies whose minor unit is not hundredths; every other code has two digits.
constexpr std::array<Digits, 26> kDigits{{
    {"BHD", 3}, {"BIF", 0}, {"CLF", 4}, {"CLP", 0}, {"DJF", 0}, {"GNF", 0}, {"IQD", 3},
    {"ISK", 0}, {"JOD", 3}, {"JPY", 0}, {"KMF", 0}, {"KRW", 0}, {"KWD", 3}, {"LYD", 3},
    {"OMR", 3}, {"PYG", 0}, {"RWF", 0}, {"TND", 3}, {"UGX", 0}, {"UYI", 0}, {"UYW", 4},
    {"VND", 0}, {"VUV", 0}, {"XAF", 0}, {"XOF", 0}, {"XPF", 0},
}};

// n / d rounded to the nearest integer, halves away from zero; d > 0.
i128 divide_rounded(i128 n, i128 d) {
  // Integer division truncates towards zero, so the rounding works on the magnitude and the sign
  // is put back last: -5 / 2 gives 2 remainder 1, rounds up to 3 and returns -3.
  const bool negative = n < 0;
  i128 m = negative ? -n : n;
  i128 q = m / d;
  if ((m % d) * 2 >= d) ++q;
  return negative ? -q : q;
}

Result<std::int64_t> fit(i128 v) {
  if (v > kMax || v < kMin) return fail(kAmountsTooLarge);
  return static_cast<std::int64_t>(v);
}

// n / d hundredths, on the currency's step.
Result<std::int64_t> land(std::string_view currency, i128 n, i128 d) {
  // The step goes into the divisor so that rounding happens once. With 49.5 hundredths of JPY,
  // rounding to 50 first would then give 100; dividing by 100 in one go gives 0.
  const i128 step = currency_step(currency);
  return fit(divide_rounded(n, d * step) * step);
}

// |a × b| stays below 2^126 for 64-bit operands, so the product itself never wraps.
i128 mul(std::int64_t a, std::int64_t b) { return static_cast<i128>(a) * static_cast<i128>(b); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int currency_digits(std::string_view code) {
  // The match is exact and case-sensitive, so "jpy" falls through to two digits.
  for (const auto& d : kDigits)
    if (d.code == code) return d.digits;
  return 2;
}

// Three- and four-digit currencies also step by 1, because storage stops at hundredths.
std::int64_t currency_step(std::string_view code) { return currency_digits(code) == 0 ? 100 : 1; }

bool on_currency_step(std::string_view code, std::int64_t minor) { return minor % currency_step(code) == 0; }

Result<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // The builtin reports overflow, where a plain signed + would be undefined behaviour.
  if (__builtin_add_overflow(a, b, &out)) return fail(kAmountsTooLarge);
  return out;
}

Result<std::int64_t> checked_sum(std::span<const std::int64_t> amounts) {
  // An empty list sums to 0. Order matters: the largest value, then 1, then -1 is refused although
  // the final total would fit.
  std::int64_t total = 0;
  for (auto a : amounts) total = ZV_TRY(checked_add(total, a));
  return total;
}

Result<std::int64_t> tax_minor(std::string_view currency, std::int64_t base_minor, std::int64_t bps) {
  return land(currency, mul(base_minor, bps), 10000);
}

Result<std::int64_t> time_value_minor(std::string_view currency, std::int64_t seconds,
                                      std::int64_t rate_minor_per_hour) {
  // 5400 seconds at 10001 an hour is 54005400 / 3600 = 15001.5, which lands on 15002.
  return land(currency, mul(seconds, rate_minor_per_hour), 3600);
}

Result<std::int64_t> rate_to_minor(double rate) {
  // Only NaN differs from itself; the two bounds catch the infinities.
  if (!(rate == rate) || rate > 1e300 || rate < -1e300) return fail(kAmountsTooLarge);
  char buf[64];
  // Without a precision argument, to_chars writes the shortest text that reads back as the same
  // double.
  auto done = std::to_chars(buf, buf + sizeof buf, rate);
  if (done.ec != std::errc()) return fail(kAmountsTooLarge);
  const std::string_view text(buf, static_cast<std::size_t>(done.ptr - buf));
  // The text is [-]digits[.digits][e[+-]digits]: read it as mantissa × 10^exponent.
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  i128 mantissa = 0;
  int exponent = 0;
  bool fraction = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      fraction = true;
      continue;
    }
    // For 12.345 the mantissa becomes 12345 with exponent -3; the shift to hundredths makes that
    // -1, so 1234.5 rounds to 1235.
    mantissa = mantissa * 10 + (text[i] - '0');
    if (fraction) --exponent;
  }
  if (i < text.size()) {
    int e = 0;
    // from_chars does not accept a leading '+', so the one in "1e+22" is skipped by hand.
    std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), e);
    exponent += e;
  }
  exponent += 2;  // hundredths
  if (negative) mantissa = -mantissa;
  if (exponent >= 0) {
    for (int k = 0; k < exponent; ++k) {
      mantissa *= 10;
      // Checked after every multiplication, so a large exponent stops the loop before 128 bits can
      // wrap.
      if (mantissa > kMax || mantissa < kMin) return fail(kAmountsTooLarge);
    }
    return fit(mantissa);
  }
  // At most 17 significant digits: past 10^-19 nothing is left to round up.
  if (exponent < -19) return 0;
  i128 divisor = 1;
  for (int k = 0; k < -exponent; ++k) divisor *= 10;
  return fit(divide_rounded(mantissa, divisor));
}

std::string typed_amount_hint(std::string_view currency) {
  const int digits = currency_digits(currency);
  if (digits == 0) return "Enter an amount like 1234";
  std::string hint = "Enter an amount like 1234.";
  hint += "50";
  // Pads to the currency's digits: KWD gives 1234.500.
  for (int k = 2; k < digits; ++k) hint += '0';
  return hint;
}

Result<std::int64_t> parse_typed_amount(std::string_view currency, std::string_view text) {
  const auto refuse = [&] { return fail(typed_amount_hint(currency)); };
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Splits at the first point; a second one ends up in the fraction and fails the digit check.
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Refuses empty text, a lone "-" and ".5"; the next check refuses "12.".
  if (whole.empty()) return refuse();
  if (point != std::string_view::npos && fraction.empty()) return refuse();
  for (char c : fraction)
    if (!is_digit(c)) return refuse();
  const int digits = currency_digits(currency);
  // Extra digits are refused, not rounded, so even "12.0" fails for JPY.
  if (static_cast<int>(fraction.size()) > digits) return refuse();
  // Digits only, or groups of three after a first group of one to three.
  std::string plain;
  if (whole.find(',') == std::string_view::npos) {
    for (char c : whole)
      if (!is_digit(c)) return refuse();
    plain = whole;
  } else {
    std::size_t start = 0;
    bool first = true;
    for (;;) {
      const auto comma = whole.find(',', start);
      const auto group = whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // "1,234" passes; "12,34", "1234,567", "1,,234" and a trailing comma do not.
      if (group.empty() || group.size() > 3 || (!first && group.size() != 3)) return refuse();
      for (char c : group)
        if (!is_digit(c)) return refuse();
      plain += group;
      first = false;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  std::size_t lead = 0;
  while (lead + 1 < plain.size() && plain[lead] == '0') ++lead;
  // Leading zeros are not counted. Thirty digits, up to four more from the fraction and the final
  // × 100 stay below 10^36, well inside 128 bits.
  if (plain.size() - lead > 30) return fail(kAmountsTooLarge);
  i128 value = 0;
  for (std::size_t k = lead; k < plain.size(); ++k) value = value * 10 + (plain[k] - '0');
  i128 scale = 1;
  for (char c : fraction) {
    value = value * 10 + (c - '0');
    scale *= 10;
  }
  if (negative) value = -value;
  // KWD "1.235" arrives as 1235 with scale 1000: 123500 / 1000 = 123.5, which lands on 124.
  return land(currency, value * 100, scale);
}

}  // namespace zv::invoicing
