/*
 * Counts new mail in webmail tabs and finds the workspaces to alert about. A process-wide registry
 * holds a count and a baseline for each tab: Gmail titles set the count, notifications add one,
 * and acknowledging moves the baseline up to the count. Baselines are also stored in app_settings,
 * so an entry made after a restart can start from the old one. Sums per workspace feed the JSON
 * answers and announce_mail_unread(), whose result is the list that raise_new_mail_alerts() takes.
 */
#include "webviews/webmail.h"

#include <charconv>
#include <mutex>
#include <set>

#include "notices/alerts.h"

namespace zv::webviews {

namespace {

struct Registry {
  // Guards `entries`. A reference from entry_for() may be used only while this is held.
  std::mutex mutex;
  std::map<std::string, MailUnreadEntry> entries;
};
Registry& registry() {
  static Registry r;
  return r;
}
// Remembers which workspaces have been announced, so that further mail there stays quiet. Its
// mutex is not held together with the registry's, which leaves no lock order to keep.
struct Announced {
  std::mutex mutex;
  std::set<std::string> workspaces;
};
Announced& announced() {
  static Announced a;
  return a;
}

// Changes only ASCII letters, whatever the locale; other bytes, UTF-8 included, pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string baseline_key(std::string_view tab_id) { return "mail.baseline." + std::string(tab_id); }

// The entry of a tab, made with its stored baseline (or `fallback`) when there is none; a
// new entry's count is `count`, or the baseline when none is given.
MailUnreadEntry& entry_for(store::Db& db, std::map<std::string, MailUnreadEntry>& entries,
                           const std::string& workspace_id, const std::string& tab_id, std::uint32_t fallback,
                           WebmailKind kind, std::optional<std::uint32_t> count = std::nullopt) {
  // The caller must hold the registry's mutex. For an entry that exists, `fallback`, `kind` and
  // `count` are ignored.
  auto it = entries.find(tab_id);
  if (it != entries.end()) return it->second;
  // With 3 stored and a title count of 5, the entry starts as count 5, baseline 3. With nothing
  // stored, the title's 5 is also the fallback, so mail that was already there is not new.
  const std::uint32_t baseline = read_mail_baseline(db, tab_id).value_or(fallback);
  store_mail_baseline(db, tab_id, baseline);
  return entries.emplace(tab_id, MailUnreadEntry{workspace_id, count.value_or(baseline), baseline, kind})
      .first->second;
}

}  // namespace

WebmailHosts& webmail_hosts() {
  static WebmailHosts hosts;
  return hosts;
}

WebmailKind webmail_kind(std::string_view url) {
  const std::string u = lower(url);
  if (u.empty() || !u.starts_with("https://")) return WebmailKind::None;
  const auto& hosts = webmail_hosts();
  // The closing slash keeps a longer host name that merely begins with this one from matching. It
  // also means a bare origin without a slash is not recognised.
  if (u.starts_with("https://" + lower(hosts.gmail) + "/")) return WebmailKind::Gmail;
  std::string host = u.substr(8, u.find('/', 8) == std::string::npos ? std::string::npos : u.find('/', 8) - 8);
  host = host.substr(0, host.find(':'));
  for (const auto& o : hosts.outlook)
    if (host == lower(o)) return WebmailKind::Outlook;
  return WebmailKind::None;
}

std::optional<std::uint32_t> read_mail_baseline(store::Db& db, std::string_view tab_id) {
  auto value = db.query_value<std::string>("SELECT value FROM app_settings WHERE key = ?1", baseline_key(tab_id));
  if (!value || !*value) return std::nullopt;
  std::string_view text = **value;
  // One leading plus is accepted and removed here because std::from_chars does not take it; a
  // second one fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A number too large for 32 bits, such as 4294967296, reads as no baseline instead of wrapping
  // round.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Inserts or overwrites the tab's row. A failed write is ignored: the entry in memory stays right,
// but a restart would read the older value.
void store_mail_baseline(store::Db& db, std::string_view tab_id, std::uint32_t baseline) {
  (void)db.execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      baseline_key(tab_id), std::to_string(baseline));
}

// Takes the count from the first pair of parentheses in a Gmail title: "Inbox (1,234) - Gmail"
// gives 1234. A title that does not yield an exact number leaves the registry untouched.
bool track_mail_unread_from_title(store::Db& db, const std::string& workspace_id, const std::string& tab_id,
                                  const std::string& url, const std::string& raw_title) {
  if (webmail_kind(url) != WebmailKind::Gmail) return false;
  const auto first = raw_title.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const std::string title = raw_title.substr(first, raw_title.find_last_not_of(" \t\r\n") - first + 1);
  if (lower(title).find("gmail") == std::string::npos) return false;
  const auto open = title.find('(');
  if (open == std::string::npos) return false;
  const auto close = title.find(')', open + 1);
  if (close == std::string::npos || close == open + 1) return false;
  const std::string inside = title.substr(open + 1, close - open - 1);
  // A capped figure such as "99+" is not an exact count.
  if (inside.find('+') != std::string::npos) return false;
  std::string digits;
  for (char c : inside) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != ',' && c != '.') {
      return false;
    }
  }
  if (digits.empty()) return false;
  std::uint32_t count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;

  auto& r = registry();
  std::lock_guard l(r.mutex);
  auto& e = entry_for(db, r.entries, workspace_id, tab_id, count, WebmailKind::Gmail, count);
  const auto before = e.unread();
  e.count = count;
  // The count fell below what had been seen, as when mail is read. With baseline 5 and count 3 the
  // baseline drops to 3, so a later rise to 4 is above it again.
  if (e.baseline > e.count) {
    e.baseline = e.count;
    store_mail_baseline(db, tab_id, e.baseline);
  }
  return e.unread() != before;
}

bool count_mail_notification(store::Db& db, const std::string& workspace_id, const std::string& tab_id,
                             const std::string& sender_url) {
  // webmail_kind() needs a slash after the Gmail host, so one is added to a sender given as a bare
  // origin.
  const auto kind = webmail_kind(sender_url.ends_with("/") ? sender_url : sender_url + "/");
  if (kind == WebmailKind::None) return false;
  auto& r = registry();
  std::lock_guard l(r.mutex);
  // No count is passed, so a new entry starts at its baseline; with nothing stored that is 0, and
  // this notification makes the count 1.
  auto& e = entry_for(db, r.entries, workspace_id, tab_id, 0, kind);
  // Stops at the largest value, since wrapping to 0 would put the count below the baseline.
  if (e.count < UINT32_MAX) ++e.count;
  return true;
}

bool acknowledge_mail_unread(store::Db& db, const std::string& tab_id) {
  auto& r = registry();
  std::lock_guard l(r.mutex);
  auto it = r.entries.find(tab_id);
  // With nothing to acknowledge, the database is not written and the caller learns that nothing
  // changed.
  if (it == r.entries.end() || it->second.count == it->second.baseline) return false;
  it->second.baseline = it->second.count;
  store_mail_baseline(db, tab_id, it->second.baseline);
  return true;
}

std::map<std::string, std::uint64_t> unread_by_workspace() {
  auto& r = registry();
  std::lock_guard l(r.mutex);
  // The sums are 64-bit so that several 32-bit counts can be added without overflow. Workspaces
  // with nothing unread are left out, which announce_mail_unread() relies on.
  std::map<std::string, std::uint64_t> sums;
  for (const auto& [tab, e] : r.entries)
    if (e.unread() > 0) sums[e.workspace_id] += e.unread();
  return sums;
}

Json mail_unread_tabs_json() {
  auto& r = registry();
  std::lock_guard l(r.mutex);
  Json out = Json::object();
  for (const auto& [tab, e] : r.entries)
    if (e.unread() > 0) out[tab] = e.unread();
  return out;
}

Json mail_unread_workspaces_json() {
  Json out = Json::object();
  // The registry is locked inside unread_by_workspace(); locking it here as well would take a
  // std::mutex twice on one thread.
  for (const auto& [ws, n] : unread_by_workspace()) out[ws] = n;
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> announce_mail_unread(commands::AppHandle& app, store::Db& db) {
  app.emit("mail-unread-changed", nullptr);
  const auto sums = unread_by_workspace();
  std::vector<std::pair<std::string, std::uint64_t>> out;
  {
    auto& a = announced();
    std::lock_guard l(a.mutex);
    // A workspace with no unread mail left is forgotten, so its next mail is announced again.
    // Unread sums of 2, 3, 0, 1 over four calls give an announcement on the first and the last.
    std::erase_if(a.workspaces, [&](const std::string& ws) { return !sums.contains(ws); });
    for (const auto& [ws, n] : sums)
      if (a.workspaces.insert(ws).second) out.emplace_back(ws, n);
  }
  // The names are looked up after the mutex is released, so no query runs under it. Each id in the
  // result is replaced by the workspace's name, or by a general phrase when none can be read.
  for (auto& [ws, n] : out) {
    auto name = db.query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", ws);
    ws = name && *name ? **name : std::string("A workspace");
  }
  return out;
}

void raise_new_mail_alerts(commands::AppHandle& app, const std::vector<std::pair<std::string, std::uint64_t>>& list) {
  for (const auto& [name, n] : list)
    notices::notify_with_mode(app, name, "New email", fmt::format("{} - {} new email{}", name, n, n == 1 ? "" : "s"));
}

// Clears both process-wide stores, which would otherwise carry counts and announcements from one
// test into the next.
void reset_mail_unread_for_tests() {
  {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    r.entries.clear();
  }
  auto& a = announced();
  std::lock_guard l(a.mutex);
  a.workspaces.clear();
}

}  // namespace zv::webviews
