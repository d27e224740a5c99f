#include "sync/apply.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/all_day_days.h"
#include "core/guarded.h"
#include "core/log.h"
#include "store/transaction.h"
#include "sync/journal.h"
#include "sync/merge.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/record_fields.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// A name as an SQL identifier.
std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::set<std::string, std::less<>>> table_columns(store::Db& db, std::string_view table) {
  std::set<std::string, std::less<>> names;
  auto st = ZV_TRY(db.prepare_cached("SELECT name FROM pragma_table_info(?1, 'main')"));
  ZV_CHECK(st.bind(1, table));
  while (ZV_TRY(st.step())) names.insert(st.text(0));
  return names;
}

bool has_workspace_column(store::Db& db, std::string_view table) {
  auto r = db.query_value<std::int64_t>("SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = 'workspace_id'",
                                        table);
  return r && r->has_value();
}

// A payload value as the database keeps it.
Result<void> bind_json(store::Stmt& st, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return st.bind(index, nullptr);
    case Json::value_t::boolean:
      return st.bind(index, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return st.bind(index, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return st.bind(index, static_cast<std::int64_t>(u));
      return st.bind(index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return st.bind(index, v.get<double>());
    case Json::value_t::string:
      return st.bind(index, v.get_ref<const std::string&>());
    default:
      return st.bind(index, v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

const Json& member(const Json& payload, const char* name) {
  static const Json kNull;
  auto it = payload.find(name);
  return it == payload.end() ? kNull : *it;
}

// Imported entries, and those whose provider copy has guests, never go back to the
// provider without the user's consent.
bool force_synced(std::string_view table, const Json& payload) {
  if (table != "calendar_entries") return false;
  auto ext = payload.find("external_id");
  if (ext == payload.end() || ext->is_null()) return false;
  const Json& guests = member(payload, "attendee_emails");
  const bool attendees = guests.is_string() && !guests.get_ref<const std::string&>().empty() &&
                         guests.get_ref<const std::string&>() != "[]";
  auto origin = payload.find("external_origin");
  return attendees || origin == payload.end() || !origin->is_string() || *origin == "provider";
}

// The children whose workspace comes through a parent, deleted before the parent's rows.
struct Child {
  std::string_view parent, table, column;
};
constexpr Child kChildren[] = {
    {"calendar_entries", "calendar_overrides", "master_id"},
    {"calendar_projects", "calendar_statuses", "project_id"},
};

// Deletes the records of `table` matching `where` (?1 = the argument) and their outbox
// rows; the rows deleted.
Result<std::uint64_t> delete_records(store::Db& db, std::string_view table, const std::string& where,
                                     std::string_view arg) {
  auto mapped = synced_table_for_collection(table);
  if (mapped) {
    ZV_CHECK(db.execute(fmt::format("DELETE FROM main.sync_outbox WHERE collection = ?2 AND id IN "
                                    "(SELECT {} FROM main.{} WHERE {})",
                                    sql_name(mapped->key), sql_name(table), where),
                        arg, mapped->collection));
  }
  ZV_CHECK(db.execute(fmt::format("DELETE FROM main.{} WHERE {}", sql_name(table), where), arg));
  return static_cast<std::uint64_t>(db.changes());
}

// A table's rows of the workspace as conditions, its children first.
std::vector<RowSelection> table_row_selections(store::Db& db, std::string_view table) {
  std::vector<RowSelection> out;
  for (const auto& c : kChildren) {
    if (c.parent != table || !main_table_exists(db, c.table)) continue;
    out.push_back({std::string(c.table), fmt::format("{} IN (SELECT id FROM main.{} WHERE workspace_id = ?1)",
                                                     sql_name(c.column), sql_name(table))});
  }
  out.push_back({std::string(table), "workspace_id = ?1"});
  return out;
}

// A table's rows of the workspace, its children first.
Result<std::uint64_t> delete_workspace_rows(store::Db& db, std::string_view table, std::string_view ws) {
  std::uint64_t rows = 0;
  for (const auto& s : table_row_selections(db, table)) rows += ZV_TRY(delete_records(db, s.table, s.where, ws));
  return rows;
}

// Runs fn with the external calendars' flag set too, when their tables exist, so that no
// deleted entry becomes a deletion at the provider; the flag goes back to what it was.
template <typename F>
Result<std::uint64_t> with_extcal_silenced(store::Db& db, F&& fn) {
  if (!main_table_exists(db, "extcal_ctl")) return fn();
  auto found = ZV_TRY(db.query_value<std::int64_t>("SELECT applying FROM main.extcal_ctl WHERE id = 1"));
  ZV_CHECK(db.execute("UPDATE main.extcal_ctl SET applying = 1 WHERE id = 1"));
  auto result = fn();
  if (!result) return result;
  ZV_CHECK(db.execute("UPDATE main.extcal_ctl SET applying = ?1 WHERE id = 1", found.value_or(0)));
  return result;
}

// Notes of two copies of one entry as one text: the kept copy's, then the other's when it
// says something the kept one does not. Notes written on from the kept ones (a copy pulled
// with the entry's notes and added to) already hold them: they are the text.
Json joined_notes(const Json& kept, const std::optional<std::string>& other) {
  const std::string mine = kept.is_string() ? kept.get<std::string>() : std::string();
  if (!other || other->find_first_not_of(" \t\r\n") == std::string::npos) return kept;
  if (mine.find(*other) != std::string::npos) return kept;
  if (mine.find_first_not_of(" \t\r\n") == std::string::npos || other->find(mine) != std::string::npos) return *other;
  return mine + "\n\n" + *other;
}

// What the user edits of an entry, beyond its notes: a copy edited here and dropped by a
// merge hands these to the copy that stays when its edit is the newer.
constexpr const char* kEditedColumns[] = {"title", "start_unix", "end_unix", "all_day", "tz"};

struct LinkedRow {
  std::string id;
  bool made_here = false;  // exported from Zorvane, not pulled from the provider
  std::optional<std::string> notes;
  Json edited = Json::object();  // the kEditedColumns
  Json days = Json::object();    // start_date, end_date: what an edit of its time takes with it
  std::int64_t updated_at = 0;
  bool dirty = false;  // edited here: an edit not yet sent, or a pulled copy unlike the provider's
};

// Whether a row's payload carries an edit of the user's: one not yet sent, or a pulled copy
// whose times or title are no longer the provider's (such an edit waits for the user's
// word before it is written back, so it never marks the row).
bool edited_payload(const Json& p) {
  if (member(p, "sync_state") == "dirty") return true;
  if (member(p, "external_origin") != "provider" || !member(p, "prov_title").is_string()) return false;
  return member(p, "title") != member(p, "prov_title") || member(p, "start_unix") != member(p, "prov_start") ||
         member(p, "end_unix") != member(p, "prov_end") || member(p, "all_day") != member(p, "prov_all_day");
}

std::int64_t stamp_of(const Json& payload) {
  const Json& v = member(payload, "updated_at");
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

// The other row of the payload's workspace already linked to the provider event it names.
Result<std::optional<LinkedRow>> other_linked_row(store::Db& db, const Json& payload) {
  const Json& ext = member(payload, "external_id");
  const Json& prov = member(payload, "external_provider");
  const Json& ws = member(payload, "workspace_id");
  const Json& id = member(payload, "id");
  if (!ext.is_string() || !prov.is_string() || !ws.is_string() || !id.is_string()) return std::optional<LinkedRow>();
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT id, external_origin IS 'local', notes, updated_at, sync_state IS 'dirty' OR\n"
      "            (external_origin IS 'provider' AND prov_title IS NOT NULL AND (title IS NOT prov_title\n"
      "             OR start_unix IS NOT prov_start OR end_unix IS NOT prov_end OR all_day IS NOT prov_all_day)),\n"
      "          title, start_unix, end_unix, all_day, tz, start_date, end_date FROM main.calendar_entries\n"
      "          WHERE workspace_id = ?1 AND external_provider = ?2 AND external_id = ?3 AND id <> ?4"));
  ZV_CHECK(st.bind_all(ws.get<std::string>(), prov.get<std::string>(), ext.get<std::string>(), id.get<std::string>()));
  if (!ZV_TRY(st.step())) return std::optional<LinkedRow>();
  LinkedRow row{st.text(0), st.int64(1) != 0, st.opt_text(2)};
  row.updated_at = st.int64(3);
  row.dirty = st.int64(4) != 0;
  for (int i = 0; i < 5; ++i) {
    const char* c = kEditedColumns[i];
    if (st.is_null(5 + i)) row.edited[c] = nullptr;
    else if (i == 0 || i == 4) row.edited[c] = st.text(5 + i);
    else row.edited[c] = st.int64(5 + i);
  }
  row.days["start_date"] = st.is_null(10) ? Json() : Json(st.text(10));
  row.days["end_date"] = st.is_null(11) ? Json() : Json(st.text(11));
  return std::optional<LinkedRow>(std::move(row));
}

// Whether a dropped copy's content outdoes the kept one's: an edit not yet sent wins a tie
// (stamps are whole seconds, and an edit just after a pull shares its second).
bool newer_edit(std::int64_t dropped, bool dropped_dirty, std::int64_t kept) {
  return dropped_dirty ? dropped >= kept : dropped > kept;
}

// The edited columns of `from` where they differ from `kept`'s; empty when none do.
Json edits_between(const Json& kept, const Json& from) {
  Json out = Json::object();
  for (const char* c : kEditedColumns) {
    const Json& v = member(from, c);
    if (!from.contains(c) || v == member(kept, c)) continue;
    out[c] = v;
  }
  return out;
}

std::optional<std::int64_t> int_member(const Json& p, const char* name) {
  const Json& v = member(p, name);
  return v.is_number_integer() ? std::optional(v.get<std::int64_t>()) : std::nullopt;
}
std::optional<std::string> text_member(const Json& p, const char* name) {
  const Json& v = member(p, name);
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// A copy of an entry with its days by the rule (core/all_day_days.h): an all-day copy keeps
// the dates it carries when they are the days of its instants. A copy that carries none (from
// a computer that keeps no dates) or dates its instants left behind is written without them,
// and this computer's reader takes its days from its instants, out of the journal.
Json with_its_days(const Json& copy) {
  Json out = copy;
  const Json& all_day = member(copy, "all_day");
  if (all_day != 1 && all_day != true) {
    if (!copy.contains("start_date")) {
      out["start_date"] = nullptr;
      out["end_date"] = nullptr;
    }
    return out;
  }
  const auto days =
      carried_days(int_member(copy, "start_unix"), text_member(copy, "start_date"), text_member(copy, "end_date"));
  out["start_date"] = days ? Json(days->start) : Json();
  out["end_date"] = days ? Json(days->end) : Json();
  return out;
}

// Edits of a copy's time take the copy's days with them: its instants may be the midnights
// of another computer's zone, which this computer's would read as the day before or after.
void days_follow_time(Json& edits, const Json& from) {
  if (!edits.contains("start_unix") && !edits.contains("end_unix") && !edits.contains("all_day")) return;
  edits["start_date"] = member(from, "start_date");
  edits["end_date"] = member(from, "end_date");
}

// The link columns of a local entry that a pulled copy without a provider id would clear:
// a copy written before the export here was seen there must not undo it.
constexpr const char* kLinkColumns[] = {"external_provider", "external_id", "etag", "external_calendar_id",
                                        "external_origin"};

Result<std::optional<Json>> kept_link(store::Db& db, const Json& payload) {
  const Json& ext = member(payload, "external_id");
  const Json& id = member(payload, "id");
  if (!ext.is_null() || !id.is_string()) return std::optional<Json>();
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT external_provider, external_id, etag, external_calendar_id, external_origin\n"
      "          FROM main.calendar_entries WHERE id = ?1 AND external_id IS NOT NULL"));
  ZV_CHECK(st.bind(1, id.get<std::string>()));
  if (!ZV_TRY(st.step())) return std::optional<Json>();
  Json out = payload;
  for (int i = 0; i < 5; ++i) out[kLinkColumns[i]] = st.is_null(i) ? Json() : Json(st.text(i));
  return std::optional<Json>(std::move(out));
}

// An entry another computer made, here without the provider id it got there, met by the
// copy of its event a pull here made first (the event was pulled before the entry came): the
// entry with that copy's link, as the pull would have linked it had the entry come first
// (alike in title and times, a single event, made elsewhere). The merge then drops the copy.
struct PulledTwin {
  Json linked;  // the payload with the copy's link
  // The copy's record of the provider's version, kept on the entry.
  std::optional<std::string> prov_title, prov_etag;
  std::optional<std::int64_t> prov_start, prov_end, prov_all_day;
};

Result<std::optional<PulledTwin>> pulled_twin(store::Db& db, const std::set<std::string, std::less<>>& columns,
                                               const Json& payload) {
  for (const char* c : {"made_on", "type", "title", "start_unix", "end_unix", "recurrence_rule", "prov_title",
                        "prov_start", "prov_end", "prov_all_day", "prov_etag"}) {
    if (!columns.contains(c)) return std::optional<PulledTwin>();
  }
  const Json& id = member(payload, "id");
  const Json& ws = member(payload, "workspace_id");
  const Json& made_on = member(payload, "made_on");
  const Json& title = member(payload, "title");
  const Json& start = member(payload, "start_unix");
  const Json& end = member(payload, "end_unix");
  if (!member(payload, "external_id").is_null() || !member(payload, "recurrence_rule").is_null() ||
      member(payload, "type") != "event" || !id.is_string() || !ws.is_string() || !made_on.is_string() ||
      !title.is_string() || !start.is_number_integer() || !end.is_number_integer() ||
      !main_table_exists(db, "app_settings")) {
    return std::optional<PulledTwin>();
  }
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT external_provider, external_id, etag, prov_title, prov_start, prov_end, prov_all_day, prov_etag,\n"
      "          (SELECT value FROM main.app_settings WHERE key = 'extcal.' || ?1 || '.calendar_id')\n"
      "          FROM main.calendar_entries\n"
      "          WHERE workspace_id = ?1 AND id <> ?2 AND external_id IS NOT NULL\n"
      "            AND COALESCE(external_origin, 'provider') = 'provider'\n"
      "            AND external_provider IS (SELECT value FROM main.app_settings\n"
      "                                      WHERE key = 'extcal.' || ?1 || '.provider')\n"
      "            AND type = 'event' AND recurrence_rule IS NULL AND title = ?4 AND start_unix = ?5 AND end_unix = ?6\n"
      "            AND ?3 IS NOT (SELECT value FROM main.app_settings WHERE key = 'calendar.computer_id')\n"
      "          ORDER BY id LIMIT 1"));
  ZV_CHECK(st.bind_all(ws.get<std::string>(), id.get<std::string>(), made_on.get<std::string>(),
                       title.get<std::string>(), start.get<std::int64_t>(), end.get<std::int64_t>()));
  if (!ZV_TRY(st.step())) return std::optional<PulledTwin>();
  auto text_or_null = [&](int i) { return st.is_null(i) ? Json() : Json(st.text(i)); };
  auto int_at = [&](int i) { return st.is_null(i) ? std::nullopt : std::optional<std::int64_t>(st.int64(i)); };
  PulledTwin twin{payload, st.opt_text(3), st.opt_text(7), int_at(4), int_at(5), int_at(6)};
  twin.linked["external_provider"] = text_or_null(0);
  twin.linked["external_id"] = text_or_null(1);
  twin.linked["etag"] = text_or_null(2);
  twin.linked["external_calendar_id"] = text_or_null(8);
  twin.linked["external_origin"] = "local";
  // Sent already by its maker: nothing of it goes out from here.
  twin.linked["sync_state"] = "synced";
  return std::optional<PulledTwin>(std::move(twin));
}

constexpr std::size_t kMergesKept = 256;

// The latest merges, oldest first: the dropped entry's id, the kept one's.
Guarded<std::vector<std::pair<std::string, std::string>>>& calendar_merges() {
  static Guarded<std::vector<std::pair<std::string, std::string>>> merges;
  return merges;
}

void note_calendar_merge(const std::string& dropped, const std::string& kept) {
  auto l = calendar_merges().lock();
  if (!l) return;
  auto& merges = **l;
  if (merges.size() >= kMergesKept) merges.erase(merges.begin());
  merges.emplace_back(dropped, kept);
}

Guarded<std::set<std::string>>& ignored_collections() {
  static Guarded<std::set<std::string>> set;
  return set;
}

// An unmapped collection: the time tracker's own two are passed over silently, any other
// is logged the first time.
void note_unmapped(const std::string& collection) {
  if (collection == "time_segments" || collection == "time_segments_live") return;
  auto l = ignored_collections().lock();
  if (!l) return;
  auto& seen = **l;
  if (seen.contains(collection) || seen.size() >= kIgnoredCollectionsKept) return;
  seen.insert(collection);
  logf("sync: ignoring records of collection {} - this build predates it (a newer build will apply them)",
       collection);
}

// Why a pulled live record does not fit its table, read as it would be written.
Result<std::optional<std::string>> pulled_misfit(store::Db& db, const SyncedTable& table, const PullChange& c) {
  if (table.collection != "billing_rates" || !c.payload.is_object()) return misfit_field(db, table.table, c.payload);
  Json local = c.payload;
  from_wire_ids(table.collection, local);
  return misfit_field(db, table.table, local);
}

}  // namespace

namespace {

enum class Pending { none, keep_local, replaced };

// What the outbox holds of the record against a pulled change stamped `stamp`.
Pending pending_verdict(store::Db& db, std::string_view collection, std::string_view id,
                        std::optional<std::int64_t> stamp) {
  auto st = db.prepare_cached(
      "SELECT COALESCE(stamp_ms, CAST(strftime('%s', updated_at) AS INTEGER) * 1000) FROM main.sync_outbox\n"
      "          WHERE collection = ?1 AND id = ?2");
  if (!st || !st->bind_all(collection, id)) return Pending::none;
  auto row = st->step();
  if (!row || !*row) return Pending::none;
  // A pending edit wins over a change that cannot say when it was made.
  if (!stamp) return Pending::keep_local;
  if (st->is_null(0)) return Pending::replaced;
  return st->int64(0) >= *stamp ? Pending::keep_local : Pending::replaced;
}


// The record as the push would send it now; null when there is no row (or it cannot be read).
Json row_as_pushed(store::Db& db, const SyncedTable& table, std::string_view id) {
  auto read = read_synced_record(db, table.table, table.key, id);
  return read && *read ? std::move(**read) : Json(nullptr);
}

// The local change that a pulled one is about to replace, named from the row as this
// computer has it (or from the pulled copy when the local change was a deletion).
ReplacedChange replaced_by_pull(store::Db& db, const SyncedTable& table, const PullChange& c) {
  std::optional<Json> local;
  if (auto read = read_synced_record(db, table.table, table.key, c.id)) local = std::move(*read);
  const Json* named = local ? &*local : (c.deleted ? nullptr : &c.payload);
  std::optional<std::string> ws;
  if (c.collection == "workspaces") {
    ws = c.id;
  } else if (named && named->is_object()) {
    if (const Json& w = member(*named, "workspace_id"); w.is_string()) ws = w.get<std::string>();
  }
  return {c.collection, c.id, replaced_label(c.collection, named), std::move(ws), "newer copy pulled", std::move(local), {}};
}

// A version kept against the record must outdo the pulled copy too when the user keeps it.
Result<void> note_copy_stamp(store::Db& db, const PullChange& c) {
  if (!c.updated_at) return {};
  return db.execute("UPDATE main.sync_replaced SET stamp = MAX(COALESCE(stamp, 0), ?3) WHERE collection = ?1 "
                    "AND id = ?2 AND theirs IS NOT NULL",
                    c.collection, c.id, *c.updated_at);
}

// The workspace the journal names for the record as it stands.
std::optional<std::string> journalled_workspace(store::Db& db, const SyncedTable& table, std::string_view id) {
  const std::string row = fmt::format("main.{}", sql_name(table.table));
  auto ws = db.query_value<std::string>(fmt::format("SELECT {} FROM {} WHERE {} = ?1",
                                                    outbox_workspace_expr(table.table, row, "main."), row,
                                                    sql_name(table.key)),
                                        id);
  return ws ? *ws : std::nullopt;
}

// A pulled live copy of a record this computer changed (a change waiting, one the server
// called stale, or one it took that this newer copy may not hold): the two versions are
// merged against the base of this computer's change, the result stays here and, where it
// differs from the pulled copy, goes out once. A field both changed keeps the later value;
// this computer's, when it lost, is kept for the user. False when there is no such meeting
// (nothing of this computer's, a deletion on either side).
Result<bool> merge_pulled(store::Db& db, const SyncedTable& table, const PullChange& c, Pending pending,
                          const char* prefix, PageOutcome& out) {
  if (c.deleted || !c.payload.is_object()) return false;
  const RecordBase base = record_base(db, c.collection, c.id);
  auto claim = stale_claim(db, c.collection, c.id);
  const bool waits = pending != Pending::none;
  if (!waits && !claim && !base.kept) return false;
  const Json mine = row_as_pushed(db, table, c.id);
  if (!mine.is_object()) return false;
  bool mine_later = false;
  if (waits) {
    mine_later = pending == Pending::keep_local;
  } else if (claim) {
    // The copy the server called newer is at least as late as the stamp it was answered for.
    mine_later = !c.updated_at || !claim->stamp || *c.updated_at < *claim->stamp;
  } else {
    mine_later = c.updated_at && base.stamp && *base.stamp >= *c.updated_at;
  }
  ZV_CHECK(apply_remote_row(db, table.table, table.key, c.payload));
  ZV_CHECK(note_copy_stamp(db, c));
  const Json theirs = row_as_pushed(db, table, c.id);
  if (theirs == mine) {
    // This computer's own version back (or the same made twice): no newer copy, the base stays.
    if (claim) {
      logf("{}{}:{} came back as this computer sent it - nothing was replaced", prefix, c.collection, c.id);
      forget_replaced(db, c.collection, c.id);
    }
    return true;
  }
  // The very copy this computer already merged with, sent again over the merged record the
  // server took: the other side chose its version, and sending ours again would only start
  // the same meeting there. The later stands; what differs of ours is offered.
  const bool met_again = !waits && !claim && base.base && sent_again(*base.base, mine, theirs);
  Merged merged = merge(c.collection, met_again ? std::nullopt : base.base, mine, theirs,
                        met_again ? false : mine_later, met_again ? std::nullopt : base.taken);
  // A version the other computer's user kept with "Keep mine" over this computer's latest
  // change, having seen it: what of ours it replaced is their choice, not a loss of ours. A
  // change typed here since would still wait, or have moved the stamp the server holds.
  if (!waits && !claim && kept_over_ours(base.stamp, c.updated_at)) {
    if (!merged.mine_lost.empty())
      logf("{}{}:{} came back kept over this computer's version on another computer - nothing to offer", prefix,
           c.collection, c.id);
    merged.mine_lost.clear();
  }
  if (differs_from(merged.record, theirs)) {
    ZV_CHECK(apply_remote_row(db, table.table, table.key, merged.record));
    const bool all_mine = !differs_from(merged.record, mine);
    if (!(waits && all_mine && mine_later)) {
      // A new change of this computer, later than the copy it holds: a change still waiting
      // here would send it under a stamp the server's copy may outdo.
      ZV_CHECK(journal_change(db, c.collection, c.id, false, journalled_workspace(db, table, c.id)));
      if (c.updated_at)
        ZV_CHECK(db.execute("UPDATE main.sync_outbox SET stamp_ms = MAX(stamp_ms, ?3) WHERE collection = ?1 AND id = ?2",
                            c.collection, c.id, *c.updated_at + 1));
    }
    ZV_CHECK(set_record_base(db, c.collection, c.id, theirs, outbox_stamp(db, c.collection, c.id)));
    if (all_mine) {
      logf("{}kept local {}:{} - an unsynced edit here is newer than the pulled copy", prefix, c.collection, c.id);
    } else {
      logf("{}merged {}:{} with the pulled copy - the merged record goes out", prefix, c.collection, c.id);
    }
  } else {
    // Nothing of this computer's is left to send.
    ZV_CHECK(db.execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", c.collection, c.id));
    ZV_CHECK(forget_record_base(db, c.collection, c.id));
  }
  if (merged.mine_lost.empty()) {
    if (claim) forget_replaced(db, c.collection, c.id);
    return true;
  }
  ReplacedChange lost = claim ? ReplacedChange{c.collection, c.id, claim->label, claim->workspace_id, "stale on push",
                                               std::nullopt, {}}
                              : replaced_by_pull(db, table, c);
  // Kept: the record as merged, with this computer's values where they lost. What it took
  // of theirs, or kept of its own, is no part of the offer.
  lost.theirs = row_as_pushed(db, table, c.id);
  Json kept = *lost.theirs;
  for (const auto& column : merged.mine_lost) kept[column] = mine[column];
  lost.label = replaced_label(c.collection, &mine);
  lost.mine = std::move(kept);
  lost.stamp = c.updated_at;
  out.replaced.push_back(std::move(lost));
  return true;
}

}  // namespace

std::optional<std::string> calendar_entry_merged_into(std::string_view id) {
  auto l = calendar_merges().lock();
  if (!l) return std::nullopt;
  const auto& merges = **l;
  std::optional<std::string> kept;
  // Each step goes to a later merge, so the walk ends.
  auto from = merges.begin();
  while (true) {
    const std::string_view looked = kept ? std::string_view(*kept) : id;
    auto it = std::find_if(from, merges.end(), [&](const auto& m) { return m.first == looked; });
    if (it == merges.end()) return kept;
    kept = it->second;
    from = it + 1;
  }
}

std::string issued_over_draft_text(std::string_view number, bool kept) {
  const std::string invoice = number.empty() ? std::string("An invoice") : std::string(number);
  return fmt::format("{} was issued on your other computer; the changes you made here {}", invoice,
                     kept ? "are kept in Kept changes" : "could not be kept");
}

bool pending_change_stamp(store::Db& db, std::string_view collection, std::string_view id,
                          std::optional<std::int64_t> stamp) {
  return pending_verdict(db, collection, id, stamp) == Pending::keep_local;
}

namespace {

Result<void> apply_row(store::Db& db, std::string_view table, std::string_view key_column, const Json& payload);

// A provider event is linked to one entry of a workspace. Met by a pulled row that names
// the event another row holds (one computer's pulled copy of an entry another exported),
// the two become one: the entry made in Zorvane stays (between two alike the smaller id,
// so every computer keeps the same one) with the other's notes, and the other goes here
// and, through the journal, on every computer.
Result<void> apply_calendar_row(store::Db& db, const Json& given) {
  const auto columns = ZV_TRY(table_columns(db, "calendar_entries"));
  for (const char* c : {"workspace_id", "notes", "external_provider", "external_id", "etag", "external_calendar_id",
                        "external_origin"}) {
    if (!columns.contains(c)) return apply_row(db, "calendar_entries", "id", given);
  }
  if (auto kept = ZV_TRY(kept_link(db, given))) return apply_row(db, "calendar_entries", "id", *kept);
  const auto twin = ZV_TRY(pulled_twin(db, columns, given));
  const Json& payload = twin ? twin->linked : given;
  if (twin) {
    logf("sync: calendar_entries:{} came before its provider id - the event pulled here as {} is that entry",
         member(given, "id").get<std::string>(), member(payload, "external_id").get<std::string>());
  }
  const auto other = ZV_TRY(other_linked_row(db, payload));
  if (!other) return apply_row(db, "calendar_entries", "id", payload);
  const std::string incoming = member(payload, "id").get<std::string>();
  const Json& ws = member(payload, "workspace_id");
  const std::optional<std::string> workspace(ws.get<std::string>());
  const bool incoming_made_here = member(payload, "external_origin") == "local";
  const bool incoming_stays =
      incoming_made_here != other->made_here ? incoming_made_here : incoming < other->id;
  if (incoming_stays) {
    Json merged = payload;
    merged["notes"] = joined_notes(member(payload, "notes"), other->notes);
    // The copy here was edited after the entry the journal brings: the edit stays, and goes
    // to the provider and the other computers as an edit of the entry that stays.
    // (A pulled copy of the entry itself holds only what the entry's maker sent, unless
    // edited here.)
    const bool newer = (!twin || other->dirty) && newer_edit(other->updated_at, other->dirty, stamp_of(payload));
    Json edits = newer ? edits_between(payload, other->edited) : Json::object();
    days_follow_time(edits, other->days);
    for (const auto& [c, v] : edits.items()) merged[c] = v;
    merged = with_its_days(merged);
    if (!edits.empty()) {
      merged["updated_at"] = other->updated_at;
      if (other->dirty && incoming_made_here) merged["sync_state"] = "dirty";
    }
    ZV_CHECK(with_extcal_silenced(db, [&]() -> Result<std::uint64_t> {
      return delete_records(db, "calendar_entries", "id = ?1", other->id);
    }));
    ZV_CHECK(journal_change(db, "calendar_entries", other->id, true, workspace));
    logf("sync: calendar_entries:{} and {} name one provider event - merged into the first", incoming, other->id);
    note_calendar_merge(other->id, incoming);
    ZV_CHECK(apply_row(db, "calendar_entries", "id", merged));
    if (twin) {
      // The provider's version as the copy had it: the next pull here sees nothing new.
      ZV_CHECK(without_journal(db, [&]() -> Result<void> {
        return db.execute(
            "UPDATE main.calendar_entries SET prov_title = ?2, prov_start = ?3, prov_end = ?4, prov_all_day = ?5,"
            " prov_etag = ?6 WHERE id = ?1",
            incoming, twin->prov_title, twin->prov_start, twin->prov_end, twin->prov_all_day, twin->prov_etag);
      }));
    }
    // What the merge added reaches the other computers too.
    if (!edits.empty() || member(merged, "notes") != member(payload, "notes")) {
      ZV_CHECK(journal_change(db, "calendar_entries", incoming, false, workspace));
    }
    return {};
  }
  std::optional<std::string> incoming_notes;
  if (const Json& n = member(payload, "notes"); n.is_string()) incoming_notes = n.get<std::string>();
  const Json notes = joined_notes(other->notes ? Json(*other->notes) : Json(), incoming_notes);
  if (notes != (other->notes ? Json(*other->notes) : Json())) {
    ZV_CHECK(db.execute("UPDATE main.calendar_entries SET notes = ?2 WHERE id = ?1", other->id, notes.get<std::string>()));
    ZV_CHECK(journal_change(db, "calendar_entries", other->id, false, workspace));
  }
  // The dropped copy carries an edit newer than the entry here: the entry takes it.
  if (newer_edit(stamp_of(payload), edited_payload(payload), other->updated_at)) {
    Json edits = edits_between(other->edited, payload);
    days_follow_time(edits, payload);
    if (!edits.empty()) {
      // The names in the statements are kEditedColumns' own and the days', never the payload's.
      for (const auto& [c, v] : edits.items()) {
        const std::string set = std::string("UPDATE main.calendar_entries SET ") + c + " = ?2 WHERE id = ?1";
        if (v.is_string()) ZV_CHECK(db.execute(set, other->id, v.get<std::string>()));
        else if (v.is_number_integer()) ZV_CHECK(db.execute(set, other->id, v.get<std::int64_t>()));
        else if (v.is_null()) ZV_CHECK(db.execute(std::string("UPDATE main.calendar_entries SET ") + c + " = NULL WHERE id = ?1", other->id));
      }
      ZV_CHECK(db.execute("UPDATE main.calendar_entries SET updated_at = ?2 WHERE id = ?1", other->id, stamp_of(payload)));
      if (edited_payload(payload) && other->made_here) {
        ZV_CHECK(db.execute("UPDATE main.calendar_entries SET sync_state = 'dirty' WHERE id = ?1", other->id));
      }
      ZV_CHECK(journal_change(db, "calendar_entries", other->id, false, workspace));
    }
  }
  ZV_CHECK(with_extcal_silenced(db, [&]() -> Result<std::uint64_t> {
    return delete_records(db, "calendar_entries", "id = ?1", incoming);
  }));
  ZV_CHECK(journal_change(db, "calendar_entries", incoming, true, workspace));
  logf("sync: calendar_entries:{} and {} name one provider event - merged into the first", other->id, incoming);
  note_calendar_merge(incoming, other->id);
  return {};
}

}  // namespace

Result<void> apply_remote_row(store::Db& db, std::string_view table, std::string_view key_column,
                              const Json& payload) {
  if (!payload.is_object()) return {};
  if (table == "billing_rates") {
    Json local = payload;
    from_wire_ids(table, local);
    return apply_row(db, table, key_column, local);
  }
  if (table == "calendar_entries" && key_column == "id") {
    // A copy from a computer that keeps no all-day dates: the dates this row had may no
    // longer be its days, and are read from its instants here again; so are dates the
    // copy's instants left behind.
    return apply_calendar_row(db, with_its_days(payload));
  }
  if (table == "invoices" && key_column == "id" &&
      (!payload.contains("period_start_date") || !payload.contains("issue_day"))) {
    // Likewise a period or an issue from a computer that keeps no days for them.
    Json undated = payload;
    if (!payload.contains("period_start_date")) {
      undated["period_start_date"] = nullptr;
      undated["period_end_date"] = nullptr;
    }
    if (!payload.contains("issue_day")) undated["issue_day"] = nullptr;
    return apply_row(db, table, key_column, undated);
  }
  return apply_row(db, table, key_column, payload);
}

namespace {

Result<void> apply_row(store::Db& db, std::string_view table, std::string_view key_column, const Json& payload) {
  const auto columns = ZV_TRY(table_columns(db, table));
  const bool synced = force_synced(table, payload);
  const bool calendar = table == "calendar_entries";
  std::vector<std::string> names;
  std::vector<const Json*> values;
  static const Json kSynced = "synced";
  for (const auto& [name, value] : payload.items()) {
    if (!columns.contains(name)) continue;
    if (calendar && name.starts_with("prov_")) continue;
    names.push_back(name);
    values.push_back(synced && name == "sync_state" ? &kSynced : &value);
  }
  if (names.empty()) return {};

  std::string cols, params, updates;
  for (std::size_t i = 0; i < names.size(); ++i) {
    cols += fmt::format("{}{}", i ? ", " : "", sql_name(names[i]));
    params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    if (names[i] != key_column)
      updates += fmt::format("{}{} = excluded.{}", updates.empty() ? "" : ", ", sql_name(names[i]), sql_name(names[i]));
  }
  const std::string sql =
      fmt::format("INSERT INTO main.{} ({}) VALUES ({}) ON CONFLICT({}) DO {}", sql_name(table), cols, params,
                  sql_name(key_column), updates.empty() ? std::string("NOTHING") : "UPDATE SET " + updates);
  auto upsert = [&]() -> Result<void> {
    auto st = ZV_TRY(db.prepare_cached(sql));
    for (std::size_t i = 0; i < values.size(); ++i) ZV_CHECK(bind_json(st, static_cast<int>(i + 1), *values[i]));
    return st.run();
  };
  if (table != "billing_rates") return upsert();

  // One band per cell: a local band of the same cell under another id is the pulled one's twin.
  std::optional<std::pair<std::string, std::int64_t>> twin;
  if (auto st = db.prepare_cached(
          "SELECT id, updated_at FROM main.billing_rates\n"
          "                 WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3\n"
          "                   AND category_id = ?4 AND effective_from = ?5 AND id <> ?6")) {
    bool bound = st->bind(1, "local").has_value();
    int i = 2;
    for (const char* m : {"workspace_id", "person_id", "category_id", "effective_from", "id"})
      bound = bound && bind_json(*st, i++, member(payload, m)).has_value();
    if (auto row = bound ? st->step() : Result<bool>(false); row && *row) twin.emplace(st->text(0), st->int64(1));
  }
  if (!twin) return upsert();
  const Json& stamp = member(payload, "updated_at");
  const std::int64_t remote = stamp.is_number_integer() ? stamp.get<std::int64_t>() : 0;
  if (twin->second > remote) {
    logf("sync: billing_rates cell twin kept - the local band {} is newer", twin->first);
    return {};
  }
  // The twin comes back if the pulled band cannot be written.
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(db.execute("DELETE FROM main.billing_rates WHERE id = ?1", twin->first));
    return upsert();
  }));
  logf("sync: billing_rates cell twin {} replaced by the pulled band", twin->first);
  return {};
}

}  // namespace

std::vector<RowSelection> workspace_row_selections(store::Db& db, const std::vector<std::string_view>& tables) {
  std::vector<RowSelection> out;
  for (auto table : tables) {
    // Children without a workspace column go with their parents.
    if (!main_table_exists(db, table) || !has_workspace_column(db, table)) continue;
    for (auto& s : table_row_selections(db, table)) out.push_back(std::move(s));
  }
  return out;
}

Result<std::uint64_t> purge_workspace_rows_or_fail(store::Db& db, std::string_view workspace_id,
                                                   const std::vector<std::string_view>& tables) {
  return without_journal(db, [&]() -> Result<std::uint64_t> {
    return with_extcal_silenced(db, [&]() -> Result<std::uint64_t> {
      std::uint64_t rows = 0;
      for (const auto& s : workspace_row_selections(db, tables))
        rows += ZV_TRY(delete_records(db, s.table, s.where, workspace_id));
      return rows;
    });
  });
}

std::uint64_t purge_workspace_rows(store::Db& db, std::string_view workspace_id,
                                   const std::vector<std::string_view>& tables) {
  auto done = purge_workspace_rows_or_fail(db, workspace_id, tables);
  if (!done) {
    logf("sync: purging {} failed — {}", workspace_id, done.error().message);
    return 0;
  }
  return *done;
}

Result<std::uint64_t> remove_workspace_locally(store::Db& db, std::string_view workspace_id) {
  return without_journal(db, [&]() -> Result<std::uint64_t> {
    return with_extcal_silenced(db, [&]() -> Result<std::uint64_t> {
      std::vector<std::string> ids{std::string(workspace_id)};
      if (main_table_exists(db, "workspaces")) {
        auto st = ZV_TRY(db.prepare_cached("SELECT id FROM main.workspaces WHERE parent_id = ?1"));
        ZV_CHECK(st.bind(1, workspace_id));
        while (ZV_TRY(st.step()))
          if (!st.is_null(0)) ids.push_back(st.text(0));
      }
      std::uint64_t rows = 0;
      for (const auto& t : SYNCED_TABLES) {
        if (t.table == "workspaces" || !main_table_exists(db, t.table) || !has_workspace_column(db, t.table)) continue;
        for (const auto& id : ids) rows += ZV_TRY(delete_workspace_rows(db, t.table, id));
      }
      for (const auto& id : ids) {
        // Pending deletions (and rows of records already gone) of the workspace.
        ZV_CHECK(db.execute("DELETE FROM main.sync_outbox WHERE workspace_id = ?1", id));
        if (main_table_exists(db, "workspaces")) rows += ZV_TRY(delete_records(db, "workspaces", "id = ?1", id));
      }
      return rows;
    });
  });
}

Result<std::uint64_t> remove_records_locally(store::Db& db, std::string_view table, const std::string& where,
                                             std::string_view arg) {
  return without_journal(db, [&]() -> Result<std::uint64_t> {
    return with_extcal_silenced(db, [&]() -> Result<std::uint64_t> { return delete_records(db, table, where, arg); });
  });
}

namespace {

// One pulled copy, as the road it takes writes it: a kind's own guard first, then the merge
// of a copy that meets a change of this computer (merge.h), else the conflict rule. Any
// failure is the copy's to answer for (write_or_set_aside).
Result<void> write_pulled(store::Db& db, const SyncedTable& synced, const PullChange& c, const PageApply& how,
                          const char* prefix, PageOutcome& out) {
  const SyncedTable* table = &synced;
  const Pending pending = pending_verdict(db, c.collection, c.id, c.updated_at);
  // The kind's own rule first: what it refuses is kept apart, never merged or offered.
  if (has_merge_guard(c.collection)) {
    const Json here = row_as_pushed(db, *table, c.id);
    Meeting meeting{"pull", c.collection, c.id, here.is_object() ? &here : nullptr,
                    c.deleted ? nullptr : &c.payload};
    meeting.pulled = &c;
    meeting.kept = &out.issued;
    meeting.told = &out.told;
    if (guard_settles(db, meeting)) return {};
  }
  if (ZV_TRY(merge_pulled(db, *table, c, pending, prefix, out))) return {};
  const bool based = record_base(db, c.collection, c.id).kept;
  if (pending == Pending::keep_local) {
    logf("{}kept local {}:{} - an unsynced edit here is newer{}", prefix, c.collection, c.id,
         how.backfill ? "" : " than the pulled copy");
    return {};
  }
  std::optional<ReplacedChange> lost;
  if (pending == Pending::replaced) lost = replaced_by_pull(db, *table, c);
  // This computer's version was called stale on its push: what the pull brings decides.
  std::optional<StaleClaim> claim;
  Json before;
  if (!lost && (claim = stale_claim(db, c.collection, c.id))) {
    before = row_as_pushed(db, *table, c.id);
    if (before != claim->mine) {
      logf("{}{}:{} changed here after its push came back stale - nothing to offer", prefix, c.collection, c.id);
      forget_replaced(db, c.collection, c.id);
      claim.reset();
    } else if (!c.updated_at || !claim->stamp || *c.updated_at < *claim->stamp) {
      // Older than the version the server called stale: it must not replace it.
      logf("{}kept local {}:{} - the pulled copy is older than this computer's version called stale", prefix,
           c.collection, c.id);
      return {};
    }
  }
  Result<void> wrote = c.deleted ? db.execute(fmt::format("DELETE FROM main.{} WHERE {} = ?1", sql_name(table->table),
                                                          sql_name(table->key)),
                                              c.id)
                                 : apply_remote_row(db, table->table, table->key, c.payload);
  ZV_CHECK(wrote);
  // A deletion too: a version kept against the record must outdo it to make it again.
  ZV_CHECK(note_copy_stamp(db, c));
  if (based) {
    // A record this computer had changed, back from nowhere (taken away, then pulled
    // again): the copy now here is what a change of it is made from, and how late it is
    // tells what a change put back over it must outdo. Deleted, it meets nothing.
    if (c.deleted) ZV_CHECK(forget_record_base(db, c.collection, c.id));
    else ZV_CHECK(set_record_base(db, c.collection, c.id, row_as_pushed(db, *table, c.id), c.updated_at));
  }
  if (lost) {
    // The waiting change is gone for good: pushed later it would only come back stale.
    (void)db.execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", c.collection, c.id);
    lost->theirs = row_as_pushed(db, *table, c.id);
    out.replaced.push_back(std::move(*lost));
  } else if (claim) {
    Json theirs = row_as_pushed(db, *table, c.id);
    if (theirs == claim->mine) {
      logf("{}{}:{} came back as this computer sent it - nothing was replaced", prefix, c.collection, c.id);
      forget_replaced(db, c.collection, c.id);
    } else {
      ReplacedChange confirmed{c.collection, c.id, claim->label, claim->workspace_id, "stale on push",
                               claim->mine.is_null() ? std::nullopt : std::optional<Json>(claim->mine), {}};
      confirmed.theirs = std::move(theirs);
      confirmed.stamp = claim->stamp;
      out.replaced.push_back(std::move(confirmed));
    }
  }
  return {};
}

}  // namespace

Result<PageOutcome> apply_page(store::Db& db, const PullResp& page, const PageApply& how) {
  const char* prefix = how.backfill ? "sync: backfill " : "sync: ";
  return without_journal(db, [&]() -> Result<PageOutcome> {
    PageOutcome out;
    // Most pages meet no record set aside: one look, not one statement a record.
    const auto found = db.query_value<std::int64_t>("SELECT 1 FROM main.sync_set_aside LIMIT 1");
    bool any_set_aside = found && found->has_value();
    for (const auto& c : page.changes) {
      if (c.collection == "time_segments_live") {
        out.live.push_back({c.id, c.deleted ? std::nullopt : std::optional<Json>(c.payload)});
        continue;
      }
      const auto table = synced_table_for_collection(c.collection);
      if (!table) {
        note_unmapped(c.collection);
        continue;
      }
      // Read field by field before anything of it is written: a record that does not fit its
      // table is set aside alone, and every other record of the page goes on.
      if (!c.deleted) {
        if (auto why = ZV_TRY(pulled_misfit(db, *table, c))) {
          note_set_aside(prefix, c.collection, c.id, *why);
          // Kept as sent: a change of it made here waits rather than write over it blind.
          ZV_CHECK(remember_set_aside(db, c, *why));
          any_set_aside = true;
          continue;
        }
      }
      if (c.collection == "billing_rates" && !c.deleted) ++out.rate_rows;
      // Handed on whatever becomes of it here.
      if (c.collection == "roaming_secrets") out.roaming.emplace_back(c.id, c.deleted);
      if (how.workspace_id && !c.deleted && c.payload.is_object()) {
        const Json& named = member(c.payload, "workspace_id");
        if (named.is_string() && named.get_ref<const std::string&>() != *how.workspace_id) {
          logf("sync: backfill {} skipped {}:{} - it names workspace {}", *how.workspace_id, c.collection, c.id,
               named.get_ref<const std::string&>());
          continue;
        }
      }
      // What a copy set aside would have handed on goes with it.
      const std::size_t replaced_before = out.replaced.size(), issued_before = out.issued.size(),
                        told_before = out.told.size();
      const bool wrote = ZV_TRY(write_or_set_aside(db, c, prefix, [&]() -> Result<void> {
        if (any_set_aside) ZV_CHECK(forget_set_aside(db, c.collection, c.id));
        return write_pulled(db, *table, c, how, prefix, out);
      }));
      if (!wrote) {
        out.replaced.erase(out.replaced.begin() + static_cast<std::ptrdiff_t>(replaced_before), out.replaced.end());
        out.issued.erase(out.issued.begin() + static_cast<std::ptrdiff_t>(issued_before), out.issued.end());
        out.told.erase(out.told.begin() + static_cast<std::ptrdiff_t>(told_before), out.told.end());
        any_set_aside = true;
      }
    }
    // What must hold across a kind's records (a draft's figures are its lines') holds again.
    for (const auto& c : page.changes)
      if (has_merge_guard(c.collection)) guard_written(db, c.collection, c.id);
    if (how.cursor) ZV_CHECK(sync_state_set(db, "cursor", std::to_string(*how.cursor)));
    return out;
  });
}

}  // namespace zv::sync
