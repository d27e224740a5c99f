// What a tab page can ask beyond showing itself: downloads, the program's context menu and
// save-as, printing of frames and popups, sign-in popups, clearing a site's data, mail
// notices, the navigation timeline and the network log. This header holds the seams other
// modules fill and the per-view cells the handlers keep; each service has its own header.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "platform/tab_view.h"

namespace zv::webviews {

struct TabViewEntry;

// Seams of later modules. An empty member refuses what it stands for, with a log line.
struct PageServiceSeams {
  // A site starts another download without a user gesture in the same tab: may it?
  // `answer` may run later (a prompt); answer(false) cancels the download.
  std::function<void(const std::string& tab_id, const std::string& url, std::function<void(bool)> answer)>
      may_auto_download;
  // The note the user typed into the page menu's dialog, for the running time entry.
  std::function<Result<void>(const std::string& workspace_id, const std::string& text)> timer_append_note;
  // The tab model's openings; empty: the tab module's own functions.
  std::function<void(const std::string& source_tab, const std::string& url, bool foreground)> open_tab;
  std::function<void(const std::string& source_tab, const std::string& url)> open_private_tab;
  std::function<void(const std::string& tab_id)> view_source;
  // The last running download of a workspace has ended (main thread).
  std::function<void(const std::string& workspace_id)> downloads_ended;
  // A tab committed a page of another site (`origin`; empty: no web page): what it left
  // pending for the old site's page goes (main thread).
  std::function<void(const std::string& tab_id, const std::string& origin)> tab_left_site;
};
PageServiceSeams& page_service_seams(commands::StateRegistry& states);

// Any thread: how many downloads of the workspace's tabs run now (begun and not yet ended).
int running_downloads(commands::AppHandle& app, const std::string& workspace_id);

struct NavDiagCells {
  std::int64_t started_ms = 0;
  bool first_response_pending = true;
  std::string navigation_url;
  bool watching_document = false;
  std::uint32_t response_budget = 0;
  std::vector<std::string> extensions_served;
};

// The user's answer, in one tab, to a site's downloads past the free ones: asked once per
// site; downloads that come while the question is open wait for the same answer.
struct AutoDownloadAsk {
  enum class State { Asking, Allowed, Refused } state = State::Asking;
  std::vector<std::function<void(bool allow)>> waiting;
};

// Downloads a page starts in a tab by itself: this many per window of time go at once,
// the rest need the user's answer for the page's site.
inline constexpr std::size_t kFreeAutoDownloads = 1;
inline constexpr std::int64_t kAutoDownloadWindowMs = 60'000;

// Per-view state of the page services (main thread).
struct PageServiceCells {
  // Downloads no press of the user's led to, in this tab: when the free ones started, and
  // the answers per site past them. Only a navigation the user started clears them: a
  // page that moves itself elsewhere (script, refresh, redirect, a blob: or data: page of
  // its own) keeps what it had used.
  std::vector<std::int64_t> free_auto_downloads;
  std::map<std::string, std::shared_ptr<AutoDownloadAsk>> auto_download_asks;
  // The press that already brought a download: one press, one download at once.
  std::uint64_t press_spent_on_download = 0;  // the entry's press number
  // Downloads refused on the page now shown (one log line for the page, the count when it goes).
  int downloads_refused = 0;
  std::string refused_site;
  // The navigation let through last was the user's (typed, bookmark, history, a press on
  // a link or form); the top-level load it started, until that load commits.
  bool user_navigation = false;
  bool user_load = false;
  // A load the program makes by itself (a retry, a stall reload, its crash or failure
  // page): no navigation of the user's.
  std::string program_load;
  std::string auto_download_site;  // the site of the page last committed
  // The selection the page script saw under the last right-click, and when (steady clock).
  std::string menu_selection;
  std::int64_t menu_selection_ms = INT64_MIN / 2;
  // The user opened the note dialog from the menu: one note saved in it counts.
  bool note_asked = false;
  std::int64_t last_inspect_key_ms = INT64_MIN / 2;  // of the last F12 / Ctrl+Shift+I
  NavDiagCells diag;
  std::string netlog_name;
};

// A load the program is about to make in the view by itself (main thread): the allowance
// of downloads stays as it is when it commits.
void note_program_load(commands::AppHandle& app, const std::string& view_label, const std::string& url);
// The site a download of a page counts against: its origin, the origin inside a blob:
// address; "" for a page of no web site (data:, about:blank).
std::string download_site(std::string_view page_url);

// Adds the page services' handlers to a tab view's events (run once per view, when it is
// built; chained after the handlers already there).
void attach_page_service_events(commands::AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                platform::TabViewEvents& events);

// Registers the page-message kinds of the page services ("ctx" in the isolated world).
void register_page_service_kinds(commands::AppHandle& app);

}  // namespace zv::webviews
