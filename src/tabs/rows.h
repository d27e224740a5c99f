// The tab rows of the account database and the record the front end sees of a tab.
//
// Ordinary tabs live in `tabs`, which is stored and synced. Private tabs live in the
// connection's TEMP table `private_tabs` (same columns, memory only): they never touch a
// stored file or the change journal, vanish with the connection, and one transaction on
// the connection still covers both tables. Every listing, position count and look-up by id
// here reads both; other modules reach tab rows only through these functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"
#include "store/transaction.h"

namespace zv::tabs {

// The page a tab shows when nothing else was asked for (a build setting), also the column
// default of `tabs.url`.
inline constexpr std::string_view kDefaultTabUrl = "https://www.google.com/";

// The database layer's answer for a look-up by id that found nothing.
inline constexpr std::string_view kNoRowText = "Query returned no rows";

// Creates and migrates `tabs` (the schema step `create_tabs_table`) and the TEMP table of
// private tabs. Runs at every opening; private rows of an earlier run are deleted.
Result<void> create_tabs_table(store::Db& db);
// Fills the account schema's `create_tabs_table` place with the function above.
void register_tabs_schema_step();

struct TabRecord {
  std::string id;
  std::string workspace_id;
  std::string url;
  std::optional<std::string> title;
  std::int64_t position = 0;
  bool is_active = false;
  bool is_pinned = false;
  bool is_focused = false;
  bool is_muted = false;
  bool is_incognito = false;
  bool is_audible = false;
  bool is_asleep = false;
  bool operator==(const TabRecord&) const = default;
};

// {id, workspaceId, url, title, position, isActive, isPinned, isFocused, isMuted,
//  isIncognito, isAudible, isAsleep}; title null when absent.
Json serialize_tab(const TabRecord& tab);
Json serialize_tab_list(const std::vector<TabRecord>& tabs);
// {"tabs": [...]}, the payload of "tabs-changed-{window}".
Json serialize_tab_list_payload(const std::vector<TabRecord>& tabs);

// The window's rows in position order, audible/asleep left false. When several rows claim
// to be active the first stays active and the others are cleared in the table too (a
// failed clearing is ignored; the list is healed all the same). An unreadable row fails
// the whole listing.
Result<std::vector<TabRecord>> list_window_rows(store::Db& db, std::string_view window_id);

// A whole row, window included.
struct TabRow {
  TabRecord tab;
  std::optional<std::string> window_id;
};
Result<TabRow> read_tab_row(store::Db& db, std::string_view tab_id);

// One-column look-ups by id; a missing row fails with kNoRowText.
Result<std::string> tab_url(store::Db& db, std::string_view tab_id);
Result<std::string> tab_window_id(store::Db& db, std::string_view tab_id);
Result<std::pair<std::string, bool>> tab_window_and_active(store::Db& db, std::string_view tab_id);

// Writers for the address/title tracking and mute; they fail with kNoRowText when the id
// names no tab.
Result<void> set_tab_url(store::Db& db, std::string_view tab_id, std::string_view url);
Result<void> set_tab_title(store::Db& db, std::string_view tab_id, const std::optional<std::string>& title);
Result<void> set_tab_muted_flag(store::Db& db, std::string_view tab_id, bool muted);

// ---- building blocks of the tab operations -------------------------------------------

struct NewTab {
  std::string id;
  std::string workspace_id;
  std::string window_id;
  std::string url;
  std::optional<std::string> title;
  std::int64_t position = 0;
  bool active = false;
  bool incognito = false;  // goes to the private table
};
Result<void> insert_tab(store::Db& db, const NewTab& tab);
// Largest position of the window plus one, 0 for an empty window (both tables).
Result<std::int64_t> next_tab_position(store::Db& db, std::string_view window_id);
// The tab becomes the only active row of the window (an empty id clears them all).
Result<void> set_only_active(store::Db& db, std::string_view window_id, std::string_view tab_id);
// Deletes the tab in whichever table holds it; true when a row went.
Result<bool> delete_tab_row(store::Db& db, std::string_view tab_id);
// The statement's text for one table: "{T}" stands for it.
std::string for_table(std::string_view sql_with_table, std::string_view table);
inline constexpr std::string_view kStoredTable = "main.tabs";
inline constexpr std::string_view kPrivateTable = "temp.private_tabs";
// Runs the statement once for each table; the first failure is returned.
template <typename... A>
Result<void> execute_on_both(store::Db& db, std::string_view sql_with_table, const A&... args) {
  ZV_CHECK(db.execute(for_table(sql_with_table, kStoredTable), args...));
  return db.execute(for_table(sql_with_table, kPrivateTable), args...);
}

// Stored tabs of a workspace whose address or title matches a LIKE pattern (ESCAPE
// '\'), for the address-bar suggestions: only rows with a title and a window, at most
// `limit`. Private tabs live elsewhere and are never read here.
struct MatchingTab {
  std::string id;
  std::string url;
  std::string title;
  std::string window_id;
};
Result<std::vector<MatchingTab>> find_workspace_tabs(store::Db& db, std::string_view workspace_id,
                                                     std::string_view like_pattern, int limit);

}  // namespace zv::tabs
