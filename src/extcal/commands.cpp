// The calendar-link commands: the link's status, the connections overview, the calendar
// list and choice, the three preferences and the disconnect.
#include "extcal/commands.h"

#include <algorithm>
#include <map>

#include "calendar/commands.h"
#include "commands/command.h"
#include "commands/quit_hooks.h"
#include "core/encode.h"
#include "core/log.h"
#include "extcal/description.h"
#include "extcal/series.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "extcal/signin.h"
#include "extcal/tokens.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/pull.h"
#include "sync/session.h"
#include "tabs/tab_ops.h"
#include "workspaces/window_registry.h"

namespace zv::extcal {

using commands::AppHandle;
using store::DbState;

namespace {

// Nullopt covers two cases: no SyncSession among the app's states, and a session without an
// account. Callers then skip the account-bound work or pass the nullopt on.
std::optional<std::string> signed_in_account(AppHandle& app) {
  auto* session = app.states().try_get<sync::SyncSession>();
  return session ? sync::current_account_id(*session) : std::nullopt;
}

// Only the exact text "0" means off. A preference that was never written therefore reads as on, as
// does any other value.
bool is_off(const std::optional<std::string>& v) { return v == "0"; }

// Changes the bytes A to Z and leaves all others alone, so UTF-8 sequences stay intact. Accented
// capitals are not folded.
std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// The settings, the roamed-link flag and the import count are read under one lock, so the answer
// describes a single state of the database. The questions about the vault and the first sync round
// are asked once that lock is released.
Result<commands::RawJson> extcal_status(AppHandle& app, const std::string& ws) {
  ExtcalStatus s;
  bool roamed = false;
  {
    auto l = app.states().get<DbState>().lock("extcal: status");
    if (!l) return std::unexpected(l.error());
    store::Db& db = **l;
    s.provider = extcal_setting(db, ws, "provider");
    s.status = extcal_setting(db, ws, "status");
    s.account_email = extcal_setting(db, ws, "account_email");
    s.calendar_id = extcal_setting(db, ws, "calendar_id");
    s.calendar_name = extcal_setting(db, ws, "calendar_name");
    s.blocks_time = !is_off(extcal_setting(db, ws, "blocks_time"));
    roamed = has_roamed_link(db, ws);
    s.writeback = writeback_pref(db, ws);
    s.export_local = !is_off(extcal_setting(db, ws, "export_local"));
    s.read_only_refused = extcal_setting(db, ws, "readonly");
    // Counting needs a query over the entries, so it runs only for a workspace that has a
    // provider. Otherwise the count keeps its default.
    if (s.provider) s.imported_count = count_imported_entries(db, ws, signed_in_account(app));
  }
  // A workspace without a provider may still get its link through sync. If a roamed link is stored
  // and the vault is locked, the link waits for the unlock and roaming_pending is set. In the
  // other cases, a roamed link with an open vault included, the answer says whether the first sync
  // round is still to come.
  if (!s.provider) {
    if (roamed && !vault_unlocked(app)) s.roaming_pending = true;
    else s.first_pull_in_flight = sync::first_round_pending(app);
  }
  return commands::RawJson{serialize_extcal_status(s).dump()};
}

namespace {

// A text column read in place: the list copies only what it keeps ("" for any other value).
std::string_view column_view(store::Stmt& s, int col) {
  // The view points into the statement's current row and is valid only until the next step or
  // reset, so callers must copy what they keep.
  const auto text = store::column<std::string_view>(s, col);
  return text ? *text : std::string_view();
}

// The workspace and the setting's name of "extcal.{ws}.{name}" for the names the list shows,
// cut as workspace_of_key cuts them.
enum class LinkField { Status, Provider, AccountEmail, CalendarName, SyncedAt, FailedAt, FailedWhy };
// Cuts the key from both ends, so a workspace id may itself hold dots. "extcal.w1.status" has 16
// characters: minus 7 for the prefix and 6 for the suffix, "w1." remains, and dropping its dot
// gives "w1" with Status.
std::optional<std::pair<std::string_view, LinkField>> link_field_of(std::string_view key) {
  static constexpr std::pair<std::string_view, LinkField> kFields[] = {
      {"status", LinkField::Status},
      {"provider", LinkField::Provider},
      {"account_email", LinkField::AccountEmail},
      {"calendar_name", LinkField::CalendarName},
      {"synced_at", LinkField::SyncedAt},
      {"failed_at", LinkField::FailedAt},
      {"failed_why", LinkField::FailedWhy},
  };
  constexpr std::string_view kPrefix = "extcal.";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  for (const auto& [suffix, field] : kFields) {
    // The extra 1 is the dot before the name. The size test comes first so that the unsigned
    // subtraction below cannot wrap on a short key: "extcal.status" has 13 characters, needs 14
    // and is passed over.
    if (key.size() < kPrefix.size() + suffix.size() + 1 || !key.ends_with(suffix)) continue;
    const auto id = key.substr(kPrefix.size(), key.size() - kPrefix.size() - suffix.size());
    // The dot proves that the suffix is the whole name. A key "extcal.w1.last_status" also ends in
    // "status", but leaves "w1.last_" and is passed over.
    if (id.empty() || id.back() != '.') continue;
    return std::pair{id.substr(0, id.size() - 1), field};
  }
  return std::nullopt;
}

// One workspace's settings while they are gathered. A link is listed only if both flags end up
// true: has_status from the settings read, named from the read of the open workspaces.
struct ListedLink {
  ExtcalConnection c;
  std::size_t status_order = 0;  // where its status came in the settings, for ties
  bool has_status = false;
  bool named = false;
  // Filled once per listed row, so the sort does not lower the names again at each comparison.
  std::string lower_name;
};

}  // namespace

// Works in four passes under one lock: gather the settings by workspace, add the names of the open
// workspaces, pick and sort the rows, then write the JSON. The rows point into the map, so the map
// must not lose entries after the third pass begins.
Result<commands::RawJson> extcal_connections_all(DbState& state) {
  auto l = state.lock("extcal: connections");
  if (!l) return std::unexpected(l.error());
  store::Db& db = **l;
  // Two reads for the whole list (the links' settings, the open workspaces' names), not
  // five queries a link: the settings list shows every workspace's link at once. Texts are
  // read in place and the answer written straight out, so a long list costs one record a
  // link and its text, not copies of every setting and a tree of the answer.
  auto stmt = db.prepare_cached("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%'");
  if (!stmt) return std::unexpected(stmt.error());
  // std::less<> lets find take the string_view from the row directly. A std::string for the
  // workspace id is built only when a new entry is added.
  std::map<std::string, ListedLink, std::less<>> found;
  std::size_t statuses = 0;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // A null value counts as a missing setting: the field stays unset and is written as null, not
    // as an empty text.
    if (stmt->is_null(0) || stmt->is_null(1)) continue;
    const auto got = link_field_of(column_view(*stmt, 0));
    if (!got) continue;
    const auto [ws, field] = *got;
    const std::string_view value = column_view(*stmt, 1);
    auto it = found.find(ws);
    if (it == found.end()) it = found.emplace(std::string(ws), ListedLink{}).first;
    ExtcalConnection& c = it->second.c;
    switch (field) {
      case LinkField::Status:
        c.status.assign(value);
        it->second.has_status = true;
        // Each status row gets its own number, so no two listed links share one and the sort below
        // has a definite order even for equal names.
        it->second.status_order = statuses++;
        break;
      case LinkField::Provider: c.provider.emplace(value); break;
      case LinkField::AccountEmail: c.account_email.emplace(value); break;
      case LinkField::CalendarName: c.calendar_name.emplace(value); break;
      case LinkField::SyncedAt: c.synced_at = store::parse_setting_int(value); break;
      case LinkField::FailedAt: c.failed_at = store::parse_setting_int(value); break;
      case LinkField::FailedWhy: c.failed_why.emplace(value); break;
    }
  }
  // The statement is cached and outlives this call, so the reset ends its read before the next
  // query. Views into its rows are dead from here on, which is why the loop copied the texts.
  stmt->reset();
  auto ws_stmt = db.prepare_cached("SELECT id, name FROM workspaces WHERE archived_at IS NULL");
  if (!ws_stmt) return std::unexpected(ws_stmt.error());
  while (true) {
    auto more = ws_stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (ws_stmt->is_null(0) || ws_stmt->is_null(1)) continue;
    auto it = found.find(column_view(*ws_stmt, 0));
    // Workspaces without a link, or with settings but no status, are passed over. A link whose
    // workspace is archived or deleted never gets a name here and so drops out of the list.
    if (it == found.end() || !it->second.has_status) continue;
    it->second.c.workspace_name.assign(column_view(*ws_stmt, 1));
    it->second.named = true;
  }
  ws_stmt->reset();
  std::vector<ListedLink*> rows;
  rows.reserve(statuses);
  // Starts at 2 for the brackets. The total only sizes the reservation: texts that grow through
  // JSON escapes make the string grow and do no other harm.
  std::size_t text_size = 2;
  for (auto& [ws, link] : found) {
    const auto& value = link.c.status;
    if (!link.has_status || !link.named) continue;
    // Only these four statuses are listed. Any other value, an empty one included, leaves the link
    // out although its settings exist.
    if (value != "connected" && value != "connecting" && value != "needs_reauth" && value != "choose_calendar") continue;
    link.c.workspace_id = ws;
    link.lower_name = ascii_lower(link.c.workspace_name);
    text_size += 200 + ws.size() + link.c.workspace_name.size() + link.c.provider.value_or("").size() +
                 link.c.account_email.value_or("").size() + link.c.calendar_name.value_or("").size() +
                 link.c.failed_why.value_or("").size();
    // Map nodes do not move, so these pointers stay valid while rows is sorted. Sorting pointers
    // also spares moving the texts.
    rows.push_back(&link);
  }
  // "Team" and "team" both compare as "team", so the one whose status was read first comes first.
  std::sort(rows.begin(), rows.end(), [](const ListedLink* a, const ListedLink* b) {
    if (a->lower_name != b->lower_name) return a->lower_name < b->lower_name;
    return a->status_order < b->status_order;
  });
  // Keys and order as serialize_extcal_connection writes them.
  commands::RawJson out;
  out.text.reserve(text_size);
  {
    JsonTextWriter w(out.text);
    // Keeps unset and empty apart: an unset field becomes null, a stored empty text becomes "".
    const auto opt = [&w](const std::optional<std::string>& v) {
      if (v) w.string(*v);
      else w.null();
    };
    w.raw("[");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ExtcalConnection& c = rows[i]->c;
      w.raw(i == 0 ? "{\"workspaceId\":" : ",{\"workspaceId\":");
      w.string(c.workspace_id);
      w.raw(",\"workspaceName\":");
      w.string(c.workspace_name);
      w.raw(",\"provider\":");
      opt(c.provider);
      w.raw(",\"status\":");
      w.string(c.status);
      w.raw(",\"accountEmail\":");
      opt(c.account_email);
      w.raw(",\"calendarName\":");
      opt(c.calendar_name);
      w.raw(",\"syncedAt\":");
      if (c.synced_at) w.integer(*c.synced_at);
      else w.null();
      w.raw(",\"failedAt\":");
      if (c.failed_at) w.integer(*c.failed_at);
      else w.null();
      w.raw(",\"failedWhy\":");
      opt(c.failed_why);
      w.raw("}");
    }
    w.raw("]");
  }
  return out;
}

// Gives the name that extcal_select_calendar last recorded for this calendar, or null when none is
// recorded or it equals this workspace's present name. The comparison is by name, not by id.
Result<Json> extcal_previous_owner(DbState& state, const std::string& ws, const std::string& calendar_id) {
  auto l = state.lock("extcal: previous owner");
    if (!l) return std::unexpected(l.error());
  auto name = (*l)->query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", ws);
  // A missing workspace or a null name counts as "", so any recorded name that is not empty is
  // then reported.
  const std::string current = name && *name ? **name : std::string();
  auto hist = store::get_app_setting(**l, extcal_hist_key(calendar_id));
  if (!hist || *hist == current) return Json(nullptr);
  return Json(*hist);
}

namespace {

// Sizes are in bytes, so a name with non-ASCII letters reaches the limit with fewer characters.
// The id may not be empty, because the binding is stored and searched by it, while an empty name
// passes.
Result<void> check_calendar_id(const std::string& id, const std::string& name) {
  if (id.empty() || id.size() > kCalendarTextMax) {
    return fail("invalid args `calendarId` for command `extcal_select_calendar`: expected a text of 1 to 1024 bytes");
  }
  if (name.size() > kCalendarTextMax) {
    return fail("invalid args `calendarName` for command `extcal_select_calendar`: expected a text of at most 1024 bytes");
  }
  return {};
}

}  // namespace

namespace {

// The program's tabs that show the sign-in's loopback address (opened there by hand when no
// browser took it): once the link is made they hold nothing but a spent code, and go.
void close_signin_tabs(AppHandle& app, const std::string& ws) {
  // Without an address for this workspace there is nothing to close. The log line is written only
  // if at least one tab was closed.
  const auto address = take_signed_in_address(ws);
  if (!address) return;
  if (const auto closed = tabs::close_tabs_at_address(app, *address))
    logf("extcal: {} - {} sign-in tab(s) closed once the link was made", ws, closed);
}

}  // namespace

// Frees the calendar from archived or deleted holders, refuses it if another workspace still has
// it, clears the imports of a previous calendar and then writes the binding. One lock spans all of
// this, so no other holder of the lock can bind the calendar between the check and the write.
Result<void> extcal_select_calendar(AppHandle& app, const std::string& ws, const std::string& calendar_id,
                                    const std::string& calendar_name) {
  ZV_CHECK(check_calendar_id(calendar_id, calendar_name));
  const auto account = signed_in_account(app);
  auto& services = store::workspace_services(app.states());
  {
    auto l = app.states().get<DbState>().lock("extcal: select calendar");
    if (!l) return std::unexpected(l.error());
    store::Db& db = **l;
    ZV_CHECK(check_link_workspace(db, ws));
    // Holders that are archived or gone give the calendar up.
    std::vector<std::string> holders;
    // In LIKE the underscore matches any single character, so the pattern can admit a wrong key.
    // workspace_of_key then checks the exact name and yields the id.
    if (auto stmt = db.prepare("SELECT key FROM app_settings WHERE key LIKE 'extcal.%.calendar_id' AND value = ?1");
        stmt && stmt->bind(1, calendar_id)) {
      while (true) {
        auto more = stmt->step();
        if (!more || !*more) break;
        // The ids are collected first and released in a second loop, so settings are not deleted
        // while this query is still stepping through them. This workspace's own binding does not
        // count as a holder.
        if (auto h = workspace_of_key(stmt->text(0), "calendar_id"); h && *h != ws) holders.push_back(*h);
      }
    }
    for (const auto& h : holders) {
      // An unset presence means the workspace row is gone, and its second part says whether it is
      // archived. A holder that exists and is not archived is left to the check below.
      auto presence = workspace_name_archived(db, h);
      if (presence && !presence->second) continue;
      const std::string who = presence ? "the archived Workspace " + presence->first : "a deleted Workspace";
      delete_link_settings(db, h);
      // The hook may be unset. Its result is ignored, so a failure to forget the roamed link does
      // not stop the new binding.
      if (services.forget_roamed_link) (void)services.forget_roamed_link(db, h);
      logf("extcal: {} was held by {} ({}) - link released", calendar_name, who, h);
    }
    // The connections are listed only now, after the releases above, so that links just deleted
    // are no longer among them.
    if (auto holder = workspace_bound_to_calendar(db, list_extcal_connections(db), ws, calendar_id)) {
      auto name = db.query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", *holder);
      const std::string holder_name = name && *name ? **name : "another Workspace";
      return fail("{} is already connected to {}. A calendar can only be connected to one Workspace - its events "
                  "already show on your Global calendar. Disconnect it there first if you want it here instead.",
                  calendar_name, holder_name);
    }
    const auto before = extcal_setting(db, ws, "calendar_id");
    // True only when a calendar was bound before and the new one differs. A first choice, or
    // choosing the same calendar again, leaves the existing imports alone.
    const bool switched = before && *before != calendar_id;
    if (switched) {
      std::int64_t removed = 0, kept = 0;
      {
        // The bulk edits of calendar_entries here and in extcal_set_blocks_time both run inside an
        // ExtcalApplying scope. New writes to entries in these commands belong inside it too.
        ExtcalApplying applying(db);
        std::vector<std::string> ids;
        // Only imports created by the signed-in account are taken, so those of other members stay.
        // Without an account the list stays empty and nothing is removed. IS NOT 'local' also
        // admits a null origin, which a plain <> would leave out.
        if (account) {
          if (auto stmt = db.prepare("SELECT id FROM calendar_entries\n"
                                     "              WHERE workspace_id = ?1 AND external_provider IS NOT NULL\n"
                                     "                AND created_by = ?2 AND external_origin IS NOT 'local'");
              stmt && stmt->bind(1, ws) && stmt->bind(2, *account)) {
            while (true) {
              auto more = stmt->step();
              if (!more || !*more) break;
              if (!stmt->is_null(0)) ids.push_back(stmt->text(0));
            }
          }
        }
        for (const auto& id : ids) {
          // An entry with local work survives the switch and is stamped with the old calendar's
          // id. The IS NULL condition protects an id that is already recorded.
          if (entry_has_local_work(db, id)) {
            (void)db.execute("UPDATE calendar_entries SET external_calendar_id = ?2 WHERE id = ?1 AND external_calendar_id IS NULL",
                             id, *before);
            ++kept;
          } else {
            (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", id);
            if (db.execute("DELETE FROM calendar_entries WHERE id = ?1", id)) removed += db.changes();
          }
        }
      }
      logf("extcal: {} re-bound to another calendar - {} import(s) of the old one removed, {} kept (they carry Zorvane "
           "data)",
           ws, removed, kept);
    }
    put_extcal_setting(db, ws, "calendar_id", calendar_id);
    put_extcal_setting(db, ws, "calendar_name", calendar_name);
    // extcal_status reports this setting as read_only_refused. Clearing it at each choice keeps a
    // refusal met earlier from being shown for the new binding.
    delete_extcal_setting(db, ws, "readonly");
    set_extcal_status(db, ws, "connected", switched ? "calendar bound - a different one" : "calendar bound");
    drop_stale_extcal_queues(db, ws);
    // This is the record extcal_previous_owner reads. A missing or empty name writes nothing, so
    // an earlier record for the calendar stays.
    if (auto name = db.query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", ws); name && *name && !(*name)->empty()) {
      (void)store::set_app_setting(db, extcal_hist_key(calendar_id), **name);
    }
    // The cursor is dropped at each choice, even of the same calendar, so no stored position is
    // carried into the new binding.
    delete_extcal_setting(db, ws, "sync_cursor");
  }
  // Marking the link for roaming and closing tabs work through app, not through the open database,
  // and run after the lock's block has ended. A refused choice returns earlier and reaches
  // neither.
  roam_mark_dirty(app, ws);
  close_signin_tabs(app, ws);
  return {};
}

// Stores the preference and, with apply_existing, also rewrites the attendees of entries already
// imported. The result is the number of entries changed, which is 0 when only the preference was
// stored.
Result<std::int64_t> extcal_set_blocks_time(AppHandle& app, const std::string& ws, bool blocks, bool apply_existing) {
  workspaces::note_recent_action(app, fmt::format("CAL-FYI flip {} blocks={}", ws, blocks));
  const auto account = signed_in_account(app);
  std::int64_t count = 0;
  {
    auto l = app.states().get<DbState>().lock("extcal: blocks time");
    if (!l) return std::unexpected(l.error());
    store::Db& db = **l;
    ZV_CHECK(check_link_workspace(db, ws));
    put_extcal_setting(db, ws, "blocks_time", blocks ? "1" : "0");
    if (apply_existing) {
      // Three outcomes: blocks off gives "[]", blocks on with account u1 gives ["u1"], and blocks
      // on without an account leaves the value unset, which is bound as null.
      std::optional<std::string> attendees;
      if (!blocks) attendees = "[]";
      else if (account) attendees = Json::array({*account}).dump();
      Result<void> rewrote;
      {
        ExtcalApplying applying(db);
        // The last condition skips entries that already hold the wanted value, so their updated_at
        // does not move and the count covers real changes only. IS NOT is needed because ?2 can be
        // null, and <> against null would match no row.
        rewrote = db.execute(
            "UPDATE calendar_entries\n"
            "                    SET attendees = ?2, updated_at = ?3\n"
            "                  WHERE workspace_id = ?1 AND external_origin = 'provider'\n"
            "                    AND external_id IS NOT NULL\n"
            "                    AND attendees IS NOT ?2",
            ws, attendees, now_seconds());
        // Read while the UPDATE is still the last statement run here, before the guard's scope
        // closes.
        if (rewrote) count = db.changes();
      }
      if (!rewrote) return std::unexpected(rewrote.error());
    }
    logf("CAL-FYI ws={} blocks={} rewrote={}", ws, blocks, count);
  }
  roam_mark_dirty(app, ws);
  // Both events go out even when no entry was rewritten: one for listeners of this workspace, one
  // for those that follow all calendars.
  app.emit("calendar-changed-" + ws, nullptr);
  app.emit("calendar-changed", nullptr);
  return count;
}

Result<void> extcal_set_writeback_pref(AppHandle& app, const std::string& ws, const std::string& pref) {
  // Checked before the lock is taken, so an unknown word stores nothing and drops nothing.
  if (pref != "ask" && pref != "always" && pref != "never") return fail("Unknown calendar write-back preference.");
  {
    auto l = app.states().get<DbState>().lock("extcal: write-back pref");
    if (!l) return std::unexpected(l.error());
    store::Db& db = **l;
    ZV_CHECK(check_link_workspace(db, ws));
    put_extcal_setting(db, ws, "writeback", pref);
    // Choosing never also drops the changes that already wait to be written back. This happens
    // under the same lock as the setting, so another holder of the lock does not meet the new
    // preference with the old queue. The other two values leave the queue as it is.
    if (pref == "never") {
      if (auto n = purge_extcal_queues(db, ws); n > 0) {
        logf("CAL-WB: write-back set to never for {} - {} waiting change(s) dropped", ws, n);
      }
    }
  }
  roam_mark_dirty(app, ws);
  return {};
}

Result<void> extcal_set_export_local(AppHandle& app, const std::string& ws, bool on) {
  const auto account = signed_in_account(app);
  bool owner = false;
  // Ownership is decided before the database lock. A missing or unready cache gives false. With a
  // ready cache, a workspace without a cached role counts as owned, as does the role "owner",
  // while a role such as "member" gives false.
  if (auto* cache = app.states().try_get<sync::MembershipCache>(); cache && sync::membership_cache_ready(*cache)) {
    const auto role = sync::cached_workspace_role(*cache, ws);
    owner = !role || *role == "owner";
  }
  {
    auto l = app.states().get<DbState>().lock("extcal: export local");
    if (!l) return std::unexpected(l.error());
    store::Db& db = **l;
    ZV_CHECK(check_link_workspace(db, ws));
    put_extcal_setting(db, ws, "export_local", on ? "1" : "0");
    // Only switching off has pending exports to settle, and the account and ownership found above
    // are needed for that alone. Switching on just stores the setting.
    if (!on) {
      const auto n = settle_local_exports(db, ws, account, owner);
      logf("CAL-WB: exports off for {} - {} pending export(s) settled", ws, n);
    }
  }
  roam_mark_dirty(app, ws);
  return {};
}

// ---- calendars at the provider ---------------------------------------------------------------

namespace {

// Turns each kind of failure into a text the command can return. The status is tested before the
// body, so a 404 with an HTML page reports the status and not a decoding error. The token travels
// in a header, apart from the url that the error text is built from.
Result<Json> get_json(const std::string& url, const std::string& token) {
  auto req = provider_request("GET", url);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto reply = provider_http_client().send(req);
  if (!reply) return fail("{}", reply.error().text);
  if (reply->status >= 400 && reply->status <= 599) return fail("{}", sync::status_error_text(reply->status, url));
  if (!reply->body_read) return fail("{}", sync::kDecodeText);
  auto j = sync::parse_reply_json(reply->body);
  if (!j) return fail("{}", sync::kDecodeText);
  return j;
}

}  // namespace

// Takes the lock twice, briefly, and holds it neither while the access token is obtained nor
// during the requests, so a slow provider does not keep other commands from the database. The
// provider is read after the token.
Result<commands::RawJson> extcal_list_calendars(AppHandle& app, const std::string& ws) {
  {
    auto l = app.states().get<DbState>().lock("extcal: list calendars");
    if (!l) return std::unexpected(l.error());
    ZV_CHECK(check_link_workspace(**l, ws));
  }
  const std::string token = ZV_TRY(extcal_access_token(app, ws));
  std::optional<std::string> provider;
  {
    auto l = app.states().get<DbState>().lock("extcal: list calendars");
    if (!l) return std::unexpected(l.error());
    provider = extcal_setting(**l, ws, "provider");
  }
  const auto origins = ZV_TRY(provider_endpoints(app));
  const bool ms = is_microsoft(provider);
  std::vector<ProviderCalendar> list;
  std::optional<std::string> email;
  // This text is both the start of the request addresses and the prefix a next-page link must
  // have. Its closing slash makes the match end at a whole path segment.
  const std::string graph = origins.microsoft_graph + "/v1.0/";
  std::string url = ms ? graph + "me/calendars?$top=100" : origins.google_api + "/calendar/v3/users/me/calendarList";
  // Each round clears url, and only a further page sets it again, so the loop ends by itself after
  // the last one. The cap stops an endless chain of pages: at 100 calendars a page, Graph can
  // deliver up to 20 x 100 = 2000, and pages beyond that are left out.
  for (int page = 0; page < 20 && !url.empty(); ++page) {
    // A failure on any page fails the whole command, so a partial list is not passed off as
    // complete.
    const Json body = ZV_TRY(get_json(url, token));
    url.clear();
    const Json* items = nullptr;
    if (body.is_object()) {
      auto it = body.find(ms ? "value" : "items");
      if (it != body.end() && it->is_array()) items = &*it;
    }
    // Without an array the loop runs over an empty temporary and does nothing. The range-for keeps
    // that temporary alive until the loop ends.
    for (const Json& e : items ? *items : Json::array()) {
      if (!e.is_object()) continue;
      auto id = e.find("id");
      // An entry without a usable id is left out, since extcal_select_calendar could not bind it.
      if (id == e.end() || !id->is_string() || id->get<std::string>().empty()) continue;
      ProviderCalendar c;
      c.id = id->get<std::string>();
      auto name = e.find(ms ? "name" : "summary");
      c.name = name != e.end() && name->is_string() ? cut_calendar_name(name->get_ref<const std::string&>()) : "(unnamed)";
      auto primary = e.find(ms ? "isDefaultCalendar" : "primary");
      c.primary = primary != e.end() && primary->is_boolean() && primary->get<bool>();
      if (ms) {
        auto edit = e.find("canEdit");
        // Read-only needs an explicit false here, or one of the two reader roles on the Google
        // side. If the field is missing the calendar is offered as writable.
        c.read_only = edit != e.end() && edit->is_boolean() && !edit->get<bool>();
      } else {
        auto role = e.find("accessRole");
        c.read_only = role != e.end() && role->is_string() && (*role == "freeBusyReader" || *role == "reader");
        // Google uses the account's email address as the id of its primary calendar, so no further
        // request is needed to learn it.
        if (c.primary) email = c.id;
      }
      list.push_back(std::move(c));
    }
    if (!body.is_object()) break;
    if (ms) {
      auto next = body.find("@odata.nextLink");
      if (next != body.end() && next->is_string()) {
        const std::string link = next->get<std::string>();
        // The bearer token goes to Graph only.
        if (link.starts_with(graph)) url = link;
        else logf("extcal: calendar list of {} - a next page off Microsoft Graph was not followed", ws);
      }
    } else {
      auto next = body.find("nextPageToken");
      if (next != body.end() && next->is_string() && !next->get<std::string>().empty()) {
        // The token is opaque and may hold characters such as + or = that have a meaning in a
        // query, hence the encoding.
        url = origins.google_api + "/calendar/v3/users/me/calendarList?pageToken=" + sync::percent_encode(next->get<std::string>());
      }
    }
  }
  if (ms) {
    // Graph's calendar list is not used for the address, so the profile is asked for it. mail can
    // be null for an account, and then userPrincipalName is taken. A failure here is ignored: the
    // list is still returned and the stored address stays.
    if (auto me = get_json(graph + "me", token); me && me->is_object()) {
      auto mail = me->find("mail");
      auto upn = me->find("userPrincipalName");
      if (mail != me->end() && mail->is_string()) email = mail->get<std::string>();
      else if (upn != me->end() && upn->is_string()) email = upn->get<std::string>();
    }
  }
  if (email && !email->empty()) put_app_setting(app, extcal_key(ws, "account_email"), *email);
  // The primary calendar leads, and the others follow by the bytes of their names, so "Zoo" comes
  // before "art". Equal names keep the provider's order because the sort is stable.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.primary != b.primary) return a.primary;
    return a.name < b.name;
  });
  OrderedJson out = OrderedJson::array();
  for (const auto& c : list) out.push_back(serialize_provider_calendar(c));
  return commands::RawJson{out.dump()};
}

// The refresh token and provider must be read before the link's settings are deleted, because the
// revocation needs them. The lock is released in between, so the request to the provider does not
// hold it.
Result<void> extcal_disconnect(AppHandle& app, const std::string& ws) {
  auto& state = app.states().get<DbState>();
  std::optional<store::SecretBytes> refresh;
  std::optional<std::string> provider;
  {
    auto l = state.lock("extcal: disconnect");
    if (!l) return std::unexpected(l.error());
    ZV_CHECK(check_link_workspace(**l, ws));
    refresh = link_secret(**l, link_protector(app), ws, "refresh_token");
    provider = extcal_setting(**l, ws, "provider");
  }
  if (!is_microsoft(provider) && refresh) {
    // Revoking is a best effort: missing endpoints or a failed request do not stop the local
    // disconnect, which therefore also works offline.
    if (auto origins = provider_endpoints(app)) {
      auto req = provider_request("POST", origins->google_oauth + "/revoke");
      req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      req.body = form_body({{"token", std::string(refresh->view())}});
      (void)provider_http_client().send(req);
      // Overwrites the body's copy of the token. This has to come after send, which reads the
      // body.
      std::fill(req.body->begin(), req.body->end(), '\0');
    }
  }
  const auto account = signed_in_account(app);
  {
    auto l = state.lock("extcal: disconnect");
    if (!l) return std::unexpected(l.error());
    // Logged before the deletion, while the link's settings are still there.
    log_extcal_status(**l, ws, "disconnect");
    delete_link_settings(**l, ws);
    forget_calendar_link_data(**l, ws, account);
  }
  // The hook may be unset. It runs after the lock's block has closed and receives app rather than
  // the database.
  if (auto& forget = extcal_services(app.states()).roaming.forget_roaming_for_workspace) forget(app, ws);
  app.emit("calendar-changed", nullptr);
  return {};
}

// ---- registration ----------------------------------------------------------------------------

void register_extcal_module(commands::Dispatcher& d, AppHandle& app, ExtcalOptions options) {
  using namespace commands;
  auto& services = extcal_services(app.states());
  services.protector = options.protector;
  store::register_recover_interrupted_connects([](store::Db& db) { recover_interrupted_connects(db); });
  // The lambda keeps a reference to app, so app must outlive the quit hooks.
  quit_hooks(app.states()).add("extcal sign-in listeners", std::chrono::seconds(2),
                               [&app](std::stop_token) { stop_signin_listeners(app); });
  // Commands registered as Sync and Async differ in one visible way: extcal_list_calendars and
  // extcal_disconnect send requests to the provider themselves and are Async.
  d.add(command("extcal_status", CommandKind::Sync, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) { return extcal_status(a, ws); }));
  // The calling view can be null, in which case the window label is passed as an empty text. The
  // DbState argument is declared but not used by the lambda, since the function it calls gets app.
  d.add(command("extcal_connect_start", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), IdArg("workspaceId"), Arg<std::string>("provider"),
                       CallingView{}),
                [](AppHandle& a, DbState&, const std::string& ws, const std::string& provider,
                   const std::shared_ptr<platform::View>& view) {
                  return start_extcal_connect(a, ws, provider, view ? view->window_label() : std::string());
                }));
  d.add(command("extcal_select_calendar", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), IdArg("workspaceId"), Arg<std::string>("calendarId"),
                       Arg<std::string>("calendarName")),
                [](AppHandle& a, DbState&, const std::string& ws, const std::string& id, const std::string& name) {
                  return extcal_select_calendar(a, ws, id, name);
                }));
  // The function is passed without a lambda because its parameters match the declared ones in type
  // and order. Changing its signature means changing this list too.
  d.add(command("extcal_previous_owner", CommandKind::Sync,
                params(State<DbState>("state"), IdArg("workspaceId"), Arg<std::string>("calendarId")),
                extcal_previous_owner));
  d.add(command("extcal_connections_all", CommandKind::Sync, params(State<DbState>("state")), extcal_connections_all));
  d.add(command("extcal_set_blocks_time", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), IdArg("workspaceId"), Arg<bool>("blocks"),
                       Arg<bool>("applyExisting")),
                [](AppHandle& a, DbState&, const std::string& ws, bool blocks, bool apply) {
                  return extcal_set_blocks_time(a, ws, blocks, apply);
                }));
  d.add(command("extcal_set_writeback_pref", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), IdArg("workspaceId"), Arg<std::string>("pref")),
                [](AppHandle& a, DbState&, const std::string& ws, const std::string& pref) {
                  return extcal_set_writeback_pref(a, ws, pref);
                }));
  d.add(command("extcal_set_export_local", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), IdArg("workspaceId"), Arg<bool>("on")),
                [](AppHandle& a, DbState&, const std::string& ws, bool on) { return extcal_set_export_local(a, ws, on); }));
  d.add(command("extcal_list_calendars", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) { return extcal_list_calendars(a, ws); }));
  d.add(command("extcal_disconnect", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) { return extcal_disconnect(a, ws); }));
  register_description_commands(d);
  register_series_commands(d);
}

}  // namespace zv::extcal
