// The browsing history of each workspace: one row per visit, written by the tab views
// through the recorder and the title updater, read and pruned by the history panel. Local
// to this device; nothing of it is synced.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

// Addresses longer than this are not recorded; titles longer than kMaxTitleBytes are cut.
inline constexpr std::size_t kMaxUrlBytes = 32 * 1024;
inline constexpr std::size_t kMaxTitleBytes = 4 * 1024;
inline constexpr int kHistoryListLimit = 2000;
// A repeat of the workspace's newest address within this many ms is the same visit.
inline constexpr std::int64_t kRepeatVisitMs = 10000;

// Whether the text begins with "http://" or "https://" (bytes, case-sensitive).
bool is_web_address(std::string_view url);
// At most `max` bytes of the text, never ending inside a UTF-8 character.
std::string cut_at_char(std::string_view text, std::size_t max);

struct HistoryEntry {
  std::string id;
  std::string url;
  std::string title;
  std::int64_t visited_at = 0;
};
void to_json(Json& j, const HistoryEntry& e);

// Both run on a connection the caller holds; neither reports a failure. A recorded visit
// answers its row's id; none when nothing was written (not a web address, a repeat).
std::optional<std::string> record_history_visit(store::Db& db, const Clock& clock, std::string_view workspace_id,
                                                std::string_view url, std::string_view title);
void update_history_title(store::Db& db, std::string_view workspace_id, std::string_view url, std::string_view title);

// The workspace's newest visited address on the host (http or https, any path); none when
// it has none.
std::optional<std::string> newest_address_on_host(store::Db& db, std::string_view workspace_id, std::string_view host);

Result<std::vector<HistoryEntry>> list_history(store::DbState& state, std::string_view workspace_id);
Result<void> delete_history_entry(store::DbState& state, std::string_view id);
Result<void> clear_history(store::DbState& state, std::string_view workspace_id);

}  // namespace zv::browsing
