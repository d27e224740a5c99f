// Handing a departing member's open calendar work to someone else before the member leaves
// a team workspace: the entries of the workspace and its direct children that the member is
// assigned to move to the new person, and the member is taken off the attendees of the rest.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::calendar {

struct HandOverCounts {
  std::int64_t tasks = 0;          // moved entries that are tasks or belong to a project
  std::int64_t events = 0;         // other moved entries
  std::int64_t attendee_only = 0;  // entries the member only attended
  std::int64_t rewritten = 0;      // rows changed (0 on a dry run)
};
Json hand_over_json(const HandOverCounts& c);

// On the caller's connection. A real run is one transaction: all of it or none.
Result<HandOverCounts> reassign_departing(store::Db& db, const std::string& workspace_id, const std::string& from_account,
                                          const std::optional<std::string>& from_email, const std::string& to_account,
                                          bool dry_run, std::int64_t now);

// The team removal's hand-over: the target is `to_account` or the signed-in account; only
// the workspace's owner or an admin may ask (a cache with no entry for it lets it through);
// "calendar-changed" follows a run that rewrote anything.
Result<Json> reassign_departing_entries(commands::AppHandle& app, const std::string& workspace_id,
                                        const std::string& from_account, const std::optional<std::string>& from_email,
                                        const std::optional<std::string>& to_account, bool dry_run);

}  // namespace zv::calendar
