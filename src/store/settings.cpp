/*
 * Keeps settings as text in two tables: app_settings for this device and account_prefs for those
 * that roam with the account. write_setting stores a roaming name in both; reads ask account_prefs
 * first, then app_settings, then use the caller's fallback. The seeding, registered as a schema
 * step, copies local values into account_prefs where no roaming value is found.
 */
#include "store/settings.h"

#include <algorithm>
#include <charconv>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "store/account_db.h"

namespace zv::store {

namespace {

// Walked in this order by the seeding.
const std::vector<std::string_view> kRoamingSettingNames = {
    "first_name",          "last_name",           "market_vertical",
    "date_format",         "default_search_engine", "default_homepage",
    "workspace_open_mode", "sub_open_mode",       "notifications_mode",
    "password_manager_enabled", "grace_seconds",  "reset_interval_seconds",
    "heat_map_enabled",    "focus_silence",       "day_capacity_hours",
    "idle_ask_minutes",    "biz_name",            "biz_address",
    "biz_email",           "biz_phone",           "biz_logo",
    "biz_tax_number",      "biz_reg_number",      "biz_payment_details",
    "biz_payment_terms",   "biz_invoice_footer",  "tax_apply_default",
    "tax_label",           "tax_rate_bps",        "invoice_number_mode",
    "invoice_prefix",      "invoice_next_number", "default_currency",
    "contact_tag_presets",
};

// One text column of the first row. A NULL or non-text value (a BLOB written by hand or by
// a broken peer) is not a setting text; reads fall back as for a missing row.
std::optional<std::string> read_text(Db& db, std::string_view sql, std::string_view key) {
  auto stmt = db.prepare_cached(sql);
  // A failed prepare, bind or step gives the same answer as a missing row, so callers need only
  // one fallback path.
  if (!stmt || !stmt->bind_all(key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  // The class is checked before the text is read, because a blob would come out as text too. A
  // number passes and is read as its digits.
  const int type = sqlite3_column_type(stmt->raw(), 0);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) return std::nullopt;
  return stmt->text(0);
}

std::string roaming_key(std::string_view name) { return std::string(kRoamingPrefix) + std::string(name); }

// The currency most of the workspaces bill in; ties go to the lower code so every device
// seeds the same one.
std::optional<std::string> majority_billing_currency(Db& db) {
  // With three rows of USD, three of EUR and one of GBP the answer is EUR. Codes are compared byte
  // for byte, so "usd" and "USD" are counted apart; trim only filters out blank ones.
  auto value = db.query_value<std::string>(
      "SELECT currency FROM billing_settings "
      "WHERE currency IS NOT NULL AND trim(currency, ' ') != '' "
      "GROUP BY currency COLLATE BINARY "
      "ORDER BY COUNT(*) DESC, currency COLLATE BINARY ASC LIMIT 1");
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<std::string> get_app_setting(Db& db, std::string_view key) {
  return read_text(db, "SELECT value FROM app_settings WHERE key = ?1", key);
}

Result<void> set_app_setting(Db& db, std::string_view key, std::string_view value) {
  return db.execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

bool delete_app_setting(Db& db, std::string_view key) {
  // True means that the statement ran, not that a row was there: deleting an unknown key also
  // gives true.
  return db.execute("DELETE FROM app_settings WHERE key = ?1", key).has_value();
}

std::optional<std::string> account_pref_value(Db& db, std::string_view key) {
  return read_text(db, "SELECT value FROM account_prefs WHERE key = ?1", key);
}

std::optional<std::string> org_workspace_id(Db& db) {
  auto stored = account_pref_value(db, "org_workspace_id");
  if (!stored || stored->empty()) return std::nullopt;
  // The id may be stored bare or as a JSON string: both ws1 and "ws1" in quotes give ws1. The
  // false argument makes the parser return a discarded value instead of throwing on the bare form,
  // which is then returned as stored.
  const Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_string()) {
    auto id = parsed.get<std::string>();
    return id.empty() ? std::nullopt : std::optional(std::move(id));
  }
  return stored;
}

std::optional<std::string> read_account_pref(Db& db, std::string_view name) {
  return account_pref_value(db, roaming_key(name));
}

// A clock set before 1970 gives 0 rather than a negative stamp.
std::int64_t account_pref_stamp_ms() { return std::max<std::int64_t>(0, RealClock::instance().now_ms()); }

Result<void> put_account_pref(Db& db, std::string_view key, std::optional<std::string_view> value) {
  // None removes the row, while an empty text is stored and still wins over the local value in
  // find_setting.
  if (!value) return db.execute("DELETE FROM account_prefs WHERE key = ?1", key);
  return db.execute(
      "INSERT INTO account_prefs (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, *value, account_pref_stamp_ms());
}

const std::vector<std::string_view>& roaming_setting_names() { return kRoamingSettingNames; }

bool is_roaming_setting(std::string_view name) {
  return std::ranges::find(kRoamingSettingNames, name) != kRoamingSettingNames.end();
}

Result<void> write_setting(Db& db, std::string_view name, std::string_view value) {
  // The local table gets every name, roaming or not, so get_app_setting finds the value as well.
  ZV_CHECK(set_app_setting(db, name, value));
  if (!is_roaming_setting(name)) return {};
  // Needed because find_setting prefers the account row: with only the local one written, the old
  // roaming value would keep winning.
  return put_account_pref(db, roaming_key(name), value);
}

namespace {
std::optional<std::string> find_setting(Db& db, std::string_view name) {
  if (is_roaming_setting(name)) {
    // Present wins, even empty: the user may have cleared the value on another device.
    if (auto roamed = read_account_pref(db, name)) return roamed;
  }
  return get_app_setting(db, name);
}
}  // namespace

std::string read_setting(Db& db, std::string_view name, std::string_view fallback) {
  if (auto value = find_setting(db, name)) return *std::move(value);
  return std::string(fallback);
}

// Only "0" and "false" in any mix of cases are false; "no", "00" and the empty text are true.
bool setting_text_is_true(std::string_view text) {
  if (text == "0") return false;
  // Also guards the loop below, which reads exactly five characters.
  if (text.size() != 5) return true;
  constexpr std::string_view kFalse = "false";
  for (std::size_t i = 0; i < 5; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFalse[i]) return true;
  }
  return false;
}

bool read_bool_setting(Db& db, std::string_view name, bool fallback) {
  auto value = find_setting(db, name);
  return value ? setting_text_is_true(*value) : fallback;
}

std::optional<std::int64_t> parse_setting_int(std::string_view text) {
  std::string_view digits = text;
  // At most one sign comes off: "+5" gives 5 and "-5" gives -5, but "+-5" still has a sign left
  // and is refused.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Past this test the text has at least one digit, so front() below is valid.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+": hand it the digits and the minus only.
  std::string_view parsed = text.front() == '+' ? digits : text;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), out);
  // Digits alone do not ensure a fit: 9223372036854775808 is one too many for 64 bits and gives
  // none, not a clipped number.
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return out;
}

std::int64_t read_int_setting(Db& db, std::string_view name, std::int64_t fallback) {
  return parse_setting_int(read_setting(db, name, "")).value_or(fallback);
}

void seed_roaming_settings(Db& db) {
  int seeded = 0;
  for (std::string_view name : kRoamingSettingNames) {
    // A value already in the account stays, even an empty one, so running the seeding again does
    // not overwrite it.
    if (read_account_pref(db, name)) continue;
    std::optional<std::string> value = get_app_setting(db, name);
    if (name == "default_currency") {
      auto billing = majority_billing_currency(db);
      // With USD stored locally and most billing rows in EUR, EUR is seeded, and write_setting
      // then replaces the local USD too. Equal values pass through without a log line.
      if (billing && value && *billing != *value) {
        logf("ROAM-SET default_currency: seeding {} (billing practice) over {} (local)", *billing, *value);
        value = billing;
      } else if (billing && !value) {
        value = billing;
      }
    }
    if (!value) continue;
    // A failed write is merely not counted, and the remaining names still get their turn.
    if (write_setting(db, name, *value)) ++seeded;
  }
  if (seeded > 0) logf("ROAM-SET seeded {} account setting(s) from this device", seeded);
}

void register_settings_schema_steps() {
  // The step reports success whatever was seeded; a name left out is still read from the local
  // table.
  register_schema_step(SchemaStep::seed_roaming_settings, [](Db& db) -> Result<void> {
    seed_roaming_settings(db);
    return {};
  });
}

}  // namespace zv::store
