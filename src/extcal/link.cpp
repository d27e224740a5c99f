/*
 * Stores a workspace's calendar link as app_settings rows and clears the entries and queue rows
 * that hang on it. extcal_key builds the key of a single setting, and workspace_of_key goes the
 * other way when a listing has to find the workspace from a key. The clean-up functions share
 * state through the database: ExtcalApplying raises extcal_ctl.applying, their statements run, and
 * its destructor puts the flag back. Tokens use the same setting rows, but pass through the
 * protector and base64 first.
 */
#include "extcal/link.h"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include "calendar/commands.h"
#include "core/encode.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/user_protect.h"
#include "store/workspaces.h"

namespace zv::extcal {

namespace {
constexpr std::string_view kPrefix = "extcal.";
}

std::string extcal_key(std::string_view workspace_id, std::string_view name) {
  std::string key(kPrefix);
  key.append(workspace_id).append(".").append(name);
  return key;
}

// The seventh character is "h", not the dot, so the pattern in delete_link_settings does not match
// this row and the history stays.
std::string extcal_hist_key(std::string_view calendar_id) { return "extcalhist." + std::string(calendar_id); }

std::optional<std::string> extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name) {
  return store::get_app_setting(db, extcal_key(workspace_id, name));
}

void put_extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name, std::string_view value) {
  (void)store::set_app_setting(db, extcal_key(workspace_id, name), value);
}

void delete_extcal_setting(store::Db& db, std::string_view workspace_id, std::string_view name) {
  (void)db.execute("DELETE FROM app_settings WHERE key = ?1", extcal_key(workspace_id, name));
}

// In LIKE a bare "_" stands for any one character, so an unescaped "a_b" would also take the rows
// of "axb". The dot in ".%" keeps the rows of "w10" apart from those of "w1".
void delete_link_settings(store::Db& db, std::string_view workspace_id) {
  (void)db.execute(R"sql(DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\')sql",
                   std::string(kPrefix) + store::escape_like(workspace_id) + ".%");
}

std::vector<std::pair<std::string, std::string>> list_setting_pairs(store::Db& db, std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto stmt = db.prepare(query);
  // An unbound parameter reads as NULL and could pass for an honest empty result, so such a query
  // is refused up front.
  if (!stmt || sqlite3_bind_parameter_count(stmt->raw()) != 0 || stmt->column_count() < 2) return out;
  while (true) {
    auto more = stmt->step();
    // A step that fails halfway gives up the rows gathered so far, so a cut-off list is not
    // mistaken for a full one.
    if (!more) return {};
    if (!*more) break;
    auto pair = store::columns<std::string, std::string>(*stmt);
    if (!pair) continue;
    out.emplace_back(std::move(std::get<0>(*pair)), std::move(std::get<1>(*pair)));
  }
  return out;
}

std::optional<std::string> workspace_of_key(std::string_view key, std::string_view suffix) {
  // The length test keeps the subtraction below from wrapping around. With suffix "status" a key
  // needs 7 + 6 + 1 = 14 bytes; "extcal.status" has 13 and is refused.
  if (key.size() < kPrefix.size() + suffix.size() + 1 || !key.starts_with(kPrefix) || !key.ends_with(suffix)) {
    return std::nullopt;
  }
  // For "extcal.w1.status" this takes 16 - 7 - 6 = 3 bytes, "w1.", and the last dot is then cut
  // off. "extcal..status" leaves just the dot and yields an empty id, not none.
  const auto id = key.substr(kPrefix.size(), key.size() - kPrefix.size() - suffix.size());
  if (id.empty() || id.back() != '.') return std::nullopt;
  return std::string(id.substr(0, id.size() - 1));
}

std::string writeback_pref(store::Db& db, std::string_view workspace_id) {
  const auto v = extcal_setting(db, workspace_id, "writeback");
  if (v == "always" || v == "never") return *v;
  return "ask";
}

// ---- status ----------------------------------------------------------------------------------

std::optional<std::string> set_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view status,
                                             std::string_view reason) {
  // Read before the write, which replaces the value the log line and the caller need.
  auto old = extcal_setting(db, workspace_id, "status");
  put_extcal_setting(db, workspace_id, "status", status);
  logf("extcal: status {} {} -> {} ({})", workspace_id, old.value_or("none"), status, reason);
  return old;
}

std::optional<std::string> clear_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view reason) {
  auto old = extcal_setting(db, workspace_id, "status");
  delete_extcal_setting(db, workspace_id, "status");
  logf("extcal: status {} {} -> none ({})", workspace_id, old.value_or("none"), reason);
  return old;
}

void log_extcal_status(store::Db& db, std::string_view workspace_id, std::string_view reason) {
  // Reads the status itself, so it has to run while the row is still there, before a call such as
  // delete_link_settings.
  if (auto old = extcal_setting(db, workspace_id, "status")) {
    logf("extcal: status {} {} -> none ({})", workspace_id, *old, reason);
  }
}

std::optional<std::pair<std::string, bool>> workspace_name_archived(store::Db& db, std::string_view workspace_id) {
  auto stmt = db.prepare_cached("SELECT name, archived_at IS NOT NULL FROM workspaces WHERE id = ?1");
  if (!stmt || !stmt->bind(1, workspace_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return std::make_pair(stmt->text(0), stmt->int64(1) == 1);
}

Result<void> check_link_workspace(store::Db& db, const std::string& workspace_id) {
  // The outer result fails when the query fails; the inner one is empty when no row has this id,
  // which gets its own message.
  auto found = db.query_value<std::int64_t>("SELECT 1 FROM workspaces WHERE id = ?1", workspace_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return fail("That Workspace is not on this computer - its calendar cannot be linked or changed here.");
  return calendar::check_calendar_write(db, workspace_id);
}

std::string cut_calendar_name(std::string_view name) {
  if (name.size() <= kCalendarTextMax) return std::string(name);
  // The text is longer than the limit here, so name[at] exists. The loop steps back over UTF-8
  // continuation bytes (10xxxxxx): a three-byte character at 1023 to 1025 has one at 1024, so the
  // cut moves to 1023 and the character is left out whole.
  std::size_t at = kCalendarTextMax;
  while (at > 0 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
  return std::string(name.substr(0, at));
}

std::vector<std::string> list_extcal_connections(store::Db& db) {
  std::vector<std::string> out;
  for (auto& [key, value] : list_setting_pairs(db, "SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.status'")) {
    if (value != "connected") continue;
    auto ws = workspace_of_key(key, "status");
    if (!ws || !workspace_name_archived(db, *ws)) continue;
    out.push_back(std::move(*ws));
  }
  return out;
}

// The list is taken by value so the match can be moved out of it. A workspace without a
// calendar_id compares unequal and is passed over.
std::optional<std::string> workspace_bound_to_calendar(store::Db& db, std::vector<std::string> listed,
                                                       std::string_view workspace_id, std::string_view calendar_id) {
  for (auto& ws : listed) {
    if (ws == workspace_id) continue;
    if (extcal_setting(db, ws, "calendar_id") == calendar_id) return std::move(ws);
  }
  return std::nullopt;
}

// ---- records ---------------------------------------------------------------------------------

namespace {
OrderedJson opt(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
}  // namespace

OrderedJson serialize_extcal_status(const ExtcalStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["provider"] = opt(s.provider);
  j["status"] = opt(s.status);
  j["accountEmail"] = opt(s.account_email);
  j["calendarId"] = opt(s.calendar_id);
  j["calendarName"] = opt(s.calendar_name);
  j["blocksTime"] = s.blocks_time;
  j["roamingPending"] = s.roaming_pending;
  j["firstPullInFlight"] = s.first_pull_in_flight;
  j["writeback"] = s.writeback;
  j["exportLocal"] = s.export_local;
  j["readOnlyRefused"] = opt(s.read_only_refused);
  j["importedCount"] = s.imported_count;
  return j;
}

OrderedJson serialize_extcal_connection(const ExtcalConnection& c) {
  OrderedJson j = OrderedJson::object();
  j["workspaceId"] = c.workspace_id;
  j["workspaceName"] = c.workspace_name;
  j["provider"] = opt(c.provider);
  j["status"] = c.status;
  j["accountEmail"] = opt(c.account_email);
  j["calendarName"] = opt(c.calendar_name);
  j["syncedAt"] = c.synced_at ? OrderedJson(*c.synced_at) : OrderedJson(nullptr);
  j["failedAt"] = c.failed_at ? OrderedJson(*c.failed_at) : OrderedJson(nullptr);
  j["failedWhy"] = opt(c.failed_why);
  return j;
}

OrderedJson serialize_provider_calendar(const ProviderCalendar& c) {
  OrderedJson j = OrderedJson::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["primary"] = c.primary;
  j["readOnly"] = c.read_only;
  return j;
}

// ---- the applying flag and the clean-up helpers ---------------------------------------------

ExtcalApplying::ExtcalApplying(store::Db& db) : db_(db) {
  // Reading before the raise is what makes nesting work: an inner guard finds 1 and leaves 1 for
  // the outer one. A failed read or a missing row leaves found_ at 0.
  if (auto v = db_.query_value<std::int64_t>("SELECT applying FROM extcal_ctl WHERE id = 1"); v && *v) found_ = **v;
  (void)db_.execute("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
}

ExtcalApplying::~ExtcalApplying() { (void)db_.execute("UPDATE extcal_ctl SET applying = ?1 WHERE id = 1", found_); }

namespace {

// The entries a disconnect takes away: imported for this account (or nobody recorded).
constexpr const char* kImportedEntries =
    "FROM calendar_entries\n"
    "WHERE workspace_id = ?1 AND external_provider IS NOT NULL\n"
    "AND (created_by IS NULL OR created_by = ?2)\n"
    "AND external_origin IS NOT 'local'";

}  // namespace

// Overrides go before entries, because the subquery finds the masters in calendar_entries and
// would find none once they are deleted. Without an account, created_by = NULL is never true, so
// just the entries without an author match. An entry with no recorded external_origin counts as
// imported. The applying flag is the caller's to raise, as forget_calendar_link_data does.
std::int64_t delete_imported_entries(store::Db& db, std::string_view workspace_id,
                                     const std::optional<std::string>& account_id) {
  (void)db.execute(std::string("DELETE FROM calendar_overrides WHERE master_id IN (\nSELECT id ") + kImportedEntries +
                       "\n)",
                   workspace_id, account_id);
  if (!db.execute(std::string("DELETE ") + kImportedEntries, workspace_id, account_id)) return 0;
  return db.changes();
}

// Shares its condition text with the delete, so both follow one rule; a failed query counts as 0.
std::int64_t count_imported_entries(store::Db& db, std::string_view workspace_id,
                                    const std::optional<std::string>& account_id) {
  auto n = db.query_value<std::int64_t>(std::string("SELECT COUNT(*) ") + kImportedEntries, workspace_id, account_id);
  return n && *n ? **n : 0;
}

void forget_calendar_link_data(store::Db& db, std::string_view workspace_id,
                               const std::optional<std::string>& account_id) {
  ExtcalApplying applying(db);
  delete_imported_entries(db, workspace_id, account_id);
  (void)db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", workspace_id);
  (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id);
}

std::int64_t purge_extcal_queues(store::Db& db, std::string_view workspace_id) {
  ExtcalApplying applying(db);
  std::int64_t n = 0;
  // changes() is added only after a success, since after a failure it could still hold the count
  // of an earlier statement.
  if (db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id)) n += db.changes();
  if (db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND origin IS 'provider'", workspace_id)) {
    n += db.changes();
  }
  return n;
}

// Picks dirty entries that have an external_id and either came from the provider (a NULL origin is
// read so) or have guests. Entries without an external_id and local exports without guests stay
// dirty. A failed update gives none, not 0.
std::optional<std::int64_t> mark_entry_synced(store::Db& db, std::string_view workspace_id) {
  if (!db.execute("UPDATE calendar_entries SET sync_state = 'synced'\n"
                  "WHERE workspace_id = ?1 AND sync_state = 'dirty' AND (external_id IS NOT NULL\n"
                  "AND (COALESCE(external_origin, 'provider') = 'provider'\n"
                  "OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]')))",
                  workspace_id)) {
    return std::nullopt;
  }
  return db.changes();
}

std::int64_t settle_local_exports(store::Db& db, std::string_view workspace_id,
                                  const std::optional<std::string>& account_id, bool owner) {
  // Both values are compared with IS below, so an unset one matches entries where that column is
  // NULL instead of matching nothing.
  const auto provider = extcal_setting(db, workspace_id, "provider");
  const auto calendar = extcal_setting(db, workspace_id, "calendar_id");
  ExtcalApplying applying(db);
  std::int64_t n = 0;
  // Two groups settle: entries without an external_id written by this account (or by nobody, when
  // owner is set), and local exports in the bound calendar without guests. An export that has
  // guests or sits in another calendar keeps its mark.
  if (db.execute("UPDATE calendar_entries SET sync_state = 'synced'\n"
                 "                      WHERE workspace_id = ?1 AND sync_state = 'dirty' AND "
                 "((external_id IS NULL\n"
                 "            AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1)))\n"
                 "         OR (external_origin IS 'local' AND external_provider IS ?4\n"
                 "            AND external_calendar_id IS ?5\n"
                 "            AND (attendee_emails IS NULL OR attendee_emails = '[]')))",
                 workspace_id, account_id, owner ? 1 : 0, provider, calendar)) {
    n += db.changes();
  }
  if (db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND origin IS 'local'", workspace_id)) {
    n += db.changes();
  }
  return n;
}

void drop_stale_extcal_queues(store::Db& db, std::string_view workspace_id) {
  // With no calendar bound this is NULL, and IS NOT NULL then drops each queued row that names a
  // calendar. Tombstones without an origin go in either case.
  const auto bound = extcal_setting(db, workspace_id, "calendar_id");
  ExtcalApplying applying(db);
  (void)mark_entry_synced(db, workspace_id);
  (void)db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND (origin IS NULL OR calendar_id IS NOT ?2)",
                   workspace_id, bound);
  (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND calendar_id IS NOT ?2", workspace_id, bound);
}

// Looks at the entry's columns first and at linked tables second, and stops at the first sign of
// work. Without a row the linked tables alone decide.
bool entry_has_local_work(store::Db& db, std::string_view entry_id) {
  static constexpr const char* kRow =
      "SELECT priority, is_milestone, defer_count, (attendees IS NOT NULL AND attendees <> '[]'"
      "AND attendees IS NOT json_array(created_by)), project_id, category_id, status_id, colour, deal_id, "
      "assignee_user_id, estimate_minutes, planned_date, first_planned_date, due_unix, completed_at, attachments, "
      "buffer_before_minutes, buffer_after_minutes, remind_offset_minutes, started_at_unix, today_bite_minutes, "
      "done_minutes\nFROM calendar_entries WHERE id = ?1";
  if (auto stmt = db.prepare_cached(kRow); stmt && stmt->bind(1, entry_id)) {
    if (auto row = stmt->step(); row && *row) {
      // These columns have a usual value, here priority 1, and only a different one counts.
      if (!stmt->is_null(0) && stmt->int64(0) != 1) return true;
      if (!stmt->is_null(1) && stmt->int64(1) != 0) return true;
      if (!stmt->is_null(2) && stmt->int64(2) != 0) return true;
      // The query has reduced attendees to 0 or 1: ["A"] on an entry created by A is 0, ["B"] is
      // 1.
      if (!stmt->is_null(3) && stmt->int64(3) != 0) return true;
      // Columns 4 (project_id) to 21 (done_minutes) count as soon as they are not NULL. The
      // numbers follow the SELECT list, so the two must change together.
      for (int c = 4; c < 22; ++c) {
        if (!stmt->is_null(c)) return true;
      }
    }
  }
  static constexpr std::pair<const char*, const char*> kLinked[] = {
      {"entry_tags", "entry_id"}, {"calendar_entry_log", "entry_id"}, {"calendar_overrides", "master_id"}};
  for (const auto& [table, column] : kLinked) {
    auto found = db.query_value<std::int64_t>(fmt::format("SELECT 1 FROM {} WHERE {} = ?1 LIMIT 1", table, column),
                                              entry_id);
    if (found && *found) return true;
  }
  return false;
}

void put_app_setting(commands::AppHandle& app, const std::string& key, const std::string& value) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  auto l = state->lock("extcal: put setting");
  if (!l) return;
  (void)store::set_app_setting(**l, key, value);
}

// ---- tokens, sealed --------------------------------------------------------------------------

std::optional<store::SecretBytes> link_secret(store::Db& db, platform::Protector* protector,
                                              std::string_view workspace_id, std::string_view name) {
  if (!protector) return std::nullopt;
  const auto stored = extcal_setting(db, workspace_id, name);
  if (!stored) return std::nullopt;
  auto blob = decode_base64(*stored, 64 * 1024, "sealed value too large");
  if (!blob) return std::nullopt;
  auto plain = store::dpapi_unprotect(*protector, *blob);
  if (!plain || plain->empty()) return std::nullopt;
  return plain;
}

bool put_link_secret(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                     std::string_view name, std::string_view value) {
  if (!protector) return false;
  // Sealing comes before the write, so when it fails a secret stored earlier stays as it was.
  // Base64 turns the sealed bytes into text.
  auto blob = store::dpapi_protect(*protector, value);
  if (!blob) return false;
  put_extcal_setting(db, workspace_id, name, encode_base64(*blob));
  return true;
}

bool has_roamed_link(store::Db& db, std::string_view workspace_id) {
  // The id is joined with a colon, "extcal:w1", unlike the dotted keys of app_settings.
  auto found = db.query_value<std::int64_t>("SELECT 1 FROM roaming_secrets WHERE id = ?1 AND kind = ?2",
                                            "extcal:" + std::string(workspace_id), "extcal");
  return found && *found;
}

}  // namespace zv::extcal
