/*
 * Supplies the invoicing code with its time and with checks on incoming values. Time is read
 * through one process-wide clock pointer, which a test can replace and which falls back to the
 * real clock when null. The checks look only at the text they are given, so they need no lock or
 * database.
 */
#include "invoicing/common.h"

#include <fmt/format.h>

#include "commands/command.h"
#include "core/zone.h"
#include "invoicing/invoicing.h"

namespace zv::invoicing {

namespace {
std::atomic<const Clock*>& clock_slot() {
  static std::atomic<const Clock*> slot{nullptr};
  return slot;
}
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Only the pointer is kept, so the clock must outlive its use here; pass null before destroying
// it.
void set_invoicing_clock(const Clock* clock) { clock_slot() = clock; }

const Clock& invoicing_clock() {
  const Clock* c = clock_slot().load();
  return c ? *c : RealClock::instance();
}

std::int64_t now_unix() { return std::max<std::int64_t>(0, invoicing_clock().now_seconds()); }

std::string today_local() { return local_day(now_unix()); }

Error invalid_arg(std::string_view key, std::string_view command, std::string_view detail) {
  return Error{commands::detail::invalid_args(key, command, detail)};
}

bool is_real_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!ascii_digit(s[i])) return false;
  // The digit check above guarantees that stoi can't throw.
  const int y = std::stoi(std::string(s.substr(0, 4)));
  const int m = std::stoi(std::string(s.substr(5, 2)));
  const int d = std::stoi(std::string(s.substr(8, 2)));
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // 2024-02-29 passes as 28 + 1, and so does 2000-02-29, while 1900-02-29 fails.
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool is_currency_code(std::string_view s) {
  if (s.size() != 3) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool is_invoice_id(std::string_view s) {
  if (s.empty() || s.size() > kLongestInvoiceId) return false;
  for (char c : s)
    if (!(ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return false;
  return true;
}

}  // namespace zv::invoicing
