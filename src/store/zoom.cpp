/*
 * Reduces an address to its origin, keys a row of zoom_levels by workspace and that origin, and
 * moves a factor along kZoomSteps. get_url_zoom takes the DbState lock itself and then hands the
 * origin to read_zoom_level. save_zoom_level gets a bare Db, so locking is up to its caller. No
 * factor is kept in memory here.
 */
#include "store/zoom.h"

#include <algorithm>
#include <cmath>

namespace zv::store {

std::optional<std::string> url_origin(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = url.substr(sep + 3);
  // With no delimiter find_first_of gives npos, and substr then takes all of the rest.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  return std::string(url.substr(0, sep + 3 + authority.size()));
}

double read_zoom_level(Db& db, std::string_view workspace_id, std::string_view origin) {
  auto factor = db.query_value<double>(
      "SELECT factor FROM zoom_levels WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3", kLocalUserId,
      workspace_id, origin);
  // The outer test catches a failed query, the inner one a missing row.
  if (!factor || !*factor) return 1.0;
  return **factor;
}

void save_zoom_level(Db& db, std::string_view workspace_id, std::string_view origin, double factor) {
  if (std::abs(factor - 1.0) < 0.001) {
    (void)db.execute("DELETE FROM zoom_levels WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3", kLocalUserId,
                     workspace_id, origin);
    return;
  }
  (void)db.execute(
      "INSERT INTO zoom_levels (user_id, workspace_id, origin, factor) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(user_id, workspace_id, origin) DO UPDATE SET factor = excluded.factor",
      kLocalUserId, workspace_id, origin, factor);
}

// 2.25 is 0.25 away from both 2.0 and 2.5, so index 12 (2.0) stays.
std::size_t nearest_zoom_step(double factor) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < kZoomSteps.size(); ++i) {
    // Strictly smaller only: on a tie the lower step stays.
    if (std::abs(kZoomSteps[i] - factor) < std::abs(kZoomSteps[best] - factor)) best = i;
  }
  return best;
}

double next_zoom_factor(double current, std::string_view action) {
  if (action == "reset") return 1.0;
  const std::size_t at = nearest_zoom_step(current);
  if (action == "in") return kZoomSteps[std::min(at + 1, kZoomSteps.size() - 1)];
  // The index is unsigned: 0 - 1 would wrap far past the array.
  return kZoomSteps[at == 0 ? 0 : at - 1];
}

Result<double> get_url_zoom(DbState& state, std::string_view workspace_id, std::string_view url) {
  // Locked before the address is parsed, so a poisoned lock fails even for an address without an
  // origin.
  auto db = ZV_TRY(state.lock("zoom: get_url_zoom"));
  const auto origin = url_origin(url);
  if (!origin) return 1.0;
  return read_zoom_level(*db, workspace_id, *origin);
}

}  // namespace zv::store
