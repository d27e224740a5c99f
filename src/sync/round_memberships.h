// The round's membership work: the one-time member backfill of every membership's
// workspace, then the refresh (the membership cache, the owner-band purge, the financial
// scrub, the grant and CRM backfills). Every marker is written only after its work
// succeeded whole, so an interrupted or failed job runs again in a later round.
#pragma once
#include <cstdint>
#include <string>

#include "core/error.h"
#include "sync/round.h"

namespace zv::sync {

// Round slots. Each ends early, without a marker, when the round's account is gone; neither
// touches the round's outcome.
Result<std::uint64_t> run_member_backfill(RoundContext& ctx);
Result<std::uint64_t> run_membership_refresh(RoundContext& ctx);

// Whether the account's workspace was backfilled (or, for the grant backfill, tried) in this
// run of the program.
bool backfilled_this_run(const std::string& account_id, const std::string& workspace_id);

}  // namespace zv::sync
