// Address-bar suggestions: places of one workspace matching the typed text, from its
// bookmarks, pinned sites, history and open tabs in that order, each address once under
// the first source that gave it, at most eight.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/db_state.h"

namespace zv::browsing {

// A longer typed text is answered with nothing, without reading the database.
inline constexpr std::size_t kMaxSuggestQueryBytes = 4 * 1024;

struct OmniboxSuggestion {
  std::string kind;  // "bookmark", "sticky", "history" or "tab"
  std::string title;
  std::string url;
  std::optional<std::string> tab_id;
  std::optional<std::string> window_id;
};
void to_json(Json& j, const OmniboxSuggestion& s);

// On a connection the caller holds; a failing source adds nothing and the next follows.
std::vector<OmniboxSuggestion> suggest_on(store::Db& db, std::string_view workspace_id, std::string_view query);
Result<std::vector<OmniboxSuggestion>> omnibox_suggest(store::DbState& state, std::string_view workspace_id,
                                                       std::string_view query);

}  // namespace zv::browsing
