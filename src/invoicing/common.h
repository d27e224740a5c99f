// What the invoicing commands share: the clock they read, the checks of the values a page
// sends before any lock is taken, and the texts those checks answer with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace zv::invoicing {

inline constexpr const char* kTooMuchText = "Too much text to save.";
inline constexpr const char* kNoRows = "Query returned no rows";
inline constexpr std::size_t kLongestText = 1024 * 1024;
inline constexpr std::size_t kMostLines = 5000;
inline constexpr std::size_t kLongestInvoiceId = 40;

const Clock& invoicing_clock();
// Whole Unix seconds, 0 for a clock set before 1970.
std::int64_t now_unix();
// The local calendar date, "YYYY-MM-DD".
std::string today_local();

// "invalid args `key` for command `name`: detail", as the dispatcher words its own refusals.
Error invalid_arg(std::string_view key, std::string_view command, std::string_view detail);

// A real calendar day written "YYYY-MM-DD".
bool is_real_day(std::string_view text);
// Three ASCII letters.
bool is_currency_code(std::string_view text);
// At most 40 letters, digits, "-" and "_", not empty.
bool is_invoice_id(std::string_view text);

}  // namespace zv::invoicing
