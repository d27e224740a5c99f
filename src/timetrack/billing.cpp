/*
 * Turns billing settings into JSON and back, and keeps them in the billing_settings table.
 * Incoming JSON goes through billing_settings_from_json, which picks the object or the array
 * reader, and both check values with the same field helpers. Reading from the database starts from
 * the defaults, replaces them with the stored row if it reads whole, then fills in a blank
 * currency. Two separate upserts share the row, one for the settings and one for the retainer
 * burn, so neither overwrites the other's columns. The schema step has to have run before a write
 * can succeed.
 */
#include "timetrack/billing.h"

#include <tuple>

#include "commands/command.h"
#include "store/account_db.h"
#include "store/row.h"
#include "store/settings.h"
#include "timetrack/text.h"

namespace zv::timetrack {

namespace {

// Each field as the command reader takes it: a whole number that fits 64 bits, a text.
Result<std::int64_t> integer_field(const Json& v) { return commands::detail::convert<std::int64_t>(v); }
// Null means absent, but a value of another type is an error and is not treated as absent.
Result<std::optional<std::int64_t>> optional_integer_field(const Json& v) {
  if (v.is_null()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(ZV_TRY(integer_field(v)));
}
Result<std::string> text_field(const Json& v) { return commands::detail::convert<std::string>(v); }

// A currency of spaces alone counts as missing, just like an empty one.
bool blank(const std::string& text) { return trim_white_space(text).empty(); }

}  // namespace

// The currency is left empty here, which is what sends read_billing_settings on to the parent and
// the account setting.
BillingSettings default_billing_settings() { return BillingSettings{}; }

Json serialize_billing_settings(const BillingSettings& s) {
  // The test is for presence, not for the value: a retainer of 0 is written as 0, and only an
  // empty optional becomes null.
  const auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["retainerMinor"] = opt(s.retainer_minor);
  out["incrementMinutes"] = s.increment_minutes;
  out["billingMode"] = s.billing_mode;
  out["currency"] = s.currency;
  out["periodStart"] = s.period_start;
  out["retainerBurnPct"] = opt(s.retainer_burn_pct);
  return out;
}

// Fields are read in the record's order and the first bad one ends the reading, so an object
// lacking both incrementMinutes and billingMode reports only incrementMinutes.
Result<BillingSettings> billing_settings_from_object(const Json& v) {
  BillingSettings s;
  // Returns a pointer into `v` to avoid a copy; it is valid only while `v` lives, and each use
  // below reads it at once.
  const auto required = [&](const char* key) -> Result<const Json*> {
    auto it = v.find(key);
    if (it == v.end()) return fail("missing field `{}`", key);
    return &*it;
  };
  const auto optional = [&](const char* key) -> Result<std::optional<std::int64_t>> {
    auto it = v.find(key);
    if (it == v.end()) return std::optional<std::int64_t>();
    return optional_integer_field(*it);
  };
  s.retainer_minor = ZV_TRY(optional("retainerMinor"));
  s.increment_minutes = ZV_TRY(integer_field(*ZV_TRY(required("incrementMinutes"))));
  s.billing_mode = ZV_TRY(text_field(*ZV_TRY(required("billingMode"))));
  s.currency = ZV_TRY(text_field(*ZV_TRY(required("currency"))));
  s.period_start = ZV_TRY(text_field(*ZV_TRY(required("periodStart"))));
  s.retainer_burn_pct = ZV_TRY(optional("retainerBurnPct"));
  return s;
}

Result<BillingSettings> billing_settings_from_array(const Json& v) {
  // The two length errors are worded differently: 5 elements give "invalid length 5, expected
  // struct BillingSettings with 6 elements", 7 give "invalid length 7, expected fewer elements in
  // array". Absent optionals still need their place, as null in slot 0 or 5.
  if (v.size() < 6) return fail("invalid length {}, expected struct BillingSettings with 6 elements", v.size());
  if (v.size() > 6) return fail("invalid length {}, expected fewer elements in array", v.size());
  BillingSettings s;
  s.retainer_minor = ZV_TRY(optional_integer_field(v[0]));
  s.increment_minutes = ZV_TRY(integer_field(v[1]));
  s.billing_mode = ZV_TRY(text_field(v[2]));
  s.currency = ZV_TRY(text_field(v[3]));
  s.period_start = ZV_TRY(text_field(v[4]));
  s.retainer_burn_pct = ZV_TRY(optional_integer_field(v[5]));
  return s;
}

Result<BillingSettings> billing_settings_from_json(const Json& v) {
  if (v.is_object()) return billing_settings_from_object(v);
  if (v.is_array()) return billing_settings_from_array(v);
  return fail("invalid type: {}, expected struct BillingSettings", commands::detail::type_name(v));
}

Result<void> create_billing_settings_table(store::Db& db) {
  // The NOT NULL columns carry defaults because the upserts below name only some columns; without
  // them an insert that leaves out the rates would fail.
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS billing_settings (\n"
      "  workspace_id TEXT PRIMARY KEY,\n"
      "  cost_rate_minor INTEGER NOT NULL DEFAULT 0,\n"
      "  bill_rate_minor INTEGER NOT NULL DEFAULT 0,\n"
      "  retainer_minor INTEGER DEFAULT NULL,\n"
      "  increment_minutes INTEGER NOT NULL DEFAULT 1,\n"
      "  billing_mode TEXT NOT NULL DEFAULT 'start',\n"
      "  currency TEXT NOT NULL DEFAULT 'GBP',\n"
      "  period_start TEXT NOT NULL DEFAULT 'first-of-month',\n"
      "  retainer_burn_pct INTEGER DEFAULT NULL\n"
      ")"));
  (void)db.exec("ALTER TABLE billing_settings ADD COLUMN retainer_burn_pct INTEGER");
  return {};
}

void register_billing_schema_step() {
  store::register_schema_step(store::SchemaStep::create_billing_settings_table, create_billing_settings_table);
}

BillingSettings read_billing_settings(store::Db& db, const std::string& workspace_id) {
  const std::string fallback = store::read_setting(db, "default_currency", "GBP");
  BillingSettings s = default_billing_settings();
  // The lambda lets any failed step return early with `s` still holding the defaults, while the
  // currency lookup below runs in every case.
  [&] {
    auto stmt = db.prepare_cached(
        "SELECT retainer_minor, increment_minutes, billing_mode, currency, period_start, retainer_burn_pct "
        "FROM billing_settings WHERE workspace_id = ?1");
    if (!stmt || !stmt->bind(1, workspace_id)) return;
    auto row = stmt->step();
    if (!row || !*row) return;
    // A row with a column of the wrong class keeps the defaults, as no row does.
    auto row_read = store::columns<std::optional<std::int64_t>, std::int64_t, std::string, std::string, std::string,
                                   std::optional<std::int64_t>>(*stmt);
    if (!row_read) return;
    // Filled apart from `s`, so a row replaces the defaults whole or not at all.
    BillingSettings read;
    // The order here, in the SELECT and in the column type list must stay the same; the three text
    // fields would swap without a compile error.
    std::tie(read.retainer_minor, read.increment_minutes, read.billing_mode, read.currency, read.period_start,
             read.retainer_burn_pct) = std::move(*row_read);
    s = std::move(read);
  }();
  if (!blank(s.currency)) return s;
  // Only the direct parent is asked, not its own parent. With a blank currency here, "EUR" on the
  // parent and "USD" in the setting, the result is EUR; if the parent's is blank too, it is USD.
  auto parent = db.query_value<std::string>("SELECT parent_id FROM workspaces WHERE id = ?1", workspace_id);
  if (parent && *parent) {
    auto currency = db.query_value<std::string>("SELECT currency FROM billing_settings WHERE workspace_id = ?1", **parent);
    if (currency && *currency && !blank(**currency)) {
      s.currency = **currency;
      return s;
    }
  }
  s.currency = fallback;
  return s;
}

// A blank currency is stored as it is and resolved again on each read, so the workspace follows
// its parent. Saving a record that came from read_billing_settings stores the resolved currency
// instead.
Result<void> write_billing_settings(store::Db& db, const std::string& workspace_id, const BillingSettings& s) {
  return db.execute(
      "INSERT INTO billing_settings (workspace_id, retainer_minor, increment_minutes, billing_mode, currency, "
      "period_start) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(workspace_id) DO UPDATE SET retainer_minor = excluded.retainer_minor, "
      "increment_minutes = excluded.increment_minutes, billing_mode = excluded.billing_mode, "
      "currency = excluded.currency, period_start = excluded.period_start",
      workspace_id, s.retainer_minor, s.increment_minutes, s.billing_mode, s.currency, s.period_start);
}

// If the workspace has no row yet, this creates one whose other columns take the table's defaults,
// such as an increment of 1.
Result<void> write_retainer_burn_pct(store::Db& db, const std::string& workspace_id, std::optional<std::int64_t> pct) {
  return db.execute(
      "INSERT INTO billing_settings (workspace_id, retainer_burn_pct) VALUES (?1, ?2) "
      "ON CONFLICT(workspace_id) DO UPDATE SET retainer_burn_pct = excluded.retainer_burn_pct",
      workspace_id, pct);
}

}  // namespace zv::timetrack
