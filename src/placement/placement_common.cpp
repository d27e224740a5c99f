#include "placement/placement_common.h"

#include "tabs/rows.h"

namespace zv::placement {

bool is_valid_window_id(std::string_view id) {
  if (id.starts_with("torn_")) {
    const auto uuid = id.substr(5);
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
      const char c = uuid[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return !id.empty() && tabs::is_label_safe_id(id);
}

std::optional<std::string> window_of_tab(commands::AppHandle& app, const std::string& tab_id) {
  auto w = with_db(app, "window of tab", [&](store::Db& db) { return tabs::tab_window_id(db, tab_id); });
  if (!w || !*w || (*w)->empty()) return std::nullopt;
  return **w;
}

}  // namespace zv::placement
