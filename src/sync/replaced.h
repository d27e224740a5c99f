// Changes made on this computer that lost to a newer change of the same record from
// another computer: the server answered "stale" to their push, or a pull brought a newer
// copy while they were still waiting in the outbox. The later edit still wins; the user is
// told, once per push, pull or round, in one alert (grouped when several) and one log line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/json.h"

namespace zv::sync {

struct ReplacedChange {
  std::string collection;
  std::string id;
  // What the alert calls the record: its name or title, or a noun ("a contact") when it
  // has none, is a deletion, or its kind is never named (secrets, e-mails).
  std::string label;
  std::optional<std::string> workspace_id;
  // How it was found, for the log: "stale on push" or "newer copy pulled".
  std::string how;
};

// Collected over one push, one pull or one round; a record is kept once.
class ReplacedChanges {
 public:
  void add(ReplacedChange change);
  bool empty() const { return changes_.empty(); }
  const std::vector<ReplacedChange>& changes() const { return changes_; }
  std::vector<ReplacedChange> take();
  // Forgets the workspace's record and every change inside it: a workspace that left this
  // computer is told of once, as gone.
  void drop_workspace(std::string_view workspace_id);

 private:
  std::vector<ReplacedChange> changes_;
};

inline constexpr const char* kReplacedAlertTitle = "Sync";

// The record's label from its columns (a pushed payload or the local row); none gives
// the kind's noun.
std::string replaced_label(std::string_view collection, const Json* record);

// The alert's text: one record by its label; several by up to three labels and how many
// more.
std::string replaced_alert_text(const std::vector<ReplacedChange>& changes);

// Logs the collected changes in one line and raises one alert (held during focus
// silence), then empties the collector. `alert` false logs only (a round whose account
// is gone). Call without holding the database lock.
void announce_replaced(commands::AppHandle& app, ReplacedChanges& changes, bool alert = true);

}  // namespace zv::sync
