#include "sync/record_fields.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "store/transaction.h"
#include "sync/apply.h"
#include "sync/converters.h"
#include "sync/journal.h"
#include "sync/merge.h"
#include "sync/push.h"

namespace zv::sync {

namespace {

enum class Takes { whole, number, numeric, text, anything };

// SQLite's affinity of a declared type, in its own order of tests.
Takes takes_of(std::string type) {
  for (auto& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return Takes::whole;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Takes::text;
  if (type.empty() || has("BLOB")) return Takes::anything;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Takes::number;
  return Takes::numeric;
}

const char* kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    case Json::value_t::number_float: return "a number with a fraction";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    default: return "an object";
  }
}

bool whole_in_range(const Json& v) {
  // Asked first: an unsigned number counts as an integer too, and past 2^63 - 1 it is none
  // a column holds.
  if (v.is_number_unsigned())
    return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  // 7.0 is stored as the whole number 7.
  const double d = v.get<double>();
  return std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18;
}

// Whether the value fits; `belongs` names what would.
bool fits(Takes takes, const Json& v, const char*& belongs) {
  switch (takes) {
    case Takes::whole:
      belongs = "a whole number";
      return v.is_boolean() || whole_in_range(v);
    case Takes::number:
      belongs = "a number";
      return v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>()));
    case Takes::numeric:
      belongs = "a number";
      return v.is_boolean() || (v.is_number() && (!v.is_number_float() || std::isfinite(v.get<double>())));
    case Takes::text:
      belongs = "a text";
      return v.is_string();
    case Takes::anything: return true;
  }
  return true;
}

// The largest amount of money a screen holds to the hundredth (amounts are whole numbers of
// hundredths; the screens read them as doubles, exact to 2^53 - 1): 9,223,372,036,854,775,807
// would read as 92,233,720,368,547,760.00.
constexpr std::int64_t kMoneyMax = (std::int64_t{1} << 53) - 1;
// The days a date may name: 1 January of year 1 to 31 December 9999, in seconds.
constexpr std::int64_t kFirstDaySeconds = -62135596800;
constexpr std::int64_t kLastDaySeconds = 253402300799;

bool money_column(std::string_view name) { return name.ends_with("_minor"); }
// Days kept as text ("2027-01-02", a date and time after it).
bool text_date_column(std::string_view name) { return name == "date" || name.ends_with("_date"); }
// Instants kept as whole seconds.
bool seconds_date_column(std::string_view name) {
  return name.ends_with("_unix") || name == "issue_date" || name == "due_date";
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY-MM-DD" naming a day of the calendar, alone or before "T" or " " and a time.
bool real_day(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return false;
  auto digits = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return d <= kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// The whole number a value stands for, when it is one (7.0 included).
std::optional<long double> number_of(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<std::int64_t>());
  if (v.is_number_float()) return static_cast<long double>(v.get<double>());
  return std::nullopt;
}

// Why a value that fits its column's type is still no value of its kind: money past what
// the screens hold, a date that names no day. None when it is one.
std::optional<std::string> out_of_range(Takes takes, std::string_view name, const Json& v) {
  const std::string shown = utf8_replace_invalid(name);
  if (money_column(name)) {
    const auto n = number_of(v);
    if (n && (*n > kMoneyMax || *n < -kMoneyMax))
      return fmt::format("`{}` is {}, beyond the amounts of money this program holds", shown, v.dump());
  }
  if (takes == Takes::text && text_date_column(name) && v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (!text.empty() && !real_day(text)) return fmt::format("`{}` is a text that names no day", shown);
  }
  if (takes == Takes::whole && seconds_date_column(name)) {
    const auto n = number_of(v);
    if (n && (*n < kFirstDaySeconds || *n > kLastDaySeconds))
      return fmt::format("`{}` is {}, which names no day", shown, v.dump());
  }
  return std::nullopt;
}

constexpr std::size_t kSetAsideKept = 4096;

Guarded<std::set<std::pair<std::string, std::string>>>& set_aside_seen() {
  static Guarded<std::set<std::pair<std::string, std::string>>> seen;
  return seen;
}

bool rate_cell_column(std::string_view collection, std::string_view name) {
  return collection == "billing_rates" && (name == "workspace_id" || name == "category_id");
}

// The fields that name a record or its workspace. Other "…_id" members keep their own
// tables' meaning of "" ("no parent" for a workspace).
bool id_name(std::string_view name) { return name == "id" || name == "workspace_id"; }

}  // namespace

Result<std::optional<std::string>> misfit_field(store::Db& db, std::string_view table, const Json& payload) {
  if (!payload.is_object()) return std::optional<std::string>(fmt::format("the record is {}", kind_of(payload)));
  auto st = ZV_TRY(db.prepare_cached("SELECT name, type, \"notnull\" FROM pragma_table_info(?1, 'main')"));
  ZV_CHECK(st.bind(1, table));
  std::optional<std::string> why;
  while (ZV_TRY(st.step())) {
    if (why) continue;  // read to the end, so the cached statement is done
    const std::string name = st.text(0);
    auto it = payload.find(name);
    if (it == payload.end()) continue;
    // The writer never takes a calendar entry's provider copy from the wire.
    if (table == "calendar_entries" && name.starts_with("prov_")) continue;
    const char* belongs = "";
    if (it->is_null()) {
      if (st.int64(2) != 0)
        why = fmt::format("`{}` is null where its column takes no null", utf8_replace_invalid(name));
      continue;
    }
    const Takes takes = takes_of(st.text(1));
    if (!fits(takes, *it, belongs))
      why = fmt::format("`{}` is {} where {} belongs", utf8_replace_invalid(name), kind_of(*it), belongs);
    else
      why = out_of_range(takes, name, *it);
  }
  return why;
}

void note_set_aside(std::string_view prefix, std::string_view collection, std::string_view id, std::string_view why,
                    std::string_view seen_as) {
  {
    auto l = set_aside_seen().lock();
    if (l) {
      auto& seen = **l;
      // A later version that fails otherwise is told too.
      auto key = std::pair(fmt::format("{}{}", prefix, collection),
                           fmt::format("{}\n{}", seen_as.empty() ? id : seen_as, why));
      if (seen.contains(key)) return;
      if (seen.size() < kSetAsideKept) seen.insert(std::move(key));
    }
  }
  logf("{}set aside {}:{} - {}", prefix, utf8_replace_invalid(collection),
       utf8_replace_invalid(id), why);
}

Result<void> remember_set_aside(store::Db& db, const PullChange& change, std::string_view why) {
  std::optional<std::string> workspace;
  if (change.payload.is_object())
    if (auto ws = change.payload.find("workspace_id"); ws != change.payload.end() && ws->is_string())
      workspace = ws->get<std::string>();
  if (!workspace && change.collection == "workspaces") workspace = change.id;
  // A record told once already keeps its mark: a later version that fails too is the same news.
  return db.execute(
      "INSERT INTO main.sync_set_aside (collection, id, workspace_id, why, payload, set_at, stamp) VALUES (?1, ?2, ?3, "
      "?4, ?5, CAST(unixepoch('now') AS INTEGER), ?6) ON CONFLICT(collection, id) DO UPDATE SET workspace_id = "
      "excluded.workspace_id, why = excluded.why, payload = excluded.payload, stamp = excluded.stamp",
      change.collection, change.id, workspace, why,
      change.payload.dump(-1, ' ', false, Json::error_handler_t::replace), change.updated_at);
}

Result<void> forget_set_aside(store::Db& db, std::string_view collection, std::string_view id) {
  return db.execute("DELETE FROM main.sync_set_aside WHERE collection = ?1 AND id = ?2", collection, id);
}

std::string not_set_aside_sql(std::string_view alias) {
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM main.sync_set_aside a WHERE a.collection = {0}.collection AND a.id = {0}.id)", alias);
}

bool database_fault(const Error& error) {
  static constexpr int kOwnTrouble[] = {SQLITE_BUSY,    SQLITE_LOCKED,  SQLITE_NOMEM,    SQLITE_READONLY,
                                        SQLITE_INTERRUPT, SQLITE_IOERR, SQLITE_CORRUPT,  SQLITE_FULL,
                                        SQLITE_CANTOPEN, SQLITE_NOTADB, SQLITE_PROTOCOL};
  for (int code : kOwnTrouble)
    if (error.message.starts_with(sqlite3_errstr(code))) return true;
  return false;
}

Result<bool> write_or_set_aside(store::Db& db, const PullChange& change, std::string_view prefix,
                                const std::function<Result<void>()>& write) {
  auto wrote = store::in_transaction(db, write);
  if (wrote) return true;
  if (database_fault(wrote.error())) return std::unexpected(wrote.error());
  const std::string why = fmt::format("it could not be written here - {}", wrote.error().message);
  note_set_aside(prefix, change.collection, change.id, why);
  ZV_CHECK(remember_set_aside(db, change, why));
  return false;
}

std::string held_behind_sql(std::string_view alias) {
  return fmt::format(
      "(EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = {0}.collection AND o.id = {0}.id) OR EXISTS "
      "(SELECT 1 FROM main.sync_replaced r WHERE r.collection = {0}.collection AND r.id = {0}.id AND r.theirs IS NULL))",
      alias);
}

namespace {

struct HeldRecord {
  SyncedTable table;
  std::optional<std::int64_t> stamp;  // the copy set aside
  bool waits = false;                 // an outbox row
  std::optional<StaleClaim> claim;
  std::optional<std::string> workspace_id;
};

Result<HeldRecord> held_record(store::Db& db, const std::string& collection, const std::string& id) {
  const auto table = synced_table_for_collection(collection);
  auto st = ZV_TRY(db.prepare_cached(fmt::format(
      "SELECT a.stamp, a.workspace_id, EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = a.collection AND "
      "o.id = a.id) FROM main.sync_set_aside a WHERE a.collection = ?1 AND a.id = ?2 AND {}",
      held_behind_sql("a"))));
  ZV_CHECK(st.bind_all(collection, id));
  if (!table || !ZV_TRY(st.step())) {
    st.reset();
    return fail("that change is no longer held here");
  }
  HeldRecord out{*table, st.is_null(0) ? std::nullopt : std::optional<std::int64_t>(st.int64(0)), st.int64(2) != 0,
                 std::nullopt, st.opt_text(1)};
  st.reset();
  out.claim = stale_claim(db, collection, id);
  return out;
}

Result<void> forget_claim(store::Db& db, const std::string& collection, const std::string& id) {
  return db.execute("DELETE FROM main.sync_replaced WHERE collection = ?1 AND id = ?2 AND theirs IS NULL", collection, id);
}

}  // namespace

Result<void> send_held_anyway(store::Db& db, const std::string& collection, const std::string& id) {
  return store::in_transaction(db, [&]() -> Result<void> {
    const HeldRecord held = ZV_TRY(held_record(db, collection, id));
    if (!held.waits) {
      // Answered stale and let go by the push: the version sent goes out once more.
      const bool deletion = !held.claim || held.claim->mine.is_null();
      ZV_CHECK(journal_change(db, collection, id, deletion, held.claim ? held.claim->workspace_id : held.workspace_id));
    }
    // Later than the copy it writes over, or the server calls it stale again.
    if (held.stamp)
      ZV_CHECK(db.execute("UPDATE main.sync_outbox SET stamp_ms = MAX(COALESCE(stamp_ms, 0), ?3) WHERE collection = ?1 "
                          "AND id = ?2",
                          collection, id, *held.stamp + 1));
    ZV_CHECK(forget_claim(db, collection, id));
    return forget_set_aside(db, collection, id);
  });
}

Result<void> discard_held(store::Db& db, const std::string& collection, const std::string& id) {
  return without_journal(db, [&]() -> Result<void> {
    const HeldRecord held = ZV_TRY(held_record(db, collection, id));
    const RecordBase base = record_base(db, collection, id);
    ZV_CHECK(db.execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", collection, id));
    ZV_CHECK(forget_claim(db, collection, id));
    // The record as it was before the change; one made here has no such copy and stays.
    if (base.base && main_table_exists(db, held.table.table))
      ZV_CHECK(apply_remote_row(db, held.table.table, held.table.key, *base.base));
    return forget_record_base(db, collection, id);
  });
}

Result<std::vector<HeldChange>> held_untold(store::Db& db) {
  std::vector<HeldChange> out;
  {
    auto st = ZV_TRY(db.prepare(fmt::format(
        "SELECT a.collection, a.id, COALESCE((SELECT o.workspace_id FROM main.sync_outbox o WHERE o.collection = "
        "a.collection AND o.id = a.id), (SELECT r.workspace_id FROM main.sync_replaced r WHERE r.collection = "
        "a.collection AND r.id = a.id), a.workspace_id) FROM main.sync_set_aside a WHERE a.told = 0 AND {} ORDER BY "
        "a.set_at, a.id",
        held_behind_sql("a"))));
    while (ZV_TRY(st.step())) out.push_back({st.text(0), st.text(1), st.opt_text(2), std::nullopt});
  }
  for (auto& h : out) {
    ZV_CHECK(db.execute("UPDATE main.sync_set_aside SET told = 1 WHERE collection = ?1 AND id = ?2", h.collection, h.id));
    const auto table = synced_table_for_collection(h.collection);
    if (table && main_table_exists(db, table->table)) {
      auto row = ZV_TRY(read_synced_record(db, table->table, table->key, h.id));
      if (row) h.record = std::move(*row);
    }
  }
  return out;
}

void to_wire_ids(std::string_view collection, Json& payload) {
  if (!payload.is_object()) return;
  for (auto& [name, value] : payload.items())
    if (rate_cell_column(collection, name) && value.is_string() && value.get_ref<const std::string&>().empty())
      value = nullptr;
}

void from_wire_ids(std::string_view collection, Json& payload) {
  if (!payload.is_object()) return;
  for (auto& [name, value] : payload.items())
    if (rate_cell_column(collection, name) && value.is_null()) value = "";
}

std::optional<std::string> empty_id_field(const PushChange& change) {
  if (change.id.empty()) return std::string("id");
  if (change.workspace_id && change.workspace_id->empty()) return std::string("workspaceId");
  if (!change.payload.is_object()) return std::nullopt;
  for (const auto& [name, value] : change.payload.items())
    if (id_name(name) && value.is_string() && value.get_ref<const std::string&>().empty()) return name;
  return std::nullopt;
}

}  // namespace zv::sync
