// The Google branch of a pull: the events listing (full, or from a sync token), the
// occurrence reads of series the calendar cannot step itself, and the two applies that turn
// Google event resources into entries, series and per-occurrence overrides.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "extcal/upsert.h"
#include "store/db.h"

namespace zv::extcal {

// "+00:00" RFC 3339 of a Unix time (whole seconds).
std::string google_time_text(std::int64_t seconds);

// The ProviderEvent of one Google event resource (no rule when `with_rule` is false).
ProviderEvent google_provider_event(const Json& item, const std::string& id, bool with_rule);

// Both add the changed rows to `applied`; the caller holds the lock and a savepoint. The
// applying flag of extcal_ctl is raised for the call and put back on every way out.
Result<void> apply_google_events(store::Db& db, const std::vector<Json>& items, const std::string& workspace_id,
                                 std::uint64_t& applied, std::vector<std::string>& series,
                                 const std::optional<std::string>& account_id);
// The occurrences of a series, read whole, may come in parts: the first (`first`) drops
// the series' stored master.
Result<void> apply_google_instances(store::Db& db, std::uint64_t& applied, const std::string& workspace_id,
                                    const std::string& series_id, std::span<const Json> items,
                                    const std::optional<std::string>& account_id, bool first = true);
std::int64_t drop_google_master(store::Db& db, const std::string& workspace_id, const std::string& series_id);
std::int64_t drop_google_instance_rows(store::Db& db, const std::string& workspace_id, const std::string& series_id);
bool refresh_authored_attendee_emails(store::Db& db, const std::string& workspace_id, const std::string& provider_id,
                                      const Json& event);
// Deletes an imported (or any, with `any_origin`) Google entry of the workspace by provider
// id, with its overrides and tag links; the entries deleted.
std::int64_t delete_google_entry(store::Db& db, const std::string& workspace_id, const std::string& provider_id,
                                 bool any_origin);

}  // namespace zv::extcal
