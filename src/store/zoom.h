// Page zoom remembered per workspace and per site origin: every tab of one workspace that
// shows pages of the same origin shares one factor, other workspaces keep their own. A
// missing row means 100%; a factor within 0.001 of 1.0 is never stored.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::store {

// The factors a zoom step moves between, ascending.
inline constexpr std::array<double, 15> kZoomSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0,
                                                      1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0};

// The rows of the local account carry this user id.
inline constexpr std::string_view kLocalUserId = "local";

// The origin of an http or https address: the scheme (exactly "http" or "https"), "://"
// and the authority up to the first "/", "?" or "#", unchanged (case, port and user part
// as written). Other schemes and an empty authority have none.
std::optional<std::string> url_origin(std::string_view url);

// The stored factor of the workspace's origin, 1.0 when there is none or the read fails.
// The caller holds the DbState lock.
double read_zoom_level(Db& db, std::string_view workspace_id, std::string_view origin);
// Stores the factor, or removes the row when it is within 0.001 of 1.0. Failures are
// ignored: a lost zoom factor is not worth interrupting the user for.
void save_zoom_level(Db& db, std::string_view workspace_id, std::string_view origin, double factor);

// Index of the step nearest to the factor; on a tie the lower step.
std::size_t nearest_zoom_step(double factor);
// The factor one step on from `current`: "reset" gives 1.0, "in" the next step up (at most
// the last), any other action the next step down (at least the first).
double next_zoom_factor(double current, std::string_view action);

// Body of `get_url_zoom`: fails only on a poisoned lock.
Result<double> get_url_zoom(DbState& state, std::string_view workspace_id, std::string_view url);

}  // namespace zv::store
