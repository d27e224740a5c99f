/*
 * Turns stored repeating entries into dated occurrences, and edits single occurrences or the tail
 * of a series. expand_occurrences takes each master's anchor and zone, steps the rule through
 * RecurrenceExpander and lays the stored overrides over copies of the master. Inside the expander
 * libical sees bare wall-clock fields; the conversion to instants and the UNTIL limit are handled
 * here. An override is keyed by its occurrence's instant but may also sit under a second key, the
 * twin, so reading, saving and dropping overrides all have to consider both.
 */
#include "calendar/series.h"

#include <date/date.h>
#include <date/tz.h>
#include <libical/ical.h>

#include <unordered_map>

#include "core/log.h"
#include "core/uuid.h"
#include "core/zone.h"
#include "store/transaction.h"
#include "store/workspaces.h"

namespace zv::calendar {

namespace {

using std::chrono::seconds;

// Text of nothing but whitespace gives an empty view, which callers treat as no rule. For two
// spaces, FREQ=DAILY and a newline, the first kept index is 2 and the last 11, so 10 characters
// remain.
std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

const date::time_zone* utc_zone() {
  static const date::time_zone* utc = find_zone("UTC");
  return utc;
}

std::int64_t days_to_seconds(date::sys_days d) {
  return std::chrono::duration_cast<seconds>(d.time_since_epoch()).count();
}

// Splits seconds on the local clock into calendar fields. The input already has the zone's offset
// added, so no zone is involved here.
icaltimetype wall_clock_ical(std::int64_t local_seconds) {
  // floor rounds towards the past, which keeps times before 1970 right: -1 falls on the day that
  // starts at -86400, and the time of day becomes 86399, or 23:59:59.
  const auto day = date::floor<date::days>(date::sys_seconds{seconds{local_seconds}});
  const date::year_month_day ymd{day};
  const auto in_day = local_seconds - days_to_seconds(day);
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.is_date = 0;
  // Without a zone libical makes no offset shifts of its own while stepping.
  t.zone = nullptr;
  return t;
}

// The reverse of wall_clock_ical; a date without a time counts as its midnight. The result is
// still local time and becomes an instant only through wall_clock_instant, unless the value was in
// UTC to begin with.
std::int64_t ical_local_seconds(const icaltimetype& t) {
  const date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                                 date::day{static_cast<unsigned>(t.day)}};
  std::int64_t s = days_to_seconds(date::sys_days{ymd});
  if (!t.is_date) s += t.hour * 3600 + t.minute * 60 + t.second;
  return s;
}

std::int64_t local_seconds_of(const date::time_zone* zone, std::int64_t instant) {
  return instant + zone_offset(zone, instant);
}

// libical can be set to abort the process on an error. Turning that off lets a malformed rule come
// back as a failure that make can report. The static makes this run once, even with several
// threads.
void quiet_libical() {
  static const bool once = [] {
    icalerror_set_errors_are_fatal(0);
    return true;
  }();
  (void)once;
}

}  // namespace

std::optional<std::string> local_time_zone() { return local_zone_name(); }

const date::time_zone* find_zone(std::string_view name) { return zone_named(name); }

const date::time_zone* default_zone() { return local_zone(); }

// A null zone counts as UTC, and so does an instant the zone database throws on.
std::int64_t zone_offset(const date::time_zone* zone, std::int64_t instant) {
  if (!zone) return 0;
  try {
    return zone->get_info(date::sys_seconds{seconds{instant}}).offset.count();
  } catch (const std::exception&) {
    return 0;
  }
}

// Example for a gap: clocks jump from 02:00 at +1 to 03:00 at +2. 02:30 does not exist; the
// earlier offset of 3600 gives 01:30 UTC, which the clock shows as 03:30. A missing zone or a
// failed lookup treats the local time as UTC.
std::int64_t wall_clock_instant(const date::time_zone* zone, std::int64_t local) {
  if (!zone) return local;
  try {
    const auto info = zone->get_info(date::local_seconds{seconds{local}});
    // Unique: its one offset. In a gap: the offset before it. Repeated: the first instant,
    // which is the earlier period's.
    return local - info.first.offset.count();
  } catch (const std::exception&) {
    return local;
  }
}

std::string local_date(const date::time_zone* zone, std::int64_t instant) { return local_day(instant, zone); }

std::optional<std::int64_t> local_midnight(const date::time_zone* zone, std::string_view day) {
  return day_start_of(day, zone);
}

OptInt series_anchor(const CalendarEntry& e) {
  if (e.start_unix) return e.start_unix;
  if (e.due_unix) return e.due_unix;
  if (!e.planned_date) return std::nullopt;
  const auto* zone = default_zone();
  auto midnight_local = [&]() -> OptInt {
    int y = 0, m = 0, d = 0;
    // The length check turns away text with anything after the day, which sscanf alone would
    // accept.
    if (e.planned_date->size() != 10 || std::sscanf(e.planned_date->c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3)
      return std::nullopt;
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                   date::day{static_cast<unsigned>(d)}};
    // Three numbers can still name no real day, such as the 30th of February.
    if (!ymd.ok()) return std::nullopt;
    return days_to_seconds(date::sys_days{ymd});
  }();
  if (!midnight_local) return std::nullopt;
  // 32400 seconds are nine hours, added on the local clock before the offset is taken off.
  const std::int64_t local = *midnight_local + 32400;
  try {
    const auto info = zone->get_info(date::local_seconds{seconds{local}});
    // Stricter than wall_clock_instant: a time that is skipped or repeated gives no anchor, and an
    // entry without an anchor is not expanded.
    if (info.result != date::local_info::unique) return std::nullopt;
    return local - info.first.offset.count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- the expander ----------------------------------------------------------------------

struct RecurrenceExpander::State {
  icalrecurrencetype rule{};
  icaltimetype dtstart{};
  // Owned by this struct and freed in its destructor.
  icalrecur_iterator* it = nullptr;
  const date::time_zone* zone = nullptr;
  // At most one of the two limits is set. Both are checked in next, because UNTIL is taken out of
  // the rule before libical steps it.
  std::optional<std::int64_t> until;  // inclusive instant
  std::optional<std::int64_t> until_day_end;  // exclusive instant (a date-only UNTIL)
  // Set for a rule with COUNT, which has to be stepped from the anchor.
  bool counted = false;
  std::size_t steps = 0;
  ~State() {
    // The iterator is still null when make gives up before creating it.
    if (it) icalrecur_iterator_free(it);
  }
};

RecurrenceExpander::RecurrenceExpander(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The moves and the destructor are defaulted here, where State is complete; unique_ptr could not
// delete it from the header. Moving hands over the pointer to State, so the iterator keeps a
// single owner. A moved-from expander has no state left and must not be stepped.
RecurrenceExpander::RecurrenceExpander(RecurrenceExpander&&) noexcept = default;
RecurrenceExpander& RecurrenceExpander::operator=(RecurrenceExpander&&) noexcept = default;
RecurrenceExpander::~RecurrenceExpander() = default;

Result<RecurrenceExpander> RecurrenceExpander::make(std::string_view rule, const date::time_zone* zone,
                                                    std::int64_t anchor) {
  quiet_libical();
  auto s = std::make_unique<State>();
  s->zone = zone ? zone : utc_zone();
  const std::string text(trim(rule));
  if (text.empty()) return fail("empty rule");
  // icalerrno keeps its value between calls, so an older error would otherwise be blamed on this
  // rule in the check below.
  icalerror_clear_errno();
  s->rule = icalrecurrencetype_from_string(text.c_str());
  if (s->rule.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
    icalerror_clear_errno();
    return fail("rule not understood");
  }
  // libical stepped in a zone keeps a shifted time after a gap, and stepped in wall-clock
  // time reads a UTC UNTIL as wall-clock: it gets neither; the instants are ours.
  if (!icaltime_is_null_time(s->rule.until)) {
    const auto& u = s->rule.until;
    if (u.is_date) {
      // UNTIL=20300105 covers that whole day: the limit is the midnight that starts the 6th, and
      // occurrences must lie before it. The day is added on the local clock, so a day of 23 or 25
      // hours also ends at its real midnight.
      s->until_day_end = wall_clock_instant(s->zone, ical_local_seconds(u) + 86400);
    } else if (icaltime_is_utc(u)) {
      // A UNTIL ending in Z already names an instant, so no zone is applied.
      s->until = ical_local_seconds(u);
    } else {
      // A time without Z is read on the series' own clock.
      s->until = wall_clock_instant(s->zone, ical_local_seconds(u));
    }
    s->rule.until = icaltime_null_time();
  }
  s->counted = s->rule.count > 0;
  // The start is the anchor as the zone's clock shows it, so a 09:00 series stays at 09:00 when
  // the offset changes.
  s->dtstart = wall_clock_ical(local_seconds_of(s->zone, anchor));
  s->it = icalrecur_iterator_new(s->rule, s->dtstart);
  if (!s->it) {
    icalerror_clear_errno();
    return fail("rule not understood");
  }
  return RecurrenceExpander(std::move(s));
}

void RecurrenceExpander::skip_towards(std::int64_t instant) {
  // COUNT is used up from the anchor on. Starting a COUNT=5 rule ten days later would yield
  // occurrences that the series does not have.
  if (s_->counted) return;
  // A day early, so no offset change can make the first wanted occurrence fall before.
  const std::int64_t local = local_seconds_of(s_->zone, instant) - 86400;
  // The target is not after the start, and the iterator already stands there.
  if (local <= ical_local_seconds(s_->dtstart)) return;
  (void)icalrecur_iterator_set_start(s_->it, wall_clock_ical(local));
  // The result of the jump is not looked at: expand_occurrences drops occurrences that end before
  // its window anyway. Clearing the error keeps it from lingering.
  icalerror_clear_errno();
}

std::optional<std::int64_t> RecurrenceExpander::next() {
  // Each call counts, also for occurrences the caller throws away. Once the limit is passed, every
  // later call ends here too.
  if (!s_->it || ++s_->steps > kMaxSteps) return std::nullopt;
  const icaltimetype t = icalrecur_iterator_next(s_->it);
  if (icaltime_is_null_time(t)) return std::nullopt;
  const std::int64_t instant = wall_clock_instant(s_->zone, ical_local_seconds(t));
  // The first limit is inclusive and the second exclusive, hence > here and >= below. Both compare
  // instants, after the zone has been applied.
  if (s_->until && instant > *s_->until) return std::nullopt;
  if (s_->until_day_end && instant >= *s_->until_day_end) return std::nullopt;
  return instant;
}

// Runs make without taking a step, so a rule that passes may still yield no occurrence.
bool rule_expands(std::string_view rule) {
  return RecurrenceExpander::make(rule, utc_zone(), 1'700'000'000).has_value();
}

// ---- overrides -------------------------------------------------------------------------

namespace {

// Reads eight columns from position at, in the order both SELECTs of this file list them. One
// starts at 0; the other at 1, because the occurrence key comes first there. A new column has to
// go into both queries at the same place.
Result<OccurrenceOverride> read_override(const store::Stmt& row, int at) {
  OccurrenceOverride o;
  o.action = ZV_TRY(col_text(row, at));
  o.title = ZV_TRY(col_opt_text(row, at + 1));
  o.notes = ZV_TRY(col_opt_text(row, at + 2));
  o.start_unix = ZV_TRY(col_opt_int(row, at + 3));
  o.end_unix = ZV_TRY(col_opt_int(row, at + 4));
  o.category_id = ZV_TRY(col_opt_text(row, at + 5));
  o.status_id = ZV_TRY(col_opt_text(row, at + 6));
  o.completed_at = ZV_TRY(col_opt_int(row, at + 7));
  return o;
}

// An entry linked to a provider counts as made here only when its origin says 'local'; a link with
// no origin is taken as imported.
bool made_here(const CalendarEntry& e) { return !e.external_provider || e.external_origin == "local"; }

// The entry's own zone wins if its name is known. Otherwise entries made here follow the fallback,
// and imported ones are stepped in UTC.
const date::time_zone* expansion_zone(const CalendarEntry& e, const date::time_zone* fallback) {
  if (e.tz)
    if (const auto* z = find_zone(*e.tz)) return z;
  return made_here(e) ? fallback : utc_zone();
}

}  // namespace

std::optional<OccurrenceOverride> find_occurrence_override(store::Db& db, std::string_view master_id,
                                                           std::int64_t key) {
  auto stmt = db.prepare_cached(
      "SELECT action, title, notes, start_unix, end_unix, category_id, status_id, completed_at FROM "
      "calendar_overrides WHERE master_id = ?1 AND occurrence_unix = ?2");
  if (!stmt || !stmt->bind_all(master_id, key)) return std::nullopt;
  auto more = stmt->step();
  if (!more || !*more) return std::nullopt;
  auto o = read_override(*stmt, 0);
  if (!o) return std::nullopt;
  return *o;
}

OccurrenceOverride current_occurrence_override(store::Db& db, std::string_view master_id, std::int64_t key) {
  if (auto o = find_occurrence_override(db, master_id, key)) return *o;
  // The exact key goes first. The fallback zone has to be the one expand_occurrences uses, or the
  // two would look under different twins.
  if (auto twin = occurrence_dst_twin(db, master_id, key, default_zone()))
    if (auto o = find_occurrence_override(db, master_id, *twin)) return *o;
  return OccurrenceOverride{};
}

Result<void> save_occurrence_override(store::Db& db, std::string_view master_id, std::int64_t key,
                                      const OccurrenceOverride& o) {
  const auto twin = occurrence_dst_twin(db, master_id, key, default_zone());
  return store::in_transaction(db, [&]() -> Result<void> {
    // Without a twin the third parameter is NULL; a comparison with NULL is never true in SQL, so
    // only the row under the key goes.
    ZV_CHECK(db.execute(
        "DELETE FROM calendar_overrides WHERE master_id=?1 AND (occurrence_unix=?2 OR occurrence_unix=?3)", master_id,
        key, twin));
    return db.execute(
        "INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, notes, start_unix, end_unix, "
        "category_id, status_id, completed_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
        uuid_v4(), master_id, key, o.action, o.title, o.notes, o.start_unix, o.end_unix, o.category_id, o.status_id,
        o.completed_at);
  });
}

// Example: a 09:00 series anchored at offset +1, asked about a day at +2. The occurrence is at
// 07:00 UTC, and 7200 - 3600 puts the twin at 08:00 UTC, where 09:00 would fall had the anchor's
// offset stayed in force.
OptInt occurrence_dst_twin(store::Db& db, std::string_view master_id, std::int64_t t,
                           const date::time_zone* fallback) {
  auto e = load_entry(db, master_id);
  if (!e || !made_here(*e)) return std::nullopt;
  const auto anchor = series_anchor(*e);
  if (!anchor) return std::nullopt;
  const auto* zone = expansion_zone(*e, fallback ? fallback : utc_zone());
  const std::int64_t twin = t + zone_offset(zone, t) - zone_offset(zone, *anchor);
  if (twin == t) return std::nullopt;
  return twin;
}

// Changes the rule only; the overrides beyond the cut are removed separately by
// drop_overrides_from.
Result<void> truncate_series(store::Db& db, std::string_view master_id, std::int64_t s, std::int64_t now) {
  auto rule = ZV_TRY(db.query_value<std::string>("SELECT recurrence_rule FROM calendar_entries WHERE id=?1", master_id));
  if (!rule) {
    // No row, or a row without a rule: nothing to end.
    auto exists = ZV_TRY(db.query_value<std::int64_t>("SELECT 1 FROM calendar_entries WHERE id=?1", master_id));
    // A missing master is an error, and nothing is written.
    if (!exists) return fail(store::kNoRowsText);
    rule = std::string();
  }
  // Collects the parts to keep in their order and spelling: FREQ=DAILY;COUNT=10;BYHOUR=9 becomes
  // FREQ=DAILY;BYHOUR=9.
  std::string kept;
  std::string_view rest = *rule;
  while (!rest.empty()) {
    const auto cut = rest.find(';');
    const auto part = rest.substr(0, cut);
    std::string upper(part);
    // The uppercase copy serves the comparison alone, so until= and Count= are recognised as well.
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper.rfind("UNTIL=", 0) != 0 && upper.rfind("COUNT=", 0) != 0) {
      if (!kept.empty()) kept += ';';
      kept += part;
    }
    // The last part has no semicolon after it. Going on would add 1 to npos, which wraps to 0, and
    // the loop would never end.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // UNTIL is inclusive, so one second is taken off to exclude the occurrence at s itself. For s =
  // 86400 the text is UNTIL=19700101T235959Z.
  const auto until = date::sys_seconds{seconds{s - 1}};
  kept += ";UNTIL=" + date::format("%Y%m%dT%H%M%SZ", until);
  return db.execute("UPDATE calendar_entries SET recurrence_rule=?2, updated_at=?3 WHERE id=?1", master_id, kept, now);
}

Result<void> drop_overrides_from(store::Db& db, std::string_view master_id, std::int64_t s) {
  std::int64_t cut = s;
  // An override for the occurrence at s may be stored under an earlier twin, for example s - 3600
  // when the anchor's offset is an hour larger. Cutting at s alone would leave it behind. A later
  // twin is covered by s already.
  if (auto twin = occurrence_dst_twin(db, master_id, s, default_zone()); twin && *twin <= s) cut = *twin;
  return db.execute("DELETE FROM calendar_overrides WHERE master_id=?1 AND occurrence_unix>=?2", master_id, cut);
}

// Looks at the rule alone: a first occurrence cancelled by an override is still returned.
OptInt first_occurrence(const CalendarEntry& master) {
  if (!master.recurrence_rule) return std::nullopt;
  const auto anchor = series_anchor(master);
  if (!anchor) return std::nullopt;
  auto ex = RecurrenceExpander::make(*master.recurrence_rule, expansion_zone(master, default_zone()), *anchor);
  if (!ex) return std::nullopt;
  return ex->next();
}

// ---- expansion -------------------------------------------------------------------------

Result<std::vector<CalendarEntry>> expand_occurrences(store::Db& db,
                                                      const std::optional<std::vector<std::string>>& workspaces,
                                                      std::int64_t start, std::int64_t end) {
  std::string sql =
      fmt::format("SELECT {} FROM calendar_entries WHERE user_id = ?1 AND recurrence_rule IS NOT NULL", ENTRY_COLUMNS);
  if (workspaces) {
    // An empty list means no workspace and so no result, unlike an absent list, which applies no
    // filter.
    if (workspaces->empty()) return std::vector<CalendarEntry>{};
    sql += " AND workspace_id IN (";
    // ?1 is the user, so workspaces are numbered from 2: two of them give ?2,?3. The bind loop
    // below has to use the same shift.
    for (std::size_t i = 0; i < workspaces->size(); ++i) sql += fmt::format("{}?{}", i ? "," : "", i + 2);
    sql += ")";
  }
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  ZV_CHECK(stmt.bind(1, kLocalUser));
  if (workspaces)
    for (std::size_t i = 0; i < workspaces->size(); ++i) ZV_CHECK(stmt.bind(static_cast<int>(i) + 2, (*workspaces)[i]));
  auto masters = collect_entries(stmt);
  // The masters are all in memory by now; resetting ends this read before the queries for each
  // master begin.
  stmt.reset();

  const auto* fallback = default_zone();
  std::vector<CalendarEntry> out;
  for (auto& master : masters) {
    // A blank rule, a missing anchor or a rule the expander refuses drops that one series and
    // leaves the rest of the window intact.
    if (!master.recurrence_rule || trim(*master.recurrence_rule).empty()) continue;
    const auto anchor = series_anchor(master);
    if (!anchor) continue;
    master.tag_ids = entry_tag_ids(db, master.id);

    // The master's overrides are read once into a map, which saves a query for each occurrence.
    std::unordered_map<std::int64_t, OccurrenceOverride> overrides;
    if (auto o = db.prepare_cached(
            "SELECT occurrence_unix, action, title, notes, start_unix, end_unix, category_id, status_id, completed_at "
            "FROM calendar_overrides WHERE master_id = ?1");
        o && o->bind(1, master.id)) {
      for (;;) {
        auto more = o->step();
        if (!more || !*more) break;
        auto key = col_int(*o, 0);
        auto row = read_override(*o, 1);
        if (key && row) overrides[*key] = std::move(*row);
      }
    }

    const bool here = made_here(master);
    const auto* zone = expansion_zone(master, fallback);
    auto ex = RecurrenceExpander::make(*master.recurrence_rule, zone, *anchor);
    if (!ex) continue;
    const std::int64_t duration = master.start_unix && master.end_unix ? *master.end_unix - *master.start_unix : 0;
    // An occurrence that begins before the window can still reach into it. For a three-hour event
    // and a window from 00:00, stepping has to start near 21:00.
    ex->skip_towards(start - duration);
    const std::int64_t anchor_offset = zone_offset(zone, *anchor);

    std::size_t taken = 0;
    while (taken < kMaxPerWindow) {
      const auto t = ex->next();
      // Occurrences come in time order, so the first one at or past the end finishes the series.
      if (!t || *t >= end) break;
      // The strict comparison keeps an occurrence without length that lies exactly on the window's
      // start, as well as one that ends there.
      if (*t + duration < start) continue;
      ++taken;
      const OccurrenceOverride* o = nullptr;
      if (auto it = overrides.find(*t); it != overrides.end()) {
        o = &it->second;
      } else if (here) {
        // The same formula as in occurrence_dst_twin, with the anchor's offset worked out once per
        // series. The two must stay in step, or saved overrides would not be found here.
        const std::int64_t twin = *t + zone_offset(zone, *t) - anchor_offset;
        if (twin != *t)
          if (auto tw = overrides.find(twin); tw != overrides.end()) o = &tw->second;
      }
      // A cancelled occurrence has already been counted in taken, so it uses up part of the limit.
      if (o && o->action == "cancelled") continue;
      CalendarEntry occ = master;
      occ.master_id = master.id;
      occ.occurrence_unix = *t;
      // All times move by the same number of seconds, which keeps their distances. With the anchor
      // at 1000, a due time of 4600 and an occurrence at 87400, the shift is 86400 and the due
      // time becomes 91000.
      const std::int64_t shift = *t - *anchor;
      if (occ.start_unix) *occ.start_unix += shift;
      if (occ.end_unix) *occ.end_unix += shift;
      if (occ.due_unix) *occ.due_unix += shift;
      occ.planned_date = local_date(zone, *t);
      // Completion belongs to a single occurrence: the master's value is dropped, and only an
      // override can set one.
      occ.completed_at.reset();
      if (o) {
        // A field the override leaves empty keeps the master's value, so an override cannot blank
        // out a title or notes by leaving them unset.
        if (o->title) occ.title = *o->title;
        if (o->notes) occ.notes = o->notes;
        if (o->category_id) occ.category_id = o->category_id;
        if (o->status_id) occ.status_id = o->status_id;
        if (o->start_unix) occ.start_unix = o->start_unix;
        if (o->end_unix) occ.end_unix = o->end_unix;
        occ.completed_at = o->completed_at;
      }
      out.push_back(std::move(occ));
    }
  }
  return out;
}

}  // namespace zv::calendar
