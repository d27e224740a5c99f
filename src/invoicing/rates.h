// Which billing rate applies to an hour of someone's work on a given day: each figure (cost
// rate, bill rate, currency) is the newest band on or before the day of the first cell of a
// fixed fallback chain that sets it, so one figure may come from a category band and another
// from a default band.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::invoicing {

inline constexpr const char* kLocalPerson = "local";

struct RateResolution {
  std::optional<double> cost_rate;  // per hour, major units
  std::optional<double> bill_rate;
  std::optional<std::string> currency;        // none: the workspace's currency
  std::optional<std::string> effective_from;  // the bill rate's band, else the cost rate's
};

// The cells tried in order, as (workspace, person, category); an empty workspace is the
// global sheet, an empty category the person's default rate. The account's own rates fall
// back to the global sheet; a team member's fall back to the account's own rates of that
// workspace, never to the global sheet.
struct RateCell {
  std::string workspace_id;
  std::string person_id;
  std::string category_id;
};
std::array<RateCell, 4> rate_chain(std::string_view workspace_id, std::string_view person_id,
                                   std::string_view category_id);

// Never fails: a lookup that cannot run (no table yet, say) counts as no band. The caller
// holds the database lock; `day` is "YYYY-MM-DD", compared as text.
RateResolution resolve_rate_for(store::Db& db, std::string_view workspace_id, std::string_view person_id,
                                std::string_view category_id, std::string_view day);

// One stored band as the rates screens read it (RateBand).
Json serialize_rate_band(store::Db& db, store::Stmt& row);
Json serialize_resolution(const RateResolution& r);

// The three statements of the bands' schema step; the column migration's failure (the
// column is there already) is ignored.
Result<void> create_billing_rates_table(store::Db& db);

// The person whose bands price `person`: the signed-in account in a workspace it owns (or
// one it has no membership of) is the account's own "local" person.
std::string map_rate_person(commands::AppHandle& app, const std::optional<std::string>& person,
                            std::string_view workspace_id);
// Refused when the cached role in the workspace is neither owner nor admin.
Result<void> check_rate_writer(commands::AppHandle& app, std::string_view workspace_id);

inline constexpr const char* kRatesOwnerOnly = "Only the Workspace owner or an admin can change its rates.";

}  // namespace zv::invoicing
