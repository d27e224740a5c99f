#include "sync/apply.h"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "store/transaction.h"
#include "sync/journal.h"
#include "sync/push.h"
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

// A table's rows of the workspace, its children first.
Result<std::uint64_t> delete_workspace_rows(store::Db& db, std::string_view table, std::string_view ws) {
  std::uint64_t rows = 0;
  for (const auto& c : kChildren) {
    if (c.parent != table || !main_table_exists(db, c.table)) continue;
    rows += ZV_TRY(delete_records(
        db, c.table, fmt::format("{} IN (SELECT id FROM main.{} WHERE workspace_id = ?1)", sql_name(c.column), sql_name(table)),
        ws));
  }
  rows += ZV_TRY(delete_records(db, table, "workspace_id = ?1", ws));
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

}  // namespace

bool pending_change_stamp(store::Db& db, std::string_view collection, std::string_view id,
                          std::optional<std::int64_t> stamp) {
  return pending_verdict(db, collection, id, stamp) == Pending::keep_local;
}

Result<void> apply_remote_row(store::Db& db, std::string_view table, std::string_view key_column,
                              const Json& payload) {
  if (!payload.is_object()) return {};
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

std::uint64_t purge_workspace_rows(store::Db& db, std::string_view workspace_id,
                                   const std::vector<std::string_view>& tables) {
  auto done = without_journal(db, [&]() -> Result<std::uint64_t> {
    return with_extcal_silenced(db, [&]() -> Result<std::uint64_t> {
      std::uint64_t rows = 0;
      for (auto table : tables) {
        // Children without a workspace column go with their parents.
        if (!main_table_exists(db, table) || !has_workspace_column(db, table)) continue;
        rows += ZV_TRY(delete_workspace_rows(db, table, workspace_id));
      }
      return rows;
    });
  });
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

Result<PageOutcome> apply_page(store::Db& db, const PullResp& page, const PageApply& how) {
  const char* prefix = how.backfill ? "sync: backfill " : "sync: ";
  return without_journal(db, [&]() -> Result<PageOutcome> {
    PageOutcome out;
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
      const Pending pending = pending_verdict(db, c.collection, c.id, c.updated_at);
      if (pending == Pending::keep_local) {
        logf("{}kept local {}:{} - an unsynced edit here is newer{}", prefix, c.collection, c.id,
             how.backfill ? "" : " than the pulled copy");
        continue;
      }
      std::optional<ReplacedChange> lost;
      if (pending == Pending::replaced) lost = replaced_by_pull(db, *table, c);
      Result<void> wrote = c.deleted ? db.execute(fmt::format("DELETE FROM main.{} WHERE {} = ?1", sql_name(table->table),
                                                              sql_name(table->key)),
                                                  c.id)
                                     : apply_remote_row(db, table->table, table->key, c.payload);
      if (!wrote) {
        logf("{}skipped {}:{} \u2014 {}", prefix, c.collection, c.id, wrote.error().message);
      } else if (lost) {
        // The waiting change is gone for good: pushed later it would only come back stale.
        (void)db.execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", c.collection, c.id);
        out.replaced.push_back(std::move(*lost));
      }
    }
    if (how.cursor) ZV_CHECK(sync_state_set(db, "cursor", std::to_string(*how.cursor)));
    return out;
  });
}

}  // namespace zv::sync
