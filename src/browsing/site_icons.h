// The icons of the sites a workspace's tabs showed, by host, so that they last from one run
// to the next: the engine keeps its own icons only for the run (it keys them by whole page
// addresses, and a page can put a password the user sent into its address). Local to this
// computer, never synced; a workspace's icons go with it (the rows carry its id).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

namespace zv::browsing {

// The most icons a workspace keeps; the ones seen longest ago go first.
inline constexpr std::int64_t kMaxSiteIconsPerWorkspace = 500;
// An icon larger than this is not kept (the tab's own copy has the same bound).
inline constexpr std::size_t kMaxSiteIconBytes = 64 * 1024;

// Makes the table; safe to repeat.
Result<void> ensure_site_icons_schema(store::Db& db);

// The host's icon (PNG bytes) as seen at `seen_at` (Unix seconds). Nothing is written when
// the same bytes are stored already, or for an empty host or image, one too large, or a
// host that carries a password the user sent. Returns whether a row was written.
Result<bool> remember_site_icon(store::Db& db, std::string_view workspace_id, std::string_view host,
                                std::string_view png, std::int64_t seen_at);

// The stored icon of the host; none when there is none.
Result<std::optional<std::string>> stored_site_icon(store::Db& db, std::string_view workspace_id,
                                                    std::string_view host);

}  // namespace zv::browsing
