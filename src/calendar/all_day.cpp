/*
 * Converts all-day entries between dates and the local midnights of this computer's zone, in both
 * directions. Moves keep their length in calendar days, and readers get the stored dates placed at
 * midnights here, or the instants untouched when that cannot be done. The backfill reads the rows
 * that lack a date, works their dates out from their instants and writes them back outside the
 * change journal.
 */
#include "calendar/all_day.h"

#include <date/date.h>

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/zone.h"
#include "sync/journal.h"
#include "sync/merge.h"

namespace zv::calendar {

// Without a new end the old length is carried over in days, not seconds. For example,
// 2024-03-09..2024-03-12 is three days long, so a start on 2024-11-02 ends it on 2024-11-05, even
// where a clock change makes one of those days 25 hours long.
std::optional<AllDayDates> moved_dates(const std::optional<AllDayDates>& was, std::int64_t start,
                                       std::optional<std::int64_t> end) {
  if (end || !was) return all_day_dates_of(start, end);
  const auto from = parse_day_text(was->start), to = parse_day_text(was->end);
  auto out = all_day_dates_of(start, std::nullopt);
  // When the old dates cannot be read, the dates named by the new start alone stand.
  if (!from || !to || !out) return out;
  auto days = [](const LocalDay& d) { return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}}; };
  const auto length = days(*to) - days(*from);
  const auto first = parse_day_text(out->start);
  if (!first || length.count() < 1) return out;
  out->end = date::format("%Y-%m-%d", days(*first) + length);
  return out;
}

std::optional<DayInstants> instants_of_dates(const AllDayDates& dates) {
  const auto start = day_start_of(dates.start);
  const auto end = day_start_of(dates.end);
  if (!start || !end || *end <= *start) return std::nullopt;
  return DayInstants{*start, *end};
}

void place_all_day(bool all_day, const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
                   std::optional<std::int64_t>& start, std::optional<std::int64_t>& end) {
  if (!all_day) return;
  const auto dates = all_day_days(start, end, start_date, end_date);
  if (!dates) return;
  // Both instants are replaced together or neither is, so a caller never holds one placed and one
  // stored.
  if (auto placed = instants_of_dates(*dates)) {
    start = placed->start;
    end = placed->end;
  }
}

Result<std::int64_t> fill_all_day_dates(store::Db& db) {
  struct Row {
    std::string id;
    std::optional<std::int64_t> start, end;
  };
  // Collected before the first write, since the updates change the very columns the query selects
  // by.
  std::vector<Row> rows;
  {
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT id, start_unix, end_unix FROM calendar_entries"
        " WHERE all_day = 1 AND start_unix IS NOT NULL AND (start_date IS NULL OR end_date IS NULL)"));
    while (ZV_TRY(st.step())) {
      Row r{st.text(0), std::nullopt, std::nullopt};
      if (!st.is_null(1)) r.start = st.int64(1);
      if (!st.is_null(2)) r.end = st.int64(2);
      rows.push_back(std::move(r));
    }
  }
  if (rows.empty()) return std::int64_t{0};
  auto write = [&]() -> Result<std::int64_t> {
    std::int64_t given = 0;
    for (const auto& r : rows) {
      // No stored dates are passed in, so a row with just one of its two dates has both worked out
      // anew from its instants.
      const auto dates = all_day_days(r.start, r.end, std::nullopt, std::nullopt);
      if (!dates) continue;
      ZV_CHECK(db.execute("UPDATE calendar_entries SET start_date = ?2, end_date = ?3 WHERE id = ?1", r.id,
                          dates->start, dates->end));
      // Read straight after the update, before another statement can replace the count.
      given += db.changes();
      // This computer's reading of the entry, not the user's change of it: a change of its
      // other fields waiting here is not one of its days too.
      ZV_CHECK(sync::note_filled_here(db, "calendar_entries", r.id,
                                      Json{{"start_date", dates->start}, {"end_date", dates->end}}));
    }
    return given;
  };
  const auto given = ZV_TRY(sync::without_journal_where_kept(db, write));
  const auto zone = local_zone_name();
  logf("calendar: {} all-day entr{} given their dates from {}", given, given == 1 ? "y" : "ies",
       zone.value_or("UTC"));
  return given;
}

}  // namespace zv::calendar
