// A workspace's billing settings: the retainer per billing period, the billing increment
// and whether a started increment is charged, the currency, the day a period starts and
// the share of the retainer used so far. One synced row per workspace; a workspace
// without one reads as the defaults, with the currency of its parent or the account's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::timetrack {

struct BillingSettings {
  std::optional<std::int64_t> retainer_minor;
  std::int64_t increment_minutes = 1;
  std::string billing_mode = "start";
  std::string currency;  // empty: resolved on reading
  std::string period_start = "first-of-month";
  std::optional<std::int64_t> retainer_burn_pct;
  bool operator==(const BillingSettings&) const = default;
};

BillingSettings default_billing_settings();
// {"retainerMinor", "incrementMinutes", "billingMode", "currency", "periodStart",
// "retainerBurnPct"}, in that order; absent values as null.
Json serialize_billing_settings(const BillingSettings& s);
// The object form (the four middle keys required, the optional ones missing or null, other
// keys ignored) or the array of exactly six elements in the record's order. The error is
// the reader's reason alone.
Result<BillingSettings> billing_settings_from_json(const Json& value);
Result<BillingSettings> billing_settings_from_object(const Json& value);
Result<BillingSettings> billing_settings_from_array(const Json& value);

// The table and its later column; the column's ALTER fails unseen on a table that has it.
Result<void> create_billing_settings_table(store::Db& db);
void register_billing_schema_step();

// Never fails for a missing or unreadable row: the defaults stand in. A blank currency is
// taken from the parent workspace's own row, else the "default_currency" setting, else GBP.
BillingSettings read_billing_settings(store::Db& db, const std::string& workspace_id);
// Everything but the retainer burn (and the rate columns, which only the sync fills).
Result<void> write_billing_settings(store::Db& db, const std::string& workspace_id, const BillingSettings& s);
Result<void> write_retainer_burn_pct(store::Db& db, const std::string& workspace_id, std::optional<std::int64_t> pct);

}  // namespace zv::timetrack
