// The two settings records the settings screens exchange whole with the backend:
// `AppSettings` (application-wide preferences) and `InvoiceSettings` (business identity and
// invoicing defaults). Each member is one key of the settings stores; the records exist
// only on the way between the front end and the stores. Also the typed readers through
// which other subsystems read single application settings with their defaults and bounds.
//
// On the wire each record is a JSON object with camelCase members (or an array of the
// values in member order). Every member is required except `idleAskMinutes` (10 when
// absent); unknown members are ignored; a missing or mistyped member fails the whole
// record, naming the member. Whole numbers are signed 64-bit JSON integers: negatives are
// accepted and clamped on save where a bound applies, fractions are refused.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::store {

struct AppSettings {
  std::int64_t grace_seconds = 10;
  std::int64_t reset_interval_seconds = 120;
  std::int64_t idle_ask_minutes = 10;
  bool heat_map_enabled = true;
  bool focus_silence = true;
  std::string first_name;
  std::string last_name;
  std::string market_vertical;
  bool dark_mode = false;
  std::string date_format = "system";
  std::string default_search_engine = "google";
  std::string default_homepage = std::string(kDefaultHomepage);
  bool crash_reports_enabled = true;
  std::string download_dir;
  std::string notifications_mode = "both";
  bool password_manager_enabled = true;
  std::int64_t day_capacity_hours = 6;
  std::string workspace_open_mode = "concurrent";
  std::string sub_open_mode = "concurrent";

  bool operator==(const AppSettings&) const = default;
};

struct InvoiceSettings {
  std::string biz_name;
  std::string biz_address;
  std::string biz_email;
  std::string biz_phone;
  std::string biz_logo;
  std::string biz_tax_number;
  std::string biz_reg_number;
  std::string biz_payment_details;
  std::string biz_payment_terms = "Net 30";
  std::string biz_invoice_footer;
  bool tax_apply_default = false;
  std::string tax_label = "VAT";
  std::int64_t tax_rate_bps = 0;
  std::string invoice_number_mode = "sequential";
  std::string invoice_prefix = "INV-";
  std::int64_t invoice_next_number = 1;
  std::string default_currency = "GBP";

  bool operator==(const InvoiceSettings&) const = default;
};

inline constexpr std::int64_t kIdleAskMinutesMax = 240;

// JSON forms (found by nlohmann by argument-dependent lookup). from_json throws a
// nlohmann exception whose text names the faulty member; the command road turns it into
// the argument error.
void to_json(Json& j, const AppSettings& s);
void from_json(const Json& j, AppSettings& s);
void to_json(Json& j, const InvoiceSettings& s);
void from_json(const Json& j, InvoiceSettings& s);

// The same readings without exceptions.
Result<AppSettings> app_settings_from_json(const Json& j);
Result<InvoiceSettings> invoice_settings_from_json(const Json& j);

// ---- application settings ---------------------------------------------------------------

// Read and write on a connection whose DbState lock the caller holds.
AppSettings read_app_settings(Db& db);
// Writes every member in order, converting as the record's rules say; the first failing
// write ends the call with its error and the members before it stay written.
Result<void> write_app_settings(Db& db, const AppSettings& s);

// Bodies of `get_app_settings` / `set_app_settings`: the same under the DbState lock.
Result<AppSettings> load_app_settings(DbState& state);
Result<void> save_app_settings(DbState& state, const AppSettings& s);

// Typed readers of single application settings. They read only this device's row (the
// time tracker and workspace opening keep device-local behaviour even though the values
// roam) and never fail.
std::int64_t grace_seconds(Db& db);           // default 10, unbounded
std::int64_t reset_interval_seconds(Db& db);  // default 120, unbounded
std::int64_t idle_ask_minutes(Db& db);        // default 10, bounded to 0..240
bool heat_map_enabled(Db& db);                // default true, boolean text rule
std::string workspace_open_mode(Db& db);      // "single" or "concurrent"
std::string sub_open_mode(Db& db);            // "same_window" or "concurrent"
// Roaming copy first; on only for the exact text "1" (the alerts read it the same way).
bool focus_silence(Db& db);

// Text with leading and trailing Unicode white space removed (UTF-8 in and out).
std::string trim_unicode_space(std::string_view text);

// ---- invoice settings ---------------------------------------------------------------------

// The record as stored (roaming copies first), every unreadable value at its default. Takes
// no lock: invoice finalisation calls it under its own hold of the DbState lock.
InvoiceSettings read_business_details(Db& db);
// Writes every member in order. The next invoice number is never moved below the counter
// already stored: a record read before a finalisation (or before a higher number arrived
// from another device) would otherwise hand out an invoice number a second time.
Result<void> write_invoice_settings(Db& db, const InvoiceSettings& s);

inline constexpr const char* kTooMuchText = "Too much text to save.";
// The logo is a data URL; its text may not be longer than this.
inline constexpr std::size_t kLongestLogo = 2 * 1024 * 1024;

// Bodies of `get_invoice_settings` / `set_invoice_settings`.
Result<InvoiceSettings> load_invoice_settings(DbState& state);
Result<void> save_invoice_settings(DbState& state, const InvoiceSettings& s);

}  // namespace zv::store
