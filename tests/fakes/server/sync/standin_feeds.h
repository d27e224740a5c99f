// What other groups of the stand-in hand the sync group.
#pragma once
#include <cstdint>
#include <string>

#include "store/db.h"

namespace zv::standin {

// A migration run's workspaces: owned by the account, each a "workspaces" record in the feed.
void feed_migrated_workspaces(store::Db& db, const std::string& account, std::int64_t count, std::int64_t now_ms);

}  // namespace zv::standin
