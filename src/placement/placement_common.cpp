#include "placement/placement_common.h"

#include "core/uuid.h"
#include "tabs/rows.h"

namespace zv::placement {

bool is_valid_window_id(std::string_view id) {
  if (id.starts_with("torn_")) return check_window_id(id).has_value();
  return !id.empty() && tabs::is_label_safe_id(id);
}

std::optional<std::string> window_of_tab(commands::AppHandle& app, const std::string& tab_id) {
  auto w = with_db(app, "window of tab", [&](store::Db& db) { return tabs::tab_window_id(db, tab_id); });
  if (!w || !*w || (*w)->empty()) return std::nullopt;
  return **w;
}

}  // namespace zv::placement
