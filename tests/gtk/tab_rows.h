// The tab model the tab-view engine tests stand in for: rows kept in a map, and the
// addresses pages asked to open as tabs.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "webviews/tab_model_seams.h"

namespace zv::webviews {

inline void install_fake_tab_rows(commands::StateRegistry& states, std::map<std::string, TabRow>& rows,
                                  std::vector<std::string>& opened) {
  auto& s = tab_model_seams(states);
  s.tab_row = [&rows](const std::string& id) -> std::optional<TabRow> {
    auto it = rows.find(id);
    return it == rows.end() ? std::nullopt : std::optional<TabRow>(it->second);
  };
  s.write_navigation = [&rows](const std::string& id, const std::string& url, const std::optional<std::string>&,
                               bool) { rows[id].url = url; };
  s.write_title = [&rows](const std::string& id, const std::string& title) {
    rows[id].title = title;
    return true;
  };
  s.open_in_new_tab = [&opened](const std::string&, const std::string& url) { opened.push_back(url); };
  s.auto_open_new_tab = [](const std::string&) { return true; };
}

}  // namespace zv::webviews
