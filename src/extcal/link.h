// A workspace's link to one Google or Outlook calendar lives as plain rows of app_settings,
// "extcal.{workspace id}.{name}", one row per fact: the database's triggers read two of them
// ("provider", "calendar_id"), so the key form is part of the database's contract. This
// header holds the key scheme, the link's status and its log lines, the listings, the
// records sent to the screens, the clean-up helpers that run under the external-calendar
// applying flag, and the sealed pair through which the link's tokens are kept.
//
// Every function that takes a Db expects the caller to hold the DbState lock.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "core/json.h"
#include "commands/dispatcher.h"
#include "platform/protect.h"
#include "store/crypto.h"
#include "store/db.h"

namespace zv::extcal {

// ---- keys and settings ----------------------------------------------------------------------

// "extcal." + workspace id + "." + name, joined as given.
std::string extcal_key(std::string_view workspace_id, std::string_view name);
// "extcalhist." + calendar id: the name of the workspace that last bound the calendar.
std::string extcal_hist_key(std::string_view calendar_id);
std::optional<std::string> extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name);
void put_extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name, std::string_view value);
void delete_extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name);
// Every row of the link ("extcal.{ws}.%", the id's LIKE characters escaped).
void delete_link_settings(store::Db& db, std::string_view workspace_id);

// The rows of a query without parameters, first two columns as text; a query that cannot
// be prepared, that takes parameters or that fails gives an empty list.
std::vector<std::pair<std::string, std::string>> list_setting_pairs(store::Db& db, std::string_view query);

// The workspace id of a key "extcal.{id}.{suffix}" cut by the fixed prefix and suffix; none
// for another form.
std::optional<std::string> workspace_of_key(std::string_view key, std::string_view suffix);

// "always" or "never" when stored exactly so, else "ask".
std::string writeback_pref(store::Db& db, std::string_view workspace_id);

// ---- status ----------------------------------------------------------------------------------

// Writes the status and logs "extcal: status {ws} {old|none} -> {new} ({reason})".
std::optional<std::string> set_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view status,
                                             std::string_view reason);
// Deletes the status and logs "... -> none ({reason})".
std::optional<std::string> clear_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view reason);
// Only the line of clear_extcal_status, and only when there is a status.
void log_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view reason);

// (name, archived) of the workspace; none for a missing row or a failed read.
std::optional<std::pair<std::string, bool>> workspace_name_archived(store::Db& db, std::string_view workspace_id);
// A calendar-link command's workspace: one on this computer (archived ones too) whose
// calendar the account may change; else the refusal, and the command writes nothing.
Result<void> check_link_workspace(store::Db& db, const std::string& workspace_id);
// The longest text a calendar's name or id may be, in bytes.
inline constexpr std::size_t kCalendarTextMax = 1024;
// A provider's calendar name within that, cut between two characters.
std::string cut_calendar_name(std::string_view name);

// The workspaces whose link is "connected" and whose row exists (archived ones too).
std::vector<std::string> list_extcal_connections(store::Db& db);
// The first listed workspace other than `workspace_id` whose "calendar_id" is `calendar_id`.
std::optional<std::string> workspace_bound_to_calendar(store::Db& db, std::vector<std::string> listed,
                                                       std::string_view workspace_id, std::string_view calendar_id);

// ---- records ---------------------------------------------------------------------------------

// The records go to the screens with their keys in the order given here.
using OrderedJson = nlohmann::ordered_json;

struct ExtcalStatus {
  std::optional<std::string> provider, status, account_email, calendar_id, calendar_name;
  bool blocks_time = true;
  bool roaming_pending = false;
  bool first_pull_in_flight = false;
  std::string writeback = "ask";
  bool export_local = true;
  std::optional<std::string> read_only_refused;
  std::int64_t imported_count = 0;  // what a disconnect would take away
};
OrderedJson serialize_extcal_status(const ExtcalStatus& s);

struct ExtcalConnection {
  std::string workspace_id, workspace_name;
  std::optional<std::string> provider;
  std::string status;
  std::optional<std::string> account_email, calendar_name;
  std::optional<std::int64_t> synced_at;
  // The last pull failed, when and why (kept until a pull succeeds).
  std::optional<std::int64_t> failed_at;
  std::optional<std::string> failed_why;
};
OrderedJson serialize_extcal_connection(const ExtcalConnection& c);

struct ProviderCalendar {
  std::string id, name;
  bool primary = false;
  bool read_only = false;
};
OrderedJson serialize_provider_calendar(const ProviderCalendar& c);

// ---- the applying flag and the clean-up helpers ---------------------------------------------

// Raises extcal_ctl.applying for its life and puts back the value it found on every way
// out, inside the caller's hold of the lock: the triggers that feed the push stay silent
// for the work in between and only for it.
class ExtcalApplying {
 public:
  explicit ExtcalApplying(store::Db& db);
  ~ExtcalApplying();
  ExtcalApplying(const ExtcalApplying&) = delete;
  ExtcalApplying& operator=(const ExtcalApplying&) = delete;

 private:
  store::Db& db_;
  std::int64_t found_ = 0;
};

// Imported entries of the link (created by the account, or by nobody) and their overrides;
// the number of entries deleted.
std::int64_t delete_imported_entries(store::Db& db, std::string_view workspace_id,
                                     const std::optional<std::string>& account_id);
// How many entries delete_imported_entries would delete.
std::int64_t count_imported_entries(store::Db& db, std::string_view workspace_id,
                                    const std::optional<std::string>& account_id);
// The imported entries, the workspace's tombstones and write-back rows, silently.
void forget_calendar_link_data(store::Db& db, std::string_view workspace_id,
                               const std::optional<std::string>& account_id);
// Write-backs and provider tombstones of the workspace; the rows removed.
std::int64_t purge_extcal_queues(store::Db& db, std::string_view workspace_id);
// Settles the dirty marks the push never clears; none on error. The caller raises the flag.
std::optional<std::int64_t> mark_entry_synced(store::Db& db, std::string_view workspace_id);
// Settles what this device would export, and drops local tombstones; the count.
std::int64_t settle_local_exports(store::Db& db, std::string_view workspace_id,
                                  const std::optional<std::string>& account_id, bool owner);
// Drops queued deletes and write-backs that name another calendar than the bound one.
void drop_stale_extcal_queues(store::Db& db, std::string_view workspace_id);
// Whether the entry carries something added here (fields, tags, log, overrides).
bool entry_has_local_work(store::Db& db, std::string_view entry_id);

// Upserts one setting under the lock it takes itself; every failure is passed over.
void put_app_setting(commands::AppHandle& app, const std::string& key, const std::string& value);

// ---- tokens, sealed --------------------------------------------------------------------------

// A link's secret setting ("access_token", "refresh_token"), opened with the user-bound
// protector; a value that does not open (another user's, damaged, never sealed) is absent.
std::optional<store::SecretBytes> link_secret(store::Db& db, platform::Protector* protector,
                                              std::string_view workspace_id, std::string_view name);
// Seals and stores it; false when the protector refused (nothing is written then).
bool put_link_secret(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                     std::string_view name, std::string_view value);

// ---- roaming ---------------------------------------------------------------------------------

// The roaming copy of a link (the vault's business), reached through these; empty hooks
// mean the vault is locked: a change is marked "roam_dirty" and sealed at the next unlock.
struct RoamingHooks {
  std::function<void(commands::AppHandle&, const std::string& workspace_id)> roam_mark_dirty;
  std::function<bool(commands::AppHandle&)> vault_session_key;
  std::function<void(commands::AppHandle&, const std::string& workspace_id)> forget_roaming_for_workspace;
};

// Whether roaming_secrets holds the sealed copy of the workspace's link.
bool has_roamed_link(store::Db& db, std::string_view workspace_id);

}  // namespace zv::extcal
