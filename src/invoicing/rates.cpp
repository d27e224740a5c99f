/*
 * Finds the cost rate, bill rate and currency that apply to a person, category and day, and
 * registers the commands that list, set, delete and check them. Rates are kept as bands, each
 * starting on a day, within a cell of workspace, person and category. rate_chain puts four cells
 * in order of preference, and resolve_rate_for takes each figure from the first cell that sets it.
 * The commands that write ask check_rate_writer about the caller's role in the workspace before
 * they change a band, and they move start days so that a cell's earliest band reaches back far
 * enough.
 */
#include "invoicing/rates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "commands/command.h"
#include "core/uuid.h"
#include "invoicing/common.h"
#include "invoicing/invoicing.h"
#include "store/db_state.h"
#include "store/row.h"
#include "sync/session.h"

namespace zv::invoicing {

namespace {

// Every band of the chain's cells on or before the day, in one statement, put in order here
// (the chain's position of the band's cell first, then the newest band first): a handful of
// rows, for which the engine's own sort costs more than the lookups. Each figure then takes
// the first band that sets it, cell by cell, as separate lookups per cell would.
constexpr const char* kChainBands =
    "SELECT 0 AS cell, effective_from, cost_rate, bill_rate, currency FROM billing_rates "
    "WHERE user_id = ?1 AND workspace_id = ?3 AND person_id = ?4 AND category_id = ?5 AND effective_from <= ?2 "
    "UNION ALL SELECT 1, effective_from, cost_rate, bill_rate, currency FROM billing_rates "
    "WHERE user_id = ?1 AND workspace_id = ?6 AND person_id = ?7 AND category_id = ?8 AND effective_from <= ?2 "
    "UNION ALL SELECT 2, effective_from, cost_rate, bill_rate, currency FROM billing_rates "
    "WHERE user_id = ?1 AND workspace_id = ?9 AND person_id = ?10 AND category_id = ?11 AND effective_from <= ?2 "
    "UNION ALL SELECT 3, effective_from, cost_rate, bill_rate, currency FROM billing_rates "
    "WHERE user_id = ?1 AND workspace_id = ?12 AND person_id = ?13 AND category_id = ?14 AND effective_from <= ?2";

// What a band's column holds for a figure.
enum class Held { Null, Value, WrongKind };
// The outer Result tells a column that could not be read as T, the inner optional a NULL. Keeping
// the two apart matters to pick: a NULL lets the search go on to an older band of the same cell, a
// value of the wrong kind ends the search in that cell.
template <typename T>
Held held(const Result<std::optional<T>>& read) {
  return !read ? Held::WrongKind : *read ? Held::Value : Held::Null;
}

// One row of kChainBands. held is indexed by figure as pick is, and cost, bill and currency mean
// something only where their held entry is Value; otherwise they keep their defaults.
struct Band {
  int cell = 0;
  std::string from;
  Held held[3] = {Held::Null, Held::Null, Held::Null};
  double cost = 0, bill = 0;
  std::string currency;
};

// The band points into the vector given to pick, so it is good only while that vector lives and is
// not changed.
struct Found {
  bool ok = false;
  const Band* band = nullptr;
};

// The newest band of the first cell that sets the figure (column 0 cost, 1 bill, 2
// currency). A cell whose newest setting band holds a value of the wrong kind is passed
// over, as a lookup that cannot read its row would be.
Found pick(const std::vector<Band>& bands, int figure) {
  // No cell has the number -1, so nothing is passed over at first. Suppose cell 0 has a newest
  // band with text for its bill rate and an older one with 50: the first sets skipped_cell to 0,
  // the 50 is passed over too, and the search goes on in cell 1.
  int skipped_cell = -1;
  for (const auto& b : bands) {
    if (b.cell == skipped_cell || b.held[figure] == Held::Null) continue;
    if (b.held[figure] == Held::Value) return {true, &b};
    skipped_cell = b.cell;
  }
  return {};
}

}  // namespace

// The cells to search, most preferred first. For kLocalPerson a category's rate in the empty
// workspace comes before this workspace's rate without a category. Anyone else is looked up in the
// workspace alone, first under their own id and then under kLocalPerson's. With an empty category
// or workspace some cells repeat, which changes nothing, as the earlier copy has already given
// whatever the later one could.
std::array<RateCell, 4> rate_chain(std::string_view workspace_id, std::string_view person_id,
                                   std::string_view category_id) {
  const std::string ws(workspace_id), person(person_id), cat(category_id);
  if (person == kLocalPerson)
    return {{{ws, person, cat}, {"", person, cat}, {ws, person, ""}, {"", person, ""}}};
  return {{{ws, person, cat}, {ws, person, ""}, {ws, kLocalPerson, cat}, {ws, kLocalPerson, ""}}};
}

// Each figure is picked by itself, so the three may come from different bands. If a band from
// 2026-06-01 sets only a cost of 30 and an older one in its cell sets cost 25 and bill 80, a day
// in July resolves to cost 30 and bill 80.
RateResolution resolve_rate_for(store::Db& db, std::string_view workspace_id, std::string_view person_id,
                                std::string_view category_id, std::string_view day) {
  const auto c = rate_chain(workspace_id, person_id, category_id);
  RateResolution r;
  auto stmt = db.prepare_cached(kChainBands);
  // A statement that cannot be prepared or bound gives the empty resolution, which callers cannot
  // tell from having no rate.
  if (!stmt) return r;
  // The order must follow the numbered placeholders: ?1 is the user, ?2 the day, then three values
  // for each cell from ?3 to ?14. kLocalPerson is the user_id of every row this code reads or
  // writes, as well as a person_id.
  if (!stmt->bind_all(kLocalPerson, day, c[0].workspace_id, c[0].person_id, c[0].category_id, c[1].workspace_id,
                      c[1].person_id, c[1].category_id, c[2].workspace_id, c[2].person_id, c[2].category_id,
                      c[3].workspace_id, c[3].person_id, c[3].category_id)) {
    stmt->reset();
    return r;
  }
  std::vector<Band> bands;
  for (;;) {
    auto row = stmt->step();
    // A failed step ends the reading just as the last row does, and the bands read so far are
    // still used.
    if (!row || !*row) break;
    Band b;
    b.cell = static_cast<int>(stmt->int64(0));
    b.from = stmt->text(1);
    const auto cost = store::column<std::optional<double>>(*stmt, 2);
    const auto bill = store::column<std::optional<double>>(*stmt, 3);
    auto currency = store::column<std::optional<std::string>>(*stmt, 4);
    b.held[0] = held(cost);
    b.held[1] = held(bill);
    b.held[2] = held(currency);
    if (b.held[0] == Held::Value) b.cost = **cost;
    if (b.held[1] == Held::Value) b.bill = **bill;
    if (b.held[2] == Held::Value) b.currency = std::move(**currency);
    bands.push_back(std::move(b));
  }
  // The statement comes from the cache, so it is reset once its rows have been copied into bands.
  stmt->reset();
  // pick relies on this order. The start days compare as text, newest first, and the unique index
  // on the cell and its start day leaves no ties within a cell.
  std::ranges::sort(bands, [](const Band& a, const Band& b) { return a.cell != b.cell ? a.cell < b.cell : a.from > b.from; });
  const auto cost = pick(bands, 0), bill = pick(bands, 1), currency = pick(bands, 2);
  if (cost.ok) r.cost_rate = cost.band->cost;
  if (bill.ok) r.bill_rate = bill.band->bill;
  if (currency.ok) r.currency = currency.band->currency;
  // The day reported is that of the band that gave the bill rate, or of the cost rate's band when
  // there is no bill rate. A currency found alone leaves it unset.
  if (bill.ok) r.effective_from = bill.band->from;
  else if (cost.ok) r.effective_from = cost.band->from;
  return r;
}

// ---- bands and their commands ------------------------------------------------------------------



namespace {

// serialize_rate_band reads these by position, so a change in the order here has to be made there
// too.
constexpr const char* kBandColumns =
    "id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate, currency";

// A number, or null for NULL and for a value of another kind.
Json optional_real(store::Stmt& s, int col) {
  const auto v = store::column<std::optional<double>>(s, col);
  return v && *v ? Json(**v) : Json(nullptr);
}
// An empty workspace_id or category_id is how the table says "none"; pages are given null for it.
Json empty_as_null(store::Stmt& s, int col) {
  auto t = s.text(col);
  return t.empty() ? Json(nullptr) : Json(t);
}

// The query must select kBandColumns and take the user as ?1 and a as ?2. It may have a ?3 only
// when b is given, since the number of values bound follows from that.
Result<Json> list_bands(store::Db& db, std::string_view sql, const std::string& a, const std::optional<std::string>& b) {
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  if (b) {
    ZV_CHECK(stmt.bind_all(kLocalPerson, a, *b));
  } else {
    ZV_CHECK(stmt.bind_all(kLocalPerson, a));
  }
  Json out = Json::array();
  while (ZV_TRY(stmt.step())) out.push_back(serialize_rate_band(db, stmt));
  return out;
}

// A rate as a page may send it: finite, not negative, and below a billion an hour.
Result<void> check_rate(const std::optional<double>& rate, const char* key, const char* command) {
  if (!rate) return {};
  // The test for a finite number is needed beside the range: a NaN is neither below 0 nor above
  // 1e9 and would pass both comparisons.
  if (!std::isfinite(*rate) || *rate < 0 || *rate > 1e9)
    return std::unexpected(invalid_arg(key, command, "expected a rate from 0 to 1000000000 an hour"));
  return {};
}
Result<void> check_day(const std::optional<std::string>& day, const char* key, const char* command) {
  // An absent day passes, leaving each command to choose its own default.
  if (day && !is_real_day(*day)) return std::unexpected(invalid_arg(key, command, "expected a date like 2025-01-31"));
  return {};
}

struct CoverRow {
  std::string id;
  std::string from;
};

// The earliest band that has a cost or bill rate, from the first cell of the chain that holds one.
// Bands with only a currency do not count. A cell whose lookup fails is passed over like an empty
// one.
std::optional<CoverRow> first_rated_band(store::Db& db, const std::array<RateCell, 4>& chain) {
  auto stmt = db.prepare_cached(
      "SELECT id, effective_from FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 "
      "AND category_id = ?4 AND (cost_rate IS NOT NULL OR bill_rate IS NOT NULL) ORDER BY effective_from ASC LIMIT 1");
  if (!stmt) return std::nullopt;
  for (const auto& cell : chain) {
    // Reset at the top of each round because the continue paths below leave the statement bound or
    // stepped.
    stmt->reset();
    if (!stmt->bind_all(kLocalPerson, cell.workspace_id, cell.person_id, cell.category_id)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    // The texts are taken before the reset, while the statement still stands on the row.
    CoverRow r{stmt->text(0), stmt->text(1)};
    stmt->reset();
    return r;
  }
  stmt->reset();
  return std::nullopt;
}

}  // namespace

// Expects a statement standing on a row that was selected with kBandColumns.
Json serialize_rate_band(store::Db&, store::Stmt& s) {
  Json out = Json::object();
  out["id"] = s.text(0);
  out["workspaceId"] = empty_as_null(s, 1);
  out["personId"] = s.text(2);
  out["categoryId"] = empty_as_null(s, 3);
  out["effectiveFrom"] = s.text(4);
  out["costRate"] = optional_real(s, 5);
  out["billRate"] = optional_real(s, 6);
  // Only NULL turns into null here; unlike the ids above, an empty currency is passed on as it is.
  out["currency"] = s.is_null(7) ? Json(nullptr) : Json(s.text(7));
  return out;
}

Json serialize_resolution(const RateResolution& r) {
  Json out = Json::object();
  out["costRate"] = r.cost_rate ? Json(*r.cost_rate) : Json(nullptr);
  out["billRate"] = r.bill_rate ? Json(*r.bill_rate) : Json(nullptr);
  out["currency"] = r.currency ? Json(*r.currency) : Json(nullptr);
  out["effectiveFrom"] = r.effective_from ? Json(*r.effective_from) : Json(nullptr);
  return out;
}

Result<void> create_billing_rates_table(store::Db& db) {
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS billing_rates (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  user_id TEXT NOT NULL,\n"
      "  workspace_id TEXT NOT NULL DEFAULT '',\n"
      "  person_id TEXT NOT NULL,\n"
      "  category_id TEXT NOT NULL DEFAULT '',\n"
      "  effective_from TEXT NOT NULL DEFAULT '1970-01-01',\n"
      "  cost_rate REAL,\n"
      "  bill_rate REAL,\n"
      "  currency TEXT,\n"
      "  updated_at INTEGER NOT NULL DEFAULT 0\n"
      ")"));
  (void)db.exec("ALTER TABLE billing_rates ADD COLUMN effective_from TEXT NOT NULL DEFAULT '1970-01-01'");
  // The ALTER's result is dropped because SQLite refuses to add a column that exists, as it does
  // in a table just created. The index has to come after it, since it names effective_from, and it
  // is also the conflict target that set_rate's upsert needs.
  return db.exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_billing_rates_cell ON billing_rates "
      "(user_id, workspace_id, person_id, category_id, effective_from)");
}

// Chooses the person_id under which rates are looked up. No person, or kLocalPerson, gives
// kLocalPerson; somebody else's id stays as it is. The signed-in account's own id becomes
// kLocalPerson when the workspace's cached role is owner or is not known, and stays itself for any
// other role, so a member is looked up by their own rates first.
std::string map_rate_person(commands::AppHandle& app, const std::optional<std::string>& person,
                            std::string_view workspace_id) {
  if (!person || *person == kLocalPerson) return kLocalPerson;
  auto* session = app.states().try_get<sync::SyncSession>();
  const auto account = session ? sync::current_account_id(*session) : std::nullopt;
  if (!account || *account != *person) return *person;
  auto* cache = app.states().try_get<sync::MembershipCache>();
  const auto role = cache ? sync::cached_workspace_role(*cache, workspace_id) : std::nullopt;
  if (!role || *role == "owner") return kLocalPerson;
  return *person;
}

// Refuses only on a cached role that is neither owner nor admin. An empty workspace has no roles
// to ask about, and a workspace without a cached role is let through.
Result<void> check_rate_writer(commands::AppHandle& app, std::string_view workspace_id) {
  if (workspace_id.empty()) return {};
  auto* cache = app.states().try_get<sync::MembershipCache>();
  const auto role = cache ? sync::cached_workspace_role(*cache, workspace_id) : std::nullopt;
  if (role && *role != "owner" && *role != "admin") return fail(kRatesOwnerOnly);
  return {};
}

void register_rate_commands(commands::Dispatcher& d) {
  using namespace commands;
  using store::DbState;
  const auto sync = CommandKind::Sync;
  d.add(command("list_rates", sync,
                params(State<DbState>("state"), OptArg<std::string>("workspaceId"), OptArg<std::string>("personId")),
                [](DbState& state, const std::optional<std::string>& ws, const std::optional<std::string>& person)
                    -> Result<Json> {
                  auto db = ZV_TRY(state.lock("invoicing: list_rates"));
                  return list_bands(*db,
                                    fmt::format("SELECT {} FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 "
                                                "AND person_id = ?3 ORDER BY category_id ASC, effective_from DESC",
                                                kBandColumns),
                                    ws.value_or(""), person.value_or(kLocalPerson));
                }));
  // Unlike list_rates this leaves the person out of the query, so b is nullopt and only ?1 and ?2
  // are bound.
  d.add(command("list_workspace_rates_all", sync, params(State<DbState>("state"), Arg<std::string>("workspaceId")),
                [](DbState& state, const std::string& ws) -> Result<Json> {
                  auto db = ZV_TRY(state.lock("invoicing: list_workspace_rates_all"));
                  return list_bands(*db,
                                    fmt::format("SELECT {} FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 "
                                                "ORDER BY person_id, category_id, effective_from DESC",
                                                kBandColumns),
                                    ws, std::nullopt);
                }));
  d.add(command(
      "set_rate", sync,
      params(State<DbState>("state"), Application{}, OptArg<std::string>("workspaceId"),
             OptArg<std::string>("categoryId"), OptArg<std::string>("effectiveFrom"), OptArg<std::string>("currency"),
             OptArg<std::string>("personId"), OptArg<double>("costRate"), OptArg<double>("billRate")),
      [](DbState& state, AppHandle& app, const std::optional<std::string>& ws, const std::optional<std::string>& cat,
         const std::optional<std::string>& from, const std::optional<std::string>& currency,
         const std::optional<std::string>& person, const std::optional<double>& cost,
         const std::optional<double>& bill) -> Result<void> {
        ZV_CHECK(check_day(from, "effectiveFrom", "set_rate"));
        ZV_CHECK(check_rate(cost, "costRate", "set_rate"));
        ZV_CHECK(check_rate(bill, "billRate", "set_rate"));
        if (currency && !currency->empty() && !is_currency_code(*currency))
          return std::unexpected(invalid_arg("currency", "set_rate", "expected a three-letter currency code"));
        const std::string workspace = ws.value_or(""), who = person.value_or(kLocalPerson), category = cat.value_or("");
        // The limit is on the three ids together, not on each.
        if (workspace.size() + who.size() + category.size() > kLongestText) return fail(kTooMuchText);
        // The role comes from the cache and needs no database, so a refusal happens before the
        // lock is taken.
        ZV_CHECK(check_rate_writer(app, workspace));
        auto db = ZV_TRY(state.lock("invoicing: set_rate"));
        std::string day;
        // Without a day, a cell's first band starts on 1970-01-01 and so covers any later day.
        // Saving again while that is the only band finds its start day and overwrites it. Once the
        // cell has more than one band, or a single one with another start, the new rate begins
        // today and earlier days keep theirs.
        if (from) {
          day = *from;
        } else {
          day = "1970-01-01";
          auto stmt = db->prepare_cached(
              "SELECT COUNT(*), MIN(effective_from) FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 "
              "AND person_id = ?3 AND category_id = ?4");
          if (stmt && stmt->bind_all(kLocalPerson, workspace, who, category)) {
            auto row = stmt->step();
            if (row && *row) {
              // COUNT without GROUP BY gives a row even for an empty cell. MIN is then NULL, but
              // it is compared only when the count is 1.
              const auto count = stmt->int64(0);
              const auto earliest = stmt->text(1);
              if (count > 1 || (count == 1 && earliest != "1970-01-01")) day = today_local();
            }
            stmt->reset();
          }
        }
        // When the cell already has a band on that day, the row keeps its id and takes the new
        // figures. A figure left out is written as NULL over the old one, so a page has to send
        // back the values it wants kept.
        return db->execute(
            "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, cost_rate, "
            "bill_rate, currency, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
            "ON CONFLICT(user_id, workspace_id, person_id, category_id, effective_from) DO UPDATE SET "
            "cost_rate = excluded.cost_rate, bill_rate = excluded.bill_rate, currency = excluded.currency, "
            "updated_at = excluded.updated_at",
            uuid_v4(), kLocalPerson, workspace, who, category, day, cost, bill, currency, now_unix());
      }));
  d.add(command("delete_rate", sync, params(State<DbState>("state"), Application{}, Arg<std::string>("id")),
                [](DbState& state, AppHandle& app, const std::string& id) -> Result<void> {
                  auto db = ZV_TRY(state.lock("invoicing: delete_rate"));
                  // Read before the delete, because the row's workspace decides who may delete it
                  // and its cell is needed afterwards to find the bands that remain.
                  std::optional<RateCell> cell;
                  if (auto stmt = db->prepare_cached(
                          "SELECT workspace_id, person_id, category_id FROM billing_rates WHERE id = ?1 AND user_id = ?2");
                      stmt && stmt->bind_all(id, kLocalPerson)) {
                    if (auto row = stmt->step(); row && *row) cell = RateCell{stmt->text(0), stmt->text(1), stmt->text(2)};
                    stmt->reset();
                  }
                  if (cell) ZV_CHECK(check_rate_writer(app, cell->workspace_id));
                  ZV_CHECK(db->execute("DELETE FROM billing_rates WHERE id = ?1 AND user_id = ?2", id, kLocalPerson));
                  // An id that matches no row is a success with nothing done.
                  if (!cell) return {};
                  auto first = db->query_value<std::string>(
                      "SELECT id FROM billing_rates WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3 "
                      "AND category_id = ?4 ORDER BY effective_from ASC LIMIT 1",
                      kLocalPerson, cell->workspace_id, cell->person_id, cell->category_id);
                  // The earliest band left is drawn back to 1970-01-01 so that the cell has no
                  // uncovered days at its start. With bands from 1970-01-01 and 2026-03-01,
                  // deleting the first makes the second apply from 1970-01-01. The result is
                  // dropped, so the delete still succeeds if this update does not.
                  if (first && *first)
                    (void)db->execute("UPDATE billing_rates SET effective_from = '1970-01-01' WHERE id = ?1", **first);
                  return {};
                }));
  d.add(command("resolve_rate", sync,
                params(State<DbState>("state"), Application{}, OptArg<std::string>("workspaceId"),
                       OptArg<std::string>("categoryId"), OptArg<std::string>("date"), OptArg<std::string>("personId")),
                [](DbState& state, AppHandle& app, const std::optional<std::string>& ws,
                   const std::optional<std::string>& cat, const std::optional<std::string>& date,
                   const std::optional<std::string>& person) -> Result<Json> {
                  ZV_CHECK(check_day(date, "date", "resolve_rate"));
                  const std::string workspace = ws.value_or("");
                  // The person is mapped first, so an owner who asks by account id gets the rates
                  // stored under kLocalPerson.
                  const std::string who = map_rate_person(app, person, workspace);
                  const std::string day = date.value_or(today_local());
                  auto db = ZV_TRY(state.lock("invoicing: resolve_rate"));
                  return serialize_resolution(resolve_rate_for(*db, workspace, who, cat.value_or(""), day));
                }));
  d.add(command(
      "ensure_rate_covers", sync,
      params(State<DbState>("state"), Application{}, OptArg<std::string>("workspaceId"),
             OptArg<std::string>("categoryId"), OptArg<std::string>("personId"), Arg<std::string>("date"),
             OptArg<bool>("apply")),
      [](DbState& state, AppHandle& app, const std::optional<std::string>& ws, const std::optional<std::string>& cat,
         const std::optional<std::string>& person, const std::string& date,
         const std::optional<bool>& apply_arg) -> Result<Json> {
        ZV_CHECK(check_day(date, "date", "ensure_rate_covers"));
        const bool apply = apply_arg.value_or(true);
        const std::string workspace = ws.value_or(""), category = cat.value_or("");
        const std::string who = map_rate_person(app, person, workspace);
        // With apply false the command only reports and writes nothing, so no role is asked for.
        if (apply) ZV_CHECK(check_rate_writer(app, workspace));
        auto db = ZV_TRY(state.lock("invoicing: ensure_rate_covers"));
        const auto answer = [](bool covered, std::optional<std::string> from) {
          Json out = Json::object();
          out["covered"] = covered;
          out["backdatedFrom"] = from ? Json(*from) : Json(nullptr);
          return out;
        };
        // A cost or a bill rate is enough to count as covered; a currency by itself is not.
        const auto r = resolve_rate_for(*db, workspace, who, category, date);
        if (r.cost_rate || r.bill_rate) return answer(true, std::nullopt);
        // The same chain is searched again, this time without the limit on the day, to find a band
        // that starts too late. It can belong to a fallback cell: for a member without rates of
        // their own, it is kLocalPerson's band in the workspace that is moved.
        const auto band = first_rated_band(*db, rate_chain(workspace, who, category));
        if (!band) return answer(false, std::nullopt);
        if (apply)
          ZV_CHECK(db->execute("UPDATE billing_rates SET effective_from = ?1, updated_at = ?2 WHERE id = ?3", date,
                               now_unix(), band->id));
        // The answer describes the state before the move. For 2026-01-10 and a band from
        // 2026-03-01, covered is false and backdatedFrom is 2026-03-01, while with apply the band
        // now starts on 2026-01-10. Asking again then gives covered true.
        return answer(false, band->from);
      }));
}

}  // namespace zv::invoicing
