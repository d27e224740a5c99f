#include "sync/replaced.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "notices/alerts.h"

namespace zv::sync {

namespace {

struct Naming {
  std::string_view collection;
  std::string_view member;  // the column that names a record; empty: the noun only
  std::string_view noun;
};

// Only names and titles are shown. Kinds whose only words are private (a secret, a filed
// e-mail's subject, a web page's title) are called by their noun.
constexpr std::array<Naming, 26> kNamings = {{
    {"workspaces", "name", "a workspace"},
    {"tabs", "", "a tab"},
    {"stickies", "name", "a pinned site"},
    {"bookmarks", "title", "a bookmark"},
    {"bookmark_folders", "title", "a bookmark folder"},
    {"categories", "name", "a time category"},
    {"billing_rates", "", "a billing rate"},
    {"billing_settings", "", "a workspace's billing settings"},
    {"expenses", "description", "an expense"},
    {"contacts", "name", "a contact"},
    {"workspace_profile", "", "a workspace's client profile"},
    {"deals", "title", "a deal"},
    {"contact_emails", "", "a filed e-mail"},
    {"account_prefs", "", "a setting"},
    {"invoices", "", "an invoice"},
    {"invoice_lines", "", "an invoice line"},
    {"calendar_entries", "title", "a calendar entry"},
    {"calendar_entry_log", "", "an entry's activity"},
    {"calendar_overrides", "", "an occurrence of a series"},
    {"calendar_projects", "name", "a project"},
    {"calendar_statuses", "name", "a board column"},
    {"tags", "name", "a tag"},
    {"member_roles", "", "a member's role"},
    {"roaming_secrets", "", "a saved secret"},
    {"calendar_invite_answers", "", "an invitation answer"},
    {"pending_workspaces", "name", "a workspace"},
}};

constexpr std::size_t kLabelChars = 60;    // code points of a name shown
constexpr std::size_t kLabelsNamed = 3;    // names in a grouped alert
constexpr std::size_t kLoggedChanges = 20; // records listed in the log line

const Naming* naming_of(std::string_view collection) {
  for (const auto& n : kNamings)
    if (n.collection == collection) return &n;
  return nullptr;
}

// One line of plain text: control characters and runs of blanks become one blank, and a
// long name ends in "…" (cut between characters, never inside one).
std::string one_line(std::string_view text) {
  std::string flat;
  bool blank = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == ' ') {
      blank = !flat.empty();
      continue;
    }
    if (blank) flat += ' ';
    blank = false;
    flat += ch;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if ((static_cast<unsigned char>(flat[i]) & 0xC0) == 0x80) continue;
    if (chars++ < kLabelChars) continue;
    std::string cut = flat.substr(0, i);
    if (cut.ends_with(' ')) cut.pop_back();
    return cut + "\u2026";
  }
  return flat;
}

// Up to three records by name; beyond that, or when several share one label (records of
// a kind that is never named), two distinct labels and how many others.
std::string joined_labels(const std::vector<ReplacedChange>& changes) {
  std::vector<std::string_view> distinct;
  for (const auto& c : changes)
    if (std::find(distinct.begin(), distinct.end(), c.label) == distinct.end()) distinct.push_back(c.label);
  const std::size_t n = changes.size();
  if (n <= kLabelsNamed && distinct.size() == n) {
    if (n == 2) return fmt::format("{} and {}", distinct[0], distinct[1]);
    return fmt::format("{}, {} and {}", distinct[0], distinct[1], distinct[2]);
  }
  const std::size_t named = std::min<std::size_t>(distinct.size(), kLabelsNamed - 1);
  const std::size_t rest = n - named;
  const std::string others = fmt::format("{} other record{}", rest, rest == 1 ? "" : "s");
  if (named == 1) return fmt::format("{} and {}", distinct[0], others);
  return fmt::format("{}, {} and {}", distinct[0], distinct[1], others);
}

}  // namespace

void ReplacedChanges::add(ReplacedChange change) {
  for (const auto& c : changes_)
    if (c.collection == change.collection && c.id == change.id) return;
  changes_.push_back(std::move(change));
}

void ReplacedChanges::drop_workspace(std::string_view workspace_id) {
  std::erase_if(changes_, [&](const ReplacedChange& c) {
    return (c.collection == "workspaces" && c.id == workspace_id) || c.workspace_id == workspace_id;
  });
}

std::vector<ReplacedChange> ReplacedChanges::take() {
  std::vector<ReplacedChange> out;
  out.swap(changes_);
  return out;
}

std::string replaced_label(std::string_view collection, const Json* record) {
  const Naming* naming = naming_of(collection);
  if (!naming) return "a record";
  if (!naming->member.empty() && record && record->is_object()) {
    auto it = record->find(std::string(naming->member));
    if (it != record->end() && it->is_string()) {
      std::string name = one_line(it->get_ref<const std::string&>());
      if (!name.empty()) return name;
    }
  }
  return std::string(naming->noun);
}

std::string replaced_alert_text(const std::vector<ReplacedChange>& changes) {
  if (changes.empty()) return {};
  if (changes.size() == 1)
    return fmt::format("Your change to {} made on this computer was replaced by a newer change from another computer.",
                       changes[0].label);
  return fmt::format("Your changes to {} made on this computer were replaced by newer changes from another computer.",
                     joined_labels(changes));
}

void announce_replaced(commands::AppHandle& app, ReplacedChanges& collected, bool alert) {
  const auto changes = collected.take();
  if (changes.empty()) return;
  std::string listed;
  for (std::size_t i = 0; i < changes.size() && i < kLoggedChanges; ++i)
    listed += fmt::format("{}{}:{} ({})", i ? ", " : "", changes[i].collection, changes[i].id, changes[i].how);
  if (changes.size() > kLoggedChanges) listed += fmt::format(" and {} more", changes.size() - kLoggedChanges);
  logf("sync: {} change{} made here replaced by newer ones from another computer - {}", changes.size(),
       changes.size() == 1 ? "" : "s", listed);
  if (!alert) return;
  // The held-alerts sheet names the workspace when every record is of the same one.
  std::optional<std::string> workspace = changes[0].workspace_id;
  for (const auto& c : changes)
    if (c.workspace_id != workspace) workspace.reset();
  std::optional<std::string> workspace_name;
  if (workspace) workspace_name = notices::workspace_name_by_id(app, *workspace);
  notices::alert_or_hold(app, std::move(workspace_name), kReplacedAlertTitle, replaced_alert_text(changes), "alert");
}

}  // namespace zv::sync
