// Unread webmail per tab: the one map of the run, fed by the page title of Gmail tabs and by
// the web notifications of webmail pages, each tab's figure being how far its count has
// grown above the baseline the user has seen (kept in the settings store per tab).
//
// For other modules: `acknowledge_mail_unread` when the user looks at a tab (its figure goes
// to zero), `mail_unread_tabs_json` / `mail_unread_workspaces_json` for listings, and
// `announce_mail_unread` + `raise_new_mail_alerts` after a change.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::webviews {

enum class WebmailKind { None, Gmail, Outlook };

// The webmail hosts, settings of the build; tests may replace them.
struct WebmailHosts {
  std::string gmail = "mail.google.com";
  std::vector<std::string> outlook = {"outlook.live.com", "outlook.office.com", "outlook.office365.com",
                                      "outlook.cloud.microsoft"};
};
WebmailHosts& webmail_hosts();

// Gmail: "https://" + the Gmail host + "/" (ASCII case ignored); Outlook: an https address
// whose host (port dropped) is one of the Outlook hosts.
WebmailKind webmail_kind(std::string_view url);

struct MailUnreadEntry {
  std::string workspace_id;
  std::uint32_t count = 0;
  std::uint32_t baseline = 0;
  WebmailKind kind = WebmailKind::Gmail;
  std::uint32_t unread() const { return count > baseline ? count - baseline : 0; }
};

std::optional<std::uint32_t> read_mail_baseline(store::Db& db, std::string_view tab_id);
void store_mail_baseline(store::Db& db, std::string_view tab_id, std::uint32_t baseline);

// The caller holds DbState. True when the tab's unread figure changed.
bool track_mail_unread_from_title(store::Db& db, const std::string& workspace_id, const std::string& tab_id,
                                  const std::string& url, const std::string& title);
// One web notification of a webmail page: one more new mail. False for other pages.
bool count_mail_notification(store::Db& db, const std::string& workspace_id, const std::string& tab_id,
                             const std::string& sender_url);
// The user has seen the tab: its baseline becomes its count. True when that changed it.
bool acknowledge_mail_unread(store::Db& db, const std::string& tab_id);

std::map<std::string, std::uint64_t> unread_by_workspace();
// {tab id: figure} / {workspace id: sum}, figures above zero only.
Json mail_unread_tabs_json();
Json mail_unread_workspaces_json();

// Sends "mail-unread-changed" and gives the workspaces (by name) whose unread mail has
// just become non-zero since they were last announced, with their sums.
std::vector<std::pair<std::string, std::uint64_t>> announce_mail_unread(commands::AppHandle& app, store::Db& db);
// One "New email" notice per entry ("{name} - {n} new email(s)").
void raise_new_mail_alerts(commands::AppHandle& app, const std::vector<std::pair<std::string, std::uint64_t>>& list);

// Tests: forget every entry and announcement.
void reset_mail_unread_for_tests();

}  // namespace zv::webviews
